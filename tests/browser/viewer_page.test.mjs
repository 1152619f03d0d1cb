// The viewer page in Debian's chromium against the real relay and a scripted host: what the
// page shows and exactly which packets it sends.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { startScriptedHost } from './support/scripted_host.mjs';
import { startTcpProxy } from './support/tcp_proxy.mjs';
import { deserializePacket } from '../../src/ui/static/viewer/packet.mjs';
import { PARTNER_ID, PASSCODE, RELAY_URL, canvasPixel, connect, near, openViewer as openViewerIn, useRelayAndBrowser } from './support/viewer_page_session.mjs';

const MONITORS = [
  { id: 1, name: 'Display 1', width: 640, height: 360, left: 0, top: 0 },
  { id: 2, name: 'Display 2', width: 640, height: 360, left: 640, top: 0 },
];

const shared = useRelayAndBrowser();

const openViewer = (options) => openViewerIn(shared.browser, shared.server.origin, options);

test('refusals and unreachable relays are told in words', async (t) => {
  const host = await startScriptedHost(shared.browser.context, shared.server.origin, { relayUrl: RELAY_URL, partnerId: PARTNER_ID, passcode: PASSCODE, monitors: MONITORS, colour: '#208040' });
  const page = await openViewer();
  const message = page.getByRole('alert');

  const refusals = [
    { name: 'a wrong password', form: { password: 'nope' }, text: 'Incorrect Partner Password.' },
    { name: 'an ID no host holds', form: { id: '999 999 999' }, text: "Partner ID '999999999' is offline or not found." },
    { name: 'a relay that does not answer', form: { relayUrl: 'ws://127.0.0.1:9' }, text: 'Cannot reach the relay at ws://127.0.0.1:9' },
    { name: 'a short Partner ID, caught before connecting', form: { id: '12345' }, text: 'Enter the nine-digit Partner ID.' },
    { name: 'a relay address that is not a WebSocket', form: { relayUrl: 'http://127.0.0.1:8765' }, text: 'starting with ws:// or wss://' },
  ];
  for (const { name, form, text } of refusals) {
    await t.test(name, async () => {
      await connect(page, form);
      await assert.doesNotReject(message.filter({ hasText: text }).waitFor());
    });
  }
  await host.leave();
  await page.close();
  await host.page.close();
});

