// The viewer page against the real program: quillfen on a private Xvfb, chromium viewing it
// through the program's own relay, and the X server checked for what the page made happen.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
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

// Without these the program shows no window of its own (GTK finds no display of the kind it is
// told to use), and its page goes to a browser that does nothing; the X services still run.
const WITHOUT_WINDOW = { GDK_BACKEND: 'wayland', WAYLAND_DISPLAY: 'quillfen-test-none', BROWSER: 'true' };

// A display with the given monitors (none: one plain screen), its root painted ROOT_COLOUR,
// and quillfen running on it (with `env` added to its environment).
async function startDesktop({ width = 1280, height = 800, monitors = [], env: programEnv = {} } = {}) {
  const xvfb = await startXvfb({ width, height });
  const env = { ...process.env, DISPLAY: xvfb.display };
  await run('xsetroot', ['-solid', '#' + ROOT_COLOUR.map((v) => v.toString(16).padStart(2, '0')).join('')], { env });
  for (const [name, geometry, output] of monitors) await run('xrandr', ['--setmonitor', name, geometry, output], { env });
  const quillfen = await startQuillfen({ display: xvfb.display, env: programEnv });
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

// A window over the whole desktop that draws what the test asks and reads the screen back
// (see tests/support/screen_painter.cpp). run() resolves once the X server has done it.
async function startScreenPainter(env, width, height) {
  const child = spawn(process.env.QUILLFEN_SCREEN_PAINTER, [String(width), String(height)], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = [];
  const answered = () => new Promise((resolve, reject) => waiting.push({ resolve, reject }));
  const ready = answered();
  child.once('exit', (code) => { for (const { reject } of waiting.splice(0)) reject(new Error(`the screen painter exited with ${code}`)); });
  createInterface({ input: child.stdout }).on('line', (line) => {
    const { resolve, reject } = waiting.shift() ?? {};
    if (line === 'ok' || line === 'ready') resolve?.();
    else reject?.(new Error(`the screen painter answered: ${line}`));
  });
  await ready;
  return {
    run(command) {
      const done = answered();
      child.stdin.write(`${command}\n`);
      return done;
    },
    // The screen as RGB bytes, row by row.
    async screen() {
      const path = join(tmpdir(), `quillfen-screen-${process.pid}.rgb`);
      await this.run(`dump ${path}`);
      const rgb = readFileSync(path);
      rmSync(path);
      return rgb;
    },
    stop: () => child.kill(),
  };
}

// The viewer's canvas as RGBA bytes, with its size.
async function canvasPixels(page) {
  const { width, height, base64 } = await page.evaluate(() => {
    const canvas = document.getElementById('screen');
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let text = '';
    for (let i = 0; i < data.length; i += 0x8000) text += String.fromCharCode(...data.subarray(i, i + 0x8000));
    return { width: canvas.width, height: canvas.height, base64: btoa(text) };
  });
  return { width, height, rgba: Buffer.from(base64, 'base64') };
}

// The pixels where the canvas differs from the screen: their count and the first few.
function differences(canvas, screen) {
  const wrong = [];
  let count = 0;
  for (let i = 0, j = 0; j < screen.length; i += 4, j += 3) {
    if (canvas.rgba[i] === screen[j] && canvas.rgba[i + 1] === screen[j + 1] && canvas.rgba[i + 2] === screen[j + 2]) continue;
    count += 1;
    if (wrong.length < 5) {
      const at = j / 3;
      wrong.push(`(${at % canvas.width}, ${Math.floor(at / canvas.width)}) canvas ${[...canvas.rgba.subarray(i, i + 3)]} screen ${[...screen.subarray(j, j + 3)]}`);
    }
  }
  return { count, wrong };
}

// Numbers from a fixed seed, so a failing run draws the same again.
function seededRandom(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

test('region updates from the real program: a small change arrives, and at rest the canvas is the screen, pixel for pixel', async (t) => {
  const [width, height] = [1280, 800];
  // Nothing of the program's own may cover what the painter draws.
  const desktop = await startDesktop({ width, height, env: WITHOUT_WINDOW });
  const painter = await startScreenPainter(desktop.env, width, height);
  try {
    const page = await openAndConnect(desktop);
    await page.waitForFunction(() => window.quillfenViewer.screen?.stats.updatesDrawn >= 1);
    const stats = () => page.evaluate(() => ({ ...window.quillfenViewer.screen.stats }));
    const pixel = (x, y) => page.evaluate(({ x, y }) => [...document.getElementById('screen').getContext('2d').getImageData(x, y, 1, 1).data.slice(0, 3)], { x, y });
    await painter.run(`fill 0 0 ${width} ${height} 203040`);
    await eventually(async () => {
      for (const [x, y] of [[0, 0], [600, 400], [width - 1, height - 1]]) assert.deepEqual(await pixel(x, y), [0x20, 0x30, 0x40]);
    });

    await t.test('a change the size of one typed character reaches the page as a region update', async () => {
      const before = await stats();
      // A "T" of a few pixels.
      await painter.run('fill 600 400 7 1 f0f0f0');
      await painter.run('fill 603 401 1 10 f0f0f0');
      await eventually(async () => {
        assert.deepEqual(await pixel(600, 400), [240, 240, 240]);
        assert.deepEqual(await pixel(603, 410), [240, 240, 240]);
      });
      const after = await stats();
      assert.equal(after.framesDrawn - after.updatesDrawn, before.framesDrawn - before.updatesDrawn, 'no whole frame was drawn');
      assert.deepEqual(await pixel(604, 405), [0x20, 0x30, 0x40], 'beside the glyph');
    });

    await t.test('after random drawings and a second of rest the canvas equals the screen', async () => {
      const random = seededRandom(20261217);
      const between = (low, high) => low + Math.floor(random() * (high - low + 1));
      for (let i = 0; i < 80; i += 1) {
        const w = between(1, i % 5 === 0 ? 420 : 600);
        const h = between(1, i % 5 === 0 ? 320 : 400);
        const x = between(0, width - w);
        const y = between(0, height - h);
        if (i % 5 === 0) await painter.run(`photo ${x} ${y} ${w} ${h} ${i}`);
        else await painter.run(`fill ${x} ${y} ${w} ${h} ${between(0, 0xffffff).toString(16)}`);
        await new Promise((resolve) => setTimeout(resolve, between(5, 40)));
      }
      await new Promise((resolve) => setTimeout(resolve, 1000));
      const screen = await painter.screen();
      await eventually(async () => {
        const canvas = await canvasPixels(page);
        assert.deepEqual([canvas.width, canvas.height], [width, height]);
        const { count, wrong } = differences(canvas, screen);
        assert.equal(count, 0, `${count} pixels differ, among them ${wrong.join('; ')}`);
      }, 10000);
      await page.screenshot({ path: join(artifactDir, 'viewer-region-updates.png') });
    });
    await page.close();
  } finally {
    painter.stop();
    await desktop.stop();
  }
});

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

    await t.test('the session is sealed: the page shows the safety code the host reports', async () => {
      // The host's status API tells whether its running session is sealed, and its code.
      const info = await eventually(async () => {
        const answer = await (await fetch(`${APP_URL}/api/host-info`)).json();
        assert.equal(answer.secure_session, true, JSON.stringify(answer));
        return answer;
      });
      assert.match(info.safety_code, /^\d{6}$/);
      const code = `${info.safety_code.slice(0, 3)} ${info.safety_code.slice(3)}`;
      await page.locator('#stat-secure').filter({ hasText: `Encrypted end to end · code ${code}` }).waitFor();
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
