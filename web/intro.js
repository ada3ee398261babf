// The page around the show: loads one program's WebAssembly, runs the show a frame per call on
// the offline clock's rules, paced by the audio device, and shows each frame on the canvas while
// its own 735 samples play.
'use strict';
(function () {
  const sampleRate = 44100;
  const lead = 4096;            // samples queued ahead of the device, about 93 ms: room for the page's thread to be held up (1,024 underran at once)
  const showLength = 256.5;
  const fps = 60;

  const $ = (id) => document.getElementById(id);
  const canvas = $('screen');
  const context2d = canvas.getContext('2d');

  // --- URL parameters: every one is checked; a bad one is a message, never a blank canvas. ---

  function parseSeconds(name, text) {
    if (text === null || !/^\s*[0-9]*\.?[0-9]+(e[+-]?[0-9]+)?\s*$/i.test(text)) {
      throw new Error(name + ": '" + text + "' is not a number of seconds");
    }
    const v = Number(text);
    if (!Number.isFinite(v)) throw new Error(name + ": '" + text + "' is not a number of seconds");
    return v;
  }

  function parseParameters(search) {
    const p = { program: 'intro32', start: 0, end: -1, vesa: 'both', benchmark: false, test: false };
    const seen = new Set();
    for (const [name, value] of new URLSearchParams(search)) {
      if (seen.has(name)) throw new Error("'" + name + "' is given twice");
      seen.add(name);
      switch (name) {
        case 'program':
          if (value !== 'intro32' && value !== 'intro24') {
            throw new Error("program: '" + value + "' is not one of intro32, intro24");
          }
          p.program = value;
          break;
        case 'start': p.start = parseSeconds('start', value); break;
        case 'end': p.end = parseSeconds('end', value); break;
        case 'vesa':
          if (!['320x240', '640x480', 'both', 'none'].includes(value)) {
            throw new Error("vesa: '" + value + "' is not one of 320x240, 640x480, both, none");
          }
          p.vesa = value;
          break;
        case 'benchmark':
        case 'test':
          if (value !== '') throw new Error("'" + name + "' takes no value");
          p[name] = true;
          break;
        default:
          throw new Error("unknown parameter '" + name + "' (known: program, start, end, vesa, benchmark)");
      }
    }
    if (p.end >= 0 && p.end < p.start) throw new Error('end is before start');
    // The end flag rises at the show's end: a later start would run ahead and show nothing.
    if (p.start >= showLength) {
      throw new Error('start: ' + p.start + " is not before the show's end at " + showLength + ' seconds');
    }
    return p;
  }

  // --- What the page shows besides the canvas. ---

  function showMessage(title, text) {
    $('cover').hidden = true;
    $('ended').hidden = true;
    $('messageTitle').textContent = title;
    $('messageText').textContent = text || '';
    $('message').hidden = false;
    intro.state = 'message';
  }

  function clockText(seconds, hundredths) {
    if (!(seconds >= 0)) seconds = 0;
    const two = (n) => String(n).padStart(2, '0');
    if (hundredths) {
      const h = Math.floor(seconds * 100);
      return Math.floor(h / 6000) + ':' + two(Math.floor(h / 100) % 60) + '.' + two(h % 100);
    }
    const s = Math.floor(seconds);
    return Math.floor(s / 60) + ':' + two(s % 60);
  }

  let titleText = '';
  function setTitle(text) {
    if (text !== titleText) document.title = titleText = text;
  }

  function layout() {
    // The largest whole factor in device pixels keeps every show pixel the same size.
    const ratio = window.devicePixelRatio || 1;
    const w = canvas.width, h = canvas.height;
    const scale = Math.max(1, Math.floor(Math.min(innerWidth * ratio / w, innerHeight * ratio / h)));
    canvas.style.width = (w * scale / ratio) + 'px';
    canvas.style.height = (h * scale / ratio) + 'px';
  }

  // --- The program. ---

  const intro = { state: 'loading', frame: -1, params: null, pauseAt: -1 };
  window.intro = intro;

  let params;
  let show = null;          // the emscripten module
  let api = null;           // its exported routines
  let printed = [];         // what the show printed since it started
  let exitStatus = null;    // set when the show has left through its exit

  // Both programs run from the one module script; it is told which .wasm to take.
  function loadProgram(name) {
    return new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = 'module.js';
      script.onload = () => resolve();
      script.onerror = () => reject(new Error('could not load module.js'));
      document.head.appendChild(script);
    }).then(() => window.createIntro({
      locateFile: (file) => (file.endsWith('.wasm') ? name + '.wasm' : file),
      print: (line) => { printed.push(line); },
      printErr: (line) => { printed.push(line); },
    }));
  }

  function bindApi(m) {
    const f = (name) => {
      const fn = m['_web_' + name];
      if (!fn) throw new Error('the program lacks web_' + name);
      return fn;
    };
    return {
      configure: f('configure'), startUp: f('startUp'), step: f('step'), key: f('key'),
      showTime: f('showTime'), partName: f('partName'),
      frameCount: f('frameCount'), frameNumber: f('frameNumber'), frameSeconds: f('frameSeconds'),
      framePart: f('framePart'), frameWidth: f('frameWidth'), frameHeight: f('frameHeight'),
      framePixels: f('framePixels'), sampleCount: f('sampleCount'), samples: f('samples'),
      takeSamples: f('takeSamples'), benchmark: f('benchmark'),
      seek: f('seek'), stepFrames: f('stepFrames'), seeksServed: f('seeksServed'), seekBase: f('seekBase'),
      partCount: f('partCount'), partStart: f('partStart'), hashAll: f('hashAll'), hashes: f('hashes'),
    };
  }

  // Runs one call into the show. Its exit unwinds the call as a thrown record; the stack the
  // call left is given back so that the module can be used again.
  function call(fn, ...args) {
    const sp = show.stackSave();
    try {
      return fn(...args);
    } catch (e) {
      show.stackRestore(sp);
      if (e && typeof e.introExit === 'number') {
        exitStatus = e.introExit;
        return undefined;
      }
      throw e;
    }
  }

  const vesaCodes = { '320x240': 1, '640x480': 2, both: 3, none: 0 };

  // --- Audio. ---

  let audio = null;         // { context, node }
  let sent = 0;             // samples handed to the worklet since the run began
  let played = 0;           // samples it reports played
  let recordingReply = null;
  let runNumber = 0;
  let priming = false;      // after a start or a seek the device waits until the whole lead is queued

  async function openAudio() {
    if (audio) return audio;
    const Context = window.AudioContext || window.webkitAudioContext;
    const ctx = new Context({ sampleRate, latencyHint: 'interactive' });
    await ctx.audioWorklet.addModule('worklet.js');
    const node = new AudioWorkletNode(ctx, 'queue-player', {
      numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [1],
      processorOptions: { record: params.test },
    });
    node.port.onmessage = (event) => {
      const m = event.data;
      if (m.run !== runNumber) return;
      if (typeof m.played === 'number') {
        played = m.played;
        // Fed as the device plays, not only at animation frames, which may come late.
        feed();
      }
      if (m.recording && recordingReply) { recordingReply(m); recordingReply = null; }
    };
    node.connect(ctx.destination);
    audio = { context: ctx, node };
    return audio;
  }

  function tellWorklet(message, transfer) { audio.node.port.postMessage(message, transfer || []); }

  // Plays on unless hidden or still priming: a device started on the first frame's sound would
  // run dry while the frames after it are made.
  function resumeDevice() {
    if (!hidden && !priming) tellWorklet({ paused: false });
  }

  // --- Frames: rendered ahead with their sound, shown when their sound plays. ---

  let queue = [];           // { number, seconds, part, image, firstSample }
  let pool = [];            // ImageData objects to reuse
  let keys = [];            // scan codes waiting, one handed to the show per frame
  let lastShown = null;

  function takeOutput() {
    // Frames the output has received since the last look (one per step, none while seeking).
    const count = api.frameCount();
    if (count !== takeOutput.count) {
      takeOutput.count = count;
      const w = api.frameWidth(), h = api.frameHeight();
      let image = pool.pop();
      if (!image || image.width !== w || image.height !== h) image = new ImageData(w, h);
      image.data.set(show.HEAPU8.subarray(api.framePixels(), api.framePixels() + w * h * 4));
      queue.push({
        number: api.frameNumber(), seconds: api.frameSeconds(), part: api.framePart(), image,
        firstSample: sent,
      });
    }
    const n = api.sampleCount();
    if (n > 0) {
      const pcm = new Int16Array(show.HEAP16.buffer, api.samples(), n);
      const f = new Float32Array(n);
      for (let i = 0; i < n; i++) f[i] = pcm[i] / 32768;
      api.takeSamples();
      tellWorklet({ samples: f }, [f.buffer]);
      sent += n;
    }
  }
  takeOutput.count = 0;

  // One turn of the frame loop, with at most one key change for the show.
  function step() {
    if (keys.length) call(api.key, keys.shift());
    if (exitStatus === null) call(api.step);
    if (exitStatus === null) takeOutput();
    else finishRun();
  }

  function present(entry) {
    if (entry === lastShown) return;
    if (canvas.width !== entry.image.width || canvas.height !== entry.image.height) {
      canvas.width = entry.image.width;
      canvas.height = entry.image.height;
      layout();
    }
    context2d.putImageData(entry.image, 0, 0);
    canvas.dataset.frame = String(entry.number);
    intro.frame = entry.number;
    if (lastShown && lastShown.image !== entry.image) pool.push(lastShown.image);
    lastShown = entry;
    // Tests stop the show at a chosen frame (or the first one after it, should it go by unseen).
    if (intro.pauseAt >= 0 && entry.number >= intro.pauseAt) {
      intro.pauseAt = -1;
      setPaused(true);
    }
  }

  function showCurrentFrame() {
    // The newest frame whose sound has begun; the ones before it are done.
    while (queue.length > 1 && queue[1].firstSample <= played) {
      const done = queue.shift();
      if (done !== lastShown) pool.push(done.image);
    }
    if (queue.length && queue[0].firstSample <= played) present(queue[0]);
  }

  function partTitle(part) {
    return part >= 0 && part < 5 ? ' - part ' + part + ', ' + show.UTF8ToString(api.partName(part)) : '';
  }

  function updateTitle() {
    if (!lastShown) return;
    const at = intro.state === 'paused' ? 'paused at ' + clockText(lastShown.seconds, true)
                                        : clockText(lastShown.seconds, false);
    const sound = muted ? ' - muted' : volume < 100 ? ' - volume ' + volume + '%' : '';
    setTitle(params.program + ' - ' + at + partTitle(lastShown.part) + sound);
    if (!dragging) seekbar.value = String(lastShown.seconds);
  }

  // --- The run: start-up, running ahead to the start, playing, the end. ---

  let frameRequest = 0;
  let hidden = document.visibilityState === 'hidden';

  function schedule() {
    if (!frameRequest) frameRequest = requestAnimationFrame(tick);
  }

  // The next frames while the queue is below its lead; a hidden tab waits with the picture.
  function feed() {
    if (intro.state !== 'playing' || hidden) return;
    while (exitStatus === null && sent - played < lead) step();
    if (priming) { priming = false; resumeDevice(); }
  }

  function tick() {
    frameRequest = 0;
    if (intro.state !== 'playing') return;
    feed();
    showCurrentFrame();
    updateTitle();
    if (exitStatus !== null && played >= sent) return endScreen();
    schedule();
  }

  // A macrotask without the clamp of nested timers: running ahead stays quick and responsive.
  const channel = new MessageChannel();
  let resumeSoon = null;
  channel.port1.onmessage = () => { const f = resumeSoon; resumeSoon = null; if (f) f(); };
  const yieldToPage = () => new Promise((resolve) => { resumeSoon = resolve; channel.port2.postMessage(0); });

  async function runAhead() {
    // Frames before the start run unseen; the output gets its first frame at the start.
    intro.state = 'seeking';
    $('cover').hidden = false;
    while (exitStatus === null && api.frameCount() === takeOutput.count) {
      const until = performance.now() + 40;
      while (exitStatus === null && api.frameCount() === takeOutput.count && performance.now() < until) {
        if (keys.length) call(api.key, keys.shift());
        if (exitStatus === null) call(api.step);
      }
      const text = 'running ahead to ' + clockText(params.start) + ' (' + clockText(api.showTime()) + ')';
      setTitle(params.program + ' - ' + text);
      $('coverText').textContent = text;
      await yieldToPage();
    }
    $('cover').hidden = true;
    if (exitStatus === null) takeOutput();
  }

  // device: the sound device still opening (its worklet loads off this thread), or null when
  // it is open; the show starts up meanwhile. False when it could not be opened.
  async function run(device) {
    exitStatus = null;
    printed = [];
    queue = [];
    lastShown = null;
    keys = [];
    sent = 0;
    played = 0;
    takeOutput.count = 0;
    // The worklet's count starts again with each run; late reports of the last one are ignored.
    ++runNumber;
    priming = true;
    // The machine and the show are built anew for every run, back to their load state.
    call(api.configure, params.start, params.end, vesaCodes[params.vesa]);
    if (exitStatus === null) call(api.startUp);
    if (device && !(await device)) return;
    tellWorklet({ flush: true, paused: true, run: runNumber });
    if (exitStatus === null && params.start > 0) await runAhead();
    if (exitStatus !== null && queue.length === 0) return exitStatus === 0 ? endScreen() : finishRun();
    intro.state = 'playing';
    // The first frames at once, not at the next animation frame.
    tick();
  }

  function finishRun() {
    if (exitStatus !== 0) {
      // One of the show's own messages: the page says it as the program would.
      cancelAnimationFrame(frameRequest);
      frameRequest = 0;
      if (audio) tellWorklet({ flush: true });
      const text = printed.join('\n').replace(/\$$/, '').trim();
      showMessage('The show stopped', text || 'exit status ' + exitStatus);
    }
  }

  function endScreen() {
    cancelAnimationFrame(frameRequest);
    frameRequest = 0;
    tellWorklet({ flush: true });
    intro.state = 'ended';
    setTitle(params.program + ' - ended');
    $('ended').hidden = false;
    $('again').focus();
  }

  // --- Seeking: the show goes back to a snapshot (or on from where it is) and runs ahead unseen;
  // the frames and sound queued for the old moment are dropped. ---

  const seekbar = $('seekbar');
  let dragging = false;
  let muted = false;
  let volume = 100;
  let seekResume = null;    // the state a running seek goes back to
  let lastRepeat = 0;

  function partStartFrom(at, forward) {
    const n = api.partCount();
    if (forward) {
      for (let i = 0; i < n; i++) if (api.partStart(i) > at + 0.01) return api.partStart(i);
      return showLength;
    }
    let found = 0;
    for (let i = 0; i < n; i++) if (api.partStart(i) < at - 1) found = api.partStart(i);
    return found;
  }

  // The moment keys add to: a seek still running, else the frame on screen.
  function seekBase() {
    return intro.state === 'seeking' && seekResume ? api.seekBase() : (lastShown ? lastShown.seconds : 0);
  }

  // A seek before 0 goes to 0, one past the end to the finale's last second.
  function seekTo(seconds, frames) {
    if (!['playing', 'paused', 'seeking'].includes(intro.state) || (intro.state === 'seeking' && !seekResume)) return;
    if (frames) call(api.stepFrames, frames);
    else call(api.seek, Math.max(0, Math.min(showLength - 1, seconds)));
    if (exitStatus !== null) return finishRun();
    if (intro.state === 'seeking') return;  // the running seek takes the new moment
    seekResume = intro.state;
    intro.state = 'seeking';
    runSeek().catch(fail);
  }

  async function runSeek() {
    tellWorklet({ flush: true, paused: true });
    priming = true;
    queue = [];
    sent = played;
    const served = api.seeksServed();
    while (exitStatus === null && api.seeksServed() === served) {
      const until = performance.now() + 40;
      while (exitStatus === null && api.seeksServed() === served && performance.now() < until) {
        if (keys.length) call(api.key, keys.shift());
        if (exitStatus === null) call(api.step);
      }
      if (api.seeksServed() === served) {
        setTitle(params.program + ' - running ahead to ' + clockText(api.seekBase()) + ' (' + clockText(api.showTime()) + ')');
        await yieldToPage();
      }
    }
    intro.state = seekResume;
    seekResume = null;
    if (exitStatus !== null) {
      // Esc or the show's end during the run-ahead.
      queue = [];
      sent = played;
      return exitStatus === 0 ? endScreen() : finishRun();
    }
    // The frame it landed on, with its own sound only.
    takeOutput.count = -1;
    takeOutput();
    if (queue.length) present(queue[0]);
    updateTitle();
    schedule();
  }

  seekbar.addEventListener('pointerdown', () => { dragging = true; });
  seekbar.addEventListener('pointerup', () => { dragging = false; });
  seekbar.addEventListener('input', () => seekTo(Number(seekbar.value)));
  seekbar.addEventListener('keydown', (e) => e.preventDefault());  // the page's keys, not the slider's

  function setVolume(v, mute) {
    volume = Math.max(0, Math.min(100, v));
    muted = mute;
    if (audio) tellWorklet({ gain: muted ? 0 : volume / 100 });
    updateTitle();
  }

  // The viewer's seek, step and volume keys; false for any other. Held down, a key repeats every
  // 120 ms at most, and its repeats add up into the one seek running.
  function viewerKey(event) {
    const k = event.key;
    const known = ['ArrowLeft', 'ArrowRight', 'PageUp', 'PageDown', 'Home', ',', '.', 'm', 'M', '+', '=', '-'];
    if (!known.includes(k)) return false;
    event.preventDefault();
    if (event.repeat) {
      const now = performance.now();
      if (now - lastRepeat < 120) return true;
      lastRepeat = now;
    }
    const base = seekBase();
    switch (k) {
      case 'ArrowLeft': seekTo(base - 5); break;
      case 'ArrowRight': seekTo(base + 5); break;
      case 'PageUp': seekTo(partStartFrom(base, false)); break;
      case 'PageDown': seekTo(partStartFrom(base, true)); break;
      case 'Home': if (!event.repeat) seekTo(0); break;
      case ',': case '.': if (intro.state === 'paused') seekTo(0, k === ',' ? -1 : 1); break;
      case 'm': case 'M': if (!event.repeat) setVolume(volume, !muted); break;
      case '+': case '=': setVolume(volume + 10, muted); break;
      case '-': setVolume(volume - 10, muted); break;
    }
    return true;
  }

  // --- Keys and the window. ---

  function setPaused(on) {
    if (on && intro.state === 'playing') {
      intro.state = 'paused';
      tellWorklet({ paused: true });
      updateTitle();
    } else if (!on && intro.state === 'paused') {
      intro.state = 'playing';
      resumeDevice();
      updateTitle();
      schedule();
    }
  }

  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    else if (document.documentElement.requestFullscreen) document.documentElement.requestFullscreen().catch(() => {});
  }

  function onKey(event) {
    if (event.ctrlKey || event.altKey || event.metaKey) return;
    const down = event.type === 'keydown';
    if (intro.state === 'cover') {
      if (down && (event.key === 'Enter' || event.key === ' ')) { event.preventDefault(); begin(); }
      return;
    }
    if (event.key === 'Escape') {
      event.preventDefault();
      if (event.repeat || !['playing', 'paused', 'seeking'].includes(intro.state)) return;
      keys.push(down ? 0x01 : 0x81);
      if (down && intro.state !== 'seeking') {
        // The show sees Esc in the next frame it runs; run it now and stop the sound at once.
        setPaused(false);
        step();
        if (exitStatus !== null) {
          queue = [];
          sent = played;
          endScreen();
        } else {
          schedule();
        }
      }
      return;
    }
    if (down && viewerKey(event)) return;
    if (!down || event.repeat) return;
    if (event.key === ' ') {
      event.preventDefault();
      setPaused(intro.state === 'playing');
    } else if (event.key === 'f' || event.key === 'F') {
      event.preventDefault();
      toggleFullscreen();
    }
  }

  document.addEventListener('visibilitychange', () => {
    // A hidden tab gets no animation frames: the sound waits with the picture.
    hidden = document.visibilityState === 'hidden';
    if (!audio) return;
    if (hidden) tellWorklet({ paused: true });
    else if (intro.state === 'playing') { resumeDevice(); schedule(); }
  });

  // --- Start. ---

  // The sound device is opened once the cover is up, not at the click: opening it holds the
  // page's thread for tens of milliseconds. It waits suspended until the click.
  let opening = null;
  function prepareAudio() {
    opening = openAudio();
    opening.catch(() => {});  // reported at the click
  }

  let starting = false;
  async function begin() {
    if (starting) return;
    starting = true;
    $('coverText').textContent = 'starting\u2026';
    if (!opening) prepareAudio();
    // Resumed within the click where the device is open already (some browsers want that).
    if (audio && audio.context.state !== 'running') audio.context.resume().catch(() => {});
    const device = opening.then(async () => {
      if (audio.context.state !== 'running') await audio.context.resume();
      return true;
    }).catch((e) => {
      showMessage('No sound', 'The browser would not start the audio: ' + e.message);
      return false;
    });
    $('cover').hidden = true;
    // The show starts up while the device is still opening.
    await run(device);
  }

  async function playAgain() {
    $('ended').hidden = true;
    await run();
  }

  async function benchmark() {
    const report = $('report');
    report.hidden = false;
    report.textContent = params.program + ' --benchmark: running the whole show offline\u2026\n';
    $('cover').hidden = true;
    intro.state = 'benchmark';
    await yieldToPage();
    const browser = (navigator.userAgentData && navigator.userAgentData.brands || [])
      .filter((b) => !/not.?a.?brand/i.test(b.brand)).map((b) => b.brand + ' ' + b.version).pop() || 'browser';
    call(api.benchmark, params.start, params.end, vesaCodes[params.vesa],
      show.allocateUTF8(params.program), show.allocateUTF8(browser + ' WebAssembly'));
    if (exitStatus === null) call(api.startUp);
    while (exitStatus === null) {
      const until = performance.now() + 100;
      while (exitStatus === null && performance.now() < until) call(api.step);
      if (exitStatus === null) await yieldToPage();
    }
    report.textContent = printed.join('\n') + '\n';
    intro.state = 'ended';
    setTitle(params.program + ' --benchmark - done');
  }

  async function main() {
    try {
      params = parseParameters(location.search);
    } catch (e) {
      showMessage('This address cannot be played', e.message +
        '\n\nParameters: program=intro32|intro24, start=SECONDS, end=SECONDS, ' +
        'vesa=320x240|640x480|both|none, benchmark');
      return;
    }
    intro.params = params;
    setTitle(params.program);
    if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function') {
      showMessage('This browser cannot run the show', 'It has no WebAssembly.');
      return;
    }
    if (!params.benchmark && (typeof AudioWorkletNode !== 'function' || !window.isSecureContext)) {
      showMessage('This browser cannot play the show', window.isSecureContext
        ? 'It has no AudioWorklet.'
        : 'Its sound needs a secure page: open it through https or on localhost.');
      return;
    }
    try {
      show = await loadProgram(params.program);
      api = bindApi(show);
    } catch (e) {
      showMessage('The show could not be loaded', e.message);
      return;
    }
    $('again').addEventListener('click', () => { playAgain().catch(fail); });
    if (params.benchmark) return benchmark();
    intro.state = 'cover';
    $('coverText').textContent = 'click to start';
    $('cover').addEventListener('click', () => { begin().catch(fail); });
    // Once the cover is on the screen.
    requestAnimationFrame(() => setTimeout(() => { if (!opening) prepareAudio(); }));
  }

  function fail(e) {
    showMessage('The page stopped', String(e && e.stack || e));
  }

  // Test mode: what the worklet has played since the last call, as the card's 16-bit samples.
  intro.takeRecording = () => new Promise((resolve) => {
    recordingReply = (m) => {
      const total = m.recording.reduce((n, c) => n + c.length, 0);
      const out = new Array(total);
      let k = 0;
      for (const c of m.recording) for (let i = 0; i < c.length; i++) out[k++] = Math.round(c[i] * 32768);
      resolve({ samples: out, underruns: m.underruns, lowest: m.lowest, played: m.played });
    };
    tellWorklet({ takeRecording: true });
  });
  // Test mode: the whole show offline, as fast as it runs, with no sound device; the frames and
  // samples counted, every picture and sample hashed as the native whole-show test hashes them.
  intro.wholeShow = async () => {
    if (!params.test || intro.state !== 'cover') throw new Error('only in test mode, before the start');
    intro.state = 'offline';
    exitStatus = null;
    takeOutput.count = 0;
    call(api.configure, 0, -1, vesaCodes[params.vesa]);
    api.hashAll();
    if (exitStatus === null) call(api.startUp);
    let samples = 0, frames = 0;
    while (exitStatus === null) {
      const until = performance.now() + 100;
      while (exitStatus === null && performance.now() < until) {
        call(api.step);
        frames = api.frameCount();
        samples += api.sampleCount();
        api.takeSamples();
      }
      await yieldToPage();
    }
    intro.state = 'ended';
    const [pictures, sound] = show.UTF8ToString(api.hashes()).split(' ');
    return { status: exitStatus, frames, samples, pictures, sound };
  };
  intro.sent = () => sent;
  intro.played = () => played;

  window.addEventListener('resize', layout);
  document.addEventListener('fullscreenchange', layout);
  document.addEventListener('keydown', onKey);
  document.addEventListener('keyup', onKey);
  window.addEventListener('error', (e) => fail(e.error || e.message));
  window.addEventListener('unhandledrejection', (e) => fail(e.reason));
  layout();
  main().catch(fail);
})();