test('a session: screen, input, toolbar and panels', async (t) => {
  const host = await startScriptedHost(shared.browser.context, shared.server.origin, { relayUrl: RELAY_URL, partnerId: PARTNER_ID, passcode: PASSCODE, monitors: MONITORS, colour: '#208040' });
  const page = await openViewer({ hash: `#id=314 159 265` });
  assert.equal(await page.getByLabel('Partner ID').inputValue(), '314 159 265');
  await connect(page, { id: null });
  const canvas = page.getByRole('img', { name: 'Remote screen' }).or(page.locator('#screen'));

  await t.test('the host\'s frame is drawn, fitted with its aspect kept', async () => {
    await page.waitForFunction(() => window.quillfenViewer.screen?.stats.framesDrawn >= 1);
    assert.ok(near(await canvasPixel(page, 0.5, 0.5), [0x20, 0x80, 0x40]));
    const box = await canvas.boundingBox();
    assert.ok(Math.abs(box.width / box.height - 640 / 360) < 0.02, `${box.width} x ${box.height}`);
    await assert.doesNotReject(page.locator('#stat-frame').filter({ hasText: 'Frame #1' }).waitFor());
  });

  await t.test('frames that follow quickly end with the newest one shown', async () => {
    await host.page.evaluate(async () => {
      await window.host.frame(640, 360, '#c03020', 2);
      await window.host.frame(640, 360, '#2040c0', 3);
    });
    await page.waitForFunction(() => window.quillfenViewer.screen.stats.lastSeq === 3);
    assert.ok(near(await canvasPixel(page, 0.5, 0.5), [0x20, 0x40, 0xc0]));
  });

  await t.test('a click sends fractions of the picture, a key its name and code', async () => {
    const box = await canvas.boundingBox();
    await page.mouse.click(box.x + box.width * 0.25, box.y + box.height * 0.75, { button: 'right' });
    await host.waitFor('mouse_up');
    const [down] = await host.received('mouse_down');
    assert.equal(down.data.button, 'right');
    assert.ok(Math.abs(down.data.x - 0.25) < 0.01 && Math.abs(down.data.y - 0.75) < 0.01, JSON.stringify(down.data));
    await page.keyboard.press('a');
    await page.keyboard.press('Control+s');  // kept from the browser, sent to the host
    await host.waitFor('key_up', 3);
    const downs = (await host.received('key_down')).map((p) => p.data);
    assert.deepEqual(downs.slice(0, 3), [{ key: 'a', keyCode: 65 }, { key: 'Control', keyCode: 17 }, { key: 's', keyCode: 83 }]);
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, 100);
    await host.waitFor('mouse_wheel');
    assert.deepEqual((await host.received('mouse_wheel'))[0].data, { deltaY: -120, deltaX: 0 });
  });

  await t.test('quality, monitor, privacy and system actions', async () => {
    await page.getByLabel('Quality').selectOption('fast');
    await page.getByLabel('Monitor').selectOption('2');
    await page.getByRole('button', { name: 'Privacy screen' }).click();
    assert.equal(await page.getByRole('button', { name: 'Privacy screen' }).getAttribute('aria-pressed'), 'true');
    await page.getByText('Actions').click();
    await page.getByRole('button', { name: 'Ctrl+Alt+Del' }).click();
    await host.waitFor('system_action');
    assert.deepEqual((await host.received('quality_change'))[0].data, { preset: 'fast' });
    assert.deepEqual((await host.received('switch_monitor'))[0].data, { monitor: 2 });
    assert.equal((await host.received('toggle_privacy_screen')).length, 1);
    assert.deepEqual((await host.received('system_action'))[0].data, { action: 'ctrl_alt_del' });
    await host.page.evaluate(() => window.host.screenConfig(2));
    await page.waitForFunction(() => document.getElementById('monitor').value === '2');
  });

  await t.test('the privacy screen follows the host\'s reports, which the page asks for', async () => {
    await host.waitFor('viewer_features');
    assert.deepEqual((await host.received('viewer_features'))[0].data, { features: ['privacy_screen_state', 'screen_regions', 'screen_copies', 'screen_deflate'] });
    const button = page.getByRole('button', { name: 'Privacy screen' });
    const note = page.locator('#privacy-note');
    // The note follows the host's report only, while the button may already show the state
    // (pressed by the test before): wait for the note, then check the button agrees.
    const shows = async (on) => {
      await note.waitFor({ state: on ? 'visible' : 'hidden' });
      assert.equal(await button.getAttribute('aria-pressed'), String(on));
    };
    await host.send('privacy_screen_state', { active: true });
    await shows(true);
    assert.match(await note.textContent(), /hidden from the people there/);
    // Once the host reports, a click asks and the page waits for the answer.
    await button.click();
    await host.waitFor('toggle_privacy_screen', 2);
    assert.equal(await button.getAttribute('aria-pressed'), 'true');
    await host.send('privacy_screen_state', { active: false });
    await shows(false);
    // Only a true "active" turns it on: anything else a host sends reads as off.
    for (const data of [{ active: 'true' }, { active: 1 }, null, [], { active: { toString: 1 } }]) {
      await host.send('privacy_screen_state', { active: true });
      await shows(true);
      await host.send('privacy_screen_state', data);
      await shows(false);
    }
  });

  await t.test('chat both ways and the host\'s clipboard', async () => {
    await host.send('chat_message', { sender: 'Host', text: 'Hello from the host', timestamp: 1, is_me: true });
    await page.getByRole('button', { name: /Chat/ }).click();
    await assert.doesNotReject(page.getByText('Hello from the host').waitFor());
    await page.getByLabel('Message').fill('Hi, host');
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await host.waitFor('chat_message');
    const [chat] = await host.received('chat_message');
    assert.equal(chat.data.sender, 'Viewer');
    assert.equal(chat.data.text, 'Hi, host');
    await host.send('clipboard_sync', { text: 'copied on the host' });
    await page.getByRole('button', { name: 'Clipboard' }).click();
    await page.waitForFunction(() => document.getElementById('clipboard-in').value === 'copied on the host');
    await page.getByLabel('Text for the host\'s clipboard').fill('from the viewer');
    await page.getByRole('button', { name: 'Send to host' }).click();
    await host.waitFor('clipboard_sync');
    assert.deepEqual((await host.received('clipboard_sync'))[0].data, { text: 'from the viewer' });
  });

  await t.test('files: listing, a download saved whole, a broken download refused, an upload in chunks', async () => {
    await page.getByRole('button', { name: 'Files' }).click();
    await host.waitFor('file_list_req');
    await host.send('file_list_res', { current_path: '/srv', parent_path: '/', entries: [
      { name: 'docs', path: '/srv/docs', is_dir: true, size: 0, modified: 0 },
      { name: 'notes.bin', path: '/srv/notes.bin', is_dir: false, size: 70000, modified: 0 },
      { name: 'broken.bin', path: '/srv/broken.bin', is_dir: false, size: 4, modified: 0 },
    ] });
    await page.getByRole('button', { name: 'Download notes.bin' }).click();
    await host.waitFor('file_download_req');
    const content = Array.from({ length: 70000 }, (_, i) => (i * 7) % 256);
    const saved = page.waitForEvent('download');
    await host.send('file_chunk', { path: '/srv/notes.bin', chunk_idx: 0, total_chunks: 2, file_size: 70000, is_last: false }, content.slice(0, 65536));
    await host.send('file_chunk', { path: '/srv/notes.bin', chunk_idx: 1, total_chunks: 2, file_size: 70000, is_last: true }, content.slice(65536));
    const download = await saved;
    assert.equal(download.suggestedFilename(), 'notes.bin');
    assert.deepEqual([...await readFile(await download.path())], content);

    await page.getByRole('button', { name: 'Download broken.bin' }).click();
    await host.waitFor('file_download_req', 2);
    await host.send('file_chunk', { path: '/srv/broken.bin', chunk_idx: 1, total_chunks: 1, file_size: 4, is_last: true }, [1, 2, 3, 4]);
    await assert.doesNotReject(page.getByText('chunk 1 arrived where chunk 0 was expected').waitFor());

    const upload = Buffer.alloc(65536 + 10, 5);
    await page.getByLabel('Upload file').setInputFiles({ name: 'up.bin', mimeType: 'application/octet-stream', buffer: upload });
    await host.waitFor('file_chunk', 2);
    const chunks = await host.received('file_chunk');
    assert.deepEqual(chunks.map((c) => [c.data.path, c.data.chunk_idx, c.data.is_last, c.payload.length]),
      [['/srv/up.bin', 0, false, 65536], ['/srv/up.bin', 1, true, 10]]);
    await host.send('file_transfer_ack', { path: '/srv/up.bin', status: 'error', direction: 'upload', error: 'Disk full' });
    await assert.doesNotReject(page.getByText('Uploading up.bin: Disk full').waitFor());
    await page.screenshot({ path: artifact('viewer-scripted-session.png') });
  });

  await t.test('the host leaving ends the session with a message', async () => {
    await host.leave();
    await assert.doesNotReject(page.getByRole('alert').filter({ hasText: 'The host has left the session.' }).waitFor());
    assert.equal(await page.locator('#session-view').isHidden(), true);
  });
  await page.close();
  await host.page.close();
});

