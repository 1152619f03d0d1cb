// What page tests against the standalone relay share: the relay, the viewer page opened in
// chromium and its connect form, and the canvas read back.
import { spawn } from 'node:child_process';
import { after, before } from 'node:test';
import { launchChromium } from './chromium.mjs';
import { startPageServer } from './page_server.mjs';

export const RELAY_URL = 'ws://127.0.0.1:8765';
export const PARTNER_ID = '314159265';
export const PASSCODE = '2718';

// The relay (QUILLFEN_RELAY) accepting pages of `allowedOrigin`, as an operator names a site's
// origin.
export async function startRelay(allowedOrigin) {
  const child = spawn(process.env.QUILLFEN_RELAY, ['--allowed-origin', allowedOrigin], { stdio: ['ignore', 'pipe', 'pipe'] });
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('relay did not start')), 10000);
    const watch = (chunk) => {
      if (String(chunk).includes('Relay Server running')) { clearTimeout(timer); resolve(); }
    };
    child.stdout.on('data', watch);
    child.stderr.on('data', watch);
    child.on('exit', (code) => reject(new Error(`relay exited with ${code}`)));
  });
  return child;
}

// The page server, the relay that accepts its pages and chromium, started before a file's tests
// and stopped after them; their handles appear on the answer once started.
export function useRelayAndBrowser() {
  const shared = { server: null, relay: null, browser: null };
  before(async () => {
    shared.server = await startPageServer(process.env.QUILLFEN_SOURCE_DIR);
    shared.relay = await startRelay(shared.server.origin);
    shared.browser = await launchChromium();
  });
  after(async () => {
    await shared.browser?.close();
    await shared.server?.close();
    shared.relay?.kill('SIGTERM');
  });
  return shared;
}

export async function openViewer(browser, origin, { hash = '', withoutWebCodecs = false } = {}) {
  const page = await browser.context.newPage();
  if (withoutWebCodecs) await page.addInitScript(() => { delete window.ImageDecoder; });
  await page.goto(`${origin}/viewer${hash}`);
  return page;
}

export async function connect(page, { id = PARTNER_ID, password = PASSCODE, relayUrl = RELAY_URL } = {}) {
  await page.getByLabel('Relay').fill(relayUrl);
  if (id !== null) await page.getByLabel('Partner ID').fill(id);
  await page.getByLabel('Password').fill(password);
  await page.getByRole('button', { name: 'Connect' }).click();
}

// The colour of the canvas pixel at the given fractions of the picture.
export function canvasPixel(page, fx, fy) {
  return page.evaluate(({ fx, fy }) => {
    const canvas = document.getElementById('screen');
    const [r, g, b] = canvas.getContext('2d').getImageData(Math.floor(canvas.width * fx), Math.floor(canvas.height * fy), 1, 1).data;
    return [r, g, b];
  }, { fx, fy });
}

export const near = (actual, expected, tolerance = 12) => actual.every((v, i) => Math.abs(v - expected[i]) <= tolerance);
