// The page's end-to-end session layer in node (secure_link.mjs), against the test host's side of
// the exchange: SECURE_CONNECT without the password, the steps, the relay's answers and
// silences, sealed packets both ways in order, and every way a host's packet can fail to be
// genuine ending the session.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { HostHandshake, SealedChannel } from './support/host_handshake.mjs';

const staticDir = join(process.env.QUILLFEN_SOURCE_DIR ?? join(import.meta.dirname, '..', '..'), 'src', 'ui', 'static', 'viewer');
const load = (name) => import(pathToFileURL(join(staticDir, name)).href);
const { SecureLink, secureStatusText } = await load('secure_link.mjs');
const { deserializePacket, serializePacket } = await load('packet.mjs');

const PARTNER_ID = '314159265';
const PASSCODE = '2718';
const PERMANENT = 'correct horse';
const INTEGRITY = 'The session was ended: a packet from the host failed its integrity check.';

// Waits, briefly, for what WebCrypto's turns bring.
async function until(condition, what) {
  const deadline = Date.now() + 5000;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 2));
  }
}

const packetOf = (type, data = {}, payload = null) => deserializePacket(serializePacket(type, data, payload));

// A link on a recording transport: what it sends (as packets and bytes), how it ended, what it
// handed on.
function startLink({ password = PASSCODE, limits = {} } = {}) {
  const session = { sent: [], wire: [], ended: null, paired: null, packets: [] };
  const transport = {
    bufferedAmount: 0,
    send(type, data, payload) {
      const bytes = serializePacket(type, data, payload);
      session.wire.push(bytes);
      session.sent.push(deserializePacket(bytes));
      return true;
    },
    finish(message) {
      session.ended = message;
      session.link.stop();
    },
  };
  session.link = new SecureLink(transport, { partnerId: PARTNER_ID, password, limits }, {
    onPaired: (ack, safetyCode) => { session.paired = { ack, safetyCode }; },
    onPacket: (packet) => session.packets.push(packet),
  });
  session.transport = transport;
  session.relay = (type, data, payload) => session.link.receive(packetOf(type, data, payload));
  session.ending = async () => {
    await until(() => session.ended !== null, 'the session to end');
    return session.ended;
  };
  session.link.start();
  session.link.opened();
  return session;
}

// The relay's part of the exchange with a host holding `hostPasswords`, up to the viewer's
// confirmation: { host (the host's result or null) }.
async function runExchange(session, hostPasswords = [PASSCODE]) {
  const handshake = new HostHandshake(PARTNER_ID, hostPasswords);
  session.relay('secure_handshake', { step: 'hello' }, handshake.hello());
  await until(() => session.sent.some((p) => p.data.step === 'share'), 'the share');
  const share = session.sent.find((p) => p.data.step === 'share');
  session.relay('secure_handshake', { step: 'shares' }, await handshake.answer(share.payload));
  await until(() => session.sent.some((p) => p.data.step === 'confirm'), 'the confirmation');
  return handshake.confirm(session.sent.find((p) => p.data.step === 'confirm').payload);
}

// A link paired with a host; the host's channel hands the page's packets to `fromPage`.
async function pairedLink(options) {
  const session = startLink(options);
  const result = await runExchange(session);
  session.relay('connect_partner_ack', { success: true, partner_id: PARTNER_ID, host_info: {}, mode: 'remote_control', secure: true });
  await until(() => session.paired, 'pairing');
  session.fromPage = [];
  session.host = new SealedChannel(result, {
    sendSealed: (box) => session.relay('sealed', {}, box),
    onPacket: (packet) => session.fromPage.push(packet),
    onBroken: () => { session.hostBroken = true; },
  });
  session.hostResult = result;
  return session;
}

