// The viewer page in Debian's chromium pairing through the end-to-end key exchange, against a
// relay and host played together in node (support/scripted_relay.mjs): what the page sends and
// never sends, what it shows for each answer, sealed traffic both ways, and every way a host's
// packet can fail to be genuine ending the session with the page's message.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium } from './support/chromium.mjs';
import { startPageServer } from './support/page_server.mjs';
import { NOT_OFFERED_BY_HOST, WRONG_PASSWORD, startScriptedRelay } from './support/scripted_relay.mjs';
import { PARTNER_ID, PASSCODE, canvasPixel, connect, near, openViewer } from './support/viewer_page_session.mjs';

const INTEGRITY = 'The session was ended: a packet from the host failed its integrity check.';
const MONITORS = [{ id: 1, name: 'Display 1', width: 640, height: 360, left: 0, top: 0 }];

let server;
let browser;
let jpeg;
before(async () => {
  server = await startPageServer(process.env.QUILLFEN_SOURCE_DIR ?? new URL('../..', import.meta.url).pathname);
  browser = await launchChromium();
  jpeg = await solidJpeg('#208040');
});
after(async () => {
  await browser?.close();
  await server?.close();
});

// A 640 x 360 JPEG of one colour, made by chromium's canvas.
async function solidJpeg(fill) {
  const page = await browser.context.newPage();
  await page.goto(`${server.origin}/blank`);
  const bytes = await page.evaluate(async (fill) => {
    const canvas = new OffscreenCanvas(640, 360);
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = fill;
    ctx.fillRect(0, 0, 640, 360);
    return [...new Uint8Array(await (await canvas.convertToBlob({ type: 'image/jpeg', quality: 0.9 })).arrayBuffer())];
  }, fill);
  await page.close();
  return Uint8Array.from(bytes);
}

// What a host sends when a viewer pairs: its monitors and a first frame, sealed.
async function greet(relay) {
  await relay.send('screen_config', { monitors: MONITORS, current_monitor: 1, screen_width: 640, screen_height: 360 });
  await relay.send('screen_frame', { width: 640, height: 360, orig_width: 640, orig_height: 360, seq: 1, timestamp: Date.now() / 1000 }, jpeg);
}

// A viewer page connected to a scripted relay started with `options`; `limits` shorten the
// page's timers through its test hook.
async function startSession(options = {}, { password = PASSCODE, limits = null } = {}) {
  const relay = await startScriptedRelay({ partnerId: PARTNER_ID, passwords: [PASSCODE, 'correct horse'], onPaired: greet, ...options });
  const page = await openViewer(browser, server.origin);
  if (limits) await page.evaluate((limits) => { window.quillfenViewerLimits = limits; }, limits);
  await connect(page, { password, relayUrl: relay.url });
  return {
    relay,
    page,
    alert: (text) => page.getByRole('alert').filter({ hasText: text }).waitFor(),
    waitForFrame: (count = 1) => page.waitForFunction((n) => window.quillfenViewer.screen?.stats.framesDrawn >= n, count),
    async end() {
      await page.close();
      await relay.close();
    },
  };
}

const neverSent = (relay, text) => relay.fromPage.every((bytes) => !bytes.includes(Buffer.from(text)));

test('a session through the exchange: a sealed frame drawn, input sent sealed, the safety code shown', async (t) => {
  const session = await startSession();
  const { relay, page } = session;

  await t.test('the frame from a sealed packet is drawn', async () => {
    await session.waitForFrame();
    assert.ok(near(await canvasPixel(page, 0.5, 0.5), [0x20, 0x80, 0x40]));
  });

  await t.test('the status bar shows the code the host has', async () => {
    const [first, second] = [relay.safetyCode.slice(0, 3), relay.safetyCode.slice(3)];
    await page.locator('#stat-secure').filter({ hasText: `Encrypted end to end · code ${first} ${second}` }).waitFor();
  });

  await t.test('the page\'s packets leave sealed, only the pairing in the clear, never the password', async () => {
    const box = await page.locator('#screen').boundingBox();
    await page.mouse.click(box.x + 20, box.y + 20);
    await page.keyboard.press('a');
    await relay.waitFor('key_up');
    assert.deepEqual(relay.plainFromPage.map((p) => p.type), ['secure_connect', 'secure_handshake', 'secure_handshake']);
    assert.deepEqual(relay.plainFromPage[0].data, { partner_id: PARTNER_ID, mode: 'remote_control', viewer_info: { client: 'Quillfen web viewer' } });
    const types = relay.received.map((p) => p.type);
    for (const type of ['ping', 'viewer_features', 'mouse_down', 'mouse_up', 'key_down', 'key_up']) assert.ok(types.includes(type), `${type} in ${types}`);
    assert.deepEqual(relay.received.find((p) => p.type === 'key_down').data, { key: 'a', keyCode: 65 });
    assert.ok(neverSent(relay, PASSCODE));
    assert.equal(relay.broken, undefined);
  });

  await t.test('a chat message and later frames from the host, in order', async () => {
    await relay.send('chat_message', { sender: 'Host', text: 'sealed hello' });
    await page.getByRole('button', { name: /Chat/ }).click();
    await page.getByText('sealed hello').waitFor();
    await relay.send('screen_frame', { width: 640, height: 360, seq: 2 }, await solidJpeg('#2040c0'));
    await page.waitForFunction(() => window.quillfenViewer.screen.stats.lastSeq === 2);
    assert.ok(near(await canvasPixel(page, 0.5, 0.5), [0x20, 0x40, 0xc0]));
  });

  await t.test('the host leaving ends it as before, and the code goes', async () => {
    relay.sendPlain('partner_disconnected', { reason: 'Host disconnected' });
    await session.alert('The host has left the session.');
    assert.equal(await page.locator('#stat-secure').textContent(), '');
  });
  await session.end();
});

