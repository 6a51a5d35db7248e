// Plays the machine's 48 kHz stream from the ring in the module's shared memory. The machine
// thread alone writes samples and moves `written`, `held` and `end`; this worklet alone moves
// `taken`, `pulled` and `short`, and wakes the machine thread, which waits while the ring is
// full enough.
//
// The level never jumps, as from the window's sound device: the sound fades in wherever it
// starts (at the start, after a pause, after an underrun); where the ring runs dry (an
// underrun) the last sample fades to silence instead of dropping to it; and while the machine
// is paused it says where its sound ends (`held`, `end`), and the sound fades out before it.
//
// The counters' indices come from the page (page-facts.js, from the ring's C++ layout):
// `short` counts the quanta that found fewer samples than they needed while sound was
// flowing, and `held` is 1 while the machine is paused, its sound ending at `end`.
//
// Without shared memory (no `buffer` given) the worklet keeps a ring of its own at the same
// places: the page posts it each run of new samples with the machine's `written`, `held` and
// `end`, and it posts back `taken`, `pulled` and `short` after every quantum.
'use strict';

const levelRampSamples = 240;     // 5 ms: the fade in, and the fade out before a pause's end
const underrunFadeSamples = 96;   // 2 ms: the last sample's fade where the ring runs dry

class QuimbelSound extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { counters, samples, size, ring } = options.processorOptions;
    const buffer = options.processorOptions.buffer ||
                   new ArrayBuffer(samples + 2 * size);
    this.ring = ring;
    this.forwarded = !options.processorOptions.buffer;
    if (this.forwarded) this.port.onmessage = (event) => this.receive(event.data);
    this.counters = new Int32Array(buffer, counters, ring.counters);
    this.samples = new Int16Array(buffer, samples, size);
    this.mask = size - 1;
    this.flowing = false;  // the last quantum was full
    this.envelope = 0;     // 0 to levelRampSamples: how far the sound has faded in
    this.last = 0;         // the last sample played
    this.fadeFrom = 0;     // an underrun's fade: from this level, `fadeDone` samples of it past
    this.fadeDone = underrunFadeSamples;
  }

  // The page's copy of what the machine wrote: `first` is the index of `samples[0]`.
  receive({ first, samples, written, held, end }) {
    for (let i = 0; i < samples.length; i += 1) this.samples[(first + i) & this.mask] = samples[i];
    const c = this.counters;
    const r = this.ring;
    Atomics.store(c, r.end, end);
    Atomics.store(c, r.held, held);
    Atomics.store(c, r.written, written);
  }

  process(inputs, outputs) {
    const out = outputs[0][0];
    const c = this.counters;
    const { written, taken, pulled, short, held, end } = this.ring;
    const from = Atomics.load(c, taken);
    const ready = (Atomics.load(c, written) - from) >>> 0;
    // Paused, the sound is played up to its end and no further, the last sample the quietest.
    const toEnd = Atomics.load(c, held) !== 0 ? Math.max(0, (Atomics.load(c, end) - from) | 0)
                                              : Infinity;
    const allowed = Math.min(toEnd, out.length);
    const n = Math.min(ready, allowed);
    const underrun = n < allowed;
    for (let i = 0; i < out.length; i += 1) {
      let level = 0;
      if (i < n) {
        this.envelope = Math.min(this.envelope + 1, levelRampSamples, toEnd - i);
        level = (this.samples[(from + i) & this.mask] / 32768) * (this.envelope / levelRampSamples);
      } else if (i === n && underrun && (n > 0 || this.flowing)) {
        // The sound breaks off here: its fade carries on from what was heard last, a fade
        // still under way included. A quantum that finds the ring as dry as the last one did
        // lets that one's fade go on.
        this.fadeFrom = this.last;
        this.fadeDone = 0;
      }
      if (this.fadeDone < underrunFadeSamples) {
        const t = this.fadeDone / underrunFadeSamples;
        level += this.fadeFrom * (1 - t * t * (3 - 2 * t));
        this.fadeDone += 1;
      }
      out[i] = level;
      if (i < n) this.last = level;
    }
    if (n < out.length) {
      this.envelope = 0;  // the sound broke off: it comes back faded in
      this.last = 0;
    }
    if (underrun && this.flowing) Atomics.add(c, short, 1);
    this.flowing = n === out.length;
    Atomics.store(c, taken, (from + n) | 0);
    Atomics.add(c, pulled, out.length);
    if (this.forwarded) {
      this.port.postMessage({ taken: c[taken], pulled: c[pulled], short: c[short] });
    } else {
      Atomics.notify(c, taken);
    }
    return true;
  }
}

registerProcessor('quimbel-sound', QuimbelSound);
