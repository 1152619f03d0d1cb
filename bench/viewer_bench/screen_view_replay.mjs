// viewer_bench's page alone: the viewer's screen view in headless chromium, fed whole-screen
// pictures at 30 a second with no host, relay or X server beside it, as whole frames or as
// region updates (one JPEG rect stretched over the picture, as the host sends a moving screen).
// What it costs the page itself, apart from the machine the host shares. Prints one line,
// "result " and JSON: the decode-and-draw times of the pictures drawn during the window, and
// for a sealed run the time each picture's packet took to open (AES-GCM) and parse.
//
// Environment: VIEWER_BENCH_REPLAY ("frames" or "updates", "-sealed" after it: each picture
// sealed as a host would send it and opened by the page's opener before it is drawn),
// VIEWER_BENCH_WARM_UP_MS, VIEWER_BENCH_WINDOW_MS.
import { join } from 'node:path';
import { launchChromium } from '../../tests/browser/support/chromium.mjs';
import { startPageServer } from '../../tests/browser/support/page_server.mjs';
import { screenUpdatePayload } from '../../tests/browser/support/screen_update_payload.mjs';

const PICTURE = { width: 1920, height: 1080 };
const SCALED = { width: 1632, height: 918 };  // "balanced" scales by 0.85
const INTERVAL_MS = 1000 / 30;
const [replayed, sealedSuffix] = (process.env.VIEWER_BENCH_REPLAY ?? '').split('-');
const asUpdates = replayed === 'updates';
const sealed = sealedSuffix === 'sealed';
const warmUpMs = Number(process.env.VIEWER_BENCH_WARM_UP_MS);
const windowMs = Number(process.env.VIEWER_BENCH_WINDOW_MS);

const server = await startPageServer(join(import.meta.dirname, '..', '..'));
const browser = await launchChromium();
try {
  const page = await browser.context.newPage();
  await page.goto(`${server.origin}/blank`);
  // Four photo-like JPEGs, made by the page's own encoder.
  const jpegs = await page.evaluate(async ({ width, height }) => {
    const out = [];
    for (let k = 0; k < 4; k += 1) {
      const canvas = new OffscreenCanvas(width, height);
      const context = canvas.getContext('2d');
      const pixels = context.createImageData(width, height);
      for (let i = 0; i < width * height; i += 1) {
        const x = i % width;
        const y = Math.floor(i / width);
        const grain = (i * 2654435761 + k) >>> 27;
        pixels.data.set([128 + 100 * Math.sin(x * 0.03 + y * 0.01 + k) + grain, 128 + 100 * Math.sin(x * 0.01 - y * 0.02 + k) + grain,
          128 + 100 * Math.sin((x + y) * 0.02 + k) + grain, 255], i * 4);
      }
      context.putImageData(pixels, 0, 0);
      const bytes = new Uint8Array(await (await canvas.convertToBlob({ type: 'image/jpeg', quality: 0.7 })).arrayBuffer());
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      out.push(btoa(text));
    }
    return out;
  }, SCALED);
  const pictures = jpegs.map((text) => {
    const jpeg = Buffer.from(text, 'base64');
    const bytes = asUpdates ? screenUpdatePayload([PICTURE.width, PICTURE.height], [{ x: 0, y: 0, w: PICTURE.width, h: PICTURE.height, format: 0, bytes: jpeg }]) : jpeg;
    return Buffer.from(bytes).toString('base64');
  });
  const run = await page.evaluate(async ({ pictures, asUpdates, sealed, intervalMs, warmUpMs, windowMs }) => {
    const { ScreenView } = await import('/static/viewer/screen_view.mjs');
    const { PacketOpener, PacketSealer } = await import('/static/viewer/packet_sealer.mjs');
    const { deserializePacket, serializePacket } = await import('/static/viewer/packet.mjs');
    const canvas = document.body.appendChild(document.createElement('canvas'));
    const view = new ScreenView(canvas);
    const bytes = pictures.map((text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0)));
    const key = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
    const sealer = new PacketSealer(key);
    const opener = new PacketOpener(key);
    const type = asUpdates ? 'screen_update' : 'screen_frame';
    const openMs = [];
    const start = performance.now();
    let recordedFrom = 0;
    let recordedOpensFrom = 0;
    for (let i = 0; performance.now() - start < warmUpMs + windowMs; i += 1) {
      if (!recordedFrom && performance.now() - start >= warmUpMs) {
        recordedFrom = view.stats.framesDrawn;
        recordedOpensFrom = openMs.length;
      }
      let meta = { seq: i + 1, timestamp: Date.now() / 1000 };
      let picture = bytes[i % bytes.length];
      if (sealed) {
        // The host's sealing is not the page's cost: only the opening is timed.
        const box = await sealer.seal(serializePacket(type, meta, picture));
        const openedAt = performance.now();
        const packet = deserializePacket(await opener.open(box));
        openMs.push(performance.now() - openedAt);
        ({ data: meta, payload: picture } = packet);
      }
      if (asUpdates) view.pushUpdate(meta, picture);
      else view.push(meta, picture);
      await new Promise((resolve) => setTimeout(resolve, Math.max(0, start + (i + 1) * intervalMs - performance.now())));
    }
    const drawn = view.stats.framesDrawn - recordedFrom;
    return { seconds: windowMs / 1000, drawn, decodeAndDrawMs: view.stats.decodeAndDrawMs.slice(-drawn), openMs: openMs.slice(recordedOpensFrom) };
  }, { pictures, asUpdates, sealed, intervalMs: INTERVAL_MS, warmUpMs, windowMs });
  process.stdout.write(`result ${JSON.stringify(run)}\n`);
} finally {
  await browser.close();
  await server.close();
}