test('a session started again on the same page: its toolbar and panels serve it alone', async (t) => {
  const host = await startScriptedHost(shared.browser.context, shared.server.origin, { relayUrl: RELAY_URL, partnerId: PARTNER_ID, passcode: PASSCODE, monitors: MONITORS, colour: '#208040' });
  const page = await openViewer();
  const badge = page.locator('#chat-badge');
  await connect(page);
  await page.waitForFunction(() => window.quillfenViewer.screen?.stats.framesDrawn >= 1);

  await t.test('messages from the host are counted on the Chat button until the panel opens', async () => {
    await host.send('chat_message', { sender: 'Host', text: 'first' });
    await host.send('chat_message', { sender: 'Host', text: 'second' });
    await badge.filter({ hasText: '2' }).waitFor();
    await page.getByRole('button', { name: /Chat/ }).click();
    assert.equal(await badge.isHidden(), true);
    await host.send('chat_message', { sender: 'Host', text: 'while open' });
    await page.getByText('while open').waitFor();
    assert.equal(await badge.isHidden(), true);
    await page.getByRole('button', { name: /Chat/ }).click();  // closed again for what follows
    await page.getByRole('button', { name: 'Privacy screen' }).click();
    await host.waitFor('toggle_privacy_screen');
  });

  await t.test('Disconnect ends the session without an error', async () => {
    await page.getByRole('button', { name: 'Disconnect' }).click();
    await page.getByText('Disconnected.').waitFor();
    assert.equal(await page.locator('#session-view').isHidden(), true);
  });

  await t.test('the next session starts afresh and sends each command once', async () => {
    await connect(page);
    await page.waitForFunction(() => !document.getElementById('session-view').hidden);
    assert.equal(await page.getByRole('button', { name: 'Privacy screen' }).getAttribute('aria-pressed'), 'false');
    await page.getByLabel('Quality').selectOption('high');
    await page.getByRole('button', { name: /Chat/ }).click();
    await page.getByLabel('Message').fill('only once');
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await host.send('chat_message', { sender: 'Host', text: 'answered' });
    await page.getByText('answered').waitFor();
    await host.waitFor('chat_message');
    assert.deepEqual((await host.received('chat_message')).map((p) => p.data.text), ['only once']);
    assert.deepEqual((await host.received('quality_change')).map((p) => p.data), [{ preset: 'high' }]);
    const mine = await page.locator('#chat-list li.mine').allTextContents();
    assert.deepEqual(mine, ['Youonly once']);
  });
  await host.leave();
  await Promise.all([page.close(), host.page.close()]);
});

