import { serve, launch, openPage } from './harness.mjs';
const program = process.argv[2] || 'intro32';
const server = await serve();
const browser = await launch();
const { page } = await openPage(browser, server.url + `?benchmark&program=${program}`);
await page.waitForFunction(() => window.intro.state === 'ended', null, { timeout: 300000 });
console.log(await page.textContent('#report'));
await browser.close(); server.close();
