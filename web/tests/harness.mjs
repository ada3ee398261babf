// What the browser tests share: the page served from the web build on a loopback port, headless
// Chromium, and the native program's frames and sound to compare against.
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';
import { PNG } from 'pngjs';

const here = path.dirname(new URL(import.meta.url).pathname);
export const repo = path.resolve(here, '../..');
export const pageDir = path.resolve(repo, process.env.INTRO_PAGE || 'build-web');
export const nativeDir = path.resolve(repo, process.env.INTRO_NATIVE || 'build');
const run = promisify(execFile);

const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm' };

// A plain static server, as any web server would be. Isolated, it sends the headers that make
// the page cross-origin isolated, which gives the page's clock microseconds (the benchmark's).
export async function serve({ isolated = false } = {}) {
  const isolation = isolated ? { 'cross-origin-opener-policy': 'same-origin', 'cross-origin-embedder-policy': 'require-corp' } : {};
  const server = http.createServer((request, response) => {
    let name = decodeURIComponent(new URL(request.url, 'http://host').pathname);
    if (name.endsWith('/')) name += 'index.html';
    const file = path.join(pageDir, path.normalize(name));
    if (!file.startsWith(pageDir)) { response.writeHead(403); response.end(); return; }
    fs.readFile(file, (error, data) => {
      if (error) { response.writeHead(404); response.end(); return; }
      response.writeHead(200, { 'content-type': types[path.extname(file)] || 'application/octet-stream', ...isolation });
      response.end(data);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() };
}

// CHROMIUM_ARGS: more of Chromium's arguments, separated by spaces (e.g. --js-flags=--no-liftoff).
export async function launch() {
  const extra = (process.env.CHROMIUM_ARGS || '').split(' ').filter(Boolean);
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--autoplay-policy=no-user-gesture-required', '--no-sandbox', ...extra],
  });
}

// A page that records every console error and uncaught exception.
export async function openPage(browser, url) {
  const page = await browser.newPage({ viewport: { width: 800, height: 600 } });
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error') problems.push('console: ' + m.text()); });
  page.on('pageerror', (e) => problems.push('exception: ' + e.message));
  await page.goto(url);
  await page.waitForFunction(() => window.intro && window.intro.state !== 'loading');
  return { page, problems };
}

// Clicks the cover and waits until the show plays (after running ahead to its start).
export async function start(page, pauseAt) {
  if (pauseAt !== undefined) await page.evaluate((n) => { window.intro.pauseAt = n; }, pauseAt);
  await page.click('#cover');
  await page.waitForFunction(() => ['playing', 'paused', 'ended', 'message'].includes(window.intro.state),
    null, { timeout: 60000 });
}

export const frameOnCanvas = (page) => page.evaluate(() => Number(document.getElementById('screen').dataset.frame));

export async function canvasPixels(page) {
  return page.evaluate(() => {
    const c = document.getElementById('screen');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height);
    return { width: c.width, height: c.height, data: Array.from(d.data) };
  });
}

export function showSeconds(title) {
  const m = / - (?:paused at )?(\d+):(\d\d)(?:\.(\d\d))? - /.exec(title);
  return m ? Number(m[1]) * 60 + Number(m[2]) + (m[3] ? Number(m[3]) / 100 : 0) : NaN;
}

export function scratch(name) {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'intro-web-' + name + '-'));
}

// The native program's PNG frames from `seconds` on, for a short window.
export async function nativeFrames(program, seconds, extra = []) {
  const dir = scratch('frames');
  await run(path.join(nativeDir, program),
    ['--frames', dir, '--start', String(seconds), '--end', String(seconds + 1), ...extra],
    { maxBuffer: 1 << 20 });
  return dir;
}

export function readPng(dir, frame) {
  const file = path.join(dir, String(frame).padStart(6, '0') + '.png');
  const png = PNG.sync.read(fs.readFileSync(file));
  return { width: png.width, height: png.height, data: png.data };
}

// The native sound (16-bit mono) from `seconds` to `end`, as numbers.
export async function nativeSound(program, seconds, end) {
  const dir = scratch('wav');
  const file = path.join(dir, 'sound.wav');
  await run(path.join(nativeDir, program), ['--wav', file, '--start', String(seconds), '--end', String(end)]);
  const wav = fs.readFileSync(file);
  // The samples follow the 'data' chunk header.
  let at = 12;
  while (at + 8 <= wav.length && wav.toString('ascii', at, at + 4) !== 'data') at += 8 + wav.readUInt32LE(at + 4);
  const bytes = wav.readUInt32LE(at + 4);
  const samples = new Int16Array(wav.buffer.slice(wav.byteOffset + at + 8, wav.byteOffset + at + 8 + bytes));
  fs.rmSync(dir, { recursive: true, force: true });
  return samples;
}

// Index of the first difference of two pixel arrays, -1 when equal.
export function firstDifference(a, b) {
  const n = Math.max(a.length, b.length);
  for (let i = 0; i < n; i++) if (a[i] !== b[i]) return i;
  return -1;
}
