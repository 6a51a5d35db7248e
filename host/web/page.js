// The page around the emulated PC: it feeds the data files to the machine's DOS folder, draws
// the newest frame at every display refresh, runs the sound worklet, and turns keys, clicks
// and dropped files into runs. Nothing here ever waits on the machine's thread.
//
// The same page runs as one file (quimbel-assets export): its loader then hands over the
// module's code and the default data files in `quimbelEmbedded`, and the module, built
// without threads, runs on this thread between the page's own work.
'use strict';

(() => {
  const { dataFiles, dataReads, curveFile, soundFile, threads, screen, pixelShape,
          soundRing: ring } = quimbelFacts;
  const embedded = window.quimbelEmbedded || null;
  const RunState = { idle: 0, running: 1, ended: 2 };
  const Pacing = { sound: 0, clock: 1, none: 2 };
  const escMake = 0x01;
  const escBreak = 0x81;
  const frameBytes = screen.width * screen.height * 4;

  const params = new URLSearchParams(location.search);
  // ?frames=N: run as fast as possible to frame N and show that frame alone (for tests).
  const fixedFrame = params.has('frames') ? Number.parseInt(params.get('frames'), 10) : 0;
  // ?speaker=line: the raw speaker line instead of the PWM's meaning, as --speaker line.
  const speakerModel = params.get('speaker') === 'line' ? 1 : 0;
  // ?cone=small: the band a small PC speaker plays, as --cone small.
  const cone = params.get('cone') === 'small' ? 1 : 0;
  // ?inspect=1: the inspector is open from the start, as --inspect.
  let inspecting = params.get('inspect') === '1';
  // ?start=N: the demo opens at frame N, as --start-frame N (what comes before it is run, not
  // shown); ?paused=1: Play holds there, to be stepped or gone on from.
  const startFrame = Math.max(1, Number.parseInt(params.get('start'), 10) || 1);
  const startPaused = params.get('paused') === '1';

  // The picture at the shape a monitor of the time gave it (320x200 pixels 5 wide and 6
  // tall: 4:3); the style sheet letterboxes it, and the inspector's panel, at that shape.
  const style = document.documentElement.style;
  style.setProperty('--shown-width', String(screen.width * pixelShape.width));
  style.setProperty('--shown-height', String(screen.height * pixelShape.height));
  document.getElementById('file-names').textContent =
      `${dataFiles.slice(0, -1).join(', ')} and ${dataFiles[dataFiles.length - 1]}`;
  const canvas = document.getElementById('screen');
  canvas.width = screen.width;
  canvas.height = screen.height;
  const context = canvas.getContext('2d');
  const image = context.createImageData(screen.width, screen.height);
  const panel = document.getElementById('panel');
  const playButton = document.getElementById('play');
  const statusLine = document.getElementById('status');
  const fileInput = document.getElementById('files');
  const inspectorCanvas = document.getElementById('inspector');
  const inspectorContext = inspectorCanvas.getContext('2d');
  const inspectButton = document.getElementById('inspect');
  const explanation = document.getElementById('explanation');  // a clicked pixel's, over the panel
  let inspectorImage = null;  // made when the module tells the panel's size

  // The most a data file's entry in a zip archive may hold when unpacked: the largest file
  // the demo reads is the sound's 216,653 bytes, so anything far past it is not one.
  const zipEntryLimit = 1 << 20;

  let M = null;
  let defaultFiles = new Map();  // the page's own data files: name -> bytes
  let directory = '/data';
  let folderCount = 0;
  let run = null;  // { kind: 'preview' | 'play', pacing }
  let pendingStart = null;
  let audio = null;  // { context, node }
  let paused = false;
  let frameShown = 0;        // the number of the frame on the canvas
  let sought = 0;            // the frame last gone to, until it is on the canvas
  let scrub = null;          // { resume }: the inspector's strip of the run is being dragged
  let panelWaiting = null;   // { pointer, number }: a panel taken before its frame is shown
  let playing = new Map();   // the files of the current run that are not the defaults

  // What tests and the curious can read from the console.
  const view = {
    ready: false,
    previews: 0,  // first frames shown so far (one per set of data files)
    firstFrameMs: null,
    playMs: null,  // when Play was pressed, to the first frame of the run after it
    playFirstFrameMs: null,
    linkSaid: null,  // what the page said of the data in its address
    offlineReady: false,  // the service worker has copies of all the page loaded
    copied: null,  // the last link or embed code the page copied
    filesUsed: null,  // { yours: [names], defaults: [names] } of the last files given
    framesDrawn: 0,
    panelsDrawn: 0,
    panelShown: 0,  // the number of the frame whose panel is beside the picture
    inspecting: () => inspecting,
    paused: () => paused,
    panelNumber: () => (M ? M._quimbel_panel_number() : 0),
    lastExitCode: null,
    state: () => (M ? M._quimbel_state() : RunState.idle),
    running: () => run !== null && run.kind === 'play',
    frameNumber: () => (M ? M._quimbel_frame_number() : 0),
    // The last `count` samples the machine put into the sound ring, and how many it has
    // put there in all (the n-th sample since the page opened is ring[n % size]).
    recentSound: (count) => {
      const size = M._quimbel_ring_size();
      const counters = new Uint32Array(M.HEAPU8.buffer, M._quimbel_ring(), ring.counters);
      const written = counters[ring.written];
      const stored = new Int16Array(M.HEAPU8.buffer, M._quimbel_ring_samples(), size);
      const samples = [];
      for (let n = written - count; n < written; n += 1) samples.push(stored[n & (size - 1)]);
      return { written, samples };
    },
    suspendSound: () => (audio ? audio.context.suspend() : null),
    sound: () => {
      if (!audio) return null;
      const counters = new Uint32Array(M.HEAPU8.buffer, M._quimbel_ring(), ring.counters);
      return { sampleRate: audio.context.sampleRate, state: audio.context.state,
               written: counters[ring.written], taken: counters[ring.taken],
               pulled: counters[ring.pulled], underruns: counters[ring.short],
               held: counters[ring.held] !== 0,
               stalled: M._quimbel_sound_stalled() === 1 };
    },
  };
  window.quimbel = view;

  function say(text) { statusLine.textContent = text; }

  function showPanel(buttonText) {
    playButton.textContent = buttonText;
    playButton.disabled = false;
    panel.hidden = false;
  }

  // P and Pause: the machine holds after the frame it is drawing, its sound fading out; the
  // title says so. A run ends only while it plays, so Esc (the demo's or the page's own, when
  // new files come) goes on first.
  function setPaused(on) {
    paused = on && view.running();
    M._quimbel_pause(paused ? 1 : 0);
    document.title = paused ? 'Quimbel - paused' : 'Quimbel';
  }

  function pressEsc() {
    if (paused) setPaused(false);
    M._quimbel_key(escMake);
  }

  function startRun(kind, pacing, stopAtFrame) {
    if (M._quimbel_state() === RunState.running) return false;
    M._quimbel_begin_at(startFrame);
    const started = M.ccall('quimbel_start', 'number',
                            ['string', 'number', 'number', 'number', 'number'],
                            [directory, pacing, stopAtFrame, speakerModel, cone]);
    if (started !== 0) return false;
    run = { kind, pacing };
    return true;
  }

  // The first frame of the current data files, shown under the play button.
  function preview() {
    playButton.disabled = true;
    if (!startRun('preview', Pacing.none, fixedFrame > 0 ? fixedFrame : startFrame)) {
      pendingStart = preview;
      pressEsc();
    }
  }

  async function openAudio() {
    if (audio) return audio;
    const AudioContextClass = window.AudioContext || window.webkitAudioContext;
    if (!AudioContextClass || !window.AudioWorkletNode) throw new Error('no AudioWorklet here');
    const context = new AudioContextClass({ sampleRate: M._quimbel_sample_rate(),
                                            latencyHint: 'interactive' });
    await context.audioWorklet.addModule(embedded ? embedded.workletUrl : 'sound-worklet.js');
    const size = M._quimbel_ring_size();
    // Without threads the worklet cannot see the module's memory: it keeps a ring of its own,
    // which forwardSound fills, and says what it took.
    const processorOptions = threads
      ? { buffer: M.HEAPU8.buffer, counters: M._quimbel_ring(), samples: M._quimbel_ring_samples(),
          size, ring }
      : { counters: 0, samples: 4 * ring.counters, size, ring };
    const node = new AudioWorkletNode(context, 'quimbel-sound', {
      numberOfInputs: 0,
      outputChannelCount: [1],
      processorOptions,
    });
    node.connect(context.destination);
    const counters = new Int32Array(M.HEAPU8.buffer, M._quimbel_ring(), ring.counters);
    audio = { context, node, sent: counters[ring.written] };
    if (!threads) {
      node.port.onmessage = (event) => {
        const c = new Int32Array(M.HEAPU8.buffer, M._quimbel_ring(), ring.counters);
        c[ring.taken] = event.data.taken;
        c[ring.pulled] = event.data.pulled;
        c[ring.short] = event.data.short;
        forwardSound();
      };
    }
    return audio;
  }

  // Without threads: what the machine wrote to the ring since the last call, to the worklet.
  function forwardSound() {
    if (threads || !audio || !M) return;
    const size = M._quimbel_ring_size();
    const c = new Int32Array(M.HEAPU8.buffer, M._quimbel_ring(), ring.counters);
    const written = c[ring.written];
    const count = Math.min((written - audio.sent) >>> 0, size);
    const first = (written - count) | 0;
    const stored = new Int16Array(M.HEAPU8.buffer, M._quimbel_ring_samples(), size);
    const samples = new Int16Array(count);
    for (let i = 0; i < count; i += 1) samples[i] = stored[(first + i) & (size - 1)];
    audio.node.port.postMessage({ first, samples, written, held: c[ring.held], end: c[ring.end] });
    audio.sent = written;
  }

  async function play() {
    if (!M || M._quimbel_state() === RunState.running) return;
    playButton.disabled = true;
    view.playMs = performance.now();
    view.playFirstFrameMs = null;
    let pacing = Pacing.sound;
    try {
      const a = await openAudio();
      await a.context.resume();
      say('');
    } catch (e) {
      pacing = Pacing.clock;
      say(`No sound (${e.message}); the demo plays silent.`);
    }
    if (startRun('play', pacing, 0)) {
      view.lastExitCode = null;
      panel.hidden = true;
      if (startPaused) setPaused(true);
    } else {
      playButton.disabled = false;
    }
  }

  function runEnded() {
    const finished = run;
    run = null;
    setPaused(false);  // asked for, a pause would hold the next run too
    endScrub();
    sought = 0;
    panelWaiting = null;
    const code = M._quimbel_exit_code();
    view.lastExitCode = code;
    const message = M.UTF8ToString(M._quimbel_message());
    if (pendingStart) {
      const next = pendingStart;
      pendingStart = null;
      next();
      return;
    }
    if (code !== 0) say(`The demo could not start: ${message}.`);
    if (finished.kind === 'preview') {
      view.ready = true;
      view.previews += 1;
      if (fixedFrame > 0) {
        if (inspecting) document.body.dataset.panel = String(view.panelNumber());
        document.body.dataset.frame = String(view.frameNumber());
        return;
      }
      showPanel('Play');
    } else {
      showPanel('Play again');
    }
  }

  function draw() {
    requestAnimationFrame(draw);
    if (!M) return;
    // Looked at first: a run that has ended has handed over its last frame (an inspected
    // one only at the end), which the take below then finds.
    const ended = run !== null && M._quimbel_state() === RunState.ended;
    const pointer = M._quimbel_take_frame();
    if (pointer) {
      // ImageData cannot view shared memory: copy the frame out first.
      image.data.set(M.HEAPU8.subarray(pointer, pointer + frameBytes));
      context.putImageData(image, 0, 0);
      frameShown = M._quimbel_taken_frame_number();
      if (frameShown === sought) sought = 0;
      view.framesDrawn += 1;
      // Milliseconds since the page's navigation began.
      if (view.firstFrameMs === null) view.firstFrameMs = performance.now();
      if (view.playMs !== null && view.playFirstFrameMs === null && view.running()) {
        view.playFirstFrameMs = performance.now() - view.playMs;
      }
    }
    forwardSound();
    // A panel comes just before its frame, or (a frame shown with the inspector closed) as a
    // pause holds at it; it is drawn beside its own frame.
    const panelPointer = inspecting ? M._quimbel_take_panel() : 0;
    if (panelPointer) panelWaiting = { pointer: panelPointer, number: M._quimbel_taken_panel_number() };
    if (panelWaiting && panelWaiting.number === frameShown) {
      inspectorImage.data.set(M.HEAPU8.subarray(panelWaiting.pointer,
                                                panelWaiting.pointer + inspectorImage.data.length));
      inspectorContext.putImageData(inspectorImage, 0, 0);
      view.panelsDrawn += 1;
      view.panelShown = panelWaiting.number;
      panelWaiting = null;
    }
    if (ended) runEnded();
  }

  // --- Data files --------------------------------------------------------------------

  function newFolder() {
    folderCount += 1;
    const path = `/files${folderCount}`;
    M.FS.mkdir(path);
    return path;
  }

  async function loadDefaultFiles() {
    if (embedded) {
      const found = new Map();
      unzipDataFiles(embedded.data, 'the page', found, []);
      for (const [name, f] of found) defaultFiles.set(name, f.bytes);
    } else {
      await Promise.all(dataFiles.map(async (name) => {
        const response = await fetch(`data/${name}`).catch(() => null);
        if (!response || !response.ok) return;
        defaultFiles.set(name, new Uint8Array(await response.arrayBuffer()));
      }));
    }
    directory = folderOf(new Map());
  }

  // A fresh folder with `own` (name -> bytes) over the page's own files.
  function folderOf(own) {
    playing = new Map(own);
    const path = newFolder();
    for (const name of dataFiles) {
      const bytes = own.get(name) || defaultFiles.get(name);
      if (bytes) M.FS.writeFile(`${path}/${name}`, bytes);
    }
    return path;
  }

  const dataFileNamed = new Map(dataFiles.map((n) => [n.toUpperCase(), n]));
  // The data file a name (a file's, or a zip entry's in any folder) stands for, in any case
  // as DOS looks names up; undefined for any other.
  const dataFileOf = (name) => dataFileNamed.get(name.split('/').pop().toUpperCase());
  // A pack (quimbel-assets pack) is a zip archive by either name.
  const isZip = (file) => /\.(zip|quimbel)$/i.test(file.name);

  // The data files in a zip archive (fflate, loaded with the page), by name. Entries that
  // are not data files, or are far larger than any, are not unpacked.
  function unzipDataFiles(bytes, zipName, found, ignored) {
    let entries;
    try {
      entries = fflate.unzipSync(bytes, {
        filter: (entry) => {
          if (entry.name.endsWith('/')) return false;
          if (!dataFileOf(entry.name) || entry.originalSize > zipEntryLimit) {
            ignored.push(`${entry.name} in ${zipName}`);
            return false;
          }
          return true;
        },
      });
    } catch (e) {
      throw new Error(`${zipName} is not a zip archive the page can read (${e.message || e})`);
    }
    for (const [entryName, contents] of Object.entries(entries)) {
      const name = dataFileOf(entryName);
      if (found.has(name)) ignored.push(`${entryName} in ${zipName} (a second ${name})`);
      else found.set(name, { bytes: contents, from: zipName });
    }
  }

  // The user's own files, and the data files in any zip archive among them, over the page's
  // own: any of the five that is not given plays the default one.
  async function useFiles(fileList) {
    if (!M) return;
    const found = new Map();  // name -> { bytes, from }
    const ignored = [];
    try {
      for (const f of Array.from(fileList)) {
        if (isZip(f)) {
          unzipDataFiles(new Uint8Array(await f.arrayBuffer()), f.name, found, ignored);
        } else if (dataFileOf(f.name) && !found.has(dataFileOf(f.name))) {
          found.set(dataFileOf(f.name), { bytes: new Uint8Array(await f.arrayBuffer()), from: null });
        } else {
          ignored.push(f.name);
        }
      }
    } catch (e) {
      say(`${e.message}.`);
      return;
    }
    if (found.size === 0) {
      say(`None of these is a data file or a zip archive of them: ${ignored.join(', ')}.`);
      return;
    }
    const own = new Map(Array.from(found, ([name, f]) => [name, f.bytes]));
    directory = folderOf(own);
    const yours = dataFiles.filter((n) => found.has(n));
    const defaults = dataFiles.filter((n) => !found.has(n) && defaultFiles.has(n));
    view.filesUsed = { yours, defaults };
    const zips = [...new Set(Array.from(found.values(), (f) => f.from).filter((z) => z))];
    say(`Playing your ${yours.join(', ')}` + (zips.length ? ` (from ${zips.join(', ')})` : '') +
        (defaults.length ? ` with the default ${defaults.join(', ')}` : '') +
        (ignored.length ? `; ignored ${ignored.join(', ')}` : '') + '.');
    preview();
  }

  fileInput.addEventListener('change', () => { useFiles(fileInput.files); fileInput.value = ''; });
  document.addEventListener('dragover', (e) => {
    e.preventDefault();
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    document.body.classList.remove('dragging');
    if (e.dataTransfer && e.dataTransfer.files.length) useFiles(e.dataTransfer.files);
  });

  // --- Links -------------------------------------------------------------------------
  //
  // A link carries the data files that differ from the defaults in its address: '#d=' and,
  // in base64url, the zlib stream of a list of entries, each a file's index in dataFiles (one
  // byte), its length (LEB128) and its bytes. The curve's 16-bit words are each given as the
  // difference from the word two before (x from x, y from y), so that a smooth curve comes to
  // little. The sound never goes in: a link plays the default one.

  const linkMark = '#d=';
  // The most a link may unpack to: every file but the sound as far as the demo reads it, and
  // each entry's head. More is no link this page made, and is not unpacked.
  const linkLimit = dataFiles.filter((n) => n !== soundFile)
    .reduce((sum, n) => sum + dataReads[n] + 6, 0);

  const toBase64url = (bytes) => {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  };
  const fromBase64url = (text) => {
    if (!/^[A-Za-z0-9_-]*$/.test(text)) throw new Error('not base64url');
    const binary = atob(text.replace(/-/g, '+').replace(/_/g, '/'));
    return Uint8Array.from(binary, (ch) => ch.charCodeAt(0));
  };

  // The curve's words to and from their differences, modulo 2^16.
  function curveDeltas(bytes, back) {
    const out = new Uint8Array(bytes);
    const word = (b, i) => b[2 * i] | (b[2 * i + 1] << 8);
    for (let i = Math.floor(out.length / 2) - 1; back === false && i >= 2; i -= 1) {
      const d = (word(bytes, i) - word(bytes, i - 2)) & 0xffff;
      out[2 * i] = d & 0xff;
      out[2 * i + 1] = d >> 8;
    }
    for (let i = 2; back === true && 2 * i + 1 < out.length; i += 1) {
      const v = (word(out, i) + word(out, i - 2)) & 0xffff;
      out[2 * i] = v & 0xff;
      out[2 * i + 1] = v >> 8;
    }
    return out;
  }

  async function streamed(bytes, transform, limit) {
    const reader = new Blob([bytes]).stream().pipeThrough(transform).getReader();
    const chunks = [];
    let total = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      total += value.length;
      if (total > limit) {
        reader.cancel().catch(() => {});
        throw new Error(`it unpacks to more than the ${limit} bytes a link can hold`);
      }
      chunks.push(value);
    }
    const out = new Uint8Array(total);
    let at = 0;
    for (const c of chunks) { out.set(c, at); at += c.length; }
    return out;
  }

  // The files of a link's data: { files: name -> bytes, problems: [text], sound: bool }.
  async function filesOfLink(data) {
    const files = new Map();
    const problems = [];
    let list;
    try {
      list = await streamed(fromBase64url(data), new DecompressionStream('deflate'), linkLimit);
    } catch (e) {
      problems.push(`data (${e.message || e})`);
      return { files, problems, sound: false };
    }
    let sound = false;
    let at = 0;
    while (at < list.length) {
      const index = list[at];
      const name = dataFiles[index];
      let length = 0;
      let shift = 0;
      let end = at + 1;
      for (; end < list.length && shift < 28; end += 1, shift += 7) {
        length += (list[end] & 0x7f) * 2 ** shift;
        if ((list[end] & 0x80) === 0) break;
      }
      end += 1;
      if (name === undefined) {
        problems.push(`an entry for no data file (number ${index}) and all after it`);
        break;
      }
      if (end > list.length || end + length > list.length) {
        problems.push(`${name} (cut short)`);
        break;
      }
      const bytes = list.slice(end, end + length);
      at = end + length;
      if (name === soundFile) {
        sound = true;
      } else if (length > dataReads[name]) {
        problems.push(`${name} (${length} bytes, more than the demo reads)`);
      } else if (!files.has(name)) {
        files.set(name, name === curveFile ? curveDeltas(bytes, true) : bytes);
      }
    }
    return { files, problems, sound };
  }

  // The data of a link to `own`: its files that are not the defaults, the sound left out.
  async function linkData(own) {
    const parts = [];
    for (const name of dataFiles) {
      const bytes = own.get(name);
      const base = defaultFiles.get(name);
      if (!bytes || name === soundFile) continue;
      if (base && base.length === bytes.length && base.every((b, i) => b === bytes[i])) continue;
      const length = [];
      for (let n = bytes.length; ; n = Math.floor(n / 128)) {
        length.push((n & 0x7f) | (n >= 128 ? 0x80 : 0));
        if (n < 128) break;
      }
      parts.push(Uint8Array.of(dataFiles.indexOf(name), ...length),
                 name === curveFile ? curveDeltas(bytes, false) : bytes);
    }
    if (parts.length === 0) return '';
    const list = new Uint8Array(await new Blob(parts).arrayBuffer());
    return toBase64url(await streamed(list, new CompressionStream('deflate'), Infinity));
  }

  // The data in the page's address, over the defaults; says what it could not use.
  async function useLink() {
    const hash = location.hash;
    if (!hash.startsWith(linkMark)) return false;
    const { files, problems, sound } = await filesOfLink(hash.slice(linkMark.length));
    directory = folderOf(files);
    const yours = dataFiles.filter((n) => files.has(n));
    view.filesUsed = { yours, defaults: dataFiles.filter((n) => !files.has(n)) };
    let text = yours.length ? `Playing the link's ${yours.join(', ')}` : 'Playing the default files';
    if (problems.length) text += `; the link's ${problems.join(', ')} could not be used, so the default plays there`;
    text += `. A link plays the default ${soundFile}${sound ? ' (the one in it is left out)' : ''}.`;
    view.linkSaid = text;
    say(text);
    return true;
  }

  const pageAddress = () => location.href.replace(/#.*$/, '');

  async function linkToPlaying() {
    const data = await linkData(playing);
    return data ? `${pageAddress()}${linkMark}${data}` : pageAddress();
  }

  // The page at 480 lines high, at the picture's shape.
  const embedCode = (link) => {
    const height = 480;
    const width = Math.round(height * (screen.width * pixelShape.width) /
                             (screen.height * pixelShape.height));
    return `<iframe src="${link.replace(/&/g, '&amp;').replace(/"/g, '&quot;')}" width="${width}" ` +
           `height="${height}" allow="autoplay; fullscreen" style="border:0"></iframe>`;
  };

  async function copy(kind) {
    const link = await linkToPlaying();
    const text = kind === 'embed' ? embedCode(link) : link;
    view.copied = text;
    const note = playing.has(soundFile) ? ` (without your ${soundFile}: a link plays the default)` : '';
    try {
      await navigator.clipboard.writeText(text);
      say(`${kind === 'embed' ? 'Embed code' : 'Link'} copied, ${text.length} characters${note}.`);
    } catch (e) {
      say(`Copy this ${kind === 'embed' ? 'embed code' : 'link'}${note}: ${text}`);
    }
  }

  document.getElementById('copy-link').addEventListener('click', () => copy('link'));
  document.getElementById('copy-embed').addEventListener('click', () => copy('embed'));
  window.addEventListener('hashchange', () => {
    if (M && view.ready) useLink().then((used) => { if (used) preview(); });
  });

  // --- The inspector ---------------------------------------------------------------------

  function showInspector() {
    if (M) M._quimbel_inspect(inspecting ? 1 : 0);
    inspectorCanvas.hidden = !inspecting;
    if (!inspecting) explanation.hidden = true;
    document.body.classList.toggle('inspecting', inspecting);
    inspectButton.textContent = inspecting ? 'close' : 'inspect';
  }

  function toggleInspector() {
    inspecting = !inspecting;
    showInspector();
  }

  inspectButton.addEventListener('click', toggleInspector);

  // Back and forth in the run: the frame the next step counts from is the one gone to, or the
  // one on the canvas.
  function goTo(frame) {
    sought = Math.max(1, frame);
    M._quimbel_seek(sought);
  }
  const frameAtHand = () => sought || frameShown || 1;

  // The inspector's strip of the run so far: a press on it goes to the frame under the
  // pointer, the drag after it to each frame the pointer passes. Meanwhile the machine holds
  // at each of them, silent; it plays on after if it played before.
  function stripFrame(e, dragging) {
    const box = inspectorCanvas.getBoundingClientRect();
    const x = Math.floor((e.clientX - box.left) * inspectorCanvas.width / box.width);
    const y = Math.floor((e.clientY - box.top) * inspectorCanvas.height / box.height);
    return M._quimbel_strip_frame(x, y, dragging ? 1 : 0);
  }
  inspectorCanvas.addEventListener('pointerdown', (e) => {
    if (!M || !view.running() || scrub) return;
    const frame = stripFrame(e, false);
    if (frame === 0) return;
    scrub = { resume: !paused };
    M._quimbel_picture_only(1);
    if (!paused) M._quimbel_pause(1);
    inspectorCanvas.setPointerCapture(e.pointerId);
    goTo(frame);
    e.preventDefault();
  });
  inspectorCanvas.addEventListener('pointermove', (e) => {
    if (!scrub) return;
    const frame = stripFrame(e, true);
    if (frame !== frameAtHand()) goTo(frame);
  });
  function endScrub() {
    if (!scrub) return;
    M._quimbel_picture_only(0);
    if (scrub.resume && !paused) M._quimbel_pause(0);
    scrub = null;
  }
  inspectorCanvas.addEventListener('pointerup', endScrub);
  inspectorCanvas.addEventListener('pointercancel', endScrub);

  // A click on the picture with the inspector open: where that pixel of the frame shown comes
  // from, asked of a run of its own to that frame (the same answer as --explain). Heard on
  // the document: the start panel may lie over the picture, and its controls are its own.
  document.addEventListener('click', (e) => {
    if (!inspecting || !M || frameShown === 0 || e.target.closest('button, a, input, label')) return;
    const r = canvas.getBoundingClientRect();
    const x = Math.floor((e.clientX - r.left) * screen.width / r.width);
    const y = Math.floor((e.clientY - r.top) * screen.height / r.height);
    if (x < 0 || y < 0 || x >= screen.width || y >= screen.height) return;
    const answer = M.UTF8ToString(M.ccall('quimbel_explain', 'number',
                                          ['string', 'number', 'number', 'number'],
                                          [directory, frameShown, x, y]));
    const newline = answer.indexOf('\n');
    document.body.dataset.explained = newline >= 0 ? answer.slice(0, newline) : '';
    explanation.textContent = newline >= 0 ? answer.slice(newline + 1)
                                           : `Frame ${frameShown} could not be run again.`;
    explanation.hidden = false;
  });

  // E switches the inspector between its panel and the event view; over the event view the
  // pointer lists the events under it. The module draws the inspector again at once, so a
  // paused frame's view follows the pointer too.
  let eventView = false;

  function drawInspectorNow(x, y) {
    if (!M || !inspectorImage) return;
    const pixels = M._quimbel_draw_inspector(x, y);
    if (!pixels) return;
    inspectorImage.data.set(M.HEAPU8.subarray(pixels, pixels + inspectorImage.data.length));
    inspectorContext.putImageData(inspectorImage, 0, 0);
  }

  function toggleEventView() {
    if (!inspecting || !M) return;
    eventView = !eventView;
    M._quimbel_event_view(eventView ? 1 : 0);
    view.eventView = eventView;
    drawInspectorNow(-1, -1);
  }

  function pointAtInspector(e) {
    if (!eventView) return;
    const r = inspectorCanvas.getBoundingClientRect();
    const x = Math.floor((e.clientX - r.left) * inspectorCanvas.width / r.width);
    const y = Math.floor((e.clientY - r.top) * inspectorCanvas.height / r.height);
    drawInspectorNow(x, y);
  }

  inspectorCanvas.addEventListener('pointermove', pointAtInspector);
  inspectorCanvas.addEventListener('pointerleave', () => { if (eventView) drawInspectorNow(-1, -1); });

  // --- Keys --------------------------------------------------------------------------

  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    else document.documentElement.requestFullscreen().catch(() => {});
  }

  const plain = (e) => !e.ctrlKey && !e.altKey && !e.metaKey;

  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      if (view.running()) pressEsc();
      e.preventDefault();
    } else if ((e.key === 'p' || e.key === 'P' || e.key === 'Pause') && plain(e)) {
      if (!e.repeat) setPaused(!paused);
      e.preventDefault();
    } else if ((e.key === '.' || e.key === 'ArrowRight') && plain(e)) {
      if (paused) M._quimbel_step();
      e.preventDefault();
    } else if ((e.key === ',' || e.key === 'ArrowLeft') && plain(e)) {
      if (paused && frameAtHand() > 1) goTo(frameAtHand() - 1);
      e.preventDefault();
    } else if (e.key === 'Home' && plain(e)) {
      if (paused && !e.repeat) goTo(1);
      e.preventDefault();
    } else if ((e.key === 'f' || e.key === 'F') && plain(e)) {
      toggleFullscreen();
      e.preventDefault();
    } else if ((e.key === 'i' || e.key === 'I') && plain(e)) {
      toggleInspector();
      e.preventDefault();
    } else if ((e.key === 'e' || e.key === 'E') && plain(e)) {
      if (!e.repeat) toggleEventView();
      e.preventDefault();
    }
  });
  document.addEventListener('keyup', (e) => {
    if (e.key === 'Escape' && view.running()) M._quimbel_key(escBreak);
  });

  playButton.addEventListener('click', play);

  // --- Start -------------------------------------------------------------------------

  // Set before the one reload that the service worker needs, so that a page the worker could
  // not isolate says so instead of reloading again and again.
  const reloadMark = 'quimbel-isolation-reload';

  function cannotPlay(reason) {
    playButton.textContent = 'Cannot play here';
    say('This page must be served with the headers Cross-Origin-Opener-Policy: same-origin ' +
        'and Cross-Origin-Embedder-Policy: require-corp (make serve sends them)' +
        (reason ? `; ${reason}.` : '.'));
  }

  // On a host that cannot send those headers, service-worker.js adds them to every response
  // of this folder; it controls the page only from the next load on, hence one reload.
  async function isolateThroughServiceWorker() {
    if (!window.isSecureContext || !navigator.serviceWorker) {
      cannotPlay('this browser offers no service worker here to add them');
      return;
    }
    if (sessionStorage.getItem(reloadMark)) {
      sessionStorage.removeItem(reloadMark);
      cannotPlay('the service worker that adds them did not take effect');
      return;
    }
    playButton.textContent = 'Preparing…';
    try {
      await navigator.serviceWorker.register('service-worker.js');
      await navigator.serviceWorker.ready;
    } catch (e) {
      cannotPlay(`the service worker that adds them could not start (${e.message || e})`);
      return;
    }
    sessionStorage.setItem(reloadMark, '1');
    location.reload();
  }

  // Once the page plays, its service worker keeps copies of what it loaded, so that the next
  // visit plays without a network (view.offlineReady says when they are kept).
  async function keepForOffline() {
    if (embedded || !window.isSecureContext || !navigator.serviceWorker ||
        !/^https?:$/.test(location.protocol)) return;
    try {
      await navigator.serviceWorker.register('service-worker.js');
      const worker = (await navigator.serviceWorker.ready).active;
      const keep = [pageAddress(), ...performance.getEntriesByType('resource').map((e) => e.name)];
      navigator.serviceWorker.addEventListener('message', (event) => {
        if (event.data && event.data.kept >= 0) view.offlineReady = true;
      });
      worker.postMessage({ keep });
    } catch (e) {
      console.warn(`No copies kept for playing offline: ${e.message || e}`);
    }
  }

  if (threads && !window.crossOriginIsolated) {
    // Without it there is no shared memory, and so no thread for the machine.
    isolateThroughServiceWorker();
    return;
  }
  sessionStorage.removeItem(reloadMark);
  createQuimbel({
    print: (text) => console.log(text),
    printErr: (text) => console.warn(text),
    ...(embedded ? { wasmBinary: embedded.wasm } : {}),
  }).then(async (module) => {
    M = module;
    inspectorCanvas.width = M._quimbel_panel_width();
    inspectorCanvas.height = M._quimbel_panel_height();
    inspectorImage = inspectorContext.createImageData(inspectorCanvas.width,
                                                      inspectorCanvas.height);
    showInspector();
    await loadDefaultFiles();
    await useLink();
    requestAnimationFrame(draw);
    preview();
    keepForOffline();
  }).catch((e) => say(`The demo could not load: ${e.message || e}`));
})();
