// The whole show offline in the page, both programs: every picture and every sample equal to the
// native program's, as the native whole-show test holds them. The browser build takes the plain
// and WebAssembly forms of the vector code, which no native test runs.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launch, openPage, repo, serve } from './harness.mjs';

let server;
let browser;
before(async () => { server = await serve(); browser = await launch(); });
after(async () => { await browser?.close(); server?.close(); });

// The figures live in one place, the native test.
function nativeFigures() {
  const source = fs.readFileSync(path.join(repo, 'tests/frame/wholeshow_test.cpp'), 'utf8');
  const pictures = source.match(/pixelBytes == 4 \? 0x([0-9a-f]{16})ull : 0x([0-9a-f]{16})ull/);
  const sound = source.match(/first\.sound, 0x([0-9a-f]{16})ull/);
  assert.ok(pictures && sound, "the native whole-show test's figures were not found in its source");
  return { intro32: pictures[1], intro24: pictures[2], sound: sound[1] };
}

for (const program of ['intro32', 'intro24']) {
  test(`${program}: the whole show in the page, its 15,390 frames and all its sound, as the native program's`, async () => {
    const native = nativeFigures();
    const { page, problems } = await openPage(browser, server.url + `?program=${program}&test`);
    const web = await page.evaluate(() => window.intro.wholeShow());
    await page.close();
    assert.equal(web.status, 0);
    assert.equal(web.frames, 15390);
    assert.equal(web.samples, 15390 * 735);
    assert.equal(web.pictures, native[program], 'the pictures differ from the native program\'s');
    assert.equal(web.sound, native.sound, 'the sound differs from the native program\'s');
    assert.deepEqual(problems, []);
  });
}
