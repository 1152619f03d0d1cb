// The pages' DOM-free modules in node: the packet codec against the host's byte layout, the
// download assembler's checks on hostile chunks, upload chunking, input mapping, the frame size
// read from a JPEG's header, the text shown for any JSON value and sizes in bytes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const staticDir = join(process.env.QUILLFEN_SOURCE_DIR ?? join(import.meta.dirname, '..', '..'), 'src', 'ui', 'static', 'viewer');
const load = (name) => import(pathToFileURL(join(staticDir, name)).href);
const { serializePacket, deserializePacket, PacketError, MAX_HEADER_BYTES } = await load('packet.mjs');
const { DownloadAssembler, TransferError, uploadChunks, joinRemotePath, CHUNK_SIZE } = await load('file_transfer.mjs');
const { WheelAccumulator, pointerFraction, buttonName, presetOfFrame } = await load('input_mapping.mjs');
const { jpegSize } = await load('image_size.mjs');
const { frameBound, frameFits, MAX_FRAME_SIDE } = await load('picture_bound.mjs');
const { textOf, shorten, finiteNumber } = await load('../shown_text.mjs');
const { formatBytes } = await load('../byte_size.mjs');

const ascii = (bytes) => Buffer.from(bytes).toString('latin1');

function rawPacket(headerText, tail = []) {
  const header = Buffer.from(headerText, 'utf8');
  const out = Buffer.alloc(4 + header.length + tail.length);
  out.writeUInt32BE(header.length, 0);
  header.copy(out, 4);
  Buffer.from(tail).copy(out, 4 + header.length);
  return new Uint8Array(out);
}

test('packet writer', async (t) => {
  await t.test('PING is 00 00 00 50 and the literal 80-byte header the host writes', () => {
    const bytes = serializePacket('ping', { timestamp: 1 });
    assert.deepEqual([...bytes.subarray(0, 4)], [0, 0, 0, 0x50]);
    assert.equal(ascii(bytes.subarray(4)), '{"type": "ping", "data": {"timestamp": 1}, "has_binary": false, "binary_len": 0}');
    assert.equal(bytes.byteLength, 84);
  });

  await t.test('an empty payload is written exactly as none', () => {
    assert.deepEqual(serializePacket('file_chunk', { path: 'a' }, new Uint8Array(0)), serializePacket('file_chunk', { path: 'a' }));
  });

  await t.test('a payload follows the header and is announced', () => {
    const bytes = serializePacket('file_chunk', {}, new Uint8Array([1, 2, 3]));
    assert.match(ascii(bytes), /"has_binary": true, "binary_len": 3}\x01\x02\x03$/);
  });

  await t.test('non-ASCII text is escaped like the host does and reads back unchanged', () => {
    const text = 'Grüße 😀 "quoted"\n\u007f';
    const bytes = serializePacket('chat_message', { text });
    const header = ascii(bytes.subarray(4));
    assert.ok(header.includes('"Gr\\u00fc\\u00dfe \\ud83d\\ude00 \\"quoted\\"\\n\u007f"'), header);
    assert.ok([...bytes].every((b) => b < 0x80));
    assert.equal(deserializePacket(bytes).data.text, text);
  });
});

test('packet reader', async (t) => {
  const cases = [
    { name: 'fewer than 4 bytes', raw: new Uint8Array([0, 0, 0]) },
    { name: 'shorter than its header', raw: rawPacket('{"type": "ping"}').subarray(0, 10) },
    { name: 'a type that is off', raw: rawPacket('{"type": "", "data": {}}') },
    { name: 'no type at all', raw: rawPacket('{"data": {}}') },
  ];
  for (const { name, raw } of cases) {
    await t.test(`no packet: ${name}`, () => assert.equal(deserializePacket(raw), null));
  }

  const errors = [
    { name: 'header that is not JSON', raw: rawPacket('{"type": ') },
    { name: 'header that is not an object', raw: rawPacket('["ping"]') },
    { name: 'header that is not UTF-8', raw: rawPacket('{"type": "x"}').map((b, i) => (i === 12 ? 0xff : b)) },
    { name: 'binary_len that is not a number', raw: rawPacket('{"type": "ping", "binary_len": "3"}') },
    { name: 'header length beyond the bound', raw: (() => { const r = new Uint8Array(8); new DataView(r.buffer).setUint32(0, MAX_HEADER_BYTES + 1); return r; })() },
  ];
  for (const { name, raw } of errors) {
    await t.test(`error: ${name}`, () => assert.throws(() => deserializePacket(raw), PacketError));
  }

  await t.test('a type of any JSON value is text that names no message', () => {
    assert.equal(deserializePacket(rawPacket('{"type": 5}')).type, '5');
    assert.equal(deserializePacket(rawPacket('{"type": {"toString": 1, "valueOf": 1}}')).type, '{"toString":1,"valueOf":1}');
  });

  await t.test('payload announced beyond the message is empty; extra bytes are ignored', () => {
    const short = deserializePacket(rawPacket('{"type": "screen_frame", "data": {"seq": 4}, "binary_len": 10}', [1, 2]));
    assert.equal(short.type, 'screen_frame');
    assert.deepEqual(short.data, { seq: 4 });
    assert.equal(short.payload.byteLength, 0);
    const long = deserializePacket(rawPacket('{"type": "file_chunk", "binary_len": 2}', [7, 8, 9]));
    assert.deepEqual([...long.payload], [7, 8]);
  });

  await t.test('reads what it writes, from an ArrayBuffer as a WebSocket delivers it', () => {
    const bytes = serializePacket('screen_frame', { width: 2 }, new Uint8Array([9, 8]));
    const packet = deserializePacket(bytes.slice().buffer);
    assert.equal(packet.type, 'screen_frame');
    assert.deepEqual(packet.data, { width: 2 });
    assert.deepEqual([...packet.payload], [9, 8]);
  });
});

