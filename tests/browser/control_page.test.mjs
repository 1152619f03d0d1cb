// The control page in Debian's chromium, served by the real program: what a person at the host
// reads and changes there.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';

import { launchChromium } from './support/chromium.mjs';
import { eventually } from './support/eventually.mjs';
import { startPageServer } from './support/page_server.mjs';
import { APP_URL, startQuillfen, waitForStatus } from './support/quillfen_process.mjs';

const ARTIFACTS = process.env.QUILLFEN_ARTIFACT_DIR;

let program;
let browser;
let page;
const requested = [];
const policyViolations = [];

async function api(path) {
  return (await fetch(`${APP_URL}${path}`)).json();
}

before(async () => {
  // No display: the program offers its page to the browser, here a stand-in that opens nothing.
  program = await startQuillfen({ env: { BROWSER: 'true' } });
  mkdirSync(join(program.home, 'docs'));
  writeFileSync(join(program.home, 'docs', 'report.txt'), 'x'.repeat(2048));
  writeFileSync(join(program.home, '.quillfen', 'audit_log.txt'),
    '[2026-12-16 09:15:00] Partner connected: 203.0.113.7\n');
  await waitForStatus('ready');
  browser = await launchChromium({ viewport: { width: 920, height: 660 } });
  page = await browser.context.newPage();
  page.on('request', (request) => requested.push(request.url()));
  page.on('console', (message) => {
    if (message.text().includes('Content Security Policy')) policyViolations.push(message.text());
  });
  await page.goto(`${APP_URL}/`);
});

after(async () => {
  if (page && ARTIFACTS) await page.screenshot({ path: join(ARTIFACTS, 'control-page.png'), fullPage: true });
  await browser?.close();
  const code = await program?.stop();
  assert.equal(code, 0, 'the program ends cleanly on Ctrl+C');
});

test('shows the Partner ID and password that the console printed, and the live status', async () => {
  await page.getByText(program.partnerId, { exact: true }).waitFor();
  assert.equal(await page.locator('#passcode').textContent(), program.password);
  await page.getByText('Ready to connect (Secure)').waitFor();
});

test('a new password replaces the shown one and is the one the host registers', async () => {
  const before = await page.locator('#passcode').textContent();
  // Four random digits may repeat: ask until the password changes, a few times at most.
  let shown = before;
  for (let i = 0; i < 5 && shown === before; i += 1) {
    await page.getByRole('button', { name: 'New password' }).click();
    await page.waitForTimeout(200);
    shown = await page.locator('#passcode').textContent();
  }
  assert.match(shown, /^\d{4}$/);
  assert.notEqual(shown, before);
  assert.equal((await api('/api/host-info')).passcode, shown);
});

test('a permanent password is saved, then cleared', async () => {
  await page.getByLabel('Permanent password').fill('  correct horse  ');
  await page.getByRole('button', { name: 'Save' }).click();
  await page.getByText('Permanent password saved.').waitFor();
  const saved = await api('/api/host-info');
  assert.equal(saved.permanent_password, 'correct horse');
  assert.equal(await page.getByLabel('Permanent password').inputValue(), '', 'the field is emptied');

  await page.getByRole('button', { name: 'Clear' }).click();
  await page.getByText('Permanent password cleared.').waitFor();
  const cleared = await api('/api/host-info');
  assert.equal(cleared.permanent_password, '');
  assert.match(cleared.passcode, /^\d{4}$/, 'the cleared password no longer admits anyone');
  assert.equal(await page.locator('#passcode').textContent(), cleared.passcode);
});

