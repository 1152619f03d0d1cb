// The viewer page drawing region updates (SCREEN_UPDATE) in Debian's chromium, fed by a scripted
// host through the standalone relay: rects at their place, pixel-exact where lossless, stretched
// where the image is smaller than its area, every update drawn in arrival order and acknowledged
// once drawn; a hostile host's updates skipped but acknowledged; the bound on updates waiting
// for the decoder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { paletteParts } from './support/deflate_parts.mjs';
import { startScriptedHost } from './support/scripted_host.mjs';
import { screenUpdatePayload } from './support/screen_update_payload.mjs';
import { PARTNER_ID, PASSCODE, RELAY_URL, connect, near, openViewer as openViewerIn, useRelayAndBrowser } from './support/viewer_page_session.mjs';

// One monitor smaller than the host's placeholder picture: pictures up to 1280 x 720 are allowed.
const MONITORS = [{ id: 1, name: 'Display 1', width: 800, height: 450, left: 0, top: 0 }];
const JPEG = 0;
const PNG = 1;
const WEBP = 2;

const shared = useRelayAndBrowser();

// A viewer paired with a scripted host, past the frame the host sends at pairing.
async function startSession(options = {}) {
  const host = await startScriptedHost(shared.browser.context, shared.server.origin, { relayUrl: RELAY_URL, partnerId: PARTNER_ID, passcode: PASSCODE, monitors: MONITORS, colour: '#208040' });
  const page = await openViewerIn(shared.browser, shared.server.origin, options);
  await connect(page);
  await page.waitForFunction(() => window.quillfenViewer.screen?.stats.framesDrawn >= 1);
  await host.waitFor('viewer_features');
  let seq = 0;
  const session = {
    host,
    page,
    // Sends an update of the given payload and answers its seq.
    async send(payload, data = {}) {
      seq += 1;
      await host.sendBytes('screen_update', { seq, timestamp: Date.now() / 1000, ...data }, payload);
      return seq;
    },
    update: (picture, rects, { count, data } = {}) => session.send(screenUpdatePayload(picture, rects, { count }), data),
    acks: async () => (await host.received('screen_ack')).map((p) => p.data.seq),
    waitForAck: (n) => host.page.waitForFunction((n) => window.host.received.some((p) => p.type === 'screen_ack' && p.data.seq === n), n),
    stats: () => page.evaluate(() => ({ ...window.quillfenViewer.screen.stats })),
    canvasSize: () => page.evaluate(() => { const c = document.getElementById('screen'); return [c.width, c.height]; }),
    pixel: (x, y) => page.evaluate(({ x, y }) => [...document.getElementById('screen').getContext('2d').getImageData(x, y, 1, 1).data.slice(0, 3)], { x, y }),
    // The pixels of the canvas area [x, y, w, h] that differ from host.image's pattern `pattern`
    // drawn with its top left corner at `at`.
    mismatches: (area, { at = [0, 0], pattern = [0, 0] } = {}) => page.evaluate(({ area: [x, y, w, h], at, pattern }) => {
      const data = document.getElementById('screen').getContext('2d').getImageData(x, y, w, h).data;
      let wrong = 0;
      for (let j = 0; j < h; j += 1) {
        for (let i = 0; i < w; i += 1) {
          const px = x + i - at[0];
          const py = y + j - at[1];
          const k = (j * w + i) * 4;
          if (data[k] !== ((7 * px + pattern[0]) & 255) || data[k + 1] !== ((13 * py + pattern[1]) & 255) || data[k + 2] !== ((5 * (px + py)) & 255)) wrong += 1;
        }
      }
      return wrong;
    }, { area, at, pattern }),
    async end() {
      await host.leave();
      await Promise.all([page.close(), host.page.close()]);
    },
  };
  return session;
}

