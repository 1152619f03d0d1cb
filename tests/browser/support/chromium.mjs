// Debian's chromium under playwright-core: headless, a fresh profile each time, and every
// background service that would reach for the network switched off (this machine's network is
// closed, and tests must not depend on one).
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const CHROMIUM = process.env.QUILLFEN_CHROMIUM || '/usr/bin/chromium';

const OFFLINE_FLAGS = [
  '--no-sandbox',  // CI runs as root, where chromium refuses its sandbox
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-default-apps',
  '--disable-extensions',
  '--metrics-recording-only',
];

// Launches a persistent context in a throwaway profile directory; close() removes the profile.
export async function launchChromium({ viewport = { width: 1280, height: 800 }, extraArgs = [] } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'quillfen-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport,
    args: [...OFFLINE_FLAGS, ...extraArgs],
  });
  const close = async () => {
    await context.close().catch(() => {});
    rmSync(profile, { recursive: true, force: true });
  };
  return { context, close };
}
