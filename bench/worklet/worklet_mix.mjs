// SPDX-License-Identifier: GPL-3.0-or-later
// The worklet's WebAssembly mixer under Node: `node worklet_mix.mjs WASM VOICES SECONDS`
// prints the cost of one 128-frame block with VOICES looping voices of noise.
import fs from 'fs';

const [wasmPath, voicesArg, secondsArg] = process.argv.slice(2);
const voices = Number(voicesArg), seconds = Number(secondsArg), frames = 44100;
const module = await WebAssembly.compile(fs.readFileSync(wasmPath));
const imports = {};
for (const i of WebAssembly.Module.imports(module)) {
  if (i.kind === 'function') (imports[i.module] ||= {})[i.name] = () => 0;
}
const ex = (await WebAssembly.instantiate(module, imports)).exports;
if (ex._initialize) ex._initialize();
ex.wk_init();
const turn = (n, words) => {
  const p = ex.wk_words(words.length);
  new Int32Array(ex.memory.buffer, p, words.length).set(words);
  ex.wk_apply(words.length);
};
const loops = [1];
for (let v = 0; v < voices; ++v) ex.wk_bind(v, v), loops.push(v, 2, 1, 100);
let seed = 1;
for (let v = 0; v < voices; ++v) {
  ex.wk_announce(v, frames);
  const room = new Float32Array(ex.memory.buffer, ex.wk_scratch(frames), 2 * frames);
  for (let i = 0; i < 2 * frames; ++i) {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    room[i] = (seed / 2147483648 - 0.5) * 0.05;
  }
  ex.wk_append(v, frames);
  ex.wk_finish(v, frames);
}
turn(1, loops);
const blocks = Math.round(44100 * seconds / 128);
for (let b = 0; b < 200; ++b) ex.wk_render(128);
const t0 = process.hrtime.bigint();
for (let b = 0; b < blocks; ++b) ex.wk_render(128);
const ns = Number(process.hrtime.bigint() - t0);
console.log(`wasm ${voices} voices: ${(ns / blocks / 1000).toFixed(2)} us per block`);
