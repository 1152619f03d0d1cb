// The screen update stream's DOM-free modules in node: the picture size read from PNG and WebP
// headers, a SCREEN_UPDATE payload read and bounded against a hostile host, the rects a later
// one covers, and the status bar's throughput and picture age.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { screenUpdatePayload } from './support/screen_update_payload.mjs';

const staticDir = join(process.env.QUILLFEN_SOURCE_DIR ?? join(import.meta.dirname, '..', '..'), 'src', 'ui', 'static', 'viewer');
const load = (name) => import(pathToFileURL(join(staticDir, name)).href);
const { pngSize, webpSize, encodedImageSize, ImageFormat } = await load('image_size.mjs');
const { parseScreenUpdate, ScreenUpdateError, MAX_RECTS, uncoveredRects } = await load('screen_update.mjs');
const { ScreenTraffic, frameAgeMs } = await load('screen_traffic.mjs');

const ascii = (text) => [...Buffer.from(text, 'latin1')];
const u32be = (v) => [v >>> 24, (v >>> 16) & 0xff, (v >>> 8) & 0xff, v & 0xff];
const u32le = (v) => u32be(v).reverse();

// Image openings as an encoder writes them, up to and a little past the size.
const png = (width, height, { chunk = 'IHDR' } = {}) =>
  new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, ...u32be(13), ...ascii(chunk), ...u32be(width), ...u32be(height), 8, 2, 0, 0, 0]);
const riff = (fourCc, body) => new Uint8Array([...ascii('RIFF'), ...u32le(body.length + 12), ...ascii('WEBP'), ...ascii(fourCc), ...u32le(body.length), ...body]);
const lossless = (width, height) => {
  const bits = (width - 1) | ((height - 1) << 14);
  return riff('VP8L', [0x2f, ...u32le(bits >>> 0), 0, 0]);
};
const lossy = (width, height) => riff('VP8 ', [0x50, 0x02, 0x00, 0x9d, 0x01, 0x2a, width & 0xff, width >> 8, height & 0xff, height >> 8, 0, 0]);
const extended = (width, height) => riff('VP8X', [0x10, 0, 0, 0, ...u32le(width - 1).slice(0, 3), ...u32le(height - 1).slice(0, 3)]);
const jpeg = (width, height) => new Uint8Array([0xff, 0xd8, 0xff, 0xc0, 0, 11, 8, height >> 8, height & 0xff, width >> 8, width & 0xff, 1, 1, 0x11, 0]);

test('picture size from PNG and WebP headers', async (t) => {
  const cases = [
    { name: 'PNG', size: pngSize(png(640, 360)), expected: { width: 640, height: 360 } },
    { name: 'PNG claiming four billion pixels a side', size: pngSize(png(0xffffffff, 1)), expected: { width: 0xffffffff, height: 1 } },
    { name: 'PNG of no width', size: pngSize(png(0, 360)), expected: null },
    { name: 'PNG whose first chunk is not IHDR', size: pngSize(png(640, 360, { chunk: 'IDAT' })), expected: null },
    { name: 'PNG cut inside IHDR', size: pngSize(png(640, 360).subarray(0, 23)), expected: null },
    { name: 'a JPEG is no PNG', size: pngSize(jpeg(640, 360)), expected: null },
    { name: 'lossless WebP', size: webpSize(lossless(16384, 3)), expected: { width: 16384, height: 3 } },
    { name: 'lossless WebP without its signature byte', size: webpSize((() => { const b = lossless(4, 4); b[20] = 0; return b; })()), expected: null },
    { name: 'lossy WebP', size: webpSize(lossy(1920, 1080)), expected: { width: 1920, height: 1080 } },
    { name: 'lossy WebP without its start code', size: webpSize((() => { const b = lossy(4, 4); b[24] = 0; return b; })()), expected: null },
    { name: 'extended WebP: its canvas', size: webpSize(extended(100000, 2)), expected: { width: 100000, height: 2 } },
    { name: 'WebP cut inside its header', size: webpSize(lossless(4, 4).subarray(0, 24)), expected: null },
    { name: 'a RIFF file of another kind', size: webpSize(new Uint8Array([...ascii('RIFF'), 0, 0, 0, 0, ...ascii('WAVEfmt '), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0])), expected: null },
    { name: 'the format number picks the reader', size: encodedImageSize(ImageFormat.WEBP, png(4, 4)), expected: null },
    { name: 'an unknown format has no size', size: encodedImageSize(7, png(4, 4)), expected: null },
  ];
  for (const { name, size, expected } of cases) {
    await t.test(name, () => assert.deepEqual(size, expected));
  }
});