const chunk = (idx, total, size, isLast) => ({ path: '/f', chunk_idx: idx, total_chunks: total, file_size: size, is_last: isLast });

test('download assembly', async (t) => {
  await t.test('chunks in order make the file', async () => {
    const download = new DownloadAssembler('/f');
    assert.equal(download.accept(chunk(0, 2, 5, false), new Uint8Array([1, 2, 3])), false);
    assert.equal(download.fraction, 3 / 5);
    assert.equal(download.accept(chunk(1, 2, 5, true), new Uint8Array([4, 5])), true);
    assert.deepEqual([...new Uint8Array(await download.blob().arrayBuffer())], [1, 2, 3, 4, 5]);
  });

  await t.test('an empty file is one empty last chunk', () => {
    assert.equal(new DownloadAssembler('/f').accept(chunk(0, 1, 0, true), new Uint8Array(0)), true);
  });

  await t.test('the chunk is copied out of the message it arrived in', async () => {
    const message = new Uint8Array([1, 2]);
    const download = new DownloadAssembler('/f');
    download.accept(chunk(0, 1, 2, true), message);
    message[0] = 9;
    assert.deepEqual([...new Uint8Array(await download.blob().arrayBuffer())], [1, 2]);
  });

  const refused = [
    { name: 'a chunk out of order', chunks: [[chunk(1, 2, 4, false), 2]] },
    { name: 'a repeated chunk', chunks: [[chunk(0, 2, 4, false), 2], [chunk(0, 2, 4, false), 2]] },
    { name: 'an index that is not a number', chunks: [[{ ...chunk(0, 1, 1, true), chunk_idx: '0' }, 1]] },
    { name: 'a file beyond the memory cap', chunks: [[chunk(0, 1, 11, true), 1]], maxBytes: 10 },
    { name: 'more bytes than the file size', chunks: [[chunk(0, 1, 2, true), 3]] },
    { name: 'a last chunk before all bytes came', chunks: [[chunk(0, 2, 4, true), 2]] },
    { name: 'a size that changes midway', chunks: [[chunk(0, 2, 4, false), 2], [chunk(1, 2, 5, true), 2]] },
    { name: 'a negative file size', chunks: [[chunk(0, 1, -1, true), 0]] },
  ];
  for (const { name, chunks, maxBytes } of refused) {
    await t.test(`refuses ${name}`, () => {
      const download = new DownloadAssembler('/f', maxBytes ? { maxBytes } : {});
      assert.throws(() => { for (const [data, n] of chunks) download.accept(data, new Uint8Array(n)); }, TransferError);
    });
  }
});

test('upload chunks', async (t) => {
  const collect = async (blob) => { const out = []; for await (const c of uploadChunks(blob, '/up/f')) out.push(c); return out; };

  await t.test('64 KiB pieces numbered from 0, only the last marked', async () => {
    const size = 2 * CHUNK_SIZE + 1;
    const chunks = await collect(new Blob([new Uint8Array(size).fill(7)]));
    assert.deepEqual(chunks.map((c) => [c.data.chunk_idx, c.data.is_last, c.payload.byteLength]),
      [[0, false, CHUNK_SIZE], [1, false, CHUNK_SIZE], [2, true, 1]]);
    assert.ok(chunks.every((c) => c.data.path === '/up/f'));
  });

  await t.test('a file of exactly one chunk, and an empty file', async () => {
    assert.deepEqual((await collect(new Blob([new Uint8Array(CHUNK_SIZE)]))).map((c) => c.data.is_last), [true]);
    const empty = await collect(new Blob([]));
    assert.deepEqual(empty.map((c) => [c.data.chunk_idx, c.data.is_last, c.payload.byteLength]), [[0, true, 0]]);
  });

  await t.test('host paths keep the host directory\'s separator', () => {
    assert.equal(joinRemotePath('/home/u', 'a.txt'), '/home/u/a.txt');
    assert.equal(joinRemotePath('/', 'a.txt'), '/a.txt');
    assert.equal(joinRemotePath('C:\\Users', 'a.txt'), 'C:\\Users\\a.txt');
    assert.equal(joinRemotePath('C:\\', 'a.txt'), 'C:\\a.txt');
  });
});

