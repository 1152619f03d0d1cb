// The remote screen on a canvas: frames are decoded off the main thread and drawn on the next
// animation frame. A frame that is superseded before it is drawn is dropped, never queued, so
// a slow moment in the page costs one frame instead of a growing delay.

const STATS_WINDOW = 240;  // per-frame samples kept for the status bar and benchmarks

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
    // drawTimesMs: from a frame's arrival to its draw; decodeAndDrawMs: the work on it alone.
    this.stats = { framesDrawn: 0, framesDropped: 0, decodeErrors: 0, lastSeq: 0, drawTimesMs: [], decodeAndDrawMs: [], drawnAt: [], frames: [] };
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
      const bitmap = await createImageBitmap(new Blob([frame.jpeg], { type: 'image/jpeg' }));
      const decodeMs = performance.now() - decodeStart;
      if (this.stopped) {
        bitmap.close();
      } else {
        if (this.ready) {
          this.ready.bitmap.close();
          this.stats.framesDropped += 1;
        }
        this.ready = { ...frame, bitmap, decodeMs };
        this.scheduleDraw();
      }
    } catch {
      this.stats.decodeErrors += 1;  // a broken JPEG costs its own frame only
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
    const { bitmap, meta } = frame;
    const sizeChanged = this.canvas.width !== bitmap.width || this.canvas.height !== bitmap.height;
    if (sizeChanged) {
      this.canvas.width = bitmap.width;
      this.canvas.height = bitmap.height;
    }
    const drawStart = performance.now();
    this.context.drawImage(bitmap, 0, 0);
    bitmap.close();
    const now = performance.now();
    const stats = this.stats;
    stats.framesDrawn += 1;
    stats.lastSeq = Number(meta.seq) || 0;
    keep(stats.drawTimesMs, now - frame.receivedAt);
    keep(stats.decodeAndDrawMs, frame.decodeMs + (now - drawStart));
    keep(stats.drawnAt, now);
    keep(stats.frames, { seq: stats.lastSeq, hostTimestamp: Number(meta.timestamp) || 0, drawnAtEpoch: (performance.timeOrigin + now) / 1000 });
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
    if (this.ready) this.ready.bitmap.close();
    this.ready = null;
  }
}

function keep(list, value) {
  list.push(value);
  if (list.length > STATS_WINDOW) list.shift();
}
