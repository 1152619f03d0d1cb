// The remote screen on a canvas, from whole frames (SCREEN_FRAME) or from region updates
// (SCREEN_UPDATE). Both are decoded off the main thread, in arrival order, and drawn on the next
// animation frame.
//
// A frame that is superseded by the next frame before it is drawn is dropped, never queued, so a
// slow moment in the page costs one frame instead of a growing delay. An update is never
// dropped: it carries only part of the picture. The host sends the next ones only once the page
// has acknowledged drawing (onUpdateDrawn), which keeps that queue short; and of an update only
// what no later rect covers is decoded, so a page that has fallen behind catches up.

import { finiteNumber } from '../shown_text.mjs';
import { decodeImage } from './image_decode.mjs';
import { PaletteStream } from './palette_stream.mjs';
import { MAX_FRAME_SIDE, frameBound, frameFits } from './picture_bound.mjs';
import { parseScreenUpdate, uncoveredRects } from './screen_update.mjs';

const STATS_WINDOW = 240;  // per-draw samples kept for the status bar and benchmarks

// Rect decodes of one update in flight at once: several keep chromium's decoder threads busy
// while the page's own thread collects the results. Measured on two cores, 32 PNG rects of
// 64 x 64 took 22 ms one at a time, 13 ms two and 8 ms four at once, and 12 ms eight at once;
// 8 WebP rects of 240 x 240 38, 31, 28 and 34 ms.
const DECODES_IN_FLIGHT = 4;

// Undecoded update payloads the page holds at most. A host keeps only a few updates
// unacknowledged; one that sends past this is refused the rest (each still acknowledged in turn).
export const MAX_QUEUED_UPDATE_BYTES = 64 * 1024 * 1024;

// Decoded pictures waiting for their animation frame at most, beyond which decoding waits for a
// draw: a decoded update can be hundreds of megabytes, and a hidden page draws nothing.
const MAX_READY = 2;

// Updates waiting behind whose rects may spare an update's decoding: as many as a host keeps
// unacknowledged, which bounds the work a queue of thousands of rects costs each update.
const MAX_LOOKAHEAD_UPDATES = 8;

export class ScreenView {
  // onStreamLost: the host's deflate stream of small rects was lost (a part went unread or did
  // not read); asking for region updates again makes the host start it anew.
  constructor(canvas, { onDrawn = () => {}, onUpdateDrawn = () => {}, onStreamLost = () => {}, maxQueuedUpdateBytes = MAX_QUEUED_UPDATE_BYTES } = {}) {
    this.canvas = canvas;
    this.onStreamLost = onStreamLost;
    this.paletteStream = new PaletteStream();
    this.streamLossTold = false;
    this.context = canvas.getContext('2d', { alpha: false, desynchronized: true });
    this.onDrawn = onDrawn;
    this.onUpdateDrawn = onUpdateDrawn;
    this.queue = [];          // frames and updates waiting for the decoder, in arrival order
    this.queuedUpdateBytes = 0;
    this.maxQueuedUpdateBytes = maxQueuedUpdateBytes;
    this.ready = [];          // decoded, waiting for the animation frame, in arrival order
    this.drawWaiters = [];    // decoding that waits for a draw to make room in `ready`
    this.decoding = false;
    this.drawScheduled = false;
    this.stopped = false;
    this.bound = frameBound(null);
    // The picture shown, in the host's pixels (a frame may be a scaled copy of it).
    this.pictureSize = null;
    // framesDrawn counts frames and updates drawn; rectsCovered the rects not decoded because a
    // later one covers them. drawTimesMs: from arrival to draw; decodeAndDrawMs: the work on it
    // alone.
    this.stats = {
      framesDrawn: 0, updatesDrawn: 0, framesDropped: 0, rectsCovered: 0, decodeErrors: 0, lastDecodeError: '', lastSeq: 0,
      drawTimesMs: [], decodeAndDrawMs: [], drawnAt: [], frames: [],
    };
  }

  // Takes the monitors the host announced, which bound the pictures it may send.
  announceMonitors(monitors) {
    this.bound = frameBound(monitors);
  }

  // Takes a SCREEN_FRAME's metadata and JPEG bytes.
  push(meta, jpeg) {
    if (this.stopped) return;
    if (this.queue.at(-1)?.kind === 'frame') {
      this.queue.pop();
      this.stats.framesDropped += 1;
    }
    this.enqueue({ kind: 'frame', meta, jpeg, receivedAt: performance.now() });
  }

