// The page plays the show in real time and answers its keys, a hidden tab and bad addresses.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  canvasPixels, firstDifference, frameOnCanvas, launch, nativeFrames, openPage, pageDir, readPng, serve, showSeconds, start,
} from './harness.mjs';
import { hide, show } from './visibility.mjs';

let server;
let browser;
before(async () => { server = await serve(); browser = await launch(); });
after(async () => { await browser?.close(); server?.close(); });

const progress = (page) => page.evaluate(() => ({
  frame: window.intro.frame, played: window.intro.played(), state: window.intro.state,
}));

test('plays in real time; Space pauses and resumes, a hidden tab waits, Esc ends, it plays again', async () => {
  const { page, problems } = await openPage(browser, server.url);
  assert.equal(await page.isVisible('#cover'), true, 'a cover asks for the click that starts the sound');
  await start(page);
  await page.waitForTimeout(500);

  // The show time in the title runs about one second per second.
  const t0 = Date.now();
  const s0 = showSeconds(await page.title());
  await page.waitForTimeout(3000);
  const advanced = showSeconds(await page.title()) - s0;
  const wall = (Date.now() - t0) / 1000;
  assert.match(await page.title(), /^intro32 - \d+:\d\d - part \d, \S/);
  assert.ok(Math.abs(advanced - wall) <= 1.5, `the title advanced ${advanced} s in ${wall} s`);

  // Space: picture and sound stop together, and go on together.
  await page.keyboard.press('Space');
  await page.waitForTimeout(100);  // the worklet's last count on its way
  const paused = await progress(page);
  await page.waitForTimeout(600);
  const stillPaused = await progress(page);
  assert.equal(stillPaused.state, 'paused');
  assert.equal(stillPaused.frame, paused.frame);
  assert.equal(stillPaused.played, paused.played);
  assert.match(await page.title(), /^intro32 - paused at \d+:\d\d\.\d\d - part \d/);
  await page.keyboard.press('Space');
  await page.waitForTimeout(600);
  const resumed = await progress(page);
  assert.equal(resumed.state, 'playing');
  assert.ok(resumed.frame > paused.frame + 20, `frame ${paused.frame} -> ${resumed.frame}`);

  // A hidden tab: nothing moves; shown again, it goes on from there.
  await hide(page);
  await page.waitForTimeout(100);
  const hidden = await progress(page);
  await page.waitForTimeout(700);
  const stillHidden = await progress(page);
  assert.equal(stillHidden.frame, hidden.frame);
  assert.equal(stillHidden.played, hidden.played);
  await show(page);
  await page.waitForTimeout(600);
  const back = await progress(page);
  assert.equal(back.state, 'playing');
  assert.ok(back.frame > hidden.frame + 20 && back.frame < hidden.frame + 60, `frame ${hidden.frame} -> ${back.frame}`);

  // Esc ends at once; the end screen plays the show again from its start.
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => window.intro.state === 'ended', null, { timeout: 3000 });
  assert.equal(await page.isVisible('#ended'), true);
  // The second run equals the first: its frames are the native ones too.
  const native = nativeFrames('intro32', 0);
  await page.evaluate(() => { window.intro.pauseAt = 30; });
  await page.click('#again');
  await page.waitForFunction(() => window.intro.state === 'paused', null, { timeout: 5000 });
  const again = { frame: await frameOnCanvas(page), pixels: await canvasPixels(page) };
  const dir = await native;
  try {
    const png = readPng(dir, again.frame);
    assert.ok(again.frame >= 30 && again.frame < 60, `paused at ${again.frame}`);
    assert.equal(firstDifference(again.pixels.data, png.data), -1, `frame ${again.frame} of the second run`);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => window.intro.state === 'ended', null, { timeout: 3000 });
  await page.close();
  assert.deepEqual(problems, []);
});

test('an end time ends the show by itself after its last frame has played', async () => {
  const { page, problems } = await openPage(browser, server.url + '?program=intro24&start=10&end=11');
  await start(page);
  await page.waitForFunction(() => window.intro.state === 'ended', null, { timeout: 10000 });
  assert.equal(await page.isVisible('#ended'), true);
  assert.ok(await frameOnCanvas(page) >= 655, 'the last frames were shown');
  await page.close();
  assert.deepEqual(problems, []);
});

test('bad addresses and a machine without display modes are told on the page', async () => {
  const cases = [
    ['?program=intro16', /program: 'intro16' is not one of intro32, intro24/],
    ['?start=abc', /start: 'abc' is not a number of seconds/],
    ['?start=-5', /start: '-5' is not a number of seconds/],
    ['?start=300', /start: 300 is not before the show's end at 256.5 seconds/],
    ['?start=20&end=10', /end is before start/],
    ['?vesa=800x600', /vesa: '800x600' is not one of 320x240, 640x480, both, none/],
    ['?speed=2', /unknown parameter 'speed'/],
    ['?start=1&start=2', /'start' is given twice/],
  ];
  for (const [query, message] of cases) {
    const { page, problems } = await openPage(browser, server.url + query);
    assert.equal(await page.isVisible('#message'), true, query);
    assert.match(await page.textContent('#message'), message, query);
    await page.close();
    assert.deepEqual(problems, [], query);
  }
  // A browser that lacks what the page needs.
  for (const [missing, message] of [['WebAssembly', /It has no WebAssembly/], ['AudioWorkletNode', /It has no AudioWorklet/]]) {
    const page = await browser.newPage();
    await page.addInitScript((name) => { delete window[name]; }, missing);
    await page.goto(server.url);
    await page.waitForFunction(() => window.intro && window.intro.state === 'message');
    assert.match(await page.textContent('#message'), message, missing);
    await page.close();
  }
  // The show's own message when the card offers no mode it can use.
  const { page, problems } = await openPage(browser, server.url + '?vesa=none');
  await page.click('#cover');
  await page.waitForFunction(() => window.intro.state === 'message');
  assert.match(await page.textContent('#message'), /\[MAIN\]: Error: videomode 320x240\/640x480, 16\.7M colors failed!!!/);
  await page.close();
  assert.deepEqual(problems, []);
});

test('the benchmark page prints the table of the native --benchmark', async () => {
  const { page, problems } = await openPage(browser, server.url + '?benchmark&end=4');
  await page.waitForFunction(() => window.intro.state === 'ended', null, { timeout: 30000 });
  const report = await page.textContent('#report');
  assert.match(report, /^intro32 --benchmark, 60 fps, .*, one thread, 320 x 240, 32-bit mode$/m);
  for (const line of [/^start-up step +ms$/m, /^ +23 precompute instruments +\d+\.\d\d$/m,
    /^scene +frames +median ms +95% ms$/m, /^ +all frames \(mean\) +240 /m, /^whole show offline +\d/m]) {
    assert.match(report, line);
  }
  await page.close();
  assert.deepEqual(problems, []);
});

test('the page, its scripts and both programs together are under 1 MB', () => {
  // The page's files are the html, js and wasm at the top of the web build.
  const files = fs.readdirSync(pageDir).filter((f) => /\.(html|js|wasm)$/.test(f)).sort();
  assert.deepEqual(files, ['index.html', 'intro.js', 'intro24.wasm', 'intro32.wasm', 'module.js', 'worklet.js']);
  const bytes = files.reduce((n, f) => n + fs.statSync(path.join(pageDir, f)).size, 0);
  assert.ok(bytes < 1000000, `${bytes} bytes`);
});