test('a hostile host: oversized frames and listings of odd values', async (t) => {
  const host = await startScriptedHost(shared.browser.context, shared.server.origin, { relayUrl: RELAY_URL, partnerId: PARTNER_ID, passcode: PASSCODE, monitors: MONITORS, colour: '#208040' });
  const page = await openViewer();
  await connect(page);
  await page.waitForFunction(() => window.quillfenViewer.screen?.stats.framesDrawn >= 1);
  const stats = () => page.evaluate(() => ({ ...window.quillfenViewer.screen.stats }));
  let seq = 1;

  // In order: the last case announces a giant monitor, which only the fixed bound still limits.
  const oversized = [
    { name: 'a picture larger than the announced monitors', size: [2000, 1000] },
    { name: 'a small picture whose header claims a large one', size: [64, 64], claimed: { width: 4000, height: 3000 } },
    { name: 'a picture beyond 8192 pixels on a side, whatever the host announces', size: [8200, 16],
      announced: [{ id: 1, name: 'Wall', width: 20000, height: 20000, left: 0, top: 0 }] },
  ];
  for (const { name, size, claimed, announced } of oversized) {
    await t.test(`refused as a decode error: ${name}`, async () => {
      if (announced) await host.page.evaluate((m) => window.host.screenConfig(1, m), announced);
      const before = await stats();
      seq += 1;
      await host.page.evaluate(({ size, claimed, seq }) => window.host.frame(size[0], size[1], '#c03020', seq, claimed), { size, claimed, seq });
      await page.waitForFunction((n) => window.quillfenViewer.screen.stats.decodeErrors > n, before.decodeErrors, { timeout: 5000 });
      assert.equal((await stats()).framesDrawn, before.framesDrawn);
      const canvasSize = await page.evaluate(() => { const c = document.getElementById('screen'); return [c.width, c.height]; });
      assert.deepEqual(canvasSize, [640, 360], 'the last picture drawn stays');
    });
  }

  await t.test('the stream goes on with the next frame that fits', async () => {
    seq += 1;
    await host.page.evaluate((seq) => window.host.frame(640, 360, '#2040c0', seq), seq);
    await page.waitForFunction((n) => window.quillfenViewer.screen.stats.lastSeq === n, seq);
    assert.ok(near(await canvasPixel(page, 0.5, 0.5), [0x20, 0x40, 0xc0]));
  });

  // The picture's size from a frame's metadata, which only sets the status bar and the aspect.
  const sizes = [
    { orig: [1280, 720], shown: '1280 × 720' },
    { orig: ['1280', '720'], shown: '1280 × 720' },
    { orig: [{ toString: 1 }, null], shown: '640 × 360' },
    { orig: [-5, 0], shown: '640 × 360' },
    { orig: [1e300, 20000], shown: '640 × 360' },
  ];
  for (const { orig, shown } of sizes) {
    await t.test(`a frame whose metadata gives the picture's size as ${JSON.stringify(orig)}`, async () => {
      const jpeg = await host.image('image/jpeg', 640, 360, { fill: '#2040c0' });
      // First another size, so that what the case shows is its own.
      for (const [width, height, text] of [[1000, 500, '1000 × 500'], [...orig, shown]]) {
        seq += 1;
        await host.sendBytes('screen_frame', { width: 640, height: 360, orig_width: width, orig_height: height, seq, timestamp: Date.now() / 1000 }, jpeg);
        await page.waitForFunction((n) => window.quillfenViewer.screen.stats.lastSeq === n, seq);
        await page.locator('#stat-size').filter({ hasText: text }).waitFor({ timeout: 5000 });
      }
    });
  }

  await page.getByRole('button', { name: 'Files' }).click();
  await host.waitFor('file_list_req');
  // Each row as its parts' texts, buttons in brackets.
  const rows = () => page.$$eval('#files-list li', (items) => items.map((li) => [...li.children]
    .map((part) => (part.tagName === 'BUTTON' ? `[${part.textContent}]` : part.textContent)).filter(Boolean).join(' ')));
  const listings = [
    { name: 'names, sizes and paths of any JSON type', entries: [
      { name: { toString: 'x' }, path: '/h/a', is_dir: false, size: 1 },
      { name: ['x'], path: '/h/b', is_dir: false, size: { valueOf: 1 } },
      { name: null, path: '/h/c', is_dir: true, size: 0 },
      { name: 7, path: { toString: 'x' }, is_dir: true },  // no path: nothing to open
      { name: 'plain.txt', path: ['/h/p'], is_dir: false, size: -5 },  // no path: nothing to download
      { name: 'ok.txt', path: '/h/ok.txt', is_dir: false, size: 2048 },
    ], rows: ['{"toString":"x"} 1 B [Download]', '["x"] [Download]', '[null/]', '7/', 'plain.txt', 'ok.txt 2.0 KiB [Download]'], message: '' },
    { name: 'entries that are no objects', entries: [null, 5, 'x', [], true, { name: 'kept.txt', path: '/h/kept.txt' }],
      rows: ['kept.txt [Download]'], message: '5 unreadable entries left out.' },
    { name: 'an error and entries of odd types', error: { toString: 1 }, entries: { length: 3 }, rows: [], message: '{"toString":1}' },
  ];
  for (const [i, { name, entries, error, rows: expected, message }] of listings.entries()) {
    await t.test(`a listing of ${name}`, async () => {
      const path = `/odd/${i}`;
      await host.send('file_list_res', { current_path: path, parent_path: '/odd', entries, ...(error ? { error } : {}) });
      await page.locator('#files-path').filter({ hasText: path }).waitFor();
      assert.deepEqual(await rows(), expected);
      assert.equal(await page.locator('#files-message').textContent(), message);
    });
  }

  await host.leave();
  await Promise.all([page.close(), host.page.close()]);
});