test('pairing: SECURE_CONNECT without the password, the exchange, then the session sealed', async (t) => {
  const cases = [
    { name: 'the passcode', host: [PASSCODE, PERMANENT], viewer: PASSCODE, index: 0 },
    { name: 'the permanent password', host: [PASSCODE, PERMANENT], viewer: PERMANENT, index: 1 },
    { name: 'a host with one password, in unicode', host: ['pässwörd ✓'], viewer: 'pässwörd ✓', index: 0 },
  ];
  for (const { name, host: hostPasswords, viewer, index } of cases) {
    await t.test(name, async () => {
      const session = startLink({ password: viewer });
      assert.deepEqual(session.sent[0], packetOf('secure_connect',
        { partner_id: PARTNER_ID, mode: 'remote_control', viewer_info: { client: 'Quillfen web viewer' } }));
      const result = await runExchange(session, hostPasswords);
      assert.ok(result, 'the host accepts the confirmation');
      assert.equal(result.passwordIndex, index);
      assert.deepEqual(session.sent.map((p) => [p.type, p.data, p.payload.length]), [
        ['secure_connect', session.sent[0].data, 0],
        ['secure_handshake', { step: 'share' }, 48],
        ['secure_handshake', { step: 'confirm' }, 32]]);
      session.relay('connect_partner_ack', { success: true, partner_id: PARTNER_ID, host_info: { monitors: [] }, mode: 'remote_control', secure: true });
      await until(() => session.paired, 'pairing');
      assert.equal(session.paired.safetyCode, result.safetyCode);
      assert.match(session.paired.safetyCode, /^\d{6}$/);
      assert.deepEqual(session.paired.ack.host_info, { monitors: [] });
      const password = Buffer.from(viewer);
      assert.ok(session.wire.every((bytes) => !Buffer.from(bytes).includes(password)), 'the password never leaves');
    });
  }

  await t.test('the status bar\'s line shows the code in two groups', () => {
    assert.equal(secureStatusText('012345'), 'Encrypted end to end · code 012 345');
  });
});

test('sealed packets both ways, in order, the relay\'s plain ones kept in their place', async () => {
  const session = await pairedLink();
  // The page's packets: each leaves sealed, nothing else in its header.
  assert.equal(session.link.send('mouse_down', { x: 0.25, y: 0.75, button: 'left' }), true);
  assert.equal(session.link.send('file_chunk', { path: '/a', chunk_idx: 0 }, new Uint8Array(70000).fill(7)), true);
  assert.equal(session.link.send('key_down', { key: 'a', keyCode: 65 }), true);
  await until(() => session.sent.filter((p) => p.type === 'sealed').length === 3, 'three sealed packets');
  const sealed = session.sent.filter((p) => p.type === 'sealed');
  assert.ok(sealed.every((p) => JSON.stringify(p.data) === '{}'));
  for (const p of sealed) await session.host.receive(p.payload);
  assert.deepEqual(session.fromPage.map((p) => [p.type, p.payload.length]), [['mouse_down', 0], ['file_chunk', 70000], ['key_down', 0]]);
  assert.deepEqual(session.fromPage[0].data, { x: 0.25, y: 0.75, button: 'left' });

  // The host's packets: a large one first, so that opening takes unequal times, then small ones
  // and the relay's word that the host left, which must come after all of them.
  const sends = [session.host.send('screen_frame', { seq: 1 }, new Uint8Array(3_000_000).fill(1))];
  for (let i = 2; i <= 40; i++) sends.push(session.host.send('chat_message', { text: `#${i}` }));
  await Promise.all(sends);
  session.relay('partner_disconnected', { reason: 'Host disconnected' });
  assert.equal(await session.ending(), 'The host has left the session.');
  assert.deepEqual(session.packets.map((p) => p.data.seq ?? p.data.text),
    [1, ...Array.from({ length: 39 }, (_, i) => `#${i + 2}`)]);
  assert.equal(session.packets[0].payload.length, 3_000_000);
  assert.equal(session.link.send('ping', {}), false, 'nothing is sent once ended');
});