test('region updates drawn at their place, in order, and acknowledged', async (t) => {
  const s = await startSession();
  const { host, page } = s;

  await t.test('the page asks for region updates', async () => {
    assert.deepEqual((await host.received('viewer_features'))[0].data.features, ['privacy_screen_state', 'screen_regions', 'screen_copies', 'screen_deflate']);
  });

  await t.test('the first update, one lossless rect of the whole picture, gives the canvas its size, pixel for pixel', async () => {
    const seq = await s.update([800, 450], [{ x: 0, y: 0, w: 800, h: 450, format: PNG, bytes: await host.image('image/png', 800, 450, { pattern: [0, 0] }) }]);
    await s.waitForAck(seq);
    assert.deepEqual(await s.canvasSize(), [800, 450]);
    assert.equal(await s.mismatches([0, 0, 800, 450]), 0);
    await page.locator('#stat-size').filter({ hasText: '800 × 450' }).waitFor();
    const box = await page.locator('#screen').boundingBox();
    assert.ok(Math.abs(box.width / box.height - 800 / 450) < 0.02, `${box.width} x ${box.height}`);
  });

  await t.test('a PNG, a WebP and a JPEG rect each drawn inside its own area', async () => {
    const seq = await s.update([800, 450], [
      { x: 100, y: 50, w: 64, h: 32, format: PNG, bytes: await host.image('image/png', 64, 32, { pattern: [50, 90] }) },
      { x: 300, y: 200, w: 40, h: 40, format: WEBP, bytes: await host.image('image/webp', 40, 40, { fill: '#c03020' }) },
      { x: 500, y: 300, w: 100, h: 100, format: JPEG, bytes: await host.image('image/jpeg', 100, 100, { fill: '#2040c0' }) },
    ]);
    await s.waitForAck(seq);
    assert.equal(await s.mismatches([100, 50, 64, 32], { at: [100, 50], pattern: [50, 90] }), 0);
    assert.ok(near(await s.pixel(320, 220), [0xc0, 0x30, 0x20]), 'WebP');
    for (const [x, y] of [[500, 300], [550, 350], [599, 399]]) assert.ok(near(await s.pixel(x, y), [0x20, 0x40, 0xc0]), `JPEG at ${x}, ${y}`);
    // The picture around each rect is the first update's, untouched.
    for (const [x, y, w, h] of [[100, 49, 64, 1], [100, 82, 64, 1], [99, 50, 1, 32], [164, 50, 1, 32],
      [299, 199, 42, 1], [299, 240, 42, 1], [500, 299, 100, 1], [500, 400, 100, 1], [499, 300, 1, 100], [600, 300, 1, 100]]) {
      assert.equal(await s.mismatches([x, y, w, h]), 0, `around a rect: ${[x, y, w, h]}`);
    }
  });

  await t.test('a copy moves what the canvas shows, source and destination overlapping, before the images of its update', async () => {
    let seq = await s.update([800, 450], [{ x: 0, y: 0, w: 800, h: 450, format: PNG, bytes: await host.image('image/png', 800, 450, { pattern: [0, 0] }) }]);
    await s.waitForAck(seq);
    // Scrolled up 50 rows; the rows left at the bottom get a picture of their own, drawn after
    // the copy read what was there.
    const copy = new Uint8Array([0, 0, 0, 50]);
    seq = await s.update([800, 450], [
      { x: 0, y: 0, w: 800, h: 400, format: 3, bytes: copy },
      { x: 0, y: 400, w: 800, h: 50, format: PNG, bytes: await host.image('image/png', 800, 50, { pattern: [9, 9] }) },
    ]);
    await s.waitForAck(seq);
    assert.equal(await s.mismatches([0, 0, 800, 400], { at: [0, -50] }), 0);
    assert.equal(await s.mismatches([0, 400, 800, 50], { at: [0, 400], pattern: [9, 9] }), 0);
    seq = await s.update([800, 450], [{ x: 0, y: 0, w: 800, h: 450, format: PNG, bytes: await host.image('image/png', 800, 450, { pattern: [0, 0] }) }]);
    await s.waitForAck(seq);  // the picture the steps after expect
  });

  await t.test('palette rects of the host\'s deflate stream drawn pixel for pixel; a lost part makes the page ask again', async () => {
    // Two 2 x 2 rects of two colours, one stream.
    const body = new Uint8Array([1, 250, 10, 10, 10, 10, 250, 0, 1, 1, 0]);
    const parts = await paletteParts([body, body]);
    let seq = await s.update([800, 450], [{ x: 700, y: 10, w: 2, h: 2, format: 4, bytes: parts[0] }]);
    await s.waitForAck(seq);
    seq = await s.update([800, 450], [{ x: 710, y: 10, w: 2, h: 2, format: 4, bytes: parts[1] }]);
    await s.waitForAck(seq);
    for (const [x, y, colour] of [[700, 10, [250, 10, 10]], [701, 10, [10, 10, 250]], [711, 11, [250, 10, 10]], [710, 11, [10, 10, 250]]]) {
      assert.deepEqual(await s.pixel(x, y), colour, `${x}, ${y}`);
    }
    assert.equal((await host.received('viewer_features')).length, 1);
    // A part that only reads after the ones before it, sent to a page that lost them: it asks
    // for the stream again, once.
    await page.evaluate(() => window.quillfenViewer.screen.paletteStream.lose());
    seq = await s.update([800, 450], [{ x: 720, y: 10, w: 2, h: 2, format: 4, bytes: parts[1] }]);
    await s.waitForAck(seq);
    seq = await s.update([800, 450], [{ x: 720, y: 10, w: 2, h: 2, format: 4, bytes: parts[1] }]);
    await s.waitForAck(seq);
    assert.equal((await host.received('viewer_features')).length, 2);
    seq = await s.update([800, 450], [{ x: 0, y: 0, w: 800, h: 450, format: PNG, bytes: await host.image('image/png', 800, 450, { pattern: [0, 0] }) }]);
    await s.waitForAck(seq);  // the picture the steps after expect
  });

  await t.test('a JPEG smaller than its area is stretched over all of it and no further', async () => {
    const jpeg = await host.image('image/jpeg', 85, 85, { halves: ['#ff0000', '#0000ff'] });
    const seq = await s.update([800, 450], [{ x: 0, y: 300, w: 100, h: 100, format: JPEG, bytes: jpeg }]);
    await s.waitForAck(seq);
    for (const [x, y, colour] of [[3, 303, [255, 0, 0]], [40, 350, [255, 0, 0]], [60, 350, [0, 0, 255]], [98, 398, [0, 0, 255]]]) {
      const pixel = await s.pixel(x, y);
      assert.ok(near(pixel, colour, 30), `${x}, ${y}: ${pixel}`);
    }
    assert.equal(await s.mismatches([100, 300, 1, 100]), 0, 'the column right of the area');
    assert.equal(await s.mismatches([0, 400, 100, 1]), 0, 'the row below the area');
  });

  await t.test('updates that arrive together are drawn each in turn, and each acknowledged only once drawn', async () => {
    // Each update paints a spot of its own: the spots painted when the page acknowledges show
    // which updates it had drawn.
    const spots = Array.from({ length: 8 }, (_, i) => [600 + 20 * i, 390]);
    await page.evaluate((spots) => {
      const view = window.quillfenViewer.screen;
      const context = document.getElementById('screen').getContext('2d');
      const acknowledge = view.onUpdateDrawn;
      window.shownAtAck = [];
      view.onUpdateDrawn = (seq) => {
        window.shownAtAck.push([seq, spots.map(([x, y]) => [...context.getImageData(x + 10, y + 10, 1, 1).data.slice(0, 3)])]);
        acknowledge(seq);
      };
    }, spots);
    const colours = [[250, 0, 0], [0, 250, 0], [0, 0, 250], [250, 250, 0], [0, 250, 250], [250, 0, 250], [120, 120, 120], [10, 20, 30]];
    const images = await Promise.all(colours.map(([r, g, b]) => host.image('image/png', 20, 20, { fill: `rgb(${r}, ${g}, ${b})` })));
    const before = await s.stats();
    const ackedBefore = await s.acks();
    const seqs = [];
    for (const [i, bytes] of images.entries()) seqs.push(await s.update([800, 450], [{ x: spots[i][0], y: spots[i][1], w: 20, h: 20, format: PNG, bytes }]));
    await s.waitForAck(seqs.at(-1));
    const shown = await page.evaluate(() => window.shownAtAck);
    assert.deepEqual(shown.map(([seq]) => seq), seqs);
    for (const [i, [, painted]] of shown.entries()) {
      assert.deepEqual(painted.slice(0, i + 1), colours.slice(0, i + 1), `the spots of updates 1 to ${i + 1} when ${seqs[i]} was acknowledged`);
      assert.ok(painted.slice(i + 1).every((colour, j) => !near(colour, colours[i + 1 + j], 0)), `no later spot yet when ${seqs[i]} was acknowledged`);
    }
    assert.deepEqual((await s.acks()).slice(ackedBefore.length), seqs);
    assert.equal((await s.stats()).updatesDrawn - before.updatesDrawn, seqs.length);
  });

  await t.test('a new picture size: the canvas takes it from the update', async () => {
    const seq = await s.update([640, 360], [{ x: 0, y: 0, w: 640, h: 360, format: PNG, bytes: await host.image('image/png', 640, 360, { pattern: [3, 5] }) }]);
    await s.waitForAck(seq);
    assert.deepEqual(await s.canvasSize(), [640, 360]);
    assert.equal(await s.mismatches([0, 0, 640, 360], { pattern: [3, 5] }), 0);
    await page.locator('#stat-size').filter({ hasText: '640 × 360' }).waitFor();
  });

  await t.test('the status bar: the stream\'s throughput and the drawn picture\'s age, of any JSON type', async () => {
    const rect = { x: 0, y: 0, w: 16, h: 16, format: PNG, bytes: await host.image('image/png', 16, 16, { fill: '#808080' }) };
    const ages = [
      { timestamp: Date.now() / 1000 - 0.25, shown: /^Age (2[5-9]\d|[3-9]\d\d|\d{4}) ms$/ },
      { timestamp: Date.now() / 1000 + 100, shown: /^Age 0 ms$/ },  // a host clock ahead
      { timestamp: { valueOf: 1 }, shown: /^Age —$/ },
      { timestamp: String(Date.now() / 1000 - 0.25), shown: /^Age (2[5-9]\d|[3-9]\d\d|\d{4}) ms$/ },  // a number in text is read as one
    ];
    for (const { timestamp, shown } of ages) {
      const seq = await s.update([640, 360], [rect], { data: { timestamp } });
      await s.waitForAck(seq);
      await page.locator('#stat-age').filter({ hasText: shown }).waitFor({ timeout: 5000 });
    }
    // The bytes of the last second: at least this update's payload.
    const payload = screenUpdatePayload([640, 360], [{ x: 0, y: 0, w: 640, h: 360, format: PNG, bytes: await host.image('image/png', 640, 360, { pattern: [3, 5] }) }]);
    await s.waitForAck(await s.send(payload));
    const shown = async () => Number((await page.locator('#stat-rate').textContent()).match(/^(\d+) KB\/s$/)?.[1]);
    await page.waitForFunction(() => document.getElementById('stat-rate').textContent !== '0 KB/s', null, { timeout: 2000 });
    const rate = await shown();
    assert.ok(rate >= Math.floor(payload.length / 1024) && rate <= 3 * payload.length / 1024, `${rate} KB/s after ${payload.length} bytes`);
  });

  await t.test('an update whose seq is no count is drawn and not acknowledged', async () => {
    const acked = (await s.acks()).length;
    const before = await s.stats();
    await host.sendBytes('screen_update', { seq: { toString: 1 }, timestamp: Date.now() / 1000 },
      screenUpdatePayload([640, 360], [{ x: 0, y: 0, w: 16, h: 16, format: PNG, bytes: await host.image('image/png', 16, 16, { fill: '#ff8000' }) }]));
    await page.waitForFunction((n) => window.quillfenViewer.screen.stats.updatesDrawn > n, before.updatesDrawn);
    assert.deepEqual(await s.pixel(8, 8), [255, 128, 0]);
    const seq = await s.update([640, 360], [{ x: 0, y: 0, w: 16, h: 16, format: PNG, bytes: await host.image('image/png', 16, 16, { fill: '#0080ff' }) }]);
    await s.waitForAck(seq);
    assert.deepEqual((await s.acks()).slice(acked), [seq]);
    await page.locator('#stat-frame').filter({ hasText: `Frame #${seq}` }).waitFor();
  });
  await s.end();
});

