// What the worklet played equals the native --wav at the same place, sample for sample, through
// a pause and a hidden tab: nothing is skipped, repeated or lost.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { frameOnCanvas, launch, nativeSound, openPage, serve, start } from './harness.mjs';
import { hide, show } from './visibility.mjs';

let server;
let browser;
before(async () => { server = await serve(); browser = await launch(); });
after(async () => { await browser?.close(); server?.close(); });

for (const { program, seconds } of [{ program: 'intro32', seconds: 60 }, { program: 'intro24', seconds: 3 }]) {
  test(`${program}: the sound played from ${seconds} s equals the native --wav`, async () => {
    // The native render first: beside the playing page it would take the processor from it.
    const native = await nativeSound(program, seconds, seconds + 4);
    // Every sample played must be the native one. The device starts once the whole lead is
    // queued, so the queue never falls to one frame's sound, unless the page's thread was held up
    // for most of the lead, which a busy machine can do: then once more, and a page whose queue
    // runs low again fails.
    const low = (run) => run.underruns > 0 || run.lowest <= 735;
    const first = await playAndCompare(program, seconds, native);
    if (low(first)) {
      const second = await playAndCompare(program, seconds, native);
      assert.ok(!low(second), `the queue ran low in two runs: ${first.lowest}, then ${second.lowest} samples left `
        + `(${first.underruns}, then ${second.underruns} quanta ran dry)`);
    }
  });
}

// Plays from the start time through a pause and a hidden tab; what was played must be the native
// sound. Gives the quanta that ran short.
async function playAndCompare(program, seconds, native) {
  const { page, problems } = await openPage(browser, server.url + `?program=${program}&start=${seconds}&test`);
  await start(page);
  await page.waitForTimeout(800);
  await page.keyboard.press('Space');
  await page.waitForTimeout(300);
  await page.keyboard.press('Space');
  await page.waitForTimeout(400);
  await hide(page);
  await page.waitForTimeout(300);
  await show(page);
  await page.waitForTimeout(500);
  // Paused, the picture and the count stand still while the recording is read.
  await page.keyboard.press('Space');
  await page.waitForTimeout(100);
  const played = await page.evaluate(() => window.intro.takeRecording());
  const frame = await frameOnCanvas(page);
  await page.close();

  // About two seconds of sound played, the picture with it.
  assert.ok(played.samples.length > 44100 && played.samples.length < 4 * 44100,
    `${played.samples.length} samples played`);
  assert.ok(Math.abs(frame - (seconds * 60 + played.samples.length / 735)) < 3, `frame ${frame} after ${played.samples.length} samples`);
  let at = -1;
  for (let i = 0; i < played.samples.length; i++) {
    if (played.samples[i] !== native[i]) { at = i; break; }
  }
  assert.equal(at, -1, `sample ${at} differs: ${played.samples[at]} played, ${native[at]} native`);
  assert.deepEqual(problems, []);
  return { underruns: played.underruns, lowest: played.lowest };
}
