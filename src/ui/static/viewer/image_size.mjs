// The picture size an encoded image announces in its own header, read before it is decoded: a
// few hostile bytes can claim a picture that would decode into gigabytes, so a picture is only
// decoded once its announced size has been checked. DOM-free, for node tests too.

// The image formats of a screen update's rects, by their number on the wire. COPY carries no
// image: the rect takes pixels the page already shows, from elsewhere on its canvas.
// DEFLATED_PALETTE: a part of the host's deflate stream of small rects (palette_stream.mjs).
export const ImageFormat = Object.freeze({ JPEG: 0, PNG: 1, WEBP: 2, COPY: 3, DEFLATED_PALETTE: 4 });

export const MIME_TYPES = Object.freeze({
  [ImageFormat.JPEG]: 'image/jpeg',
  [ImageFormat.PNG]: 'image/png',
  [ImageFormat.WEBP]: 'image/webp',
});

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
      return sized(width, height);
    }
    at += length;
  }
  return null;
}

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

// The size in a PNG's IHDR, which must be its first chunk; null for anything else.
export function pngSize(bytes) {
  if (bytes.length < 24 || !PNG_SIGNATURE.every((b, i) => bytes[i] === b)) return null;
  if (fourCc(bytes, 12) !== 'IHDR' || u32be(bytes, 8) < 8) return null;
  return sized(u32be(bytes, 16), u32be(bytes, 20));
}

// The size a WebP announces: the canvas of an extended file (VP8X), else the size in its one
// lossless (VP8L) or lossy (VP8) bitstream's header; null for anything else.
export function webpSize(bytes) {
  if (bytes.length < 20 || fourCc(bytes, 0) !== 'RIFF' || fourCc(bytes, 8) !== 'WEBP') return null;
  switch (fourCc(bytes, 12)) {
    case 'VP8X':
      if (bytes.length < 30) return null;
      return sized(u24le(bytes, 24) + 1, u24le(bytes, 27) + 1);
    case 'VP8L': {
      if (bytes.length < 25 || bytes[20] !== 0x2f) return null;
      const bits = bytes[21] | (bytes[22] << 8) | (bytes[23] << 16) | (bytes[24] << 24);
      return sized((bits & 0x3fff) + 1, ((bits >>> 14) & 0x3fff) + 1);
    }
    case 'VP8 ':
      // A key frame: three bytes of frame tag, the start code, then 14-bit sides (2 bits of scale).
      if (bytes.length < 30 || bytes[23] !== 0x9d || bytes[24] !== 0x01 || bytes[25] !== 0x2a) return null;
      return sized((bytes[26] | (bytes[27] << 8)) & 0x3fff, (bytes[28] | (bytes[29] << 8)) & 0x3fff);
    default:
      return null;
  }
}

// The announced size of an image in a screen update's format; null for an unknown format or
// bytes without a readable header.
export function encodedImageSize(format, bytes) {
  switch (format) {
    case ImageFormat.JPEG: return jpegSize(bytes);
    case ImageFormat.PNG: return pngSize(bytes);
    case ImageFormat.WEBP: return webpSize(bytes);
    default: return null;
  }
}

function sized(width, height) {
  return width > 0 && height > 0 ? { width, height } : null;
}

function fourCc(bytes, at) {
  return String.fromCharCode(bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);
}

function u32be(bytes, at) {
  return ((bytes[at] << 24) >>> 0) + ((bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3]);
}

function u24le(bytes, at) {
  return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16);
}