test('a browser without WebCodecs draws the frames all the same', async () => {
  const host = await startScriptedHost(shared.browser.context, shared.server.origin, { relayUrl: RELAY_URL, partnerId: PARTNER_ID, passcode: PASSCODE, monitors: MONITORS, colour: '#208040' });
  const page = await openViewer({ withoutWebCodecs: true });
  assert.equal(await page.evaluate(() => typeof window.ImageDecoder), 'undefined');
  await connect(page);
  await page.waitForFunction(() => window.quillfenViewer.screen?.stats.framesDrawn >= 1);
  assert.ok(near(await canvasPixel(page, 0.5, 0.5), [0x20, 0x80, 0x40]));
  await host.page.evaluate(() => window.host.frame(640, 360, '#c03020', 2));
  await page.waitForFunction(() => window.quillfenViewer.screen.stats.lastSeq === 2);
  assert.ok(near(await canvasPixel(page, 0.5, 0.5), [0xc0, 0x30, 0x20]));
  await host.leave();
  await Promise.all([page.close(), host.page.close()]);
});

test('a second viewer takes over and the first is told', async () => {
  const host = await startScriptedHost(shared.browser.context, shared.server.origin, { relayUrl: RELAY_URL, partnerId: PARTNER_ID, passcode: PASSCODE, monitors: MONITORS, colour: '#208040' });
  const first = await openViewer();
  await connect(first);
  await first.waitForFunction(() => window.quillfenViewer.screen?.stats.framesDrawn >= 1);
  const second = await openViewer();
  await connect(second);
  await assert.doesNotReject(first.getByRole('alert').filter({ hasText: 'This session was taken over by another viewer.' }).waitFor());
  await second.waitForFunction(() => window.quillfenViewer.screen?.stats.framesDrawn >= 1);
  await host.leave();
  await Promise.all([first.close(), second.close(), host.page.close()]);
});

