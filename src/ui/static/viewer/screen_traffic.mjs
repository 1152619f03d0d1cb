// What the status bar tells of the screen stream: its throughput and how old the picture drawn
// last was. DOM-free, for node tests too.

const RATE_WINDOW_MS = 1000;
// Packets remembered for the rate at most: a second of even the smallest updates stays well
// below this, and a host cannot grow the list beyond it.
const MAX_SAMPLES = 4096;

// Bytes of screen packets over the last second.
export class ScreenTraffic {
  constructor(now = () => performance.now()) {
    this.now = now;
    this.samples = [];  // [time, bytes], oldest first
  }

  add(bytes) {
    this.samples.push([this.now(), bytes]);
    if (this.samples.length > MAX_SAMPLES) this.samples.shift();
  }

  bytesPerSecond() {
    const since = this.now() - RATE_WINDOW_MS;
    while (this.samples.length && this.samples[0][0] < since) this.samples.shift();
    return this.samples.reduce((sum, [, bytes]) => sum + bytes, 0) * (1000 / RATE_WINDOW_MS);
  }
}

// Milliseconds from the capture of a drawn picture (the host's "timestamp", seconds since the
// epoch) to its draw, never below 0 (the two clocks may disagree a little); null when nothing
// was drawn or the host gave no time.
export function frameAgeMs(drawn) {
  if (!drawn || !(drawn.hostTimestamp > 0)) return null;
  return Math.max(0, (drawn.drawnAtEpoch - drawn.hostTimestamp) * 1000);
}