test('the relay\'s answers before pairing', async (t) => {
  const cases = [
    { name: 'a refusal: its text shown', answer: (s) => s.relay('connect_partner_ack', { success: false, error: 'Partner ID \'1\' is offline or not found.' }),
      ending: 'Partner ID \'1\' is offline or not found.' },
    { name: 'a host without the exchange', answer: (s) => s.relay('connect_partner_ack', { success: false, error: 'The host does not offer end-to-end encryption.' }),
      ending: 'The host does not offer end-to-end encryption.' },
    { name: 'paired without "secure"', answer: (s) => s.relay('connect_partner_ack', { success: true, partner_id: PARTNER_ID }),
      ending: 'The host did not set up end-to-end encryption; nothing was sent.' },
    { name: 'paired "secure" before the exchange ended', answer: (s) => s.relay('connect_partner_ack', { success: true, partner_id: PARTNER_ID, secure: true }),
      ending: 'The host did not set up end-to-end encryption; nothing was sent.' },
    { name: 'no answer at all', limits: { relayAnswerMs: 50 }, answer: () => {}, ending: 'The relay does not offer end-to-end encryption.' },
    { name: 'a hello, then silence', limits: { relayAnswerMs: 50, pairingMs: 300 },
      answer: (s) => s.relay('secure_handshake', { step: 'hello' }, new HostHandshake(PARTNER_ID, [PASSCODE]).hello()),
      ending: 'The relay did not answer the connection request.' },
    { name: 'a refusal whose text is no text', answer: (s) => s.relay('connect_partner_ack', { success: false, error: { toString: 1 } }),
      ending: '{"toString":1}' },
    { name: 'a refusal of a thousand characters', answer: (s) => s.relay('connect_partner_ack', { success: false, error: 'x'.repeat(1000) }),
      ending: `${'x'.repeat(300)}…` },
  ];
  for (const { name, limits, answer, ending } of cases) {
    await t.test(name, async () => {
      const session = startLink({ limits });
      answer(session);
      assert.equal(await session.ending(), ending);
      assert.equal(session.paired, null);
      assert.ok(session.sent.every((p) => p.type === 'secure_connect' || p.type === 'secure_handshake'), 'nothing for the host');
    });
  }

  await t.test('a wrong password: a confirmation no host accepts, then the relay\'s refusal', async () => {
    const session = startLink({ password: 'nope' });
    assert.equal(await runExchange(session, [PASSCODE, PERMANENT]), null);
    assert.equal(session.ended, null, 'the relay has the last word');
    session.relay('connect_partner_ack', { success: false, error: 'Incorrect Partner Password.' });
    assert.equal(await session.ending(), 'Incorrect Partner Password.');
  });
});

test('hostile values in the relay\'s SECURE_HANDSHAKE and ack', async (t) => {
  const hello = new HostHandshake(PARTNER_ID, [PASSCODE]).hello();
  const BROKEN = 'The end-to-end key exchange was broken off: a step arrived out of order or malformed.';
  const cases = [
    { name: 'data of every JSON type, and steps unknown: skipped', steps: [[null], [[]], ['hello'], [7], [{ step: { toString: 1 } }], [{ step: ['hello'] }], [{ step: 'abandoned' }]],
      ending: null },
    { name: 'a hello of the wrong size', steps: [[{ step: 'hello' }, hello.subarray(1)]], ending: BROKEN },
    { name: 'a hello without payload', steps: [[{ step: 'hello' }]], ending: BROKEN },
    { name: 'two hellos', steps: [[{ step: 'hello' }, hello], [{ step: 'hello' }, hello]], ending: BROKEN },
    { name: 'shares before the hello', steps: [[{ step: 'shares' }, new Uint8Array(128)]], ending: BROKEN },
    { name: 'shares that are no points', steps: [[{ step: 'hello' }, hello], [{ step: 'shares' }, new Uint8Array(128)]], ending: BROKEN },
    { name: 'an ack with "secure" as text', ack: { success: true, secure: 'true' }, ending: 'The host did not set up end-to-end encryption; nothing was sent.' },
  ];
  for (const { name, steps = [], ack, ending } of cases) {
    await t.test(name, async () => {
      const session = startLink({ limits: { relayAnswerMs: 1000 } });
      for (const [data, payload] of steps) session.relay('secure_handshake', data, payload);
      if (ack) session.relay('connect_partner_ack', ack);
      if (ending === null) {
        await new Promise((resolve) => setTimeout(resolve, 50));
        assert.equal(session.ended, null);
        assert.deepEqual(session.sent.map((p) => p.type), ['secure_connect']);
        session.link.close();
      } else {
        assert.equal(await session.ending(), ending);
      }
    });
  }
  await t.test('acks of odd types each end with the generic refusal', async () => {
    for (const data of [null, [], 'yes', 5, { success: 'true' }, { success: 1, error: '' }]) {
      const session = startLink();
      session.relay('connect_partner_ack', data);
      assert.equal(await session.ending(), 'The relay refused the connection.', JSON.stringify(data));
    }
  });
});

