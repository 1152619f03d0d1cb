// The host's deflate stream of small rects of few colours: each part is a flag byte (1: the
// stream starts anew here), then deflate data that ends in a sync flush without its last four
// bytes, inflating to u8 colour count - 1, the colours as R, G, B and one index per pixel. Every
// part must be read, in order, or the stream is lost until the host starts it anew. DOM-free,
// for node tests.

import { InflateError, InflateStream } from './inflate.mjs';

export const STARTS_STREAM = 1;
export const MAX_PALETTE_AREA = 64 * 64;
const FLUSH_TAIL = [0x00, 0x00, 0xff, 0xff];

export class PaletteStream {
  constructor() {
    this.inflater = null;
  }

  get lost() { return this.inflater === null; }

  // The part's pixels as RGBA, `width` x `height`. Throws an InflateError when it cannot be
  // read; the stream is then lost until a part that starts it anew.
  read(part, width, height) {
    if (part.length < 1) throw new InflateError('an empty part');
    if (part[0] & STARTS_STREAM) this.inflater = new InflateStream();
    if (!this.inflater) throw new InflateError('the compressed stream was lost; waiting for the host to start it anew');
    const input = new Uint8Array(part.length - 1 + FLUSH_TAIL.length);
    input.set(part.subarray(1));
    input.set(FLUSH_TAIL, part.length - 1);
    const pixels = width * height;
    try {
      const body = this.inflater.inflate(input, 1 + 3 * 256 + pixels);
      const colours = body.length ? body[0] + 1 : 0;
      if (body.length !== 1 + 3 * colours + pixels) throw new InflateError(`${body.length} bytes for ${pixels} pixels`);
      const rgba = new Uint8ClampedArray(pixels * 4);
      for (let i = 0; i < pixels; i += 1) {
        const index = body[1 + 3 * colours + i];
        if (index >= colours) throw new InflateError(`colour ${index} of ${colours}`);
        rgba.set(body.subarray(1 + 3 * index, 4 + 3 * index), 4 * i);
        rgba[4 * i + 3] = 255;
      }
      return rgba;
    } catch (error) {
      this.inflater = null;
      throw error;
    }
  }

  // A part went unread (its update was dropped): the stream cannot go on.
  lose() { this.inflater = null; }
}