test('settings are stored as they are changed', async () => {
  await page.getByLabel('control mouse and keyboard').uncheck();
  await eventually(async () => assert.equal((await api('/api/settings')).allow_input, false));
  await page.getByLabel('Picture quality').selectOption('high');
  await eventually(async () => assert.equal((await api('/api/settings')).quality, 'high'));
  await page.getByLabel('control mouse and keyboard').check();
  await eventually(async () => assert.equal((await api('/api/settings')).allow_input, true));
  // Requiring end-to-end encryption is off at first, and the host keeps running either way.
  assert.equal(await page.getByLabel('Require end-to-end encryption').isChecked(), false);
  await page.getByLabel('Require end-to-end encryption').check();
  await eventually(async () => assert.equal((await api('/api/settings')).require_e2e, true));
  await page.getByLabel('Require end-to-end encryption').uncheck();
  await eventually(async () => assert.equal((await api('/api/settings')).require_e2e, false));
  // No viewer: nothing is said about a session's encryption.
  const info = await api('/api/host-info');
  assert.equal(info.secure_session, false);
  assert.equal(info.safety_code, null);
  assert.equal(await page.locator('#session-security').isHidden(), true);
  // A relay address that is not a WebSocket URL is refused on the page, and nothing changes.
  await page.getByLabel('Cloud relay').check();
  await page.getByLabel('Relay address').fill('http://example.org');
  await page.getByRole('button', { name: 'Apply' }).click();
  await page.getByText('A relay address starts with ws:// or wss:// and names a host.').waitFor();
  assert.equal((await api('/api/settings')).relay_url, 'ws://127.0.0.1:8765');
});

test("the host's files can be browsed from its drives down", async () => {
  const steps = ['tmp', basename(program.home), 'docs'];
  await page.getByRole('button', { name: /^Root/ }).click();
  for (const name of steps) await page.getByRole('button', { name: `${name}/`, exact: true }).click();
  await page.locator('#files-path').getByText(join(program.home, 'docs')).waitFor();
  const row = page.locator('#files-list li', { hasText: 'report.txt' });
  await row.waitFor();
  assert.match(await row.textContent(), /2\.0 KiB/);
  await page.getByRole('button', { name: 'Up one level' }).click();
  await page.locator('#files-path').getByText(program.home, { exact: true }).waitFor();
});

test('the audit log shows what the host recorded', async () => {
  await page.getByRole('button', { name: 'Refresh' }).click();
  await page.locator('#audit-log').getByText('Partner connected: 203.0.113.7').waitFor();
});

// A viewer played by a page of the program's own: it pairs with the host through the embedded
// relay and sends the chat messages it is given, exactly as given.
async function chattingViewer() {
  const viewer = await browser.context.newPage();
  await viewer.goto(`${APP_URL}/viewer`);
  const { host_id: id, passcode } = await api('/api/host-info');
  await viewer.evaluate(async ({ id, passcode }) => {
    const { serializePacket, deserializePacket } = await import('/static/viewer/packet.mjs');
    const socket = new WebSocket('ws://127.0.0.1:8765');
    socket.binaryType = 'arraybuffer';
    await new Promise((resolve, reject) => {
      socket.onopen = () => socket.send(serializePacket('connect_partner', { partner_id: id, partner_passcode: passcode }));
      socket.onerror = () => reject(new Error('the viewer cannot reach the relay'));
      socket.onmessage = (event) => {
        const packet = deserializePacket(event.data);
        if (packet?.type !== 'connect_partner_ack') return;
        if (packet.data.success) resolve(); else reject(new Error(packet.data.error));
      };
    });
    window.chat = (messages) => { for (const data of messages) socket.send(serializePacket('chat_message', data)); };
  }, { id: id.replaceAll(' ', ''), passcode });
  return {
    chat: (messages) => viewer.evaluate((m) => window.chat(m), messages),
    close: () => viewer.close(),
  };
}

// Each chat row as [sender, text], the time left out.
const chatRows = () => page.$$eval('#chat-log li', (items) =>
  items.map((item) => [item.querySelector('.who').textContent.split(' · ')[0], item.lastChild.textContent]));

