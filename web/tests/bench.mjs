// The page's benchmark in headless Chromium, from the command line:
//   node web/tests/bench.mjs [intro32|intro24] [--profile] [--params=a=b&c=d]
// prints the ?benchmark table of the web build (INTRO_PAGE, default build-web/), served cross-origin
// isolated so that the page's clock gives microseconds. --profile also
// samples the page with Chromium's profiler and lists the functions by their own time; names
// need a build linked with --profiling-funcs.
import { launch, serve } from './harness.mjs';

const args = process.argv.slice(2);
const program = args.find((a) => /^intro(32|24)$/.test(a)) || 'intro32';
const profile = args.includes('--profile');
const extra = (args.find((a) => a.startsWith('--params=')) || '--params=').slice(9);

const server = await serve({ isolated: true });
const browser = await launch();
try {
  const page = await browser.newPage();
  await page.goto(server.url + `?benchmark&program=${program}${extra ? '&' + extra : ''}`);
  let cdp = null;
  if (profile) {
    cdp = await page.context().newCDPSession(page);
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
    await cdp.send('Profiler.start');
  }
  await page.waitForFunction(() => window.intro && ['ended', 'message'].includes(window.intro.state), null,
    { timeout: 600000 });
  console.log(await page.textContent('#report'));
  if (cdp) {
    const { profile: p } = await cdp.send('Profiler.stop');
    const ownTime = new Map();
    for (let i = 0; i < p.samples.length; i++) ownTime.set(p.samples[i], (ownTime.get(p.samples[i]) || 0) + (p.timeDeltas[i] || 0));
    const byName = new Map();
    let total = 0;
    for (const node of p.nodes) {
      const t = ownTime.get(node.id) || 0;
      const name = node.callFrame.functionName || '(anonymous)';
      byName.set(name, (byName.get(name) || 0) + t);
      total += t;
    }
    console.log('own time  ms  function');
    for (const [name, t] of [...byName].sort((a, b) => b[1] - a[1]).slice(0, 40)) {
      console.log(`${(100 * t / total).toFixed(1).padStart(7)}% ${(t / 1000).toFixed(0).padStart(5)}  ${name}`);
    }
  }
} finally {
  await browser.close();
  server.close();
}
