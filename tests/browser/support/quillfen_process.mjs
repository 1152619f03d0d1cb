// The real programs a page test talks to: a private Xvfb, and `quillfen` started in a
// temporary home whose settings point it at its own embedded relay. Every process started
// here is stopped by stop(), and killed if the test process itself exits first.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import assert from 'node:assert/strict';

import { eventually } from './eventually.mjs';

const running = new Set();
process.on('exit', () => { for (const child of running) child.kill('SIGKILL'); });

function track(child) {
  running.add(child);
  child.on('exit', () => running.delete(child));
  return child;
}

function exited(child, ms) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(true);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), ms);
    child.once('exit', () => { clearTimeout(timer); resolve(true); });
  });
}

// Stops a child politely, then for sure; answers its exit code (null when it was killed).
export async function stopChild(child, signal = 'SIGTERM', graceMs = 10000) {
  if (child.exitCode !== null || child.signalCode !== null) return child.exitCode;
  child.kill(signal);
  if (!(await exited(child, graceMs))) {
    child.kill('SIGKILL');
    await exited(child, 5000);
  }
  return child.exitCode;
}

// Starts Xvfb on a display number it picks itself (-displayfd), so tests never collide.
export async function startXvfb({ width = 1280, height = 800, extraArgs = [] } = {}) {
  const child = track(spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-noreset',
    '-nolisten', 'tcp', ...extraArgs], { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] }));
  const number = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('Xvfb did not start within 10 s')), 10000);
    child.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) { clearTimeout(timer); resolve(text.trim()); }
    });
    child.once('exit', (code) => { clearTimeout(timer); reject(new Error(`Xvfb exited with ${code}`)); });
  });
  return { display: `:${number}`, stop: () => stopChild(child) };
}

// Collects a child's lines from both of its outputs and lets a test wait for one.
class LineLog {
  constructor(child) {
    this.lines = [];
    this.waiters = [];
    for (const stream of [child.stdout, child.stderr]) {
      createInterface({ input: stream }).on('line', (line) => this.add(line));
    }
  }
  add(line) {
    this.lines.push(line);
    this.waiters = this.waiters.filter(({ pattern, resolve }) => {
      const match = line.match(pattern);
      if (match) resolve(match);
      return !match;
    });
  }
  // The first line (already seen or still to come) that matches `pattern`.
  waitFor(pattern, ms = 20000) {
    for (const line of this.lines) {
      const match = line.match(pattern);
      if (match) return Promise.resolve(match);
    }
    return new Promise((resolve, reject) => {
      const waiter = { pattern, resolve };
      this.waiters.push(waiter);
      setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== waiter);
        reject(new Error(`no line matching ${pattern} within ${ms} ms; output:\n${this.lines.join('\n')}`));
      }, ms);
    });
  }
}

export const APP_URL = 'http://127.0.0.1:7890';

// Starts `quillfen` (QUILLFEN_PROGRAM) on `display` in a fresh home. Answers the Partner ID
// and password it prints, its output, and stop(), which interrupts it as Ctrl+C would.
export async function startQuillfen({ display, settings = {}, env = {} } = {}) {
  const program = process.env.QUILLFEN_PROGRAM;
  if (!program) throw new Error('QUILLFEN_PROGRAM is not set');
  const home = mkdtempSync(join(tmpdir(), 'quillfen-home-'));
  mkdirSync(join(home, '.quillfen'), { mode: 0o700 });
  writeFileSync(join(home, '.quillfen', 'config.json'),
    JSON.stringify({ relay_mode: 'local', relay_url: 'ws://127.0.0.1:8765', ...settings }));
  const child = track(spawn(program, [], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: {
      ...process.env,
      HOME: home,
      DISPLAY: display ?? '',
      // GTK and WebKit keep caches for the process's lifetime, which a leak check would report.
      ASAN_OPTIONS: `${process.env.ASAN_OPTIONS ?? ''}:detect_leaks=0`,
      ...env,
    },
  }));
  const output = new LineLog(child);
  const [, partnerId] = await output.waitFor(/^\[\+\] Your Partner ID : (\d{3} \d{3} \d{3})$/);
  const [, password] = await output.waitFor(/^\[\+\] Your Password   : (.+)$/);
  return {
    home,
    partnerId,
    password,
    output,
    child,
    async stop() {
      const code = await stopChild(child, 'SIGINT');
      rmSync(home, { recursive: true, force: true });
      return code;
    },
  };
}

// Polls the control API until the host reports `status` ("ready" once registered).
export function waitForStatus(status, ms = 20000) {
  return eventually(async () => {
    const info = await (await fetch(`${APP_URL}/api/host-info`)).json();
    assert.equal(info.status, status, `host status is not "${status}" (host information: ${JSON.stringify(info)})`);
    return info;
  }, ms);
}
