// Seeking in the page: keys back to moments passed, frame steps, and forward past anything run
// so far; paused after each, the canvas is the native frame of the number it reports.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, test } from 'node:test';
import {
  canvasPixels, firstDifference, frameOnCanvas, launch, nativeFrames, openPage, readPng, serve, showSeconds, start,
} from './harness.mjs';

let server;
let browser;
before(async () => { server = await serve(); browser = await launch(); });
after(async () => { await browser?.close(); server?.close(); });

async function press(page, key) {
  const before = await frameOnCanvas(page);
  await page.keyboard.press(key);
  await page.waitForFunction((n) => window.intro.state === 'paused' &&
    Number(document.getElementById('screen').dataset.frame) !== n, before, { timeout: 20000 });
  return frameOnCanvas(page);
}

async function assertNative(page, frame, label) {
  const dir = await nativeFrames('intro32', Math.floor(frame / 60));
  try {
    const shown = await canvasPixels(page);
    const native = readPng(dir, frame);
    assert.equal(shown.width, native.width, label);
    const at = firstDifference(shown.data, native.data);
    assert.equal(at, -1, `${label}: frame ${frame} differs from the native one at byte ${at}`);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

test('seeks and frame steps while paused show the native frames', async () => {
  const { page, problems } = await openPage(browser, server.url + '?start=30');
  await start(page, 30 * 60 + 10);
  await page.waitForFunction(() => window.intro.state === 'paused', null, { timeout: 20000 });
  // The page pauses at the chosen frame, or at the first one it shows after it when a busy
  // machine lets it go by unseen.
  const paused = await frameOnCanvas(page);
  assert.ok(paused >= 1810 && paused <= 1816, `paused at frame ${paused}`);

  const back = await press(page, 'ArrowLeft');
  assert.equal(back, paused - 300, 'Left: 5 s back');
  assert.match(await page.title(), /^intro32 - paused at 0:25\.\d\d - part 3, /);
  assert.equal(showSeconds(await page.title()), Math.floor(back / 60 * 100) / 100);
  await assertNative(page, back, 'after Left');
  assert.equal(await press(page, 'Comma'), back - 1, ', one frame back');
  await assertNative(page, back - 1, 'after ,');
  assert.equal(await press(page, 'Period'), back, '. one frame forward');
  await assertNative(page, back, 'after , .');

  // Past everything run so far: run ahead to 35 s.
  assert.equal(await press(page, 'ArrowRight'), back + 300);
  const ahead = await press(page, 'ArrowRight');
  assert.equal(ahead, back + 600);
  await assertNative(page, ahead, 'after Right Right');
  assert.equal(showSeconds(await page.title()), Math.floor(ahead / 60 * 100) / 100);

  // Home, then playing on from there: the picture moves again.
  assert.equal(await press(page, 'Home'), 0);
  await page.keyboard.press('Space');
  await page.waitForFunction(() => Number(document.getElementById('screen').dataset.frame) > 30, null, { timeout: 5000 });
  assert.deepEqual(problems, []);
  await page.close();
});