  // Takes a SCREEN_UPDATE's metadata and payload.
  pushUpdate(meta, payload) {
    if (this.stopped) return;
    const update = { kind: 'update', meta, payload, receivedAt: performance.now() };
    if (this.queuedUpdateBytes + payload.byteLength > this.maxQueuedUpdateBytes) update.payload = null;
    else this.queuedUpdateBytes += payload.byteLength;
    this.enqueue(update);
  }

  enqueue(item) {
    this.queue.push(item);
    if (!this.decoding) this.decodeQueued();
  }

  async decodeQueued() {
    this.decoding = true;
    while (this.queue.length && !this.stopped) {
      if (this.ready.length >= MAX_READY) {
        await new Promise((resolve) => this.drawWaiters.push(resolve));
        continue;
      }
      const item = this.queue.shift();
      const decodeStart = performance.now();
      const decoded = item.kind === 'frame' ? await this.decodeFrame(item) : await this.decodeUpdate(item);
      if (!decoded) continue;
      decoded.decodeMs = performance.now() - decodeStart;
      if (this.stopped) closePictures(decoded);
      else this.addReady(decoded);
    }
    this.decoding = false;
  }

  async decodeFrame(frame) {
    try {
      if (!frameFits(frame.jpeg, this.bound)) throw new RangeError('the frame is larger than the host announced');
      return { ...frame, picture: await decodeImage(frame.jpeg, 'image/jpeg') };
    } catch (error) {
      this.decodeError(`frame: ${error}`);  // a broken or oversized JPEG costs its own frame only
      return null;
    }
  }

  // An update whose rects could not be read is still passed on, to be acknowledged in its turn.
  async decodeUpdate(update) {
    if (update.payload === null) {
      this.decodeError('update: more waiting to be decoded than the page holds');
      this.losePaletteStream();  // the update may have held a part of it
      return { ...update, rects: null };
    }
    this.queuedUpdateBytes -= update.payload.byteLength;
    const parsed = this.parse(update);
    if (parsed.error) {
      this.decodeError(`update: ${parsed.error.message}`);  // e.g. a picture larger than the host's monitors
      this.losePaletteStream();
      return { ...update, payload: null, rects: null };
    }
    for (const { index, reason } of parsed.skipped) this.decodeError(`rect ${index}: ${reason}`);
    if (parsed.skipped.length) this.losePaletteStream();
    // Every part of the deflate stream is read, in order, even one that will be drawn over.
    for (const rect of parsed.rects) {
      if (!rect.palette) continue;
      try {
        rect.rgba = this.paletteStream.read(rect.bytes, rect.w, rect.h);
        this.streamLossTold = false;
      } catch (error) {
        this.decodeError(`rect at ${rect.x}, ${rect.y}: ${error.message}`);
        this.losePaletteStream();
      }
    }
    // The page is behind when updates wait: what they will draw over need not be decoded.
    const later = this.queue.filter((item) => item.kind === 'update' && item.payload).slice(0, MAX_LOOKAHEAD_UPDATES)
      .map((item) => this.parse(item)).filter((next) => next.width === parsed.width && next.height === parsed.height);
    const rects = uncoveredRects(parsed.rects, later.flatMap((next) => next.rects));
    this.stats.rectsCovered += parsed.rects.length - rects.length;
    const pictures = await mapInFlight(rects, DECODES_IN_FLIGHT, async (rect) => {
      if (rect.copyFrom) return null;
      if (rect.palette) return rect.rgba ? pixelPicture(rect.rgba, rect.w, rect.h) : null;
      try {
        return await decodeImage(rect.bytes, rect.mime);
      } catch (error) {
        this.decodeError(`rect at ${rect.x}, ${rect.y}: ${error}`);  // a broken image costs its own rect only
        return null;
      }
    });
    const drawn = rects.map((rect, i) => ({ ...rect, bytes: null, picture: pictures[i] })).filter((rect) => rect.picture || rect.copyFrom);
    return { ...update, payload: null, parsed: null, width: parsed.width, height: parsed.height, rects: drawn };
  }

  // Tells the host once, until its stream starts anew, when a part was lost.
  losePaletteStream() {
    this.paletteStream.lose();
    if (this.streamLossTold) return;
    this.streamLossTold = true;
    this.onStreamLost();
  }

  // The update's payload read and bounded, once: {width, height, rects, skipped} or {error}.
  parse(update) {
    if (!update.parsed) {
      try {
        update.parsed = parseScreenUpdate(update.payload, this.bound);
      } catch (error) {
        update.parsed = { error, rects: [] };
      }
    }
    return update.parsed;
  }

  // Counts a picture or a part of one that cannot be drawn; the reason of the last is kept for
  // the console and benchmarks.
  decodeError(reason) {
    this.stats.decodeErrors += 1;
    this.stats.lastDecodeError = reason;
  }

