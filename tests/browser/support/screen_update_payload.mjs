// A SCREEN_UPDATE payload as a host writes it, for tests: the picture's size, the rect count and
// each rect's area, format, length and bytes, all big-endian. `count` and a rect's `length`
// overwrite the true values, as a hostile host would.
export function screenUpdatePayload([width, height], rects, { count = rects.length } = {}) {
  const size = 6 + rects.reduce((sum, rect) => sum + 13 + rect.bytes.length, 0);
  const out = new Uint8Array(size);
  const view = new DataView(out.buffer);
  view.setUint16(0, width);
  view.setUint16(2, height);
  view.setUint16(4, count);
  let at = 6;
  for (const { x, y, w, h, format, bytes, length = bytes.length } of rects) {
    view.setUint16(at, x);
    view.setUint16(at + 2, y);
    view.setUint16(at + 4, w);
    view.setUint16(at + 6, h);
    view.setUint8(at + 8, format);
    view.setUint32(at + 9, length);
    out.set(bytes, at + 13);
    at += 13 + bytes.length;
  }
  return out;
}
