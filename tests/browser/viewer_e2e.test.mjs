// The viewer page against the real program: quillfen on a private Xvfb, chromium viewing it
// through the program's own relay, and the X server checked for what the page made happen.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { createInterface } from 'node:readline';
import { promisify } from 'node:util';
import { launchChromium } from './support/chromium.mjs';
import { eventually } from './support/eventually.mjs';
import { APP_URL, startQuillfen, startXvfb, waitForStatus } from './support/quillfen_process.mjs';

const run = promisify(execFile);
const ROOT_COLOUR = [0x2a, 0x7f, 0x62];
const artifactDir = process.env.QUILLFEN_ARTIFACT_DIR ?? '/tmp';

let browser;
before(async () => { browser = await launchChromium(); });
after(async () => { await browser?.close(); });

// A display with the given monitors (none: one plain screen), its root painted ROOT_COLOUR,
// and quillfen running on it.
async function startDesktop({ width = 1280, height = 800, monitors = [] } = {}) {
  const xvfb = await startXvfb({ width, height });
  const env = { ...process.env, DISPLAY: xvfb.display };
  await run('xsetroot', ['-solid', '#' + ROOT_COLOUR.map((v) => v.toString(16).padStart(2, '0')).join('')], { env });
  for (const [name, geometry, output] of monitors) await run('xrandr', ['--setmonitor', name, geometry, output], { env });
  const quillfen = await startQuillfen({ display: xvfb.display });
  await waitForStatus('ready');
  return {
    xvfb, quillfen, env,
    async stop() { await quillfen.stop(); await xvfb.stop(); },
  };
}

async function openAndConnect(desktop, password = desktop.quillfen.password) {
  const page = await browser.context.newPage();
  await page.goto(`${APP_URL}/viewer#id=${desktop.quillfen.partnerId.replaceAll(' ', '')}`);
  await page.waitForFunction(() => document.getElementById('relay-url').value === 'ws://127.0.0.1:8765');
  await page.getByLabel('Password').fill(password);
  await page.getByRole('button', { name: 'Connect' }).click();
  return page;
}

const waitForFrame = (page, count = 1) => page.waitForFunction((n) => window.quillfenViewer.screen?.stats.framesDrawn >= n, count);

async function pointer(env) {
  const { stdout } = await run('xdotool', ['getmouselocation', '--shell'], { env });
  return Object.fromEntries(stdout.trim().split('\n').map((line) => line.split('=')).map(([k, v]) => [k, Number(v)]));
}

