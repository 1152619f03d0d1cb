// Encoded images (JPEG, PNG, WebP) decoded off the main thread into pictures that draw
// themselves onto a 2D context at a place, stretched over an area when they are smaller.
//
// Where the browser has WebCodecs, the ImageDecoder's frame is converted to RGBA in one call and
// put on the canvas: in software chromium that costs well under half of createImageBitmap on a
// Blob, whose bytes travel through the browser's blob store and whose draw converts again, and
// putImageData writes the pixels exactly as decoded. A picture that must be stretched keeps its
// decoded frame and is scaled by drawImage. Elsewhere, an ImageBitmap.

// Pixel buffers of large pictures, reused by size: a whole frame is megabytes, and thirty new
// ones a second would keep the garbage collector busy. Small rects' buffers are cheap to make.
const spareBuffers = [];
const SPARE_BUFFERS = 3;
const SPARE_BUFFER_MIN_BYTES = 1 << 20;

// Types this browser's ImageDecoder turned out to lack a piece for; ImageBitmaps serve them.
const withoutWebCodecs = new Set();

// Decodes `bytes` of the MIME type `mime`. `area` ({width, height}) is where the picture will
// be drawn; without it, at its own size.
export async function decodeImage(bytes, mime, area = null) {
  if (typeof ImageDecoder === 'function' && !withoutWebCodecs.has(mime)) {
    try {
      return await decodeWithWebCodecs(bytes, mime, area);
    } catch (error) {
      if (!(error instanceof TypeError || error?.name === 'NotSupportedError')) throw error;
      withoutWebCodecs.add(mime);
    }
  }
  const bitmap = await createImageBitmap(new Blob([bytes], { type: mime }));
  return {
    width: bitmap.width,
    height: bitmap.height,
    draw: (context, x = 0, y = 0, w = bitmap.width, h = bitmap.height) => context.drawImage(bitmap, x, y, w, h),
    close: () => bitmap.close(),
  };
}

async function decodeWithWebCodecs(bytes, mime, area) {
  const decoder = new ImageDecoder({ data: bytes, type: mime });
  let image;
  try {
    ({ image } = await decoder.decode());
  } finally {
    decoder.close();
  }
  const width = image.displayWidth;
  const height = image.displayHeight;
  if (area && (area.width !== width || area.height !== height)) {
    return {
      width,
      height,
      draw: (context, x, y, w, h) => context.drawImage(image, x, y, w, h),
      close: () => image.close(),
    };
  }
  try {
    const buffer = takeBuffer(width * height * 4);
    await image.copyTo(buffer, { format: 'RGBA' });
    const pixels = new ImageData(buffer, width, height);
    return {
      width,
      height,
      draw: (context, x = 0, y = 0) => context.putImageData(pixels, x, y),
      close: () => keepBuffer(buffer),
    };
  } finally {
    image.close();
  }
}

function takeBuffer(size) {
  const index = spareBuffers.findIndex((buffer) => buffer.length === size);
  return index === -1 ? new Uint8ClampedArray(size) : spareBuffers.splice(index, 1)[0];
}

function keepBuffer(buffer) {
  if (buffer.length >= SPARE_BUFFER_MIN_BYTES && spareBuffers.length < SPARE_BUFFERS) spareBuffers.push(buffer);
}
