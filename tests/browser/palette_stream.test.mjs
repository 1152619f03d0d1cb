// The host's deflate stream of small rects, read in node: every kind of deflate block across
// parts that refer back to earlier ones, as zlib writes them; the palette parts on top; and a
// hostile host's bytes, which end in an error and never in a hang or a huge buffer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import zlib from 'node:zlib';
import { paletteParts, syncFlushedParts } from './support/deflate_parts.mjs';

const staticDir = join(process.env.QUILLFEN_SOURCE_DIR ?? join(import.meta.dirname, '..', '..'), 'src', 'ui', 'static', 'viewer');
const load = (name) => import(pathToFileURL(join(staticDir, name)).href);
const { InflateStream, InflateError } = await load('inflate.mjs');
const { PaletteStream, STARTS_STREAM } = await load('palette_stream.mjs');

// A line of "text": a few byte values, repeating with small changes, as palette indexes are.
function textLike(seed, length) {
  const bytes = new Uint8Array(length);
  let state = seed;
  for (let i = 0; i < length; i += 1) {
    state = (state * 1103515245 + 12345) >>> 0;
    bytes[i] = (state >>> 28) % 5;
  }
  return bytes;
}

test('parts of one deflate stream inflate to what was written', async (t) => {
  const chunks = [textLike(1, 400), textLike(2, 4000), textLike(1, 400), new Uint8Array(0), textLike(3, 40000), textLike(2, 4000)];
  const settings = [
    { name: 'dynamic codes', options: { level: 6 } },
    { name: 'fixed codes', options: { level: 6, strategy: zlib.constants.Z_FIXED } },
    { name: 'stored blocks', options: { level: 0 } },
    { name: 'codes without matches', options: { level: 9, strategy: zlib.constants.Z_HUFFMAN_ONLY } },
  ];
  for (const { name, options } of settings) {
    await t.test(name, async () => {
      const stream = new InflateStream();
      const parts = await syncFlushedParts(chunks, options);
      parts.forEach((part, i) => assert.deepEqual(stream.inflate(part, chunks[i].length), chunks[i], `part ${i}`));
    });
  }

  await t.test('a part read alone, without the parts before it, is refused', async () => {
    const parts = await syncFlushedParts([textLike(1, 400), textLike(1, 400)]);
    assert.throws(() => new InflateStream().inflate(parts[1], 400), InflateError);
  });
});

test('a hostile part ends in an error', async (t) => {
  const [good] = await syncFlushedParts([textLike(4, 3000)]);
  const cases = [
    { name: 'more output than allowed', part: good, max: 2999 },
    { name: 'cut short', part: good.subarray(0, good.length - 6), max: 3000 },
    { name: 'a block of the reserved type', part: new Uint8Array([0b111]), max: 10 },
    { name: 'a stored block whose lengths disagree', part: new Uint8Array([0, 5, 0, 5, 0, 1, 2, 3, 4, 5]), max: 10 },
    { name: 'a stored block longer than the part', part: new Uint8Array([0, 50, 0, 0xcd, 0xff, 1]), max: 100 },
    // Fixed codes: a length-distance pair right at the start refers before the stream.
    { name: 'a reference before the start', part: new Uint8Array([0x03, 0x02]), max: 100 },
  ];
  for (const { name, part, max } of cases) {
    await t.test(name, () => assert.throws(() => new InflateStream().inflate(part, max), InflateError));
  }

  await t.test('flipped bytes give the right bytes, an error or other bytes within the bound, and never hang', () => {
    let state = 7;
    for (let i = 0; i < 300; i += 1) {
      state = (state * 1103515245 + 12345) >>> 0;
      const part = good.slice();
      part[state % part.length] ^= 1 << (state >>> 29);
      try {
        assert.ok(new InflateStream().inflate(part, 3000).length <= 3000);
      } catch (error) {
        assert.ok(error instanceof InflateError, `${error}`);
      }
    }
  });
});

// A palette part as the host makes it: flag, deflate data without the flush's last four bytes.
const palettePartsOf = (rects, options) =>
  paletteParts(rects.map(({ colours, indexes }) => new Uint8Array([colours.length / 3 - 1, ...colours, ...indexes])), options);

test('palette parts become the rect\'s pixels', async (t) => {
  const letter = { colours: [253, 253, 240, 16, 16, 96, 128, 128, 160], indexes: [0, 1, 2, 1, 0, 0] };
  const again = { colours: [253, 253, 240, 16, 16, 96, 128, 128, 160], indexes: [0, 1, 2, 1, 0, 0] };

  await t.test('read in order, a letter again costing less', async () => {
    const parts = await palettePartsOf([letter, again, letter]);
    assert.equal(parts[0][0], STARTS_STREAM, 'the page reads the flag the host writes');
    const stream = new PaletteStream();
    for (const part of parts) {
      assert.deepEqual([...stream.read(part, 3, 2)],
        [253, 253, 240, 255, 16, 16, 96, 255, 128, 128, 160, 255, 16, 16, 96, 255, 253, 253, 240, 255, 253, 253, 240, 255]);
    }
    assert.ok(parts[1].length < parts[0].length, `${parts[1].length} against ${parts[0].length}`);
  });

  await t.test('a part not starting the stream, before one that does: lost until the host starts anew', async () => {
    const parts = await palettePartsOf([letter, again]);
    const stream = new PaletteStream();
    assert.throws(() => stream.read(parts[1], 3, 2), InflateError);
    assert.ok(stream.lost);
    assert.equal(stream.read(parts[0], 3, 2).length, 24);
    assert.equal(stream.read(parts[1], 3, 2).length, 24);
  });

  const hostile = [
    { name: 'an index past the palette', rect: { colours: [1, 2, 3], indexes: [0, 1, 0, 0, 0, 0] } },
    { name: 'fewer indexes than pixels', rect: { colours: [1, 2, 3], indexes: [0, 0, 0] } },
    { name: 'more indexes than pixels', rect: { colours: [1, 2, 3], indexes: [0, 0, 0, 0, 0, 0, 0] } },
  ];
  for (const { name, rect } of hostile) {
    await t.test(name, async () => {
      const [part] = await palettePartsOf([rect]);
      const stream = new PaletteStream();
      assert.throws(() => stream.read(part, 3, 2), InflateError);
      assert.ok(stream.lost);
    });
  }
  await t.test('an empty part', () => assert.throws(() => new PaletteStream().read(new Uint8Array(0), 1, 1), InflateError));
});