test('input mapping', async (t) => {
  await t.test('pointer fractions of the shown picture, kept inside it', () => {
    const rect = { left: 100, top: 50, width: 400, height: 200 };
    assert.deepEqual(pointerFraction(300, 150, rect), { x: 0.5, y: 0.5 });
    assert.deepEqual(pointerFraction(0, 1000, rect), { x: 0, y: 1 });
    assert.deepEqual(pointerFraction(1, 1, { left: 0, top: 0, width: 0, height: 0 }), { x: 0, y: 0 });
  });

  await t.test('buttons by the host\'s names; extra buttons are not sent', () => {
    assert.deepEqual([0, 1, 2, 3].map(buttonName), ['left', 'middle', 'right', null]);
  });

  await t.test('wheel: one notch down is -120, touchpad crumbs add up, lines and pixels agree', () => {
    const wheel = new WheelAccumulator();
    wheel.add(0, 100, 0);
    assert.deepEqual(wheel.take(), { deltaY: -120, deltaX: 0 });
    wheel.add(0, -0.4, 0);
    assert.equal(wheel.take(), null);
    wheel.add(0, -0.6, 0);
    assert.deepEqual(wheel.take(), { deltaY: 1, deltaX: 0 });
    wheel.add(0, -3, 1);
    assert.deepEqual(wheel.take(), { deltaY: 120, deltaX: 0 });
  });

  await t.test('the quality preset is told from the frame\'s scale', () => {
    assert.equal(presetOfFrame({ width: 1920, orig_width: 1920 }), 'high');
    assert.equal(presetOfFrame({ width: 1632, orig_width: 1920 }), 'balanced');
    assert.equal(presetOfFrame({ width: 1248, orig_width: 1920 }), 'fast');
    assert.equal(presetOfFrame({ width: 'x', orig_width: 0 }), null);
    assert.equal(presetOfFrame({ width: { toString: 1, valueOf: 1 }, orig_width: [1920] }), null);
  });
});

// A JPEG's opening as a host could craft it: SOI, then the given segments.
const segment = (marker, body) => [0xff, marker, (body.length + 2) >> 8, (body.length + 2) & 0xff, ...body];
const frameHeader = (marker, width, height) => segment(marker, [8, height >> 8, height & 0xff, width >> 8, width & 0xff, 3, 1, 0x22, 0]);
const jfif = segment(0xe0, [0x4a, 0x46, 0x49, 0x46, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0]);
const jpeg = (...parts) => new Uint8Array([0xff, 0xd8, ...parts.flat()]);