test('a host packet that is not genuine ends the session, with what came before it handled', async (t) => {
  const flipped = (bytes, at) => {
    const copy = bytes.slice();
    copy[at] ^= 1;
    return copy;
  };
  const chat = (text) => ['chat_message', { text }];
  const cases = [
    { name: 'a flipped byte', send: async (s) => s.relay('sealed', {}, flipped(await s.host.seal(...chat('x')), 3)) },
    { name: 'a flipped tag byte', send: async (s) => { const box = await s.host.seal(...chat('x')); s.relay('sealed', {}, flipped(box, box.length - 1)); } },
    { name: 'a replay', send: async (s) => { const box = await s.host.seal(...chat('x')); s.relay('sealed', {}, box); s.relay('sealed', {}, box); }, handled: ['x'] },
    { name: 'two packets swapped', send: async (s) => { const a = await s.host.seal(...chat('a')); const b = await s.host.seal(...chat('b')); s.relay('sealed', {}, b); s.relay('sealed', {}, a); } },
    { name: 'a truncated packet', send: async (s) => { const box = await s.host.seal(...chat('x')); s.relay('sealed', {}, box.subarray(0, box.length - 1)); } },
    { name: 'a packet dropped', send: async (s) => { await s.host.seal(...chat('lost')); await s.host.send(...chat('next')); } },
    { name: 'a sealed packet with no payload', send: async (s) => s.relay('sealed', {}) },
    { name: 'a plain host packet after sealing', send: async (s) => s.relay(...chat('plain')) },
    { name: 'a plain screen frame after sealing', send: async (s) => s.relay('screen_frame', { seq: 9 }, Uint8Array.of(0xff, 0xd8, 0xff)) },
    { name: 'a sealed packet inside a sealed one', send: async (s) => s.host.send('sealed', {}, await s.host.seal(...chat('x'))) },
    { name: 'the relay\'s word forged inside a sealed packet', send: async (s) => s.host.send('partner_disconnected', { reason: 'Host disconnected' }) },
    { name: 'a registration inside a sealed packet', send: async (s) => s.host.send('register_host_ack', { success: true }) },
  ];
  for (const { name, send, handled = [] } of cases) {
    await t.test(name, async () => {
      const session = await pairedLink();
      await session.host.send(...chat('before'));
      await send(session);
      assert.equal(await session.ending(), INTEGRITY);
      await session.host.send(...chat('after'));
      await new Promise((resolve) => setTimeout(resolve, 20));
      assert.deepEqual(session.packets.map((p) => p.data.text), ['before', ...handled]);
      assert.equal(session.link.send('ping', {}), false);
    });
  }

  await t.test('a sealed packet before the ack', async () => {
    const session = startLink();
    session.relay('sealed', {}, new Uint8Array(40));
    assert.equal(await session.ending(), INTEGRITY);
  });

  await t.test('an inner packet whose header is no JSON', async () => {
    const session = await pairedLink();
    const inner = Uint8Array.of(0, 0, 0, 2, 0x7b, 0x7b);
    session.relay('sealed', {}, await session.hostResult.sealer.seal(inner));
    assert.match(await session.ending(), /^The host sent a malformed message \(malformed packet header/);
  });
});

test('bounds: packets piling up unopened end the session, bytes awaiting sealing count as buffered', async (t) => {
  await t.test('more packets waiting than the bound', async () => {
    const session = await pairedLink({ limits: { pendingPackets: 20 } });
    const boxes = [];
    for (let i = 0; i < 30; i++) boxes.push(await session.host.seal('chat_message', { text: `${i}` }));
    for (const box of boxes) session.relay('sealed', {}, box);
    assert.equal(await session.ending(), 'The session was ended: the host sent more than the page can take in.');
    assert.ok(session.packets.length <= 20);
  });

  await t.test('more bytes waiting than the bound', async () => {
    const session = await pairedLink({ limits: { pendingBytes: 1_000_000 } });
    const box = await session.host.seal('screen_frame', {}, new Uint8Array(600_000));
    session.relay('sealed', {}, box);
    session.relay('sealed', {}, box);
    assert.equal(await session.ending(), 'The session was ended: the host sent more than the page can take in.');
  });

  await t.test('uploads wait for sealing as for the socket', async () => {
    const session = await pairedLink();
    session.transport.bufferedAmount = 1000;
    session.link.send('file_chunk', {}, new Uint8Array(65536));
    assert.ok(session.link.bufferedAmount > 65536 + 1000, `${session.link.bufferedAmount}`);
    await until(() => session.sent.some((p) => p.type === 'sealed'), 'the chunk');
    await until(() => session.link.bufferedAmount === 1000, 'the sealed bytes handed over');
  });
});
