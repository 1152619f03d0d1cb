// A SCREEN_UPDATE's payload read and bounded before anything of it is decoded. All integers are
// big-endian: u16 picture width, u16 picture height, u16 rect count; then per rect u16 x, y, w,
// h, u8 format, u32 byte length and that many bytes of encoded image. A copy rect's bytes are
// the u16 x and y it copies from, in the picture as the update finds it; copies come before
// every image. DOM-free, for node tests.

import { ImageFormat, MIME_TYPES, encodedImageSize } from './image_size.mjs';
import { MAX_PALETTE_AREA } from './palette_stream.mjs';

export const MAX_RECTS = 4096;
const MAX_AREA_PICTURES = 2;
const PICTURE_HEADER_BYTES = 6;
const RECT_HEADER_BYTES = 13;

// An update that cannot be drawn at all.
export class ScreenUpdateError extends Error {}

// The picture's size, the rects that may be drawn (x, y, w, h, format, and mime and bytes, a
// view into `payload`, for an image, or copyFrom {x, y} for a copy) and the rects left out, each
// with its index and the reason. `bound` is the
// largest picture the host may send ({width, height}). Throws a ScreenUpdateError when the update
// as a whole is unusable.
export function parseScreenUpdate(payload, bound) {
  if (payload.length < PICTURE_HEADER_BYTES) throw new ScreenUpdateError(`a payload of ${payload.length} bytes holds no picture size`);
  const view = new DataView(payload.buffer, payload.byteOffset, payload.byteLength);
  const width = view.getUint16(0);
  const height = view.getUint16(2);
  const count = view.getUint16(4);
  if (width < 1 || height < 1 || width > bound.width || height > bound.height) {
    throw new ScreenUpdateError(`a picture of ${width} x ${height} is outside ${bound.width} x ${bound.height}`);
  }
  if (count > MAX_RECTS) throw new ScreenUpdateError(`${count} rects are more than ${MAX_RECTS}`);

  const rects = [];
  const skipped = [];
  // The pixels one update can make the page decode. Rects are not meant to overlap, which would
  // keep them within the picture; twice that lets a host's refresh of a part at rest share an
  // update with a change drawn over it.
  let areaLeft = MAX_AREA_PICTURES * width * height;
  let at = PICTURE_HEADER_BYTES;
  for (let index = 0; index < count; index += 1) {
    if (at + RECT_HEADER_BYTES > payload.length) {
      skipped.push({ index, reason: 'the payload ends inside its header' });
      break;
    }
    const x = view.getUint16(at);
    const y = view.getUint16(at + 2);
    const w = view.getUint16(at + 4);
    const h = view.getUint16(at + 6);
    const format = view.getUint8(at + 8);
    const length = view.getUint32(at + 9);
    at += RECT_HEADER_BYTES;
    if (length > payload.length - at) {
      // Where the next rect starts is unknown: the rest of the update is lost with this one.
      skipped.push({ index, reason: `${length} bytes announced, ${payload.length - at} left` });
      break;
    }
    const bytes = payload.subarray(at, at + length);
    at += length;
    const isCopy = format === ImageFormat.COPY;
    const reason = isCopy ? copyFault({ x, y, w, h, bytes }, width, height, areaLeft, rects)
      : rectFault({ x, y, w, h, format, bytes }, width, height, areaLeft);
    if (reason) {
      skipped.push({ index, reason });
      continue;
    }
    areaLeft -= w * h;
    if (isCopy) rects.push({ x, y, w, h, format, copyFrom: { x: (bytes[0] << 8) | bytes[1], y: (bytes[2] << 8) | bytes[3] } });
    else if (format === ImageFormat.DEFLATED_PALETTE) rects.push({ x, y, w, h, format, bytes, palette: true });
    else rects.push({ x, y, w, h, format, mime: MIME_TYPES[format], bytes });
  }
  return { width, height, rects, skipped };
}

// Why a rect cannot be drawn, or null when it can.
function rectFault({ x, y, w, h, format, bytes }, width, height, areaLeft) {
  if (w < 1 || h < 1) return `an empty area of ${w} x ${h}`;
  if (x + w > width || y + h > height) return `${w} x ${h} at ${x}, ${y} reaches outside the picture`;
  if (w * h > areaLeft) return 'the rects together cover more than twice the picture';
  if (format === ImageFormat.DEFLATED_PALETTE) {
    if (w * h > MAX_PALETTE_AREA) return `a palette rect of ${w} x ${h}, more than ${MAX_PALETTE_AREA} pixels`;
    return bytes.length ? null : 'an empty palette rect';
  }
  if (!(format in MIME_TYPES)) return `format ${format} is unknown`;
  const size = encodedImageSize(format, bytes);
  if (!size) return 'no readable image header';
  if (size.width > w || size.height > h) return `an image of ${size.width} x ${size.height} for an area of ${w} x ${h}`;
  return null;
}

// Why a copy rect cannot be drawn, or null when it can.
function copyFault({ x, y, w, h, bytes }, width, height, areaLeft, rectsBefore) {
  if (w < 1 || h < 1) return `an empty area of ${w} x ${h}`;
  if (x + w > width || y + h > height) return `${w} x ${h} at ${x}, ${y} reaches outside the picture`;
  if (w * h > areaLeft) return 'the rects together cover more than twice the picture';
  if (bytes.length !== 4) return `a copy of ${bytes.length} bytes, not 4`;
  const fromX = (bytes[0] << 8) | bytes[1];
  const fromY = (bytes[2] << 8) | bytes[3];
  if (fromX + w > width || fromY + h > height) return `a copy from ${fromX}, ${fromY} reaches outside the picture`;
  // It would read what an image of the same update drew, which the host did not mean.
  if (rectsBefore.some((rect) => !rect.copyFrom)) return 'a copy after an image';
  return null;
}

// Later rects looked at for covering an earlier one, the largest ones: this bounds the work of
// an update of thousands of rects.
const MAX_COVERERS = 64;

// The rects of `rects` that no image drawn after them over the same picture covers whole: a later
// one of `rects`, or one of `later` (rects of updates waiting behind). Only these need decoding;
// the others would be drawn over before long. A copy is always kept, and nothing before it is
// taken as covered by what comes after it, since it may read it.
export function uncoveredRects(rects, later = []) {
  const coverers = [];
  const consider = (rect) => {
    const area = rect.w * rect.h;
    if (coverers.length === MAX_COVERERS && area <= coverers.at(-1).w * coverers.at(-1).h) return;
    const at = coverers.findIndex((c) => c.w * c.h < area);
    coverers.splice(at === -1 ? coverers.length : at, 0, rect);
    if (coverers.length > MAX_COVERERS) coverers.pop();
  };
  for (const rect of later) {
    if (rect.copyFrom) break;
    consider(rect);
  }
  const kept = [];
  for (let i = rects.length - 1; i >= 0; i -= 1) {
    const rect = rects[i];
    if (rect.copyFrom) {
      kept.push(rect);
      coverers.length = 0;
      continue;
    }
    if (!coverers.some((c) => c.x <= rect.x && c.y <= rect.y && c.x + c.w >= rect.x + rect.w && c.y + c.h >= rect.y + rect.h)) kept.push(rect);
    consider(rect);
  }
  return kept.reverse();
}
