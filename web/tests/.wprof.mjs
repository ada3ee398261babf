import { serve, launch, openPage } from './harness.mjs';
const program = process.argv[2] || 'intro32';
const extra = process.argv[3] || '';
const server = await serve();
const browser = await launch();
const page = await browser.newPage();
await page.goto(server.url + `?benchmark&program=${program}${extra}`);
const cdp = await page.context().newCDPSession(page);
await cdp.send('Profiler.enable');
await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
await cdp.send('Profiler.start');
await page.waitForFunction(() => window.intro && window.intro.state === 'ended', null, { timeout: 300000 });
const { profile } = await cdp.send('Profiler.stop');
const self = new Map();
const dt = new Map();
for (let i = 0; i < profile.samples.length; i++) dt.set(profile.samples[i], (dt.get(profile.samples[i]) || 0) + (profile.timeDeltas[i] || 0));
let total = 0;
for (const n of profile.nodes) {
  const t = dt.get(n.id) || 0; total += t;
  const name = n.callFrame.functionName || '(anon)';
  self.set(name, (self.get(name) || 0) + t);
}
const rows = [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 30);
for (const [n, t] of rows) console.log((100 * t / total).toFixed(2).padStart(6) + '%  ' + (t / 1000).toFixed(0).padStart(7) + ' ms  ' + n);
console.log((await page.textContent('#report')).split('\n').filter(l => /scene|^\s+\d |whole/.test(l)).join('\n'));
await browser.close(); server.close();