const BOUND = { width: 1280, height: 720 };
const rect = (x, y, w, h, format, bytes, extra = {}) => ({ x, y, w, h, format, bytes, ...extra });
const copy = (x, y, w, h, fromX, fromY, { cut = 0 } = {}) =>
  rect(x, y, w, h, ImageFormat.COPY, new Uint8Array([fromX >> 8, fromX & 255, fromY >> 8, fromY & 255]).subarray(0, 4 - cut));
const parse = (picture, rects, options) => parseScreenUpdate(screenUpdatePayload(picture, rects, options), BOUND);

test('a screen update read from its payload', async (t) => {
  await t.test('rects of each format, in order, each with its own bytes and the MIME type to decode them', () => {
    const images = [jpeg(544, 251), png(100, 50), lossless(64, 64)];
    const update = parse([640, 360], [
      rect(0, 0, 640, 360 - 64, ImageFormat.JPEG, images[0]),  // a JPEG at 0.85 of its area
      rect(0, 296, 100, 50, ImageFormat.PNG, images[1]),
      rect(576, 296, 64, 64, ImageFormat.WEBP, images[2]),  // touching the bottom right corner
    ]);
    assert.deepEqual([update.width, update.height, update.skipped], [640, 360, []]);
    assert.deepEqual(update.rects.map(({ x, y, w, h, mime }) => [x, y, w, h, mime]),
      [[0, 0, 640, 296, 'image/jpeg'], [0, 296, 100, 50, 'image/png'], [576, 296, 64, 64, 'image/webp']]);
    update.rects.forEach(({ bytes }, i) => assert.deepEqual(bytes, images[i]));
  });

  await t.test('copies first, each with the place it copies from and no image', () => {
    const update = parse([640, 360], [copy(0, 0, 640, 347, 0, 13), copy(0, 347, 10, 13, 630, 0), rect(0, 347, 100, 13, ImageFormat.PNG, png(100, 13))]);
    assert.deepEqual(update.skipped, []);
    assert.deepEqual(update.rects.map(({ x, y, w, h, copyFrom, mime }) => [x, y, w, h, copyFrom, mime]),
      [[0, 0, 640, 347, { x: 0, y: 13 }, undefined], [0, 347, 10, 13, { x: 630, y: 0 }, undefined], [0, 347, 100, 13, undefined, 'image/png']]);
  });

  await t.test('an update without rects, and bytes after the last rect, are no fault', () => {
    assert.deepEqual(parse([1, 1], []), { width: 1, height: 1, rects: [], skipped: [] });
    const payload = new Uint8Array([...screenUpdatePayload([8, 8], [rect(0, 0, 8, 8, ImageFormat.PNG, png(8, 8))]), 1, 2, 3]);
    assert.equal(parseScreenUpdate(payload, BOUND).rects.length, 1);
  });

  await t.test(`as many as ${MAX_RECTS} rects`, () => {
    const tiny = png(1, 1);
    const rects = Array.from({ length: MAX_RECTS }, (_, i) => rect(i % 64, Math.floor(i / 64), 1, 1, ImageFormat.PNG, tiny));
    const update = parse([64, 64], rects);
    assert.equal(update.rects.length, MAX_RECTS);
    assert.deepEqual(update.skipped, []);
  });
});