test('a hostile host\'s updates: each fault skipped and counted, the update acknowledged, the page drawing on', async (t) => {
  const s = await startSession();
  const { host } = s;
  const base = await s.update([640, 360], [{ x: 0, y: 0, w: 640, h: 360, format: PNG, bytes: await host.image('image/png', 640, 360, { pattern: [0, 0] }) }]);
  await s.waitForAck(base);
  const png = (w, h, fill) => host.image('image/png', w, h, { fill });
  const goodPng = await png(16, 16, '#10e010');
  // A PNG whose header is sound and whose pixel data is not.
  const brokenPng = Buffer.from(await png(16, 16, '#000000'));
  brokenPng.fill(0x5a, 40, brokenPng.length - 12);
  // A JPEG whose header announces 16 x 16 and whose data then ends.
  const cutJpeg = (await host.image('image/jpeg', 16, 16, { fill: '#000000' })).subarray(0, 200);
  const good = { x: 0, y: 0, w: 16, h: 16, format: PNG, bytes: goodPng };
  const blank = { x: 0, y: 0, w: 16, h: 16, format: PNG, bytes: await png(16, 16, '#000000') };

  // Each case: the payload, the decode errors it costs, and whether the good rect in it is drawn.
  const cases = [
    { name: 'an empty payload', payload: new Uint8Array(0), errors: 1 },
    { name: 'a payload too short for the picture size', payload: new Uint8Array([2, 128, 1, 104, 0]), errors: 1 },
    { name: 'a picture larger than the host\'s monitors allow', payload: screenUpdatePayload([1281, 360], [good]), errors: 1 },
    { name: 'more than 4096 rects', payload: screenUpdatePayload([640, 360], [good], { count: 4097 }), errors: 1 },
    { name: 'a rect outside the picture', payload: screenUpdatePayload([640, 360], [{ ...good, x: 630 }, good]), errors: 1, drawn: true },
    { name: 'an image larger than its area', payload: screenUpdatePayload([640, 360], [{ ...good, x: 100, w: 10, h: 10 }, good]), errors: 1, drawn: true },
    { name: 'an unknown format', payload: screenUpdatePayload([640, 360], [{ ...good, x: 100, format: 9 }, good]), errors: 1, drawn: true },
    { name: 'a PNG with broken pixel data', payload: screenUpdatePayload([640, 360], [{ ...good, x: 100, bytes: brokenPng }, good]), errors: 1, drawn: true },
    { name: 'a JPEG cut short', payload: screenUpdatePayload([640, 360], [good, { ...good, x: 100, format: JPEG, bytes: cutJpeg }]), errors: 1, drawn: true },
    { name: 'a length past the payload', payload: screenUpdatePayload([640, 360], [good, { ...good, x: 100, length: 1e6 }]), errors: 1, drawn: true },
  ];
  for (const { name, payload, errors, drawn = false } of cases) {
    await t.test(name, async () => {
      await s.update([640, 360], [blank]);
      const before = await s.stats();
      await s.waitForAck(await s.send(payload));
      const after = await s.stats();
      assert.equal(after.decodeErrors - before.decodeErrors, errors);
      assert.deepEqual(await s.canvasSize(), [640, 360]);
      assert.deepEqual(await s.pixel(8, 8), drawn ? [0x10, 0xe0, 0x10] : [0, 0, 0]);
      assert.equal(await s.mismatches([200, 100, 100, 100]), 0, 'the rest of the picture stays');
    });
  }
  await s.end();
});

