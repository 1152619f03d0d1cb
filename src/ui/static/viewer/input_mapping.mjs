// Turning browser input events into the data of the host's input packets. No DOM access, so
// the rules can be tested in node.

import { finiteNumber } from '../shown_text.mjs';

// Pointer position as fractions of the shown picture, kept inside it (a drag that leaves the
// canvas keeps addressing its edge).
export function pointerFraction(clientX, clientY, rect) {
  const clamp = (v) => Math.min(1, Math.max(0, v));
  if (!(rect.width > 0) || !(rect.height > 0)) return { x: 0, y: 0 };
  return { x: clamp((clientX - rect.left) / rect.width), y: clamp((clientY - rect.top) / rect.height) };
}

const BUTTONS = ['left', 'middle', 'right'];

// The host's name of a browser button number; null for back/forward and other extras.
export function buttonName(button) {
  return BUTTONS[button] ?? null;
}

// One notch of a Windows wheel.
export const WHEEL_DELTA = 120;
const PIXELS_PER_NOTCH = 100;  // what Chromium and Firefox report per notch in pixel mode
const LINES_PER_NOTCH = 3;

// Adds browser wheel events up into the host's wheel units: a positive host deltaY scrolls up,
// the browser's positive deltaY scrolls down. Touchpads send many small deltas; the remainder
// below one unit is kept for the next event.
export class WheelAccumulator {
  constructor() { this.x = 0; this.y = 0; }

  add(deltaX, deltaY, deltaMode) {
    const perUnit = deltaMode === 1 ? WHEEL_DELTA / LINES_PER_NOTCH
      : deltaMode === 2 ? WHEEL_DELTA * 3 : WHEEL_DELTA / PIXELS_PER_NOTCH;
    this.x += deltaX * perUnit;
    this.y -= deltaY * perUnit;
  }

  // The whole units gathered so far, or null when less than one unit is pending.
  take() {
    const x = Math.trunc(this.x);
    const y = Math.trunc(this.y);
    if (x === 0 && y === 0) return null;
    this.x -= x;
    this.y -= y;
    return { deltaY: y, deltaX: x };
  }
}

// The data of a key packet: the browser's key name and key code, as the host resolves them.
export function keyData(event) {
  return { key: String(event.key ?? ''), keyCode: Number.isInteger(event.keyCode) ? event.keyCode : 0 };
}

// Which quality preset a frame was made with, from its scale (the host does not announce it).
export function presetOfFrame(meta) {
  const width = finiteNumber(meta.width);
  const original = finiteNumber(meta.orig_width);
  if (!(width > 0) || !(original > 0)) return null;
  const scale = width / original;
  if (scale > 0.95) return 'high';
  if (scale > 0.75) return 'balanced';
  return 'fast';
}
