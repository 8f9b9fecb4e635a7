// The metrics page in headless chromium: it polls its own URL for JSON,
// draws its charts on canvases and needs nothing beyond this server.
//
// Starts no server: ZORVAN_BASE_URL (e.g. https://localhost:8443) and
// ZORVAN_CA_FILE (the server's self-signed certificate) name a running one.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, X509Certificate } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const CHROMIUM = '/usr/bin/chromium';
const BASE = (process.env.ZORVAN_BASE_URL ?? '').replace(/\/+$/, '');
const CA_FILE = process.env.ZORVAN_CA_FILE ?? '';
const CHARTS = ['pcpu', 'pram', 'ocpu'];
// The page polls every 3 s; two polls plus drawing fit well inside this.
const WAIT_MS = 10_000;

// Trusting exactly the server's key, rather than ignoring every certificate
// error, keeps a wrong certificate a failure.
function spkiHash(pemFile) {
  const der = new X509Certificate(readFileSync(pemFile)).publicKey.export({ type: 'spki', format: 'der' });
  return createHash('sha256').update(der).digest('base64');
}

let context;
let profile;

before(async () => {
  assert.ok(BASE.startsWith('https://'), 'ZORVAN_BASE_URL must name the running server, e.g. https://localhost:8443');
  assert.ok(CA_FILE, 'ZORVAN_CA_FILE must name the server certificate');
  profile = mkdtempSync(path.join(tmpdir(), 'zorvan-chromium-'));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1280, height: 800 },
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      `--ignore-certificate-errors-spki-list=${spkiHash(CA_FILE)}`,
    ],
  });
});

after(async () => {
  await context?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

test('metrics page polls its own JSON and draws its charts', async () => {
  const urls = [];
  const consoleErrors = [];
  let polls = 0;
  let twoPolls;
  const twoPollsMade = new Promise((resolve) => { twoPolls = resolve; });

  context.on('request', (req) => {
    urls.push(req.url());
    const u = new URL(req.url());
    if (u.pathname === '/metrics' && req.headers()['accept'] === 'application/json' && ++polls >= 2) twoPolls();
  });
  const page = context.pages()[0] ?? await context.newPage();
  page.on('console', (m) => {
    // The page declares no icon, so the browser's own /favicon.ico probe
    // gets the server's 404; that is not the page's doing.
    if (m.type() !== 'error' || m.location().url === `${BASE}/favicon.ico`) return;
    consoleErrors.push(`${m.text()} [${m.location().url}]`);
  });
  page.on('pageerror', (e) => consoleErrors.push(String(e)));

  const res = await page.goto(`${BASE}/metrics`);
  assert.equal(res.status(), 200);
  assert.equal(await page.title(), 'Zorvan Metrikler');

  let timer;
  await Promise.race([
    twoPollsMade,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`only ${polls} JSON poll(s) in ${WAIT_MS} ms`)), WAIT_MS);
    }),
  ]).finally(() => clearTimeout(timer));

  // A line is drawn, and points recorded, only once a chart has two values.
  await page.waitForFunction(
    (ids) => ids.every((id) => Number(document.getElementById(id).dataset.points) >= 2),
    CHARTS, { timeout: WAIT_MS },
  );
  // The poller reports failures here rather than on the console.
  assert.match(await page.textContent('#status'), /^Son güncelleme: /);

  mkdirSync(path.join(HERE, 'results'), { recursive: true });
  await page.screenshot({ path: path.join(HERE, 'results', 'metrics.png'), fullPage: true });

  const foreign = urls.filter((u) => u !== BASE && !u.startsWith(`${BASE}/`));
  assert.deepEqual(foreign, [], 'requests left the server');
  assert.deepEqual(consoleErrors, [], 'console errors');
});
