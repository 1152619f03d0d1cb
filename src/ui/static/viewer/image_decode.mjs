// Encoded images (JPEG, PNG, WebP) decoded off the main thread into pictures that draw
// themselves onto a 2D context at a place, stretched over an area when they are smaller.
//
// Where the browser has WebCodecs, the ImageDecoder's frame is converted to RGBA in one call and
// put on the canvas: in software chromium that costs well under half of createImageBitmap on a
// Blob, whose bytes travel through the browser's blob store and whose draw converts again, and
// putImageData writes the pixels exactly as decoded. A picture that must be stretched is put on
// a scratch canvas and scaled from there, smoothly: in software chromium a 1632 x 918 picture
// stretched over 1920 x 1080 costs 8 to 12 ms so (3 ms without smoothing, which leaves jagged
// edges on what moves), where scaling the decoded frame or an ImageBitmap costs over 30 ms.
// Elsewhere, an ImageBitmap.

// Pixel buffers of large pictures, reused by size: a whole frame is megabytes, and thirty new
// ones a second would keep the garbage collector busy. Small rects' buffers are cheap to make.
const spareBuffers = [];
const SPARE_BUFFERS = 3;
const SPARE_BUFFER_MIN_BYTES = 1 << 20;

// Types this browser's ImageDecoder turned out to lack a piece for; ImageBitmaps serve them.
const withoutWebCodecs = new Set();

// One canvas to stretch pictures from, which each draw uses and leaves at once.
let scratch = null;

// Decodes `bytes` of the MIME type `mime` into a picture whose draw(context, x, y, w, h) puts it
// at (x, y), stretched over w x h (by default its own size).
export async function decodeImage(bytes, mime) {
  if (typeof ImageDecoder === 'function' && !withoutWebCodecs.has(mime)) {
    try {
      return await decodeWithWebCodecs(bytes, mime);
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

async function decodeWithWebCodecs(bytes, mime) {
  const decoder = new ImageDecoder({ data: bytes, type: mime });
  let image;
  try {
    ({ image } = await decoder.decode());
  } finally {
    decoder.close();
  }
  const width = image.displayWidth;
  const height = image.displayHeight;
  try {
    const buffer = takeBuffer(width * height * 4);
    await image.copyTo(buffer, { format: 'RGBA' });
    const pixels = new ImageData(buffer, width, height);
    return {
      width,
      height,
      draw: (context, x = 0, y = 0, w = width, h = height) => {
        if (w === width && h === height) context.putImageData(pixels, x, y);
        else drawStretched(context, pixels, x, y, w, h);
      },
      close: () => keepBuffer(buffer),
    };
  } finally {
    image.close();
  }
}

function drawStretched(context, pixels, x, y, w, h) {
  scratch ??= new OffscreenCanvas(1, 1);
  if (scratch.width !== pixels.width || scratch.height !== pixels.height) {
    scratch.width = pixels.width;
    scratch.height = pixels.height;
  }
  scratch.getContext('2d').putImageData(pixels, 0, 0);
  context.drawImage(scratch, x, y, w, h);
}

function takeBuffer(size) {
  const index = spareBuffers.findIndex((buffer) => buffer.length === size);
  return index === -1 ? new Uint8ClampedArray(size) : spareBuffers.splice(index, 1)[0];
}

function keepBuffer(buffer) {
  if (buffer.length >= SPARE_BUFFER_MIN_BYTES && spareBuffers.length < SPARE_BUFFERS) spareBuffers.push(buffer);
}
