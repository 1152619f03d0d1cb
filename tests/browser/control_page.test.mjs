// The control page in Debian's chromium, served by the real program: what a person at the host
// reads and changes there.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';

import { launchChromium } from './support/chromium.mjs';
import { eventually } from './support/eventually.mjs';
import { APP_URL, startQuillfen, waitForStatus } from './support/quillfen_process.mjs';

const ARTIFACTS = process.env.QUILLFEN_ARTIFACT_DIR;

let program;
let browser;
let page;
const requested = [];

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
  assert.match(await row.textContent(), /2\.0 KB/);
  await page.getByRole('button', { name: 'Up one level' }).click();
  await page.locator('#files-path').getByText(program.home, { exact: true }).waitFor();
});

test('the audit log shows what the host recorded', async () => {
  await page.getByRole('button', { name: 'Refresh' }).click();
  await page.locator('#audit-log').getByText('Partner connected: 203.0.113.7').waitFor();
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

test('loads nothing from anywhere but the program itself', async () => {
  assert.ok(requested.length > 0);
  const foreign = requested.filter((url) => !url.startsWith(`${APP_URL}/`));
  assert.deepEqual(foreign, []);
});
