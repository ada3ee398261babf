// Headless Chromium keeps every tab visible, so a hidden tab is played to the page as a browser
// plays it: visibilityState 'hidden', its change event, and no animation frames until shown again.
export async function hide(page) {
  await page.evaluate(() => {
    const held = [];
    window.__heldFrames = held;
    window.__realAnimationFrame = window.requestAnimationFrame;
    window.requestAnimationFrame = (callback) => held.push(callback);
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    document.dispatchEvent(new Event('visibilitychange'));
  });
}

export async function show(page) {
  await page.evaluate(() => {
    window.requestAnimationFrame = window.__realAnimationFrame;
    delete document.visibilityState;
    delete document.hidden;
    document.dispatchEvent(new Event('visibilitychange'));
    for (const callback of window.__heldFrames.splice(0)) window.requestAnimationFrame(callback);
  });
}