test('a hostile screen update', async (t) => {
  const whole = [
    { name: 'a payload too short for the picture size', payload: new Uint8Array([0, 8, 0, 8, 0]) },
    { name: 'a picture of no width', payload: screenUpdatePayload([0, 8], []) },
    { name: 'a picture of no height', payload: screenUpdatePayload([8, 0], []) },
    { name: 'a picture wider than the bound', payload: screenUpdatePayload([1281, 8], []) },
    { name: 'a picture taller than the bound', payload: screenUpdatePayload([8, 721], []) },
    { name: `more than ${MAX_RECTS} rects`, payload: screenUpdatePayload([64, 64], [], { count: MAX_RECTS + 1 }) },
  ];
  for (const { name, payload } of whole) {
    await t.test(`refused whole: ${name}`, () => assert.throws(() => parseScreenUpdate(payload, BOUND), ScreenUpdateError));
  }

  // Each case: the rects sent in a 64 x 32 picture, then which survive (by index) and which are
  // skipped (by index, with a word of the reason).
  const good = rect(0, 0, 8, 8, ImageFormat.PNG, png(8, 8));
  const rects = [
    { name: 'an area of no width', rects: [rect(0, 0, 0, 8, ImageFormat.PNG, png(1, 1)), good], kept: [1], skipped: [[0, /empty/]] },
    { name: 'an area of no height', rects: [rect(0, 0, 8, 0, ImageFormat.PNG, png(1, 1)), good], kept: [1], skipped: [[0, /empty/]] },
    { name: 'an area past the right edge', rects: [rect(57, 0, 8, 8, ImageFormat.PNG, png(8, 8)), good], kept: [1], skipped: [[0, /outside/]] },
    { name: 'an area past the bottom edge', rects: [good, rect(0, 25, 8, 8, ImageFormat.PNG, png(8, 8))], kept: [0], skipped: [[1, /outside/]] },
    { name: 'coordinates near 65535', rects: [rect(65535, 65535, 65535, 65535, ImageFormat.PNG, png(1, 1))], kept: [], skipped: [[0, /outside/]] },
    { name: 'an unknown format', rects: [rect(0, 0, 8, 8, 9, png(8, 8)), good], kept: [1], skipped: [[0, /unknown/]] },
    { name: 'a copy whose source is cut short', rects: [copy(0, 0, 8, 8, 0, 8, { cut: 1 }), good], kept: [1], skipped: [[0, /3 bytes/]] },
    { name: 'a copy from below the picture', rects: [copy(0, 0, 8, 8, 0, 25), good], kept: [1], skipped: [[0, /outside/]] },
    { name: 'a copy from past the right edge', rects: [copy(0, 0, 8, 8, 65535, 0), good], kept: [1], skipped: [[0, /outside/]] },
    { name: 'an empty palette rect', rects: [rect(0, 0, 8, 8, ImageFormat.DEFLATED_PALETTE, new Uint8Array(0)), good], kept: [1], skipped: [[0, /empty palette/]] },
    { name: 'a copy after an image, which would read what it drew', rects: [good, copy(8, 0, 8, 8, 0, 0)], kept: [0], skipped: [[1, /after an image/]] },
    { name: 'a format whose header is not there', rects: [rect(0, 0, 8, 8, ImageFormat.JPEG, png(8, 8)), good], kept: [1], skipped: [[0, /header/]] },
    { name: 'an image wider than its area', rects: [rect(0, 0, 8, 8, ImageFormat.WEBP, lossless(9, 8)), good], kept: [1], skipped: [[0, /9 x 8/]] },
    { name: 'an image taller than its area', rects: [rect(0, 0, 8, 8, ImageFormat.JPEG, jpeg(8, 30000)), good], kept: [1], skipped: [[0, /8 x 30000/]] },
    { name: 'tiny images that together claim more than twice the picture',
      rects: [rect(0, 0, 64, 32, ImageFormat.PNG, png(1, 1)), rect(0, 0, 64, 32, ImageFormat.PNG, png(1, 1)), rect(0, 0, 1, 1, ImageFormat.PNG, png(1, 1))],
      kept: [0, 1], skipped: [[2, /more than twice the picture/]] },
    { name: 'a length past the payload, which loses the rects after it', rects: [good, rect(8, 0, 8, 8, ImageFormat.PNG, png(8, 8), { length: 1000 }), good],
      kept: [0], skipped: [[1, /1000 bytes announced/]] },
    { name: 'a length of 4 GiB', rects: [rect(0, 0, 8, 8, ImageFormat.PNG, png(8, 8), { length: 0xffffffff })], kept: [], skipped: [[0, /announced/]] },
  ];
  for (const { name, rects: sent, kept, skipped } of rects) {
    await t.test(`rect skipped: ${name}`, () => {
      const update = parse([64, 32], sent);
      const place = ({ x, y, w, h, format }) => [x, y, w, h, format];
      assert.deepEqual(update.rects.map(place), kept.map((i) => place(sent[i])));
      assert.deepEqual(update.skipped.map(({ index }) => index), skipped.map(([index]) => index));
      update.skipped.forEach(({ reason }, i) => assert.match(reason, skipped[i][1]));
    });
  }

  await t.test('rect skipped: a palette rect of more than 64 x 64 pixels, which the host never sends', () => {
    const update = parse([200, 100], [rect(0, 0, 65, 64, ImageFormat.DEFLATED_PALETTE, new Uint8Array([1, 2])), rect(0, 64, 64, 36, ImageFormat.DEFLATED_PALETTE, new Uint8Array([1]))]);
    assert.deepEqual(update.rects.map(({ y }) => y), [64]);
    assert.match(update.skipped[0].reason, /more than 4096 pixels/);
  });

  await t.test('rect skipped: more rects counted than written', () => {
    const update = parse([64, 32], [good], { count: 3 });
    assert.equal(update.rects.length, 1);
    assert.deepEqual(update.skipped, [{ index: 1, reason: 'the payload ends inside its header' }]);
  });
});

