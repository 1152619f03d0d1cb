// The largest picture a host may send, from the monitors it announced. A small image can claim
// a huge picture, which the browser would decode into gigabytes: a picture is decoded only when
// its header announces no more than this. DOM-free, for node tests too.

import { jpegSize } from './image_size.mjs';

// Never more than this on a side, whatever the host announces.
export const MAX_FRAME_SIDE = 8192;
// The picture a host sends when it cannot grab its screen, whatever its monitors' size.
const PLACEHOLDER_FRAME = { width: 1280, height: 720 };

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