test('a browser without WebCodecs draws region updates all the same', async () => {
  const s = await startSession({ withoutWebCodecs: true });
  assert.equal(await s.page.evaluate(() => typeof window.ImageDecoder), 'undefined');
  const seq = await s.update([640, 360], [
    { x: 0, y: 0, w: 640, h: 360, format: PNG, bytes: await s.host.image('image/png', 640, 360, { pattern: [9, 9] }) },
  ]);
  await s.waitForAck(seq);
  assert.equal(await s.mismatches([0, 0, 640, 360], { pattern: [9, 9] }), 0);
  const stretched = await s.update([640, 360], [
    { x: 200, y: 100, w: 100, h: 100, format: JPEG, bytes: await s.host.image('image/jpeg', 65, 65, { halves: ['#ff0000', '#0000ff'] }) },
  ]);
  await s.waitForAck(stretched);
  assert.ok(near(await s.pixel(210, 150), [255, 0, 0], 30) && near(await s.pixel(290, 150), [0, 0, 255], 30));
  assert.equal(await s.mismatches([300, 100, 1, 100], { pattern: [9, 9] }), 0);
  await s.end();
});

test('the screen view by itself, fed updates faster than it draws', async (t) => {
  const page = await shared.browser.context.newPage();
  await page.goto(`${shared.server.origin}/blank`);
  const png = async (fill, side = 64) => Buffer.from(await page.evaluate(async ({ fill, side }) => {
    const canvas = new OffscreenCanvas(side, side);
    const context = canvas.getContext('2d');
    context.fillStyle = fill;
    context.fillRect(0, 0, side, side);
    const bytes = new Uint8Array(await (await canvas.convertToBlob({ type: 'image/png' })).arrayBuffer());
    return btoa(String.fromCharCode(...bytes));
  }, { fill, side }), 'base64');
  const whole = async (fill) => Buffer.from(screenUpdatePayload([64, 64], [{ x: 0, y: 0, w: 64, h: 64, format: PNG, bytes: await png(fill) }])).toString('base64');
  const corner = async (fill, x = 0) => Buffer.from(screenUpdatePayload([64, 64], [{ x, y: 0, w: 8, h: 8, format: PNG, bytes: await png(fill, 8) }])).toString('base64');
  // Gives a new ScreenView the payloads at once, one after the other, waits until every one is
  // acknowledged and answers what it did.
  const feed = (payloads, options) => page.evaluate(async ({ payloads, options }) => {
    const { ScreenView } = await import('/static/viewer/screen_view.mjs');
    const canvas = document.body.appendChild(document.createElement('canvas'));
    const acks = [];
    const view = new ScreenView(canvas, { onUpdateDrawn: (seq) => acks.push(seq), ...options });
    payloads.forEach((text, i) => view.pushUpdate({ seq: i + 1 }, Uint8Array.from(atob(text), (c) => c.charCodeAt(0))));
    const deadline = performance.now() + 5000;
    while (acks.length < payloads.length && performance.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 10));
    const { updatesDrawn, rectsCovered, decodeErrors } = view.stats;
    const pixel = [...canvas.getContext('2d').getImageData(32, 32, 1, 1).data.slice(0, 3)];
    return { acks, updatesDrawn, rectsCovered, decodeErrors, queued: view.queuedUpdateBytes, pixel };
  }, { payloads, options });

  await t.test('what a later update waiting behind draws over is not decoded; every update is acknowledged in turn', async () => {
    const outcome = await feed([await whole('#ff0000'), await whole('#00ff00'), await whole('#0000ff')]);
    // The first is decoded at once; the second waits behind it with the third, which covers it.
    // The second, left with nothing to draw, is no picture drawn.
    assert.deepEqual(outcome, { acks: [1, 2, 3], updatesDrawn: 2, rectsCovered: 1, decodeErrors: 0, queued: 0, pixel: [0, 0, 255] });
  });

  await t.test('only the next eight updates waiting behind are looked at for what covers an update', async () => {
    // The first is decoded at once. Of the second, a whole picture, only the eleventh would
    // draw over all of it, nine behind; the small ones between are each covered by the eleventh.
    const small = await Promise.all(Array.from({ length: 8 }, (_, i) => corner(`rgb(${i * 30}, 0, 0)`)));
    const outcome = await feed([await whole('#ff0000'), await whole('#00ff00'), ...small, await whole('#0000ff')]);
    assert.deepEqual(outcome, { acks: Array.from({ length: 11 }, (_, i) => i + 1), updatesDrawn: 3, rectsCovered: 8, decodeErrors: 0, queued: 0, pixel: [0, 0, 255] });
  });

  await t.test('while no animation frame comes (a hidden page), at most two decoded updates wait, the rest undecoded', async () => {
    // Side by side, so that none covers another.
    const payloads = await Promise.all(['#100000', '#200000', '#300000', '#400000', '#500000'].map((fill, i) => corner(fill, 8 * i)));
    const outcome = await page.evaluate(async (payloads) => {
      const { ScreenView } = await import('/static/viewer/screen_view.mjs');
      const canvas = document.body.appendChild(document.createElement('canvas'));
      const frames = [];
      const requestAnimationFrame = window.requestAnimationFrame;
      window.requestAnimationFrame = (callback) => frames.push(callback);
      try {
        const acks = [];
        const view = new ScreenView(canvas, { onUpdateDrawn: (seq) => acks.push(seq) });
        payloads.forEach((text, i) => view.pushUpdate({ seq: i + 1 }, Uint8Array.from(atob(text), (c) => c.charCodeAt(0))));
        const settle = () => new Promise((resolve) => setTimeout(resolve, 300));
        await settle();
        const hidden = { ready: view.ready.length, queued: view.queue.length, acks: [...acks] };
        frames.splice(0).forEach((callback) => callback());
        await settle();
        const afterOneFrame = { ready: view.ready.length, queued: view.queue.length, acks: [...acks] };
        return { hidden, afterOneFrame };
      } finally {
        window.requestAnimationFrame = requestAnimationFrame;
      }
    }, payloads);
    assert.deepEqual(outcome, {
      hidden: { ready: 2, queued: 3, acks: [] },
      afterOneFrame: { ready: 2, queued: 1, acks: [1, 2] },
    });
  });

  await t.test('updates beyond its bound of bytes waiting to be decoded are refused, and still acknowledged in turn', async () => {
    const payload = await whole('#808080');
    // Room for two payloads less a byte: the first goes to the decoder at once, the second
    // waits, and the two after it arrive while the second still waits.
    const outcome = await feed([payload, payload, payload, payload], { maxQueuedUpdateBytes: 2 * atob(payload).length - 1 });
    assert.deepEqual(outcome, { acks: [1, 2, 3, 4], updatesDrawn: 2, rectsCovered: 0, decodeErrors: 2, queued: 0, pixel: [128, 128, 128] });
  });
  await page.close();
});
