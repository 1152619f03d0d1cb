// The remote screen on a canvas: frames are decoded off the main thread and drawn on the next
// animation frame. A frame that is superseded before it is drawn is dropped, never queued, so
// a slow moment in the page costs one frame instead of a growing delay.

import { finiteNumber } from '../shown_text.mjs';

const STATS_WINDOW = 240;  // per-frame samples kept for the status bar and benchmarks

// Pixel buffers for decoded frames, reused: a frame is megabytes, and thirty new ones a second
// would keep the garbage collector busy. At most a decoding, a waiting and a spare frame.
const spareBuffers = [];
const SPARE_BUFFERS = 3;

let rgbaDecoding = typeof ImageDecoder === 'function';  // until the browser turns out to lack it

// A small JPEG can claim a huge picture, which the browser would decode into gigabytes: a frame
// is read only when its header announces no more than the host's monitors, and never more than
// this on a side.
export const MAX_FRAME_SIDE = 8192;
// The picture a host sends when it cannot grab its screen, whatever its monitors' size.
const PLACEHOLDER_FRAME = { width: 1280, height: 720 };

// The width and height in a JPEG's frame header (any SOFn marker), read from the segments
// before it; null when the bytes are no JPEG or reach a scan or their end before a frame header.
export function jpegSize(bytes) {
  if (bytes.length < 4 || bytes[0] !== 0xff || bytes[1] !== 0xd8) return null;
  let at = 2;
  while (at < bytes.length) {
    if (bytes[at] !== 0xff) return null;
    while (at < bytes.length && bytes[at] === 0xff) at += 1;  // fill bytes before a marker
    if (at >= bytes.length) return null;
    const marker = bytes[at];
    at += 1;
    if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) continue;  // markers without a segment
    if (marker === 0xd8 || marker === 0xd9 || marker === 0xda) return null;
    if (at + 2 > bytes.length) return null;
    const length = (bytes[at] << 8) | bytes[at + 1];
    if (length < 2) return null;
    const isFrameHeader = marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
    if (isFrameHeader) {
      if (length < 8 || at + 7 > bytes.length) return null;
      const height = (bytes[at + 3] << 8) | bytes[at + 4];
      const width = (bytes[at + 5] << 8) | bytes[at + 6];
      return width > 0 && height > 0 ? { width, height } : null;
    }
    at += length;
  }
  return null;
}

// The largest frame to accept from a host that announced `monitors` (descriptors with "width"
// and "height"): the widest and the tallest of them, or the host's placeholder when that is
// larger, within MAX_FRAME_SIDE. Without a usable descriptor, MAX_FRAME_SIDE alone.
export function frameBound(monitors) {
  const sizes = (Array.isArray(monitors) ? monitors : [])
    .filter((m) => isSide(m?.width) && isSide(m?.height));
  if (!sizes.length) return { width: MAX_FRAME_SIDE, height: MAX_FRAME_SIDE };
  const widest = Math.max(PLACEHOLDER_FRAME.width, ...sizes.map((m) => m.width));
  const tallest = Math.max(PLACEHOLDER_FRAME.height, ...sizes.map((m) => m.height));
  return { width: Math.min(widest, MAX_FRAME_SIDE), height: Math.min(tallest, MAX_FRAME_SIDE) };
}

function isSide(value) {
  return Number.isSafeInteger(value) && value > 0;
}

// True when the JPEG's header announces a picture within `bound`.
export function frameFits(jpeg, bound) {
  const size = jpegSize(jpeg);
  return size !== null && size.width <= bound.width && size.height <= bound.height;
}

// A decoded JPEG that draws itself onto a 2D context. Where the browser has WebCodecs, the
// ImageDecoder's frame is converted to RGBA in one call and put on the canvas: in software
// chromium that costs well under half of createImageBitmap on a Blob, whose bytes travel through
// the browser's blob store and whose draw converts again. Elsewhere, an ImageBitmap.
async function decodeJpeg(bytes) {
  if (rgbaDecoding) {
    try {
      return await decodeToRgba(bytes);
    } catch (error) {
      if (!(error instanceof TypeError || error?.name === 'NotSupportedError')) throw error;
      rgbaDecoding = false;  // this browser lacks a piece of it: use ImageBitmaps from now on
    }
  }
  const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }));
  return {
    width: bitmap.width,
    height: bitmap.height,
    draw: (context) => context.drawImage(bitmap, 0, 0),
    close: () => bitmap.close(),
  };
}