test('what the relay is given and forwards after the exchange holds no password, no packet header and no picture', async () => {
  const relayPort = Number(new URL(RELAY_URL).port);
  const proxy = await startTcpProxy(relayPort);
  const host = await startScriptedHost(shared.browser.context, shared.server.origin, { relayUrl: proxy.url, partnerId: PARTNER_ID, passcode: PASSCODE, monitors: MONITORS, colour: '#208040' });
  const page = await openViewer();
  await connect(page, { relayUrl: proxy.url });
  await page.waitForFunction(() => window.quillfenViewer.screen?.stats.framesDrawn >= 1);
  const code = await host.safetyCode();
  await page.locator('#stat-secure').filter({ hasText: `Encrypted end to end · code ${code.slice(0, 3)} ${code.slice(3)}` }).waitFor();

  // Pictures and text both ways.
  const jpeg = await host.image('image/jpeg', 640, 360, { fill: '#2040c0' });
  await host.sendBytes('screen_frame', { width: 640, height: 360, orig_width: 640, orig_height: 360, seq: 2, timestamp: Date.now() / 1000 }, jpeg);
  await page.waitForFunction(() => window.quillfenViewer.screen.stats.lastSeq === 2);
  await host.send('chat_message', { sender: 'Host', text: 'hello through the relay' });
  await page.getByRole('button', { name: /Chat/ }).click();
  await page.getByText('hello through the relay').waitFor();
  await page.getByLabel('Message').fill('and back');
  await page.getByRole('button', { name: 'Send', exact: true }).click();
  await page.locator('#screen').focus();
  await page.keyboard.press('a');
  await host.waitFor('key_up');
  await host.waitFor('chat_message');
  await host.leave();
  await page.getByRole('alert').filter({ hasText: 'The host has left the session.' }).waitFor();

  const [hostSide, viewerSide] = proxy.messages();
  const typeOf = (message) => deserializePacket(new Uint8Array(message))?.type;
  // From its first sealed packet on, each side's traffic: the exchange and the registration
  // before it are plain by design (a host that does not require the exchange gives the relay
  // its passcode when it registers).
  const afterExchange = (messages) => messages.slice(messages.findIndex((m) => typeOf(m) === 'sealed'));
  const sealedTraffic = [hostSide.toRelay, hostSide.fromRelay, viewerSide.toRelay, viewerSide.fromRelay].map(afterExchange);
  for (const messages of sealedTraffic) assert.ok(messages.filter((m) => typeOf(m) === 'sealed').length >= 2, 'sealed traffic went through');
  // A JPEG's first twelve bytes (its SOI and JFIF header): a bare FF D8 FF would turn up by
  // chance in about one of 170 KB of ciphertext.
  const secrets = { password: Buffer.from(PASSCODE), header: Buffer.from('"type": "screen_'), jpeg: jpeg.subarray(0, 12) };
  assert.deepEqual([...jpeg.subarray(0, 3)], [0xff, 0xd8, 0xff]);
  for (const [name, bytes] of Object.entries(secrets)) {
    const found = sealedTraffic.flat().filter((m) => m.includes(bytes)).length;
    assert.equal(found, 0, `${name} seen after the exchange`);
  }
  assert.deepEqual([...new Set(sealedTraffic.flat().map(typeOf))].sort(), ['partner_disconnected', 'sealed']);
  assert.ok([...viewerSide.toRelay, ...viewerSide.fromRelay].every((m) => !m.includes(secrets.password)), 'the viewer never sent or got the password');
  await page.close();
  await host.page.close();
  await proxy.close();
});