test('answers that end the pairing, each told in words, the password never sent', async (t) => {
  const cases = [
    { name: 'a wrong password', options: {}, password: 'nope', text: WRONG_PASSWORD },
    { name: 'a host without the exchange', options: { answer: 'no-exchange' }, text: NOT_OFFERED_BY_HOST },
    { name: 'a relay that pairs without the exchange', options: { answer: 'plain-pairing' },
      text: 'The host did not set up end-to-end encryption; nothing was sent.' },
    { name: 'a relay that never answers', options: { answer: 'silence' }, limits: { relayAnswerMs: 300 },
      text: 'The relay does not offer end-to-end encryption.' },
    { name: 'a refusal written as markup', options: { answer: 'silence' },
      script: (relay) => relay.sendPlain('connect_partner_ack', { success: false, error: '<img src=x onerror="window.hacked=1">No' }),
      text: '<img src=x onerror="window.hacked=1">No' },
  ];
  for (const { name, options, password = PASSCODE, limits = null, script, text } of cases) {
    await t.test(name, async () => {
      const session = await startSession(options, { password, limits });
      if (script) {
        await session.relay.waitForPlain('secure_connect');
        script(session.relay);
      }
      await session.alert(text);
      assert.equal(await session.page.locator('#session-view').isHidden(), true);
      assert.equal(await session.page.evaluate(() => window.hacked), undefined);
      assert.equal(await session.page.locator('#connect-message img').count(), 0);
      await new Promise((resolve) => setTimeout(resolve, 100));
      assert.ok(neverSent(session.relay, password), 'the password never left the page');
      assert.ok(session.relay.plainFromPage.every((p) => p.type === 'secure_connect' || p.type === 'secure_handshake'),
        `only the pairing: ${session.relay.plainFromPage.map((p) => p.type)}`);
      assert.equal(session.relay.received.length, 0, 'nothing sealed for the host');
      await session.end();
    });
  }
});

test('a host packet that is not genuine ends the session with the page\'s message', async (t) => {
  const flipped = (bytes, at) => {
    const copy = bytes.slice();
    copy[at] ^= 1;
    return copy;
  };
  const chat = (text) => ['chat_message', { sender: 'Host', text }];
  const seal = (relay, text) => relay.channel.seal(...chat(text));
  const cases = [
    { name: 'a flipped byte', send: async (r) => r.sendPlain('sealed', {}, flipped(await seal(r, 'x'), 5)) },
    { name: 'a replay', send: async (r) => { const box = await seal(r, 'once'); r.sendPlain('sealed', {}, box); r.sendPlain('sealed', {}, box); }, shown: 'once' },
    { name: 'two packets swapped', send: async (r) => { const a = await seal(r, 'a'); const b = await seal(r, 'b'); r.sendPlain('sealed', {}, b); r.sendPlain('sealed', {}, a); } },
    { name: 'a truncated packet', send: async (r) => { const box = await seal(r, 'x'); r.sendPlain('sealed', {}, box.subarray(0, box.length - 4)); } },
    { name: 'a plain host packet after sealing', send: async (r) => r.sendPlain(...chat('plain')) },
  ];
  for (const { name, send, shown } of cases) {
    await t.test(name, async () => {
      const session = await startSession();
      await session.waitForFrame();
      await send(session.relay);
      await session.alert(INTEGRITY);
      assert.equal(await session.page.locator('#session-view').isHidden(), true);
      if (shown) assert.equal(await session.page.locator('#chat-list').textContent().then((t) => t.includes(shown)), true);
      for (const text of ['plain', 'a', 'b', 'x']) {
        assert.equal(await session.page.getByText(text, { exact: true }).count(), 0, `${text} was not shown`);
      }
      await session.end();
    });
  }

  await t.test('a sealed packet before the ack', async () => {
    const session = await startSession({ answer: 'silence' });
    await session.relay.waitForPlain('secure_connect');
    session.relay.sendPlain('sealed', {}, new Uint8Array(64));
    await session.alert(INTEGRITY);
    await session.end();
  });
});

test('peer-supplied values in the ack are shown as text', async () => {
  const session = await startSession({ ackData: { partner_id: '<b>bold</b>', host_info: { monitors: { length: 2 } } } });
  await session.waitForFrame();
  assert.equal(await session.page.locator('#status-text').textContent(), 'Connected to <b>bold</b>');
  assert.equal(await session.page.locator('#status b').count(), 0);
  await session.end();
});
