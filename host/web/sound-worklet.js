// Plays the machine's 48 kHz stream from the ring in the module's shared memory. The machine
// thread alone writes samples and moves `written`; this worklet alone moves `taken` and
// `pulled`, and wakes the machine thread, which waits while the ring is full enough.
'use strict';

const written = 0;
const taken = 1;
const pulled = 2;
const short = 3;  // quanta that found fewer samples than they needed while sound was flowing

class QuimbelSound extends AudioWorkletProcessor {
  constructor() {
    super();
    this.counters = null;
    this.samples = null;
    this.flowing = false;
    this.port.onmessage = (e) => {
      const { buffer, counters, samples, size } = e.data;
      this.counters = new Int32Array(buffer, counters, 4);
      this.samples = new Int16Array(buffer, samples, size);
      this.mask = size - 1;
    };
  }

  process(inputs, outputs) {
    const out = outputs[0][0];
    const c = this.counters;
    if (!c) return true;
    const from = Atomics.load(c, taken);
    const ready = (Atomics.load(c, written) - from) >>> 0;
    const n = Math.min(ready, out.length);
    for (let i = 0; i < n; i += 1) out[i] = this.samples[(from + i) & this.mask] / 32768;
    out.fill(0, n);
    if (n < out.length && this.flowing) Atomics.add(c, short, 1);
    this.flowing = n > 0;
    Atomics.store(c, taken, (from + n) | 0);
    Atomics.add(c, pulled, out.length);
    Atomics.notify(c, taken);
    return true;
  }
}

registerProcessor('quimbel-sound', QuimbelSound);
