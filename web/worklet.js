// Plays the queue of samples the page hands over and reports how many it has played. Silence
// while the queue is empty or paused is never counted: the count is the show's sample clock.
class QueuePlayer extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.chunks = [];     // Float32Arrays, oldest first
    this.offset = 0;      // samples of chunks[0] already played
    this.queued = 0;      // samples in chunks not yet played
    this.played = 0;
    this.reported = 0;
    this.run = 0;         // the page's run this count belongs to
    this.paused = false;
    this.gain = 1;        // the page's volume, after the card; the recording is the card's
    this.reachedGain = 1;
    this.underruns = 0;   // quanta that ran short while unpaused with something once queued
    this.lowest = Infinity; // the fewest samples left queued after a quantum played, the lead's margin
    this.recording = options.processorOptions && options.processorOptions.record ? [] : null;
    this.port.onmessage = (event) => this.command(event.data);
  }

  command(m) {
    if (m.samples) { this.chunks.push(m.samples); this.queued += m.samples.length; }
    if ('paused' in m) this.paused = m.paused;
    if ('gain' in m) this.gain = m.gain;
    if (m.flush) { this.chunks = []; this.offset = 0; this.queued = 0; }
    if ('run' in m) { this.run = m.run; this.played = this.reported = this.underruns = 0; this.lowest = Infinity; }
    if (m.takeRecording) {
      const all = this.recording || [];
      this.port.postMessage({ recording: all, underruns: this.underruns, lowest: this.lowest, played: this.played, run: this.run });
      if (this.recording) this.recording = [];
    }
  }

  process(inputs, outputs) {
    const out = outputs[0][0];
    let n = 0;
    if (!this.paused) {
      while (n < out.length && this.chunks.length) {
        const chunk = this.chunks[0];
        const take = Math.min(out.length - n, chunk.length - this.offset);
        out.set(chunk.subarray(this.offset, this.offset + take), n);
        if (this.recording) this.recording.push(chunk.slice(this.offset, this.offset + take));
        n += take;
        this.offset += take;
        if (this.offset === chunk.length) { this.chunks.shift(); this.offset = 0; }
      }
      this.queued -= n;
      if (this.played > 0) {
        if (n < out.length) this.underruns++;
        this.lowest = Math.min(this.lowest, this.queued);
      }
    }
    out.fill(0, n);
    if (this.gain !== 1 || this.reachedGain !== 1) {
      // Towards the new gain over one quantum, so that a change does not click.
      const from = this.reachedGain;
      for (let i = 0; i < out.length; i++) out[i] *= from + (this.gain - from) * (i + 1) / out.length;
      this.reachedGain = this.gain;
    }
    this.played += n;
    if (this.played !== this.reported) {
      this.reported = this.played;
      this.port.postMessage({ played: this.played, run: this.run });
    }
    return true;
  }
}

registerProcessor('queue-player', QueuePlayer);