test('frame size from the JPEG header', async (t) => {
  const sizes = [
    { name: 'baseline after a JFIF segment', bytes: jpeg(jfif, frameHeader(0xc0, 640, 360)), size: { width: 640, height: 360 } },
    { name: 'extended sequential', bytes: jpeg(frameHeader(0xc1, 1920, 1080)), size: { width: 1920, height: 1080 } },
    { name: 'progressive, after fill bytes', bytes: jpeg([0xff, 0xff], frameHeader(0xc2, 16000, 16000)), size: { width: 16000, height: 16000 } },
    { name: 'arithmetic coding', bytes: jpeg(frameHeader(0xc9, 9000, 10)), size: { width: 9000, height: 10 } },
    { name: 'a Huffman table is not a frame header', bytes: jpeg(segment(0xc4, [0, 0, 0, 0, 0, 0, 0]), frameHeader(0xc0, 2, 3)), size: { width: 2, height: 3 } },
    { name: 'not a JPEG', bytes: new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a]), size: null },
    { name: 'cut inside the frame header', bytes: jpeg(frameHeader(0xc0, 640, 360)).subarray(0, 9), size: null },
    { name: 'a segment longer than the bytes', bytes: jpeg([0xff, 0xe1, 0xff, 0xff, 0]), size: null },
    { name: 'a scan before any frame header', bytes: jpeg(segment(0xda, [1, 1, 0, 0, 0x3f, 0])), size: null },
    { name: 'stray bytes between segments', bytes: jpeg(jfif, [0x00], frameHeader(0xc0, 640, 360)), size: null },
    { name: 'a height left to a later marker', bytes: jpeg(frameHeader(0xc0, 640, 0)), size: null },
  ];
  for (const { name, bytes, size } of sizes) {
    await t.test(name, () => assert.deepEqual(jpegSize(bytes), size));
  }

  const hostile = [null, 'monitors', [null, 5, { width: '1920', height: 1080 }, { width: 1e20, height: 1 }, { width: -1, height: 1 }]];
  const bounds = [
    ...hostile.map((monitors) => ({ name: `nothing usable announced: ${JSON.stringify(monitors)}`, monitors, bound: [MAX_FRAME_SIDE, MAX_FRAME_SIDE] })),
    { name: 'small monitors leave room for the host\'s placeholder picture', monitors: [{ width: 640, height: 360 }, { width: 800, height: 600 }], bound: [1280, 720] },
    { name: 'the widest and the tallest monitor', monitors: [{ width: 2560, height: 1080 }, { width: 1080, height: 1920 }], bound: [2560, 1920] },
    { name: 'never more than the fixed bound', monitors: [{ width: 20000, height: 20000 }], bound: [MAX_FRAME_SIDE, MAX_FRAME_SIDE] },
  ];
  for (const { name, monitors, bound } of bounds) {
    await t.test(`bound: ${name}`, () => {
      const { width, height } = frameBound(monitors);
      assert.deepEqual([width, height], bound);
    });
  }

  await t.test('a frame fits only within the bound on both sides, and only with a header', () => {
    const bound = frameBound([{ width: 1920, height: 1080 }]);
    assert.equal(frameFits(jpeg(frameHeader(0xc0, 1920, 1080)), bound), true);
    assert.equal(frameFits(jpeg(frameHeader(0xc2, 16000, 16000)), bound), false);
    assert.equal(frameFits(jpeg(frameHeader(0xc0, 1921, 10)), bound), false);
    assert.equal(frameFits(jpeg(frameHeader(0xc0, 10, 1081)), bound), false);
    assert.equal(frameFits(jpeg(jfif), bound), false);
  });
});

test('peer values shown as text', async (t) => {
  const cases = [
    { value: 'plain', text: 'plain' },
    { value: undefined, text: '' },
    { value: null, text: 'null' },
    { value: 5, text: '5' },
    { value: false, text: 'false' },
    { value: { toString: 'x' }, text: '{"toString":"x"}' },
    { value: [{ toString: 1, valueOf: 2 }], text: '[{"toString":1,"valueOf":2}]' },
    { value: { toJSON: 'no' }, text: '{"toJSON":"no"}' },
  ];
  for (const { value, text } of cases) {
    await t.test(JSON.stringify(value) ?? 'undefined', () => assert.equal(textOf(value), text));
  }
  await t.test('numbers, and anything else as the fallback', () => {
    const numbers = [[12, 12], ['12', 12], [-1.5, -1.5], ['', 0], ['x', 0], [null, 0], [true, 0], [Infinity, 0],
      [[7], 0], [{ toString: 1, valueOf: 1 }, 0], [undefined, 0]];
    for (const [value, number] of numbers) assert.equal(finiteNumber(value), number, textOf(value));
    assert.equal(finiteNumber('nope', 3), 3);
  });
  await t.test('shortened with an ellipsis, any value', () => {
    assert.equal(shorten({ toString: 'xxxxxxxxxx' }, 8), '{"toStri…');
    assert.equal(shorten(null), 'null');
    assert.equal(shorten('a'.repeat(300)), 'a'.repeat(300));
  });
});

test('sizes in bytes, in powers of 1024 on both pages', async (t) => {
  const sizes = [
    [0, '0 B'], [1023, '1023 B'], [1024, '1.0 KiB'], [1536, '1.5 KiB'], [2048, '2.0 KiB'],
    [10 * 1024 - 50, '10 KiB'], [10 * 1024 - 60, '9.9 KiB'],  // never "10.0"
    [1024 * 1024 - 1, '1.0 MiB'],  // never "1024 KiB"
    [5 * 1024 ** 3, '5.0 GiB'], [5000 * 1024 ** 4, '5000 TiB'],
  ];
  for (const [bytes, text] of sizes) {
    await t.test(`${bytes} bytes: ${text}`, () => assert.equal(formatBytes(bytes), text));
  }
  await t.test('no size shown for what is no count of bytes', () => {
    for (const value of [-1, 1.5, NaN, 2 ** 53, '2048', null, undefined, { valueOf: 1 }, [7]]) {
      assert.equal(formatBytes(value), '', textOf(value));
    }
  });
});