test('rects that a later rect covers whole need no decoding', async (t) => {
  const r = (x, y, w, h) => ({ x, y, w, h });
  const c = (x, y, w, h) => ({ x, y, w, h, copyFrom: { x: 0, y: 0 } });
  const cases = [
    { name: 'nothing drawn after them', rects: [r(0, 0, 8, 8), r(8, 0, 8, 8)], later: [], kept: [0, 1] },
    { name: 'a part at rest under a change of the whole picture in the same update', rects: [r(64, 0, 64, 64), r(0, 0, 640, 360)], later: [], kept: [1] },
    { name: 'the last of several rects over the same area', rects: [r(10, 10, 5, 5), r(10, 10, 5, 5), r(10, 10, 5, 5)], later: [], kept: [2] },
    { name: 'an earlier rect does not cover a later one', rects: [r(0, 0, 640, 360), r(64, 0, 64, 64)], later: [], kept: [0, 1] },
    { name: 'a rect of an update waiting behind', rects: [r(100, 100, 50, 50), r(0, 0, 8, 8)], later: [r(90, 90, 100, 100)], kept: [1] },
    { name: 'touching edges cover; one pixel out does not', rects: [r(0, 0, 10, 10), r(0, 0, 11, 10)], later: [r(0, 0, 10, 10)], kept: [1] },
    { name: 'two later rects that cover it only together', rects: [r(0, 0, 20, 10)], later: [r(0, 0, 10, 10), r(10, 0, 10, 10)], kept: [0] },
    { name: 'a copy is always drawn', rects: [c(0, 0, 8, 8), r(0, 0, 8, 8)], later: [], kept: [0, 1] },
    { name: 'a copy between may read a rect, which is then drawn', rects: [r(0, 0, 8, 8)], later: [c(20, 20, 8, 8), r(0, 0, 8, 8)], kept: [0] },
    { name: 'a rect drawn over before the copy is not drawn', rects: [r(0, 0, 8, 8)], later: [r(0, 0, 8, 8), c(20, 20, 8, 8)], kept: [] },
    { name: 'a copy of the same update reads the rects before it', rects: [r(0, 0, 8, 8), c(0, 0, 8, 8), r(0, 0, 8, 8)], later: [], kept: [0, 1, 2] },
  ];
  for (const { name, rects, later, kept } of cases) {
    await t.test(name, () => assert.deepEqual(uncoveredRects(rects, later), kept.map((i) => rects[i])));
  }

  await t.test('of thousands of later rects only the largest are looked at, so a small one may stay', () => {
    const later = [r(0, 0, 100, 100), ...Array.from({ length: 4000 }, (_, i) => r(i % 64, 200 + Math.floor(i / 64), 1, 1))];
    const rects = [r(5, 5, 10, 10), r(3, 250, 1, 1)];
    assert.deepEqual(uncoveredRects(rects, later), [rects[1]]);
  });
});

test('the status bar\'s screen figures', async (t) => {
  await t.test('throughput: the bytes of the last second', () => {
    let now = 0;
    const traffic = new ScreenTraffic(() => now);
    assert.equal(traffic.bytesPerSecond(), 0);
    for (const [at, bytes] of [[0, 5000], [400, 1000], [900, 2000]]) {
      now = at;
      traffic.add(bytes);
    }
    now = 999;
    assert.equal(traffic.bytesPerSecond(), 8000);
    now = 1300;
    assert.equal(traffic.bytesPerSecond(), 3000);
    now = 5000;
    assert.equal(traffic.bytesPerSecond(), 0);
  });

  await t.test('a flood of packets is remembered only in part', () => {
    const traffic = new ScreenTraffic(() => 0);
    for (let i = 0; i < 100000; i += 1) traffic.add(1);
    assert.ok(traffic.samples.length <= 4096, `${traffic.samples.length} samples kept`);
  });

  const ages = [
    { name: 'from capture to draw', drawn: { hostTimestamp: 1000.5, drawnAtEpoch: 1000.535 }, age: 35 },
    { name: 'never below 0 when the host\'s clock runs ahead', drawn: { hostTimestamp: 1001, drawnAtEpoch: 1000 }, age: 0 },
    { name: 'none without a host time', drawn: { hostTimestamp: 0, drawnAtEpoch: 1000 }, age: null },
    { name: 'none before a draw', drawn: undefined, age: null },
  ];
  for (const { name, drawn, age } of ages) {
    await t.test(`age: ${name}`, () => {
      const result = frameAgeMs(drawn);
      if (age === null) assert.equal(result, null);
      else assert.ok(Math.abs(result - age) < 1e-6, `${result}`);
    });
  }
});
