// Serves the pages and their static files the way the program does ("/viewer" and
// "/static/..."), for page tests that need no host program, and the test support modules that
// a scripted host's page imports ("/test-support/..."). Binds loopback on a free port.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, sep } from 'node:path';

const TYPES = { '.html': 'text/html; charset=utf-8', '.css': 'text/css; charset=utf-8', '.mjs': 'text/javascript; charset=utf-8', '.js': 'text/javascript; charset=utf-8' };

export async function startPageServer(sourceDir) {
  const ui = join(sourceDir, 'src', 'ui');
  const support = join(sourceDir, 'tests', 'browser', 'support');
  const server = createServer(async (request, response) => {
    const path = new URL(request.url, 'http://x').pathname;
    let file = null;
    if (path === '/viewer') file = join(ui, 'templates', 'viewer.html');
    else if (path.startsWith('/static/')) file = normalize(join(ui, 'static', path.slice('/static/'.length)));
    else if (/^\/test-support\/\w+\.mjs$/.test(path)) file = join(support, path.slice('/test-support/'.length));
    else if (path === '/blank') {
      response.writeHead(200, { 'content-type': 'text/html' }).end('<!DOCTYPE html><title>blank</title>');
      return;
    }
    if (!file || !file.startsWith(join(ui, 'static') + sep) && !file.startsWith(support + sep) && !file.endsWith('viewer.html')) {
      response.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(file);
      response.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' }).end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const close = () => new Promise((resolve) => {
    server.close(resolve);
    server.closeAllConnections();  // a browser's kept-alive connections would hold it open
  });
  return { origin: `http://127.0.0.1:${server.address().port}`, close };
}