test("a viewer's chat: any JSON value shown as text, and new messages past the host's cap", async (t) => {
  const viewer = await chattingViewer();
  await t.test('odd values are shown as text, and what follows them too', async () => {
    const messages = [
      [{ sender: { toString: 'x' }, text: 'object sender', timestamp: 1 }, ['{"toString":"x"}', 'object sender']],
      [{ sender: ['a', { valueOf: 1 }], text: { toString: 'y' }, timestamp: { valueOf: 2 } }, ['["a",{"valueOf":1}]', '{"toString":"y"}']],
      [{ sender: null, text: null, timestamp: 'yesterday' }, ['null', 'null']],
      [{ sender: 12, text: false, timestamp: 1e300 }, ['12', 'false']],
      [{ text: '<img src=x onerror="document.title=1">' }, ['Viewer', '<img src=x onerror="document.title=1">']],
      [{ sender: 'Ana', text: 'after the odd ones' }, ['Ana', 'after the odd ones']],
    ];
    await viewer.chat(messages.map(([sent]) => sent));
    await page.locator('#chat-log').getByText('after the odd ones').waitFor();
    await page.waitForTimeout(3500);  // two more polls: nothing is drawn twice
    assert.deepEqual(await chatRows(), messages.map(([, shown]) => shown));
    assert.equal(await page.locator('#chat-log img').count(), 0);
  });

  await t.test("a new message appears once the host's history is full", async () => {
    const flood = Array.from({ length: 1000 }, (_, i) => ({ sender: 'Ana', text: `flood ${i}` }));
    await viewer.chat([...flood, { sender: 'Ana', text: 'past the cap' }]);
    await page.locator('#chat-log').getByText('past the cap').waitFor({ timeout: 20000 });
    const rows = await chatRows();
    assert.ok(rows.length <= 1000, `${rows.length} rows`);
    assert.deepEqual(rows.slice(-2), [['Ana', 'flood 999'], ['Ana', 'past the cap']]);
    await viewer.chat([{ sender: 'Ana', text: 'and one more' }]);
    await page.locator('#chat-log').getByText('and one more').waitFor();
    assert.deepEqual((await chatRows()).slice(-2), [['Ana', 'past the cap'], ['Ana', 'and one more']]);
  });
  await viewer.close();
});

test('another site cannot frame the page; the program itself can', async (t) => {
  const elsewhere = await startPageServer(process.env.QUILLFEN_SOURCE_DIR);
  const framers = [
    { name: 'a page of another origin', url: `${elsewhere.origin}/blank`, shown: false },
    { name: "the program's own viewer page", url: `${APP_URL}/viewer`, shown: true },
  ];
  for (const { name, url, shown } of framers) {
    await t.test(name, async () => {
      const framing = await browser.context.newPage();
      await framing.goto(url);
      await framing.evaluate((src) => new Promise((resolve, reject) => {
        const frame = document.createElement('iframe');
        frame.onload = resolve;
        setTimeout(() => reject(new Error('the frame never loaded')), 10000);
        frame.src = src;
        document.body.append(frame);
      }), `${APP_URL}/`);
      // A blocked frame holds the browser's error page instead of the control page.
      const frame = await (await framing.$('iframe')).contentFrame();
      assert.equal(await frame.locator('#partner-id').count(), shown ? 1 : 0, frame.url());
      await framing.close();
    });
  }
  await elsewhere.close();
});

test('fits its smallest window and a narrow one without sideways scrolling', async () => {
  for (const viewport of [{ width: 800, height: 560 }, { width: 380, height: 640 }]) {
    await page.setViewportSize(viewport);
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `${viewport.width} px wide: ${overflow} px scroll sideways`);
  }
  await page.setViewportSize({ width: 920, height: 660 });
});

test('every control can be reached with the keyboard', async () => {
  const wanted = ['new-passcode', 'open-viewer', 'permanent-password', 'clear-permanent', 'quality',
    'apply-relay', 'chat-text', 'audit-refresh'];
  await page.locator('body').click({ position: { x: 1, y: 1 } });
  const reached = new Set();
  for (let i = 0; i < 60; i += 1) {
    await page.keyboard.press('Tab');
    reached.add(await page.evaluate(() => document.activeElement?.id || document.activeElement?.name || ''));
  }
  const missing = wanted.filter((id) => !reached.has(id));
  assert.deepEqual(missing, [], `not reached by Tab: ${missing.join(', ')}`);
});

test('loads nothing from anywhere but the program itself, and nothing its policy refuses', async () => {
  assert.ok(requested.length > 0);
  const foreign = requested.filter((url) => !url.startsWith(`${APP_URL}/`));
  assert.deepEqual(foreign, []);
  assert.deepEqual(policyViolations, []);
});
