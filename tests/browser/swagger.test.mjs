// The documentation page in a real browser: the real binary serves it on
// 127.0.0.1:3030, Debian's Chromium renders it headless.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { chromium } from 'playwright-core';

const BASE = 'http://127.0.0.1:3030';
const SCRATCH_DB = 'quiz_browser_swagger';
const SIGNING_KEY = 'browser-test-signing-key-0123456'; // 32 bytes

function required(name) {
  const value = process.env[name];
  assert.ok(value, `${name} is not set (run this test through ctest)`);
  return value;
}

// Debian's browser: CHROMIUM_PATH, else "chromium" on PATH. Never downloaded.
function findChromium() {
  if (process.env.CHROMIUM_PATH) return process.env.CHROMIUM_PATH;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(dir, 'chromium');
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {}
  }
  assert.fail('chromium not found on PATH (install it with scripts/setup.sh or set CHROMIUM_PATH)');
}

function scratchDatabase() {
  const port = fs.readFileSync(path.join(required('QUIZ_TEST_DB_DIR'), 'port'), 'utf8').trim();
  execFileSync('mariadb', ['--no-defaults', '-h127.0.0.1', `-P${port}`, '-utavolen', '-e',
    `DROP DATABASE IF EXISTS ${SCRATCH_DB}; CREATE DATABASE ${SCRATCH_DB} CHARACTER SET utf8mb4`]);
  return `tavolen@tcp(127.0.0.1:${port})/${SCRATCH_DB}?charset=utf8&parseTime=True&loc=Local`;
}

function portOpen(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

let service;
let serviceExit;
let browser;
const logDir = path.join(required('QUIZ_BUILD_DIR'), 'browser-swagger');
fs.mkdirSync(logDir, { recursive: true });

before(async () => {
  const out = fs.openSync(path.join(logDir, 'service.log'), 'w');
  service = spawn(required('QUIZ_BINARY'), [], {
    env: {
      PATH: process.env.PATH,
      HOME: process.env.HOME || os.tmpdir(),
      TZ: process.env.TZ || 'UTC',
      DATABASE_DSN: scratchDatabase(),
      TOKEN_SIGNING_KEY: SIGNING_KEY,
    },
    stdio: ['ignore', out, out],
  });
  serviceExit = new Promise((resolve) => service.once('exit', (code, signal) => resolve({ code, signal })));
  let exited = null;
  serviceExit.then((status) => { exited = status; });
  // Wait (bounded) until the service accepts connections.
  for (let i = 0; i < 300 && !exited && !(await portOpen(3030)); i++) await sleep(100);
  assert.equal(exited, null, `the service ended at start: ${fs.readFileSync(path.join(logDir, 'service.log'), 'utf8')}`);
  assert.ok(await portOpen(3030), 'the service does not listen on 3030');

  browser = await chromium.launch({
    executablePath: findChromium(),
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  if (browser) await browser.close();
  if (service && service.exitCode === null && service.signalCode === null) {
    process.kill(service.pid, 'SIGTERM');
    const stopped = await Promise.race([serviceExit, sleep(10000).then(() => null)]);
    if (!stopped) {
      process.kill(service.pid, 'SIGKILL');
      await serviceExit;
    }
  }
});

test('the documentation page renders the API description', async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 2400 } });
  const problems = [];
  page.on('console', (message) => { if (message.type() === 'error') problems.push(`console: ${message.text()}`); });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('requestfailed', (request) => problems.push(`request failed: ${request.url()}`));
  page.on('response', (response) => {
    if (response.status() >= 400) problems.push(`HTTP ${response.status()}: ${response.url()}`);
  });

  const answer = await page.goto(`${BASE}/swagger/index.html`);
  assert.equal(answer.status(), 200);
  await page.waitForSelector('.opblock', { timeout: 60000 });
  await page.waitForLoadState('networkidle');

  assert.equal(await page.title(), 'Swagger UI');
  const title = await page.locator('.info .title').innerText();
  assert.match(title, /Tavlen Quiz API/);
  assert.equal((await page.locator('.info .title .version').innerText()).trim(), '1.0');
  assert.match(await page.locator('.info .description').innerText(), /Tavolen Quiz 서비스 API/);

  const operations = page.locator('.opblock');
  assert.equal(await operations.count(), 13);
  const listed = [];
  for (const block of await operations.all()) {
    const method = (await block.locator('.opblock-summary-method').innerText()).trim();
    const route = (await block.locator('.opblock-summary-path').innerText()).trim();
    listed.push(`${method} ${route.replace(/\u200b/g, '')}`);
  }
  for (const expected of ['POST /auth/login', 'GET /program', 'PUT /quiz', 'POST /token/refresh', 'GET /user/{id}']) {
    assert.ok(listed.includes(expected), `${expected} is not listed in ${listed.join(', ')}`);
  }

  // The models section lists the ten definitions.
  assert.equal(await page.locator('.models .model-container').count(), 10);

  await page.screenshot({ path: path.join(required('QUIZ_BUILD_DIR'), 'swagger-ui.png'), fullPage: true });
  assert.deepEqual(problems, []);
  await page.close();
});