  addReady(item) {
    const last = this.ready.at(-1);
    if (item.kind === 'frame' && last?.kind === 'frame') {
      this.ready.pop();
      last.picture.close();
      this.stats.framesDropped += 1;
    }
    this.ready.push(item);
    this.scheduleDraw();
  }

  scheduleDraw() {
    if (this.drawScheduled) return;
    this.drawScheduled = true;
    requestAnimationFrame(() => this.draw());
  }

  draw() {
    this.drawScheduled = false;
    const items = this.ready;
    this.ready = [];
    this.wakeDecoding();
    for (const item of items) {
      if (this.stopped) closePictures(item);
      else if (item.kind === 'frame') this.drawFrame(item);
      else this.drawUpdate(item);
    }
  }

  drawFrame(frame) {
    const { picture, meta } = frame;
    const sizeChanged = this.resizeCanvas(picture.width, picture.height);
    this.pictureSize = { width: pictureSide(meta.orig_width, picture.width), height: pictureSide(meta.orig_height, picture.height) };
    const drawStart = performance.now();
    picture.draw(this.context);
    picture.close();
    this.stats.framesDrawn += 1;
    this.record(frame, drawStart);
    this.onDrawn(meta, sizeChanged);
  }

  drawUpdate(update) {
    const { meta, rects } = update;
    if (rects) {
      const sizeChanged = this.resizeCanvas(update.width, update.height);
      this.pictureSize = { width: update.width, height: update.height };
      const drawStart = performance.now();
      for (const { picture, copyFrom, x, y, w, h } of rects) {
        if (copyFrom) {
          // The canvas onto itself: the source is read whole before it is drawn over.
          this.context.drawImage(this.canvas, copyFrom.x, copyFrom.y, w, h, x, y, w, h);
          continue;
        }
        picture.draw(this.context, x, y, w, h);
        picture.close();
      }
      // An update left with nothing to draw (covered by a later one, or all of it broken)
      // changed nothing on the canvas: no picture to count or time.
      if (rects.length || sizeChanged) {
        this.stats.framesDrawn += 1;
        this.stats.updatesDrawn += 1;
        this.record(update, drawStart);
        this.onDrawn(meta, sizeChanged);
      }
    }
    // A host whose seq is no count sent nothing it could be told about.
    if (Number.isSafeInteger(meta.seq) && meta.seq >= 0) this.onUpdateDrawn(meta.seq);
  }

  // Gives the canvas the picture's size (which clears it); true when that changed it.
  resizeCanvas(width, height) {
    if (this.canvas.width === width && this.canvas.height === height) return false;
    this.canvas.width = width;
    this.canvas.height = height;
    return true;
  }

  record(item, drawStart) {
    const now = performance.now();
    const stats = this.stats;
    stats.lastSeq = finiteNumber(item.meta.seq);
    keep(stats.drawTimesMs, now - item.receivedAt);
    keep(stats.decodeAndDrawMs, item.decodeMs + (now - drawStart));
    keep(stats.drawnAt, now);
    keep(stats.frames, { seq: stats.lastSeq, hostTimestamp: finiteNumber(item.meta.timestamp), drawnAtEpoch: (performance.timeOrigin + now) / 1000 });
  }

  // Frames and updates drawn during the last second.
  framesPerSecond() {
    const since = performance.now() - 1000;
    return this.stats.drawnAt.filter((t) => t >= since).length;
  }

  stop() {
    this.stopped = true;
    this.queue = [];
    for (const item of this.ready) closePictures(item);
    this.ready = [];
    this.wakeDecoding();
  }

  wakeDecoding() {
    for (const resume of this.drawWaiters.splice(0)) resume();
  }
}

// A side of the host's picture as a frame's metadata gives it, or `fallback` (the JPEG's own)
// when it is no number of pixels the page would accept.
function pictureSide(value, fallback) {
  const side = finiteNumber(value);
  return side >= 1 && side <= MAX_FRAME_SIDE ? side : fallback;
}

// Pixels already decoded, drawn like a decoded image.
function pixelPicture(rgba, width, height) {
  const pixels = new ImageData(rgba, width, height);
  return { draw: (context, x, y) => context.putImageData(pixels, x, y), close: () => {} };
}

function closePictures(item) {
  item.picture?.close();
  for (const rect of item.rects ?? []) rect.picture?.close();
}

// `map` over `items` with at most `limit` calls pending at once; the results in items' order.
async function mapInFlight(items, limit, map) {
  const results = new Array(items.length);
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const index = next;
      next += 1;
      results[index] = await map(items[index]);
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
  return results;
}

function keep(list, value) {
  list.push(value);
  if (list.length > STATS_WINDOW) list.shift();
}