// The host presses keys by their key codes, as a keyboard would, so an upper-case letter or
// a shifted symbol needs Shift held, as a person types it (playwright's type alone sends the
// character without Shift).
const SHIFTED = /[A-Z~!@#$%^&*()_+{}|:"<>?]/;
async function typeWithShift(page, text) {
  for (const c of text) {
    if (SHIFTED.test(c)) await page.keyboard.down('Shift');
    await page.keyboard.type(c);
    if (SHIFTED.test(c)) await page.keyboard.up('Shift');
  }
}

// A window on the desktop that holds the input focus and collects the text typed into it.
async function startTypedTextWindow(env) {
  const child = spawn(process.env.QUILLFEN_TYPED_TEXT_WINDOW, [], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  let typed = '';
  let ready;
  const started = new Promise((resolve, reject) => {
    ready = resolve;
    child.once('exit', (code) => reject(new Error(`the typed-text window exited with ${code}`)));
  });
  createInterface({ input: child.stdout }).on('line', (line) => {
    if (line === 'ready') ready();
    else if (line.startsWith('typed ')) typed += Buffer.from(line.slice(6), 'hex').toString('latin1');
  });
  await started;
  return { typed: () => typed, stop: () => child.kill() };
}

test('one desktop: picture, pointer, privacy, files, chat and a refused password', async (t) => {
  const desktop = await startDesktop();
  try {
    await t.test('a wrong password is refused in words', async () => {
      const page = await openAndConnect(desktop, 'wrong');
      await assert.doesNotReject(page.getByRole('alert').filter({ hasText: 'Incorrect Partner Password.' }).waitFor());
      await page.close();
    });

    const page = await openAndConnect(desktop);
    await t.test('the screen shows the desktop\'s colour', async () => {
      await waitForFrame(page);
      // Near the bottom right corner: the program's own window (920 x 660 at the top left)
      // covers the middle of this desktop once it has drawn.
      const pixel = await page.evaluate(() => {
        const canvas = document.getElementById('screen');
        const x = Math.floor(canvas.width * 0.95);
        const y = Math.floor(canvas.height * 0.95);
        return [...canvas.getContext('2d').getImageData(x, y, 1, 1).data.slice(0, 3)];
      });
      assert.ok(pixel.every((v, i) => Math.abs(v - ROOT_COLOUR[i]) <= 10), `pixel ${pixel}`);
      await page.screenshot({ path: join(artifactDir, 'viewer-connected.png') });
    });

    await t.test('a click on the canvas puts the X pointer at the matching place', async () => {
      const box = await page.locator('#screen').boundingBox();
      await page.mouse.click(box.x + box.width * 0.25, box.y + box.height * 0.75);
      await eventually(async () => {
        const at = await pointer(desktop.env);
        assert.ok(Math.abs(at.X - 320) <= 4 && Math.abs(at.Y - 600) <= 4, JSON.stringify(at));
      });
    });

    await t.test('text typed on the canvas reaches the focused window', async () => {
      const window = await startTypedTextWindow(desktop.env);
      try {
        const text = 'Hello, World! a-Z_0 #$%&*(){}[]<>?:;"\'~|\\/+=@^`.';
        await page.locator('#screen').focus();
        await typeWithShift(page, text);
        await page.keyboard.press('Enter');
        await eventually(() => assert.equal(window.typed(), text + '\r'));
      } finally {
        window.stop();
      }
    });

    await t.test('the privacy screen toggles on and off, and the page says when it hides the host\'s screen', async () => {
      const button = page.getByRole('button', { name: 'Privacy screen' });
      const note = page.locator('#privacy-note');
      await button.click();
      await desktop.quillfen.output.waitFor(/Privacy Screen toggled: ACTIVE/);
      await note.waitFor({ state: 'visible' });
      assert.equal(await button.getAttribute('aria-pressed'), 'true');
      await button.click();
      await desktop.quillfen.output.waitFor(/Privacy Screen toggled: INACTIVE/);
      await note.waitFor({ state: 'hidden' });
      assert.equal(await button.getAttribute('aria-pressed'), 'false');
    });

    await t.test('a file uploads and downloads byte-identical', async () => {
      const content = randomBytes(150000);
      await page.getByRole('button', { name: 'Files' }).click();
      for (const folder of ['Root (/)/', 'tmp/', basename(desktop.quillfen.home) + '/']) {
        await page.getByRole('button', { name: folder, exact: true }).click();
      }
      await page.locator('#files-path').filter({ hasText: desktop.quillfen.home }).waitFor();
      await page.getByLabel('Upload file').setInputFiles({ name: 'sample.bin', mimeType: 'application/octet-stream', buffer: content });
      await page.getByText('Uploading sample.bin: uploaded').waitFor();
      assert.ok(readFileSync(join(desktop.quillfen.home, 'sample.bin')).equals(content));
      const saved = page.waitForEvent('download');
      await page.getByRole('button', { name: 'Download sample.bin' }).click();
      const download = await saved;
      assert.ok(readFileSync(await download.path()).equals(content));
    });

    await t.test('chat reaches the control page and its reply comes back', async () => {
      await page.getByRole('button', { name: /Chat/ }).click();
      await page.getByLabel('Message').fill('Hello from the viewer');
      await page.getByRole('button', { name: 'Send', exact: true }).click();
      await eventually(async () => {
        const history = await (await fetch(`${APP_URL}/api/chat`)).text();
        assert.ok(history.includes('Hello from the viewer'), history);
      });
      const reply = await fetch(`${APP_URL}/api/chat`, {
        method: 'POST', headers: { 'content-type': 'application/json', origin: APP_URL },
        body: JSON.stringify({ text: 'Reply from the host' }),
      });
      assert.equal((await reply.json()).success, true);
      await page.getByText('Reply from the host').waitFor();
      await page.screenshot({ path: join(artifactDir, 'viewer-chat.png') });
    });
    await page.close();
  } finally {
    await desktop.stop();
  }
});

test('two monitors: switching changes the screen configuration and the frame size', async () => {
  const desktop = await startDesktop({
    width: 2240, height: 800,
    monitors: [['left', '1280/338x800/211+0+0', 'screen'], ['right', '960/254x720/190+1280+0', 'none']],
  });
  try {
    const page = await openAndConnect(desktop);
    await waitForFrame(page);
    const monitor = page.getByLabel('Monitor');
    await page.waitForFunction(() => document.getElementById('monitor').options.length === 2);
    await page.locator('#stat-size').filter({ hasText: '1280 × 800' }).waitFor();
    await monitor.selectOption('2');
    await page.locator('#stat-size').filter({ hasText: '960 × 720' }).waitFor();
    assert.equal(await monitor.inputValue(), '2');
    await page.screenshot({ path: join(artifactDir, 'viewer-second-monitor.png') });
    await page.close();
  } finally {
    await desktop.stop();
  }
});
