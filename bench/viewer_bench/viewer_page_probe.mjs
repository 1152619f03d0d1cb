// viewer_bench's browser side: headless chromium opens the viewer page of the quillfen that the
// benchmark started, connects at "balanced" and, for every frame or region update the page
// draws during the window, records when it was drawn, the page's own decode-and-draw time, and
// the brightness at the scene's marker points read back from the drawn canvas. Prints "window
// started" and "window ended" as it measures, then one line, "result " and JSON, on standard
// output.
//
// Environment: QUILLFEN_PARTNER_ID, QUILLFEN_PASSWORD, VIEWER_BENCH_MARKER_POINTS (JSON
// [[x, y], ...] as fractions of the picture), VIEWER_BENCH_WARM_UP_MS, VIEWER_BENCH_WINDOW_MS,
// VIEWER_BENCH_REGION_UPDATES ("0": the page does not ask for region updates, and is sent
// whole frames).
import { launchChromium } from '../../tests/browser/support/chromium.mjs';
import { APP_URL, waitForStatus } from '../../tests/browser/support/quillfen_process.mjs';

const points = JSON.parse(process.env.VIEWER_BENCH_MARKER_POINTS);
const warmUpMs = Number(process.env.VIEWER_BENCH_WARM_UP_MS);
const windowMs = Number(process.env.VIEWER_BENCH_WINDOW_MS);
const regionUpdates = process.env.VIEWER_BENCH_REGION_UPDATES !== '0';

// Runs in the page before its scripts: its VIEWER_FEATURES packet leaves out "screen_regions",
// blanked with spaces so that the header keeps its length.
function withoutRegionUpdates() {
  const send = WebSocket.prototype.send;
  const asked = new TextEncoder().encode(', "screen_regions"');
  WebSocket.prototype.send = function sendWithoutRegionUpdates(data) {
    if (data instanceof Uint8Array) {
      const at = data.findIndex((_, i) => asked.every((b, j) => data[i + j] === b));
      if (at >= 0) data.fill(0x20, at, at + asked.length);
    }
    return send.call(this, data);
  };
}

// The page's monotonic clock (performance.now) against this machine's monotonic clock, which
// the benchmark's steady clock reads too: the offset seen on the quickest of a few round trips.
// The wall clock is no use here: a virtual machine's may be stepped during a run.
const monotonicMs = () => Number(process.hrtime.bigint()) / 1e6;

async function pageClockOffsetMs(page) {
  let best = { roundTrip: Infinity, offset: 0 };
  for (let i = 0; i < 20; ++i) {
    const sent = monotonicMs();
    const pageNow = await page.evaluate(() => performance.now());
    const back = monotonicMs();
    if (back - sent < best.roundTrip) best = { roundTrip: back - sent, offset: pageNow - (sent + back) / 2 };
  }
  return best.offset;
}

// Runs in the page: records each drawn frame. The marker is read back from the canvas after the
// draw, outside the draw's own timing, as one small rectangle around the blocks' centres.
function recordDraws(markerPoints) {
  const view = window.quillfenViewer.screen;
  const canvas = document.getElementById('screen');
  const context = canvas.getContext('2d');
  const bench = { recording: false, draws: [], startedAt: 0, endedAt: 0 };
  window.viewerBench = bench;
  const drawn = view.onDrawn;
  let updatesDrawn = view.stats.updatesDrawn;
  view.onDrawn = (meta, sizeChanged) => {
    drawn(meta, sizeChanged);
    const update = view.stats.updatesDrawn !== updatesDrawn;
    updatesDrawn = view.stats.updatesDrawn;
    if (!bench.recording) return;
    const xs = markerPoints.map(([x]) => Math.floor(x * canvas.width));
    const ys = markerPoints.map(([, y]) => Math.floor(y * canvas.height));
    const left = Math.min(...xs);
    const top = Math.min(...ys);
    const width = Math.max(...xs) - left + 1;
    const area = context.getImageData(left, top, width, Math.max(...ys) - top + 1).data;
    const brightness = xs.map((x, i) => {
      const at = ((ys[i] - top) * width + (x - left)) * 4;
      return (area[at] + area[at + 1] + area[at + 2]) / 3;
    });
    bench.draws.push({
      drawnAtMs: view.stats.drawnAt.at(-1),
      decodeAndDrawMs: view.stats.decodeAndDrawMs.at(-1),
      arrivalToDrawMs: view.stats.drawTimesMs.at(-1),
      update,
      brightness,
    });
  };
}

const browser = await launchChromium({ viewport: { width: 1600, height: 900 } });
try {
  await waitForStatus('ready');
  const page = await browser.context.newPage();
  if (!regionUpdates) await page.addInitScript(withoutRegionUpdates);
  await page.goto(`${APP_URL}/viewer#id=${process.env.QUILLFEN_PARTNER_ID}`);
  await page.getByLabel('Password').fill(process.env.QUILLFEN_PASSWORD);
  await page.getByRole('button', { name: 'Connect' }).click();
  await page.waitForFunction(() => window.quillfenViewer.screen?.stats.framesDrawn >= 1, null, { timeout: 20000 });
  await page.getByLabel('Quality').selectOption('balanced');
  await page.evaluate(recordDraws, points);
  await page.waitForTimeout(warmUpMs);
  await page.evaluate(() => { window.viewerBench.recording = true; window.viewerBench.startedAt = performance.now(); });
  process.stdout.write('window started\n');
  await page.waitForTimeout(windowMs);
  const run = await page.evaluate(() => {
    const bench = window.viewerBench;
    bench.recording = false;
    return {
      seconds: (performance.now() - bench.startedAt) / 1000,
      preset: document.getElementById('quality').value,
      framesDrawn: window.quillfenViewer.screen.stats.framesDrawn,
      framesDropped: window.quillfenViewer.screen.stats.framesDropped,
      decodeErrors: window.quillfenViewer.screen.stats.decodeErrors,
      lastDecodeError: window.quillfenViewer.screen.stats.lastDecodeError,
      draws: bench.draws,
    };
  });
  process.stdout.write('window ended\n');
  run.clockOffsetMs = await pageClockOffsetMs(page);
  process.stdout.write(`result ${JSON.stringify(run)}\n`);
} finally {
  await browser.close();
}
