// SPDX-License-Identifier: GPL-3.0-or-later
// The audio worklet: the engine's mixer and master limiter, compiled to WebAssembly, mix every
// block here. The page sends turns of commands and decoded samples through the port; this
// answers with where each turn landed, which play-onces ended and where the play heads are.
'use strict';

const STATUS_EVERY = 8;  // blocks between reports of the play heads (23 ms)

class OstinovaProcessor extends AudioWorkletProcessor {
  constructor() {
    super();
    this.queue = [];
    this.ex = null;
    this.blocks = 0;
    this.landed = 0;
    // Samples waiting to be stored, by store: {stored frames, messages}. One message is stored
    // after each block, so a long file never holds up the mixing, and the store with the least
    // in it goes first, so no file waits behind the recording for its head.
    this.loads = new Map();
    this.port.onmessage = (event) => this.receive(event.data);
  }

  receive(m) {
    if (m.type === 'wasm') {
      this.start(m.bytes);
    } else if (this.ex === null) {
      this.queue.push(m);
    } else {
      this.apply(m);
    }
  }

  async start(bytes) {
    try {
      const module = await WebAssembly.compile(bytes);
      // A standalone module asks for a few system calls it never makes while mixing.
      const imports = {};
      for (const i of WebAssembly.Module.imports(module)) {
        if (i.kind !== 'function') continue;
        imports[i.module] = imports[i.module] || {};
        imports[i.module][i.name] = () => 0;
      }
      const instance = await WebAssembly.instantiate(module, imports);
      const ex = instance.exports;
      if (ex._initialize) ex._initialize();
      ex.wk_init();
      this.ex = ex;
      for (const m of this.queue) this.apply(m);
      this.queue = [];
      this.port.postMessage({type: 'ready'});
    } catch (e) {
      this.port.postMessage({type: 'error', message: String(e)});
    }
  }

  f32(pointer, length) { return new Float32Array(this.ex.memory.buffer, pointer, length); }

  apply(m) {
    const ex = this.ex;
    switch (m.type) {
      case 'turn': {
        const p = ex.wk_words(m.words.length);
        new Int32Array(ex.memory.buffer, p, m.words.length).set(m.words);
        ex.wk_apply(m.words.length);
        break;
      }
      case 'bind':
        ex.wk_bind(m.voice, m.store);
        break;
      case 'announce':
        ex.wk_announce(m.store, m.total);
        break;
      case 'pcm':
      case 'finish': {
        if (!this.loads.has(m.store)) this.loads.set(m.store, {stored: 0, queue: []});
        this.loads.get(m.store).queue.push(m);
        break;
      }
    }
  }

  storeSome() {
    let next = null;
    for (const load of this.loads.values()) {
      if (next === null || load.stored < next.stored) next = load;
    }
    if (next === null) return;
    const m = next.queue.shift();
    const ex = this.ex;
    if (m.type === 'pcm') {
      const n = m.left.length;
      const room = this.f32(ex.wk_scratch(n), 2 * n);
      room.set(m.left, 0);
      room.set(m.right, n);
      ex.wk_append(m.store, n);
      next.stored += n;
    } else {
      ex.wk_finish(m.store, m.total);
    }
    if (next.queue.length === 0) this.loads.delete(m.store);
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const ex = this.ex;
    if (ex === null) return true;
    const n = out[0].length;
    const mixed = this.f32(ex.wk_render(n), 2 * n);
    const left = out[0], right = out.length > 1 ? out[1] : null;
    for (let i = 0; i < n; ++i) {
      left[i] = mixed[2 * i];
      if (right) right[i] = mixed[2 * i + 1];
    }
    this.blocks++;
    this.storeSome();
    const turn = ex.wk_landed_turn();
    const ended = [];
    const count = ex.wk_ended_count();
    for (let i = 0; i < count; ++i) ended.push(ex.wk_ended_at(i));
    if (count > 0) ex.wk_clear_ended();
    if (turn !== this.landed || count > 0 || this.blocks % STATUS_EVERY === 0) {
      const positions = [];
      const voices = ex.wk_voices();
      for (let v = 0; v < voices; ++v) {
        const at = ex.wk_position(v);
        if (at >= 0) positions.push(v, at);
      }
      const news = {type: 'status', frame: ex.wk_frame(), ended, positions,
                    starved: ex.wk_starved()};
      if (turn !== this.landed) {
        this.landed = turn;
        news.landed = [turn, ex.wk_landed_frame()];
      }
      this.port.postMessage(news);
    }
    return true;
  }
}

registerProcessor('ostinova', OstinovaProcessor);
