// SPDX-License-Identifier: GPL-3.0-or-later
// The page's side of the web platform: the window's controls as native elements, the browser's
// timers, the keyboard, touch and MIDI, the audio worklet and the fetching and decoding of the
// sounds. It decides nothing: every press goes to the program's own window, every change of a
// control comes back from it.
'use strict';

(() => {
  const SAMPLE_RATE = 44100;
  const CHUNK_FRAMES = 32768;  // one chunk of the worklet's sample store per message
  const TOUCH_CLICK_MS = 1000;  // the click a touch leaves behind is the same press

  let program = null;  // the module, once its runtime runs
  let context = null;
  let node = null;
  const toWorklet = [];  // messages sent before the worklet node exists

  // What the page's tests and the performer's tools may read; nothing here can be set.
  const status = {
    ready: false,      // the window is shown
    worklet: 'loading',  // 'loading', 'ready' or 'failed'
    audio: 'none',     // the AudioContext's state
    sampleRate: 0,
    frame: 0,          // frames the worklet has mixed
    starved: 0,        // blocks in which a sound's samples had not arrived yet
    landedTurn: 0,
    presses: 0,
    soundsLoaded: 0,
    failures: 0,
    lastFailure: '',
    take: null,        // {name, text} of the newest take
    decodedMs: {},     // by file name: milliseconds from asking for the file to its samples
  };
  const view = {};
  for (const key of Object.keys(status)) {
    Object.defineProperty(view, key, {get: () => status[key], enumerable: true});
  }
  Object.defineProperty(globalThis, 'ostinova', {value: Object.freeze(view)});

  const byName = new Map();
  let windowElement = null;
  let stage = null;
  // The menu entries come before the window, as the application's menu bar does on the desktop.
  const menuBar = document.createElement('div');
  menuBar.className = 'ostinova-menubar';
  menuBar.setAttribute('role', 'menubar');

  function call(name, types, args) {
    if (program !== null) return program.ccall(name, 'number', types, args);
    return 0;
  }

  // ---- audio ----

  function post(message, transfer) {
    if (node !== null) {
      node.port.postMessage(message, transfer || []);
    } else {
      toWorklet.push([message, transfer || []]);
    }
  }

  function receive(m) {
    if (m.type === 'ready') {
      status.worklet = 'ready';
      return;
    }
    if (m.type === 'error') {
      status.worklet = 'failed';
      page.showAlert('ostinova3: the sound cannot start: ' + m.message);
      return;
    }
    if (m.type !== 'status' || program === null) return;
    status.frame = m.frame;
    status.starved = m.starved;
    for (let i = 0; i < m.positions.length; i += 2) {
      program._ostinova_position(m.positions[i], m.positions[i + 1]);
    }
    for (let i = 0; i < m.ended.length; i += 2) program._ostinova_ended(m.ended[i], m.ended[i + 1]);
    if (m.landed) {
      status.landedTurn = m.landed[0];
      program._ostinova_landed(m.landed[0], m.landed[1]);
    }
    program._ostinova_mixed(m.frame);
  }

  async function startAudio() {
    try {
      context = new AudioContext({sampleRate: SAMPLE_RATE, latencyHint: 'interactive'});
      status.sampleRate = context.sampleRate;
      status.audio = context.state;
      context.onstatechange = () => { status.audio = context.state; };
      const wasm = fetch('ostinova-worklet.wasm').then((r) => {
        if (!r.ok) throw new Error('ostinova-worklet.wasm: ' + r.status + ' ' + r.statusText);
        return r.arrayBuffer();
      });
      await context.audioWorklet.addModule('ostinova-worklet.js');
      const worklet = new AudioWorkletNode(
          context, 'ostinova', {numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2]});
      worklet.port.onmessage = (event) => receive(event.data);
      worklet.connect(context.destination);
      const bytes = await wasm;
      worklet.port.postMessage({type: 'wasm', bytes}, [bytes]);
      // What was said before the node existed goes first, in order.
      for (const [message, transfer] of toWorklet) worklet.port.postMessage(message, transfer);
      toWorklet.length = 0;
      node = worklet;
    } catch (e) {
      status.worklet = 'failed';
      page.showAlert('ostinova3: the sound cannot start: ' + (e && e.message ? e.message : e));
    }
  }

  // Browsers start sound only from a gesture; the press that unlocks it is played all the same,
  // its turn waiting in the worklet's port until the first block.
  function unlock() {
    if (context !== null && context.state !== 'running') context.resume().catch(() => {});
  }

  function soundUrl(fileName) {
    return 'sounds/' + encodeURIComponent(fileName.endsWith('.mp3') ? fileName : fileName + '.flac');
  }

  async function download(fileName) {
    const began = performance.now();
    const response = await fetch(soundUrl(fileName));
    if (!response.ok) throw new Error('HTTP ' + response.status + ' ' + response.statusText);
    const bytes = await response.arrayBuffer();
    if (bytes.byteLength === 0) throw new Error('the file is empty');
    try {
      const audio = await context.decodeAudioData(bytes);
      status.decodedMs[fileName] = Math.round(performance.now() - began);
      return audio;
    } catch (e) {
      throw new Error('the browser cannot decode it (' + (e && e.message ? e.message : e) + ')');
    }
  }

  // The files are fetched, decoded and handed to the worklet's stores ahead, one after another
  // in the order the program names them (the first two, the pattern and the recording that a
  // start needs, side by side), so a first use finds its samples in place. What becomes of a
  // file (played, or a failure told) is still decided at its first use, as on the desktop.
  const stores = new Map();  // file name -> {id, ready: a promise of its length in frames}
  let lastStore = Promise.resolve();
  function store(fileName) {
    if (!stores.has(fileName)) {
      const id = stores.size;
      const decoded = stores.size < 2 ? download(fileName) : lastStore.then(() => download(fileName));
      lastStore = Promise.all([lastStore, decoded.catch(() => {})]);
      const ready = decoded.then((audio) => {
        const total = audio.length;
        post({type: 'announce', store: id, total});
        const left = audio.getChannelData(0);
        const right = audio.numberOfChannels > 1 ? audio.getChannelData(1) : left;
        for (let at = 0; at < total; at += CHUNK_FRAMES) {
          const l = left.slice(at, Math.min(total, at + CHUNK_FRAMES));
          const r = right.slice(at, Math.min(total, at + CHUNK_FRAMES));
          post({type: 'pcm', store: id, left: l, right: r}, [l.buffer, r.buffer]);
        }
        post({type: 'finish', store: id, total});
        return total;
      }, (e) => {
        post({type: 'finish', store: id, total: 0});
        throw e;
      });
      stores.set(fileName, {id, ready});
    }
    return stores.get(fileName);
  }

  // ---- what the program calls ----

  const page = {
    showWindow(title, width, height) {
      document.title = document.title || title;
      const mount = document.getElementById('window') || document.body;
      windowElement = document.createElement('div');
      windowElement.className = 'ostinova-window';
      windowElement.setAttribute('role', 'application');
      windowElement.setAttribute('aria-label', title);
      windowElement.style.setProperty('--window-width', width + 'px');
      windowElement.style.setProperty('--window-height', height + 'px');
      stage = document.createElement('div');
      stage.className = 'ostinova-stage';
      stage.innerHTML = '<div class="ostinova-beat" aria-hidden="true">' +
          '<span class="bar"></span><i></i><i></i><i></i><i></i></div>' +
          '<div class="ostinova-progress" aria-hidden="true"><div></div></div>';
      windowElement.append(menuBar, stage);
      const alert = document.createElement('div');
      alert.id = 'failure';
      alert.className = 'ostinova-failure';
      alert.setAttribute('role', 'alert');
      alert.hidden = true;
      alert.innerHTML = '<p></p><button type="button" aria-label="Dismiss">×</button>';
      alert.querySelector('button').addEventListener('click', () => {
        alert.hidden = true;
        fit();
      });
      const dialog = document.createElement('dialog');
      dialog.id = 'about-box';
      dialog.className = 'ostinova-about';
      dialog.innerHTML = '<form method="dialog"><p class="text"></p>' +
          '<button value="ok" autofocus>OK</button></form>';
      mount.append(alert, windowElement, dialog);
      fit();
      status.ready = true;
    },

    addControl(c) {
      let element;
      if (c.radio) {
        const label = document.createElement('label');
        element = document.createElement('input');
        element.type = 'radio';
        element.name = c.group;
        element.addEventListener('change', () => press(c.name));
        const caption = document.createElement('span');
        caption.textContent = c.caption;
        label.append(element, caption);
        label.className = 'ostinova-radio';
        place(label, c);
      } else {
        element = document.createElement('button');
        element.type = 'button';
        element.textContent = c.caption;
        element.className = 'ostinova-button';
        element.addEventListener('pointerdown', (event) => {
          if (event.pointerType === 'mouse' || element.disabled) return;
          // Each finger is a press of its own, at once, as on a keyboard instrument.
          element.dataset.touched = String(performance.now());
          press(c.name);
        });
        element.addEventListener('click', () => {
          const touched = Number(element.dataset.touched || -Infinity);
          if (performance.now() - touched < TOUCH_CLICK_MS) return;
          press(c.name);
        });
        place(element, c);
      }
      element.id = c.name;
      element.disabled = !c.enabled;
      element.tabIndex = 0;
      element.dataset.tabIndex = c.tabIndex;
      if (c.tooltip) element.title = c.tooltip;
      byName.set(c.name, element);
      // Tab order is the catalogue's: the elements stand in the page in that order.
      const holders = [...stage.querySelectorAll('[data-tab]')];
      const holder = c.radio ? element.parentElement : element;
      holder.dataset.tab = c.tabIndex;
      const after = holders.find((h) => Number(h.dataset.tab) > c.tabIndex);
      stage.insertBefore(holder, after || null);
    },

    setEnabled(name, enabled) {
      const element = byName.get(name);
      if (element) element.disabled = !enabled;
    },

    setValue(name, selected) {
      const element = byName.get(name);
      if (element) element.checked = selected;
    },

    addMenuEntry(name, text) {
      const entry = document.createElement('button');
      entry.type = 'button';
      entry.id = 'menu-' + name;
      entry.className = 'ostinova-menu-entry';
      entry.setAttribute('role', 'menuitem');
      entry.textContent = text;
      entry.addEventListener('click', () => call('ostinova_choose', ['string'], [name]));
      menuBar.append(entry);
    },

    showDialog(text) {
      const dialog = document.getElementById('about-box');
      dialog.querySelector('.text').textContent = text;
      if (!dialog.open) dialog.showModal();
    },

    showAlert(line) {
      status.failures++;
      status.lastFailure = line;
      const alert = document.getElementById('failure');
      if (!alert) return;
      alert.querySelector('p').textContent = line;
      alert.hidden = false;
      fit();
    },

    drawMarks(text, moving) {
      drawMarks(text);
      if (moving && !marksRunning) {
        marksRunning = true;
        requestAnimationFrame(nextMarks);
      }
    },

    timerSoon() {
      soonChannel.port2.postMessage(null);
    },
    timerAfter(ms) {
      clearTimeout(afterTimer);
      afterTimer = setTimeout(wake, ms);
    },
    timerCancel() {
      clearTimeout(afterTimer);
    },

    postTurn(words) {
      post({type: 'turn', words}, [words.buffer]);
    },

    prefetchSound(fileName) {
      if (context !== null) store(fileName).ready.catch(() => {});
    },

    fetchSound(voice, fileName) {
      if (context === null) {
        call('ostinova_sound_failed', ['number', 'string'], [voice, '"' + fileName + '": no sound']);
        return;
      }
      const s = store(fileName);
      post({type: 'bind', voice, store: s.id});
      s.ready.then((total) => {
        status.soundsLoaded++;
        program._ostinova_sound_loaded(voice, total);
      }, (e) => {
        call('ostinova_sound_failed', ['number', 'string'],
             [voice, '"' + fileName + '": ' + (e && e.message ? e.message : e)]);
      });
    },

    saveTake(name, text) {
      status.take = Object.freeze({name, text});
      const takes = globalThis.ostinovaTakes;
      if (takes && typeof takes.save === 'function') {
        try {
          takes.save(name, text);
        } catch (e) {
          console.warn('ostinova3: the take could not be kept:', e);
        }
      }
    },
  };
  globalThis.ostinovaPage = page;

  function press(name) {
    unlock();
    status.presses++;
    call('ostinova_press', ['string'], [name]);
  }

  function place(element, c) {
    element.style.left = c.left + 'px';
    element.style.top = c.top + 'px';
    element.style.width = c.width + 'px';
    element.style.height = c.height + 'px';
    if (c.fontSize > 0) element.style.fontSize = c.fontSize + 'px';
    if (c.bold) element.style.fontWeight = 'bold';
  }

  // The whole window in view, a phone held sideways included.
  function fit() {
    if (windowElement === null) return;
    const width = windowElement.offsetWidth;
    const height = windowElement.offsetHeight;
    const room = document.documentElement.clientWidth;
    // The page's own lines around the window (class "shell") take their share of the height,
    // and so does a failure shown; a little more for the page's own margins.
    let shell = 0;
    for (const line of document.querySelectorAll('body > .shell')) shell += line.offsetHeight;
    const alert = document.getElementById('failure');
    const told = alert && !alert.hidden ? alert.offsetHeight + 8 : 0;
    const scale = Math.min(1.5, room / width, (window.innerHeight - shell - told - 16) / height);
    windowElement.style.setProperty('--scale', String(Math.max(0.2, scale)));
  }
  window.addEventListener('resize', fit);

  // ---- timers ----

  const soonChannel = new MessageChannel();
  let afterTimer = 0;
  function wake() {
    if (program !== null) program._ostinova_wake();
  }
  soonChannel.port1.onmessage = wake;

  // ---- marks ----

  let marksRunning = false;
  let marked = new Set();
  function nextMarks() {
    if (program !== null && program._ostinova_draw_marks()) {
      requestAnimationFrame(nextMarks);
    } else {
      marksRunning = false;
    }
  }

  function drawMarks(text) {
    const fills = new Map(), origins = new Set(), sounding = new Set();
    let beat = [-1, -1];
    let progress = -1;
    for (const line of text.split('\n')) {
      const words = line.split(' ');
      const named = (list) => list.map((n) => byName.get(n)).filter((e) => e !== undefined);
      if (words[0] === 'lock') {
        for (const element of named(words.slice(3))) fills.set(element, words[1]);
        for (const element of named([words[2]])) origins.add(element);
      } else if (words[0] === 'sounding') {
        for (const element of named(words.slice(1))) sounding.add(element);
      } else if (words[0] === 'text') {
        progress = Number(words[1]);
      } else if (words[0] === 'beat') {
        beat = [Number(words[1]), Number(words[2])];
      }
    }
    const now = new Set([...fills.keys(), ...origins, ...sounding]);
    for (const element of new Set([...marked, ...now])) {
      element.classList.toggle('locked', fills.has(element));
      if (fills.has(element)) {
        element.style.setProperty('--fill', fills.get(element));
      } else {
        element.style.removeProperty('--fill');
      }
      element.classList.toggle('origin', origins.has(element));
      element.classList.toggle('sounding', sounding.has(element));
    }
    marked = now;
    if (stage === null) return;
    const beatRow = stage.querySelector('.ostinova-beat');
    beatRow.classList.toggle('playing', beat[0] >= 0);
    beatRow.querySelector('.bar').textContent = beat[0] >= 0 ? String(beat[0] + 1) : '';
    beatRow.querySelectorAll('i').forEach((dot, i) => dot.classList.toggle('on', i === beat[1]));
    const line = stage.querySelector('.ostinova-progress');
    line.classList.toggle('playing', progress >= 0);
    line.firstElementChild.style.width = (Math.max(0, progress) * 100) + '%';
  }

  // ---- keys and MIDI ----

  // The key at this place on a US layout, as the program's key map names it.
  function keyName(code) {
    if (/^Digit[0-9]$/.test(code)) return code.slice(5);
    if (/^Key[A-Z]$/.test(code)) return code.slice(3);
    return code;
  }

  document.addEventListener('keydown', (event) => {
    unlock();
    if (event.repeat) return;
    if (document.querySelector('dialog[open]')) return;
    // The browser keeps some Ctrl keys for itself (Ctrl+W closes the page, Ctrl+1 changes tabs)
    // and never hands them over: Alt plays the same stops.
    const command = event.ctrlKey || event.metaKey || event.altKey;
    const played = call('ostinova_key', ['string', 'number', 'number'],
                        [keyName(event.code), event.shiftKey ? 1 : 0, command ? 1 : 0]);
    if (played) {
      status.presses++;
      event.preventDefault();
    }
  });
  document.addEventListener('pointerdown', unlock, true);

  // A key the browser keeps (Ctrl+W, Ctrl+R) must not end a performance unasked.
  window.addEventListener('beforeunload', (event) => {
    const stop = byName.get('stop');
    if (stop && !stop.disabled) {
      event.preventDefault();
      event.returnValue = '';
    }
  });

  function listenToMidi(access) {
    const attach = (input) => {
      input.onmidimessage = (event) => {
        const [kind, note, velocity] = event.data;
        if ((kind & 0xF0) === 0x90 && velocity > 0) {
          status.presses++;
          call('ostinova_note', ['number'], [note]);
        }
      };
    };
    access.inputs.forEach(attach);
    access.onstatechange = (event) => {
      if (event.port.type === 'input' && event.port.state === 'connected') attach(event.port);
    };
  }

  // Asked only when the performer asks, or when the browser already allows it: a prompt on
  // opening the page would be in the way.
  function offerMidi() {
    if (!navigator.requestMIDIAccess) return;
    const request = () => navigator.requestMIDIAccess({sysex: false}).then((access) => {
      listenToMidi(access);
      entry.hidden = true;
    }).catch(() => {});
    const entry = document.createElement('button');
    entry.type = 'button';
    entry.id = 'menu-midi';
    entry.className = 'ostinova-menu-entry';
    entry.setAttribute('role', 'menuitem');
    entry.textContent = 'Play from MIDI';
    entry.addEventListener('click', request);
    menuBar.append(entry);
    if (navigator.permissions) {
      navigator.permissions.query({name: 'midi'}).then((p) => {
        if (p.state === 'granted') request();
      }).catch(() => {});
    }
  }

  // ---- the module ----

  globalThis.Module = {
    onRuntimeInitialized() {
      program = globalThis.Module;
    },
    postRun() {
      offerMidi();
    },
  };

  startAudio();
})();