test('a host that does not offer the exchange: the page says so and sends nothing, the password least of all', async () => {
  const proxy = await startTcpProxy(Number(new URL(RELAY_URL).port));
  const host = await startScriptedHost(shared.browser.context, shared.server.origin, { relayUrl: RELAY_URL, partnerId: PARTNER_ID, passcode: PASSCODE, monitors: MONITORS, colour: '#208040', secure: false });
  const page = await openViewer();
  await connect(page, { relayUrl: proxy.url });
  await page.getByRole('alert').filter({ hasText: 'The host does not offer end-to-end encryption.' }).waitFor();
  assert.equal(await page.locator('#session-view').isHidden(), true);
  const [viewerSide] = proxy.messages();
  assert.deepEqual(viewerSide.toRelay.map((m) => deserializePacket(new Uint8Array(m)).type), ['secure_connect']);
  assert.ok(viewerSide.toRelay.every((m) => !m.includes(Buffer.from(PASSCODE))));
  assert.deepEqual(await host.received('partner_connected'), []);
  await host.leave();
  await Promise.all([page.close(), host.page.close(), proxy.close()]);
});

test('only the pages the relay was told of may open it', async () => {
  // The same page server under another name is another site to the browser.
  const otherSite = shared.server.origin.replace('127.0.0.1', 'localhost');
  const outcomes = {};
  for (const origin of [shared.server.origin, otherSite]) {
    const page = await shared.browser.context.newPage();
    await page.goto(`${origin}/blank`);
    outcomes[origin] = await page.evaluate((url) => new Promise((resolve) => {
      const socket = new WebSocket(url);
      socket.onopen = () => { socket.close(); resolve('open'); };
      socket.onerror = () => resolve('refused');
    }), RELAY_URL);
    await page.close();
  }
  assert.deepEqual(outcomes, { [shared.server.origin]: 'open', [otherSite]: 'refused' });
});

function artifact(name) {
  return `${process.env.QUILLFEN_ARTIFACT_DIR ?? '/tmp'}/${name}`;
}