async function decodeToRgba(bytes) {
  const decoder = new ImageDecoder({ data: bytes, type: 'image/jpeg' });
  let image;
  try {
    ({ image } = await decoder.decode());
  } finally {
    decoder.close();
  }
  try {
    const width = image.displayWidth;
    const height = image.displayHeight;
    const size = width * height * 4;
    let buffer = spareBuffers.pop();
    if (!buffer || buffer.length !== size) buffer = new Uint8ClampedArray(size);
    await image.copyTo(buffer, { format: 'RGBA' });
    const pixels = new ImageData(buffer, width, height);
    return {
      width,
      height,
      draw: (context) => context.putImageData(pixels, 0, 0),
      close: () => { if (spareBuffers.length < SPARE_BUFFERS) spareBuffers.push(buffer); },
    };
  } finally {
    image.close();
  }
}

export class ScreenView {
  constructor(canvas, { onDrawn = () => {} } = {}) {
    this.canvas = canvas;
    this.context = canvas.getContext('2d', { alpha: false, desynchronized: true });
    this.onDrawn = onDrawn;
    this.decoding = false;
    this.pending = null;      // the newest frame waiting for the decoder
    this.ready = null;        // a decoded frame waiting for its animation frame
    this.drawScheduled = false;
    this.stopped = false;
    this.bound = frameBound(null);
    // drawTimesMs: from a frame's arrival to its draw; decodeAndDrawMs: the work on it alone.
    this.stats = { framesDrawn: 0, framesDropped: 0, decodeErrors: 0, lastSeq: 0, drawTimesMs: [], decodeAndDrawMs: [], drawnAt: [], frames: [] };
  }

  // Takes the monitors the host announced, which bound the frames it may send.
  announceMonitors(monitors) {
    this.bound = frameBound(monitors);
  }

  // Takes a SCREEN_FRAME's metadata and JPEG bytes.
  push(meta, jpeg) {
    if (this.stopped) return;
    if (this.pending) this.stats.framesDropped += 1;
    this.pending = { meta, jpeg, receivedAt: performance.now() };
    if (!this.decoding) this.decodeNext();
  }

  async decodeNext() {
    const frame = this.pending;
    this.pending = null;
    if (!frame) return;
    this.decoding = true;
    try {
      const decodeStart = performance.now();
      if (!frameFits(frame.jpeg, this.bound)) throw new RangeError('the frame is larger than the host announced');
      const picture = await decodeJpeg(frame.jpeg);
      const decodeMs = performance.now() - decodeStart;
      if (this.stopped) {
        picture.close();
      } else {
        if (this.ready) {
          this.ready.picture.close();
          this.stats.framesDropped += 1;
        }
        this.ready = { ...frame, picture, decodeMs };
        this.scheduleDraw();
      }
    } catch {
      this.stats.decodeErrors += 1;  // a broken or oversized JPEG costs its own frame only
    } finally {
      this.decoding = false;
    }
    if (this.pending) this.decodeNext();
  }

  scheduleDraw() {
    if (this.drawScheduled) return;
    this.drawScheduled = true;
    requestAnimationFrame(() => this.draw());
  }

  draw() {
    this.drawScheduled = false;
    const frame = this.ready;
    this.ready = null;
    if (!frame || this.stopped) return;
    const { picture, meta } = frame;
    const sizeChanged = this.canvas.width !== picture.width || this.canvas.height !== picture.height;
    if (sizeChanged) {
      this.canvas.width = picture.width;
      this.canvas.height = picture.height;
    }
    const drawStart = performance.now();
    picture.draw(this.context);
    picture.close();
    const now = performance.now();
    const stats = this.stats;
    stats.framesDrawn += 1;
    stats.lastSeq = finiteNumber(meta.seq);
    keep(stats.drawTimesMs, now - frame.receivedAt);
    keep(stats.decodeAndDrawMs, frame.decodeMs + (now - drawStart));
    keep(stats.drawnAt, now);
    keep(stats.frames, { seq: stats.lastSeq, hostTimestamp: finiteNumber(meta.timestamp), drawnAtEpoch: (performance.timeOrigin + now) / 1000 });
    this.onDrawn(meta, sizeChanged);
  }

  // Frames drawn during the last second.
  framesPerSecond() {
    const since = performance.now() - 1000;
    return this.stats.drawnAt.filter((t) => t >= since).length;
  }

  stop() {
    this.stopped = true;
    this.pending = null;
    if (this.ready) this.ready.picture.close();
    this.ready = null;
  }
}

function keep(list, value) {
  list.push(value);
  if (list.length > STATS_WINDOW) list.shift();
}
