// The canvas shows the native program's frames, byte for byte: paused at moments in each part,
// both programs, both display sizes; and a start time begins with the native frame of that moment.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, test } from 'node:test';
import {
  canvasPixels, firstDifference, frameOnCanvas, launch, nativeFrames, openPage, readPng, serve, start,
} from './harness.mjs';

let server;
let browser;
before(async () => { server = await serve(); browser = await launch(); });
after(async () => { await browser?.close(); server?.close(); });

// One moment in every part (the part on screen at that second), and the doubled display.
const moments = [
  { program: 'intro32', seconds: 5, part: 1 },
  { program: 'intro32', seconds: 20, part: 3 },
  { program: 'intro32', seconds: 32, part: 0 },
  { program: 'intro32', seconds: 112, part: 4 },
  { program: 'intro32', seconds: 150, part: 2 },
  { program: 'intro24', seconds: 22, part: 3 },
  { program: 'intro24', seconds: 145, part: 2 },
  { program: 'intro24', seconds: 40, part: 3, vesa: '640x480' },
  { program: 'intro32', seconds: 115, part: 4, vesa: '640x480' },
];

async function pausedFrame({ program, seconds, vesa }, offset) {
  const query = `?program=${program}&start=${seconds}` + (vesa ? `&vesa=${vesa}` : '');
  const { page, problems } = await openPage(browser, server.url + query);
  await start(page, seconds * 60 + offset);
  await page.waitForFunction(() => window.intro.state === 'paused', null, { timeout: 20000 });
  const frame = await frameOnCanvas(page);
  const pixels = await canvasPixels(page);
  const title = await page.title();
  await page.close();
  return { frame, pixels, title, problems };
}

function assertSameFrame(dir, shown, label) {
  const native = readPng(dir, shown.frame);
  assert.equal(shown.pixels.width, native.width, label + ': width');
  assert.equal(shown.pixels.height, native.height, label + ': height');
  const at = firstDifference(shown.pixels.data, native.data);
  assert.equal(at, -1, `${label}: frame ${shown.frame} differs from the native one at byte ${at}`);
}

for (const moment of moments) {
  const label = `${moment.program} at ${moment.seconds} s, part ${moment.part}` + (moment.vesa ? ` in ${moment.vesa}` : '');
  test('paused canvas equals the native frame: ' + label, async () => {
    const extra = moment.vesa ? ['--vesa', moment.vesa] : [];
    const [dir, shown] = await Promise.all([nativeFrames(moment.program, moment.seconds, extra), pausedFrame(moment, 30)]);
    try {
      assert.ok(shown.frame >= moment.seconds * 60 + 30 && shown.frame < (moment.seconds + 1) * 60,
        `${label}: paused at frame ${shown.frame}`);
      assert.match(shown.title, new RegExp(`^${moment.program} - paused at \\d+:\\d\\d\\.\\d\\d - part ${moment.part}, `));
      assertSameFrame(dir, shown, label);
      assert.deepEqual(shown.problems, []);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
}

test('?start=120 begins at 2:00 with the native frame of that moment', async () => {
  const moment = { program: 'intro32', seconds: 120 };
  const [dir, shown] = await Promise.all([nativeFrames('intro32', 120), pausedFrame(moment, 0)]);
  try {
    assert.equal(shown.frame, 7200);
    assert.match(shown.title, /^intro32 - paused at 2:00\.00 - part 1, /);
    assertSameFrame(dir, shown, 'start=120');
    assert.deepEqual(shown.problems, []);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
