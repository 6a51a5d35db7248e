// Checks the browser build in headless Chromium against the page served on 127.0.0.1:
//   node page_check.mjs URL [--plain URL] [--data DIR [--zip FILE.zip]] [--wav FILE.wav]
//                           [--cone-wav FILE.wav]
//                           [--shot FILE.png --frame N [--inspect-shot FILE.png]]
// It loads without console errors, plays with sound at 48 kHz after a click, shows the demo,
// pauses and steps frame by frame, ends on Escape, plays the user's own files from DIR over
// its own (and FILE.zip, the same files packed by quimbel-assets), shows the inspector's panel
// beside the picture, and (given the desktop program's PNG of frame N, and its inspector shot)
// draws frame N and its panel exactly; with ?cone=small its sound is the desktop program's
// with --cone small (FILE.wav of --cone-wav). The sound worklet, fed a ring of its own in an
// offline audio context, fades where the ring runs dry and where a pause ends the sound.
// The --plain URL serves the same page without the isolation headers: its service worker
// adds them after one reload, and the page plays there too.
// With --file FILE.html (what quimbel-assets export made of the same data) the page as one
// file is opened from the disk with the network off: it plays with sound, keys and inspector,
// and its frame N and panel equal the desktop shots. With --link URL (made by quimbel-assets
// link for a folder of one's own, its base asking for ?frames=N) and --link-shot FILE.png
// (that folder's frame N), the link's frame N equals the folder's; the page's own Copy link
// makes a link that plays the same; damaged and hostile link data (--own-dir DIR, the
// folder, and --mixed-shot FILE.png, frame N of the defaults with DIR's text) plays the
// defaults for the part it could not use and says which. With --page-dir DIR (the page's
// folder) the page is served from a server of this check's own, which goes away after one
// visit: the page plays on from its service worker's copies, and a new version served
// replaces them. --built-file FILE.html (build --html of sources of one's own) shows that
// build's frame N (--built-shot FILE.png) from the disk.
// With --seek-shots DIR (the desktop's frames 1, S - 1 and S as f1.png, fS-1.png and fS.png,
// and start.png, frame M of --start-frame S --frames M, for --start S and --frame M),
// ?start=S&frames=M shows the desktop's frame M, ?start=S opens at frame S, and a run begun
// there paused (?paused=1) steps back to frame S - 1 and goes to frame 1 from the inspector's
// strip of the run, each the desktop's picture.
// Prints one line per check and "N passed, N failed"; exit status 1 if any failed.
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import zlib from 'node:zlib';
import { canvasPixels, differsFrom } from './pixels.mjs';

const require = createRequire(import.meta.url);
const { chromium } = require('playwright-core');
const { PNG } = require('pngjs');
const { zipSync } = require('fflate');

const args = process.argv.slice(2);
const base = args[0];
const option = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : null;
};
const shotFile = option('--shot');
const shotFrame = Number(option('--frame') || 0);
const dataDir = option('--data');
const wavFile = option('--wav');
const plainBase = option('--plain');
const zipFile = option('--zip');
const inspectFile = option('--inspect-shot');
const explainFile = option('--explain');  // the desktop's --explain lines for frame --frame
const filePage = option('--file');
const linkUrl = option('--link');
const linkShot = option('--link-shot');
const ownDir = option('--own-dir');
const mixedShot = option('--mixed-shot');
const pageDir = option('--page-dir');
const builtFile = option('--built-file');
const builtShot = option('--built-shot');
const coneWavFile = option('--cone-wav');
const seekShots = option('--seek-shots');
const seekStart = Number(option('--start') || 0);
const dataFiles = ['QUIMBEL.CRV', 'QUIMBEL.FNT', 'QUIMBEL.COD', 'QUIMBEL.PCM', 'quimbel.snd'];

const executablePath = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
const browser = await chromium.launch({
  executablePath,
  headless: true,
  args: ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync',
         '--autoplay-policy=no-user-gesture-required'],
});

let passed = 0;
let failed = 0;
function check(name, ok, detail) {
  if (ok) passed += 1; else failed += 1;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${detail ? `: ${detail}` : ''}`);
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A page of `context` (a browser context, or the browser's default one) at url; `loads` counts
// the documents it has loaded.
async function openPage(url, context = browser) {
  const page = await context.newPage();
  const problems = [];
  const opened = { page, problems, loads: 0 };
  page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
  page.on('pageerror', (e) => problems.push(String(e)));
  page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()}`));
  page.on('load', () => { opened.loads += 1; });
  // Only the page's own server (or the disk, for the page as one file) is ever reached.
  await page.route('**/*', (route) => {
    const u = new URL(route.request().url());
    if (u.hostname === '127.0.0.1' || u.protocol === 'file:') route.continue(); else route.abort();
  });
  await page.goto(url);
  return opened;
}

// The sound over `ms` of play: the rates at which the worklet pulled samples and the machine
// fed the ring, and the AudioContext's state at the end.
async function soundOver(page, ms) {
  const a = await page.evaluate(() => ({ s: window.quimbel.sound(), t: performance.now() }));
  await sleep(ms);
  const b = await page.evaluate(() => ({ s: window.quimbel.sound(), t: performance.now(), f: window.quimbel.frameNumber() }));
  const seconds = (b.t - a.t) / 1000;
  return { seconds, end: b.s, frame: b.f, underruns: (b.s.underruns - a.s.underruns) >>> 0,
           pulled: ((b.s.pulled - a.s.pulled) >>> 0) / seconds,
           taken: ((b.s.taken - a.s.taken) >>> 0) / seconds };
}
const near48k = (rate) => Math.abs(rate - 48000) < 2400;

// Counts the pixels that are not black, and the distinct colours, of the canvas.
async function canvasSummary(page) {
  return page.evaluate(() => {
    const c = document.getElementById('screen');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let lit = 0;
    const colours = new Set();
    for (let i = 0; i < d.length; i += 4) {
      if (d[i] | d[i + 1] | d[i + 2]) lit += 1;
      colours.add((d[i] << 16) | (d[i + 1] << 8) | d[i + 2]);
    }
    return { lit, colours: colours.size };
  });
}

// What the page's sound worklet plays, rendered offline from a ring of our own: a held line
// (the worst case for a jump) for 100 ms, then nothing (an underrun); at 150 ms 40 ms more, of
// which the machine says after 20 ms that it holds there (a pause's end).
async function workletOutput(page) {
  return page.evaluate(async () => {
    const rate = 48000;
    const context = new OfflineAudioContext(1, rate * 0.3, rate);
    await context.audioWorklet.addModule('sound-worklet.js');
    const size = 16384;
    const ring = quimbelFacts.soundRing;  // the counters' places, as the page has them
    const samples = 4 * ring.counters;
    const buffer = new SharedArrayBuffer(samples + 2 * size);
    const counters = new Int32Array(buffer, 0, ring.counters);
    new Int16Array(buffer, samples, size).fill(20000);
    counters[ring.written] = 4800;
    const node = new AudioWorkletNode(context, 'quimbel-sound', {
      numberOfInputs: 0, outputChannelCount: [1],
      processorOptions: { buffer, counters: 0, samples, size, ring },
    });
    node.connect(context.destination);
    let back = 0;
    context.suspend(0.15).then(() => {
      back = Atomics.load(counters, ring.pulled);  // the sample the sound comes back at
      Atomics.store(counters, ring.end, 4800 + 960);
      Atomics.store(counters, ring.held, 1);
      Atomics.add(counters, ring.written, 1920);
      context.resume();
    });
    const out = (await context.startRendering()).getChannelData(0);
    return { out: Array.from(out), back, taken: counters[ring.taken],
             underruns: counters[ring.short] };
  });
}

// How many of the inspector panel's pixels differ from the desktop's inspector shot `file`
// (-1: not its size): the frame at 4:3 twice over (640x480), then the panel twice over.
function panelDiffersFrom(pixels, file) {
  const want = PNG.sync.read(fs.readFileSync(file));
  if (want.width !== 1280 || want.height !== 480) return -1;
  let differ = 0;
  for (let y = 0; y < 240; y += 1) {
    for (let x = 0; x < 320; x += 1) {
      const i = (y * 320 + x) * 4;
      const j = ((2 * y) * 1280 + 640 + 2 * x) * 4;
      if (pixels[i] !== want.data[j] || pixels[i + 1] !== want.data[j + 1] || pixels[i + 2] !== want.data[j + 2]) differ += 1;
    }
  }
  return differ;
}

// The page at `url` run to its fixed frame: that frame's pixels and what the page said.
async function fixedFrameOf(url, context = browser) {
  const opened = await openPage(url, context);
  await opened.page.waitForFunction(() => document.body.dataset.frame, null, { timeout: 60000 });
  const result = { pixels: await canvasPixels(opened.page), frame: await opened.page.evaluate(() => document.body.dataset.frame),
                   said: await opened.page.locator('#status').textContent(), problems: opened.problems,
                   view: await opened.page.evaluate(() => ({ linkSaid: window.quimbel.linkSaid, filesUsed: window.quimbel.filesUsed })) };
  await opened.page.close();
  return result;
}

// Link data as the page reads it, made here with node's own zlib: entries of a file's index,
// its length (LEB128) and its bytes, the curve as differences of each word from the one two
// before.
function linkEntry(name, bytes, length = bytes.length) {
  const head = [dataFiles.indexOf(name)];
  for (let n = length; ; n = Math.floor(n / 128)) {
    head.push((n & 0x7f) | (n >= 128 ? 0x80 : 0));
    if (n < 128) break;
  }
  return Buffer.concat([Buffer.from(head), Buffer.from(bytes)]);
}
const linkOf = (list) => zlib.deflateSync(list).toString('base64url');

try {
  // --- Load, first frame, play with sound, Escape ------------------------------------
  {
    const { page, problems } = await openPage(base);
    const t0 = Date.now();
    await page.waitForFunction(() => window.quimbel && window.quimbel.ready, null, { timeout: 20000 });
    const firstFrameMs = await page.evaluate(() => window.quimbel.firstFrameMs);
    console.log(`first frame drawn ${firstFrameMs === null ? 'never' : `${firstFrameMs.toFixed(0)} ms`} after navigation start (preview ready after ${Date.now() - t0} ms)`);
    const isolated = await page.evaluate(() => window.crossOriginIsolated);
    check('page is cross-origin isolated', isolated);
    const preview = await canvasSummary(page);
    check('first frame shown under the play button', preview.lit > 1000, `${preview.lit} lit pixels`);

    const box = await page.evaluate(() => {
      const r = document.getElementById('screen').getBoundingClientRect();
      return { w: r.width, h: r.height, vw: innerWidth, vh: innerHeight,
               rendering: getComputedStyle(document.getElementById('screen')).imageRendering };
    });
    check('the picture is 4:3, letterboxed, with crisp pixels',
          Math.abs(box.w / box.h - 4 / 3) < 0.01 && (box.w === box.vw || box.h === box.vh) &&
          box.rendering === 'pixelated', `${box.w}x${box.h} in ${box.vw}x${box.vh}, ${box.rendering}`);

    await page.click('#play');
    await page.waitForFunction(() => window.quimbel.running() && window.quimbel.sound(), null, { timeout: 10000 });
    await page.keyboard.press('f');
    const full = await page.waitForFunction(() => document.fullscreenElement !== null, null, { timeout: 3000 }).then(() => true, () => false);
    await page.keyboard.press('f');
    const back = await page.waitForFunction(() => document.fullscreenElement === null, null, { timeout: 3000 }).then(() => true, () => false);
    check('F toggles full screen', full && back, `on ${full}, off ${back}`);
    await sleep(500);
    const sound = await soundOver(page, 2000);
    check('AudioContext runs at 48 kHz', sound.end.sampleRate === 48000 && sound.end.state === 'running',
          `${sound.end.sampleRate} Hz, ${sound.end.state}`);
    check('worklet pulls about 48,000 samples a second', near48k(sound.pulled), `${sound.pulled.toFixed(0)}/s`);
    check('machine keeps the sound fed', near48k(sound.taken), `${sound.taken.toFixed(0)}/s taken from the ring`);
    console.log(`underruns while playing: ${sound.underruns} in ${sound.seconds.toFixed(1)} s`);
    console.log(`frame ${sound.frame} shown after ${(sound.seconds + 0.5).toFixed(1)} s of play`);

    if (wavFile) {
      // The page's first run with sound starts the ring at sample 0 of its power-on, the
      // desktop's WAV at sample 0 of its own: the same machine gives the same samples.
      const recent = await page.evaluate(() => window.quimbel.recentSound(8192));
      const wav = fs.readFileSync(wavFile);
      const data = wav.indexOf('data', 12) + 8;
      const first = recent.written - recent.samples.length;
      let differ = 0;
      let energy = 0;
      for (let i = 0; i < recent.samples.length; i += 1) {
        const want = wav.readInt16LE(data + 2 * (first + i));
        if (want !== recent.samples[i]) differ += 1;
        energy += want * want;
      }
      const rms = Math.sqrt(energy / recent.samples.length);
      check('the sound stream equals the desktop program\'s WAV', differ === 0 && rms > 100,
            `samples ${first}-${recent.written}: ${differ} differ, RMS ${rms.toFixed(0)}`);
    }

    const shot = PNG.sync.read(await page.locator('#screen').screenshot());
    let lit = 0;
    for (let i = 0; i < shot.data.length; i += 4) if (shot.data[i] | shot.data[i + 1] | shot.data[i + 2]) lit += 1;
    check('screenshot of the canvas shows the demo', lit > shot.width * shot.height / 20,
          `${lit} of ${shot.width * shot.height} pixels lit`);

    // The inspector: its panel beside the picture, both 4:3 and the same size; I closes it.
    const panelsBefore = await page.evaluate(() => window.quimbel.panelsDrawn);
    await page.click('#inspect');
    await sleep(1000);
    const opened = await page.evaluate(() => {
      const s = document.getElementById('screen').getBoundingClientRect();
      const p = document.getElementById('inspector').getBoundingClientRect();
      return { panels: window.quimbel.panelsDrawn, sw: s.width, sh: s.height, pw: p.width,
               ph: p.height, beside: p.left >= s.right - 1 };
    });
    const panelPixels = await canvasPixels(page, 'inspector');
    let panelLit = 0;
    for (let i = 0; i < panelPixels.length; i += 4) {
      if (panelPixels[i] > 0x80 || panelPixels[i + 1] > 0x80 || panelPixels[i + 2] > 0x80) panelLit += 1;
    }
    await page.keyboard.press('i');
    await sleep(200);
    const closed = await page.evaluate(() => document.getElementById('inspector').hidden);
    check('inspect shows each frame\'s panel beside the picture, and I closes it',
          opened.panels - panelsBefore > 30 && opened.beside && Math.abs(opened.sw - opened.pw) < 1 &&
          Math.abs(opened.sh - opened.ph) < 1 && panelLit > 5000 && closed,
          `${opened.panels - panelsBefore} panels in 1 s, picture ${opened.sw}x${opened.sh}, ` +
          `panel ${opened.pw}x${opened.ph}, ${panelLit} bright pixels, closed ${closed}`);
    if (process.env.QUIMBEL_WEB_SCREENSHOT) fs.writeFileSync(process.env.QUIMBEL_WEB_SCREENSHOT, PNG.sync.write(shot));

    // P pauses: the frame holds, and the worklet plays the sound to where the machine held
    // and stops there, which is no underrun. Each . or Right shows one frame more with its
    // sound (a frame is 685 samples); the inspector opened now shows the held frame's panel.
    const state = () => page.evaluate(() => ({ frame: window.quimbel.frameNumber(),
                                               sound: window.quimbel.sound(),
                                               title: document.title,
                                               panel: window.quimbel.panelShown }));
    const before = await state();
    await page.keyboard.press('p');
    await sleep(400);
    const heldA = await state();
    await sleep(400);
    const heldB = await state();
    check('P pauses: the frame holds, the sound stops where the machine held, no underrun',
          heldA.frame === heldB.frame && heldA.sound.taken === heldB.sound.taken && heldB.sound.held &&
          heldB.sound.underruns === before.sound.underruns && /paused/.test(heldB.title),
          `frames ${heldA.frame} and ${heldB.frame}, taken ${heldA.sound.taken} and ${heldB.sound.taken}, ` +
          `${heldB.sound.underruns - before.sound.underruns} underruns, title "${heldB.title}"`);
    const steps = [];
    for (const key of ['.', 'ArrowRight']) {
      const from = await state();
      await page.keyboard.press(key);
      await sleep(300);
      const to = await state();
      steps.push({ key, frames: to.frame - from.frame, samples: (to.sound.taken - from.sound.taken) >>> 0 });
    }
    check('. and Right each show one frame more with its sound',
          steps.every((st) => st.frames === 1 && st.samples >= 480 && st.samples <= 960),
          steps.map((st) => `${st.key}: ${st.frames} frames, ${st.samples} samples`).join('; '));
    await page.keyboard.press('i');
    await sleep(300);
    const inspected = await state();
    // E, still paused, turns the panel into the held frame's event view; the pointer on the
    // grid where the retrace begins (line 412, dot 0: the view's pixel 0, 206) lists the
    // events there to the right of the grid, and off the grid the list is as it was.
    const asPanel = await canvasPixels(page, 'inspector');
    await page.keyboard.press('e');
    await sleep(200);
    const asView = await canvasPixels(page, 'inspector');
    const listOf = (pixels) => {
      const out = [];
      for (let y = 0; y < 226; y += 1) out.push(...pixels.slice((y * 320 + 175) * 4, (y * 320 + 320) * 4));
      return out.join(',');
    };
    const grid = await page.evaluate(() => {
      const r = document.getElementById('inspector').getBoundingClientRect();
      return { x: r.left, y: r.top, w: r.width, h: r.height };
    });
    await page.mouse.move(grid.x + 0.5 * grid.w / 320, grid.y + 206.5 * grid.h / 240);
    await sleep(200);
    const pointed = await canvasPixels(page, 'inspector');
    await page.mouse.move(grid.x + grid.w * 0.9, grid.y + grid.h * 0.98);
    await sleep(200);
    const away = await canvasPixels(page, 'inspector');
    await page.keyboard.press('e');
    await sleep(200);
    const panelAgain = await canvasPixels(page, 'inspector');
    check('E shows the held frame\'s event view, the pointer lists the events under it, and E brings the panel back',
          asView.join(',') !== asPanel.join(',') && listOf(pointed) !== listOf(asView) &&
          listOf(away) === listOf(asView) && panelAgain.join(',') === asPanel.join(','),
          `view ${asView.join(',') !== asPanel.join(',')}, listed ${listOf(pointed) !== listOf(asView)}, ` +
          `off the grid ${listOf(away) === listOf(asView)}, panel back ${panelAgain.join(',') === asPanel.join(',')}`);
    await page.keyboard.press('i');
    check('the inspector opened while paused shows the held frame\'s panel at once',
          inspected.panel === inspected.frame, `panel of frame ${inspected.panel}, frame ${inspected.frame}`);
    await page.keyboard.press('p');
    await sleep(500);
    const going = await state();
    check('P again goes on', going.frame > inspected.frame + 20 && !going.sound.held && !/paused/.test(going.title),
          `${going.frame - inspected.frame} frames in 0.5 s, title "${going.title}"`);

    await page.keyboard.down('Escape');
    await page.keyboard.up('Escape');
    const ended = await page.waitForFunction(() => !window.quimbel.running() && window.quimbel.lastExitCode !== null,
                                             null, { timeout: 5000 }).then(() => true, () => false);
    const again = await page.locator('#play').textContent();
    check('Escape ends the demo and offers to play again', ended && again === 'Play again',
          `exit code ${await page.evaluate(() => window.quimbel.lastExitCode)}, button "${again}"`);

    // Again, and this time the sound device stops asking: the wall clock takes over, so
    // the machine goes on and still sees Escape.
    await page.click('#play');
    await page.waitForFunction(() => window.quimbel.running(), null, { timeout: 10000 });
    await sleep(300);
    await page.evaluate(() => window.quimbel.suspendSound());
    await sleep(1000);
    const f1 = await page.evaluate(() => window.quimbel.frameNumber());
    await sleep(500);
    const stalled = await page.evaluate(() => ({ f: window.quimbel.frameNumber(), s: window.quimbel.sound().stalled }));
    await page.keyboard.press('Escape');
    const ended2 = await page.waitForFunction(() => !window.quimbel.running(), null, { timeout: 5000 }).then(() => true, () => false);
    check('play again; with the sound stopped the clock paces and Escape still ends it',
          stalled.s && stalled.f > f1 + 20 && ended2, `stalled ${stalled.s}, ${stalled.f - f1} frames in 0.5 s, ended ${ended2}`);
    // The worklet itself: where its ring runs dry the last sample fades out, the sound comes
    // back faded in, and before a pause's end it fades out; no sample jumps.
    const w = await workletOutput(page);
    let jump = 0;
    for (let i = 1; i < w.out.length; i += 1) jump = Math.max(jump, Math.abs(w.out[i] - w.out[i - 1]));
    const peak = (from, to) => Math.max(...w.out.slice(from, to).map(Math.abs));
    const level = 20000 / 32768;
    check('the worklet fades out at an underrun and at a pause\'s end, and in again, without a jump',
          jump < 0.02 && Math.abs(peak(2400, 4790) - level) < 0.001 && peak(4800 + 96, w.back) === 0 &&
          Math.abs(peak(w.back, w.back + 960) - level) < 0.001 && peak(w.back + 960, w.out.length) === 0 &&
          w.underruns === 1 && w.taken === 4800 + 960,
          `largest step ${jump.toFixed(4)} of ${level.toFixed(3)}; ${w.underruns} underruns; ${w.taken} samples taken`);

    check('no console errors', problems.length === 0, problems.join(' | '));
    await page.close();
  }

  // --- A static host without the isolation headers --------------------------------
  if (plainBase) {
    // A first visit: the page registers its service worker, reloads once, and plays.
    const context = await browser.newContext();
    const opened = await openPage(plainBase, context);
    const { page, problems } = opened;
    const ready = await page.waitForFunction(() => window.quimbel && window.quimbel.ready, null, { timeout: 30000 })
      .then(() => true, () => false);
    const how = await page.evaluate(() => ({ isolated: window.crossOriginIsolated,
                                             worker: Boolean(navigator.serviceWorker && navigator.serviceWorker.controller) }));
    const preview = await canvasSummary(page);
    const loads = opened.loads;
    check('without the headers the service worker isolates the page after one reload, and the first frame shows',
          ready && how.isolated && how.worker && loads === 2 && preview.lit > 1000,
          `isolated ${how.isolated}, controlled by the worker ${how.worker}, ${loads} loads, ${preview.lit} lit pixels`);
    if (ready) {
      await page.click('#play');
      const playing = await page.waitForFunction(() => window.quimbel.running() && window.quimbel.sound(), null, { timeout: 10000 })
        .then(() => true, () => false);
      let sound = null;
      if (playing) {
        await sleep(500);
        sound = await soundOver(page, 1500);
      }
      check('and there it plays with sound', sound !== null && sound.end.state === 'running' &&
            near48k(sound.pulled) && near48k(sound.taken),
            sound ? `${sound.end.state}, ${sound.pulled.toFixed(0)} samples/s pulled, ${sound.taken.toFixed(0)}/s fed` : 'did not start');
    }
    // The next visit is isolated from its first load.
    await page.goto(plainBase);
    const again = await page.waitForFunction(() => window.quimbel && window.quimbel.ready, null, { timeout: 20000 })
      .then(() => true, () => false);
    check('a later visit plays without reloading', again && opened.loads === loads + 1 &&
          await page.evaluate(() => window.crossOriginIsolated), `${opened.loads - loads} loads`);
    check('no console errors on the static host', problems.length === 0, problems.join(' | '));
    await context.close();

    // In a browser that offers no service worker (as some private windows do), the page says
    // which headers it needs.
    const blocked = await browser.newContext();
    await blocked.addInitScript(() => {
      Object.defineProperty(Navigator.prototype, 'serviceWorker', { get: () => undefined });
    });
    const plain = await openPage(plainBase, blocked);
    await plain.page.waitForFunction(() => /Cross-Origin/.test(document.getElementById('status').textContent), null, { timeout: 10000 })
      .catch(() => {});
    const said = await plain.page.locator('#status').textContent();
    check('without the headers or a service worker the page says which headers it needs',
          /Cross-Origin-Embedder-Policy/.test(said) && plain.loads === 1 && plain.problems.length === 0,
          [said, ...plain.problems].join(' | '));
    await blocked.close();
  }

  // --- The user's own files, through the file picker and dropped ---------------------
  if (dataDir) {
    const { page, problems } = await openPage(base);
    await page.waitForFunction(() => window.quimbel && window.quimbel.previews === 1, null, { timeout: 20000 });
    const defaults = await canvasPixels(page);
    const sameAs = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);
    const status = () => page.locator('#status').textContent();
    let previews = 1;
    // Drops `files` ({ name, bytes }) on the page; with `plays`, waits for their first frame.
    const drop = async (files, plays = true) => {
      await page.evaluate((list) => {
        const transfer = new DataTransfer();
        for (const f of list) {
          const bytes = Uint8Array.from(atob(f.base64), (ch) => ch.charCodeAt(0));
          transfer.items.add(new File([bytes], f.name));
        }
        document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
      }, files.map((f) => ({ name: f.name, base64: Buffer.from(f.bytes).toString('base64') })));
      if (plays) {
        previews += 1;
        await page.waitForFunction((n) => window.quimbel.previews === n, previews, { timeout: 20000 });
      }
    };
    const defaultBytes = (name) => fs.readFileSync(path.join(dataDir, name));

    // Only an empty picture, through the file picker: the other four are the page's own.
    await page.setInputFiles('#files', [{ name: 'QUIMBEL.PCM', mimeType: 'application/octet-stream',
                                          buffer: Buffer.alloc(0) }]);
    previews += 1;
    await page.waitForFunction((n) => window.quimbel.previews === n, previews, { timeout: 20000 });
    const blank = await canvasPixels(page);
    let said = await status();
    let used = await page.evaluate(() => window.quimbel.filesUsed);
    check('file picker: one file plays over the default four, and the page says which',
          !sameAs(blank, defaults) && used.yours.join() === 'QUIMBEL.PCM' && used.defaults.length === 4 &&
          said === 'Playing your QUIMBEL.PCM with the default QUIMBEL.CRV, QUIMBEL.FNT, QUIMBEL.COD, quimbel.snd.',
          said);

    // The same picture and the default text in a zip archive, in a folder of it and in lower
    // case, beside a file that is no data file: the same frame, and the zip named.
    const archive = zipSync({ 'mydemo/quimbel.pcm': new Uint8Array(0),
                              'mydemo/QUIMBEL.COD': new Uint8Array(defaultBytes('QUIMBEL.COD')),
                              'mydemo/notes.txt': new TextEncoder().encode('not a data file') });
    await drop([{ name: 'mydemo.zip', bytes: archive }]);
    said = await status();
    used = await page.evaluate(() => window.quimbel.filesUsed);
    check('a dropped zip archive plays its files over the defaults',
          sameAs(await canvasPixels(page), blank) && used.yours.join() === 'QUIMBEL.COD,QUIMBEL.PCM' &&
          /^Playing your QUIMBEL\.COD, QUIMBEL\.PCM \(from mydemo\.zip\) with the default QUIMBEL\.CRV, QUIMBEL\.FNT, quimbel\.snd; ignored mydemo\/notes\.txt in mydemo\.zip\.$/.test(said),
          said);

    // Not a zip archive at all: one line, and nothing new plays.
    await drop([{ name: 'broken.zip', bytes: Buffer.from('PK\x03\x04 this is no archive') }], false);
    await page.waitForFunction(() => /broken\.zip/.test(document.getElementById('status').textContent), null, { timeout: 5000 })
      .catch(() => {});
    said = await status();
    check('a broken zip archive is one line naming it', /^broken\.zip is not a zip archive the page can read/.test(said) &&
          (await page.evaluate(() => window.quimbel.previews)) === previews, said);

    // All five, in lower case: the same first frame as its own copies.
    await drop(dataFiles.map((n) => ({ name: n.toLowerCase(), bytes: defaultBytes(n) })));
    check('drag and drop: the user\'s own five files play', sameAs(await canvasPixels(page), defaults) &&
          (await page.locator('#play').textContent()) === 'Play', await status());
    if (zipFile) {
      // What quimbel-assets pack made of the same folder.
      await drop([{ name: path.basename(zipFile), bytes: fs.readFileSync(zipFile) }]);
      said = await status();
      check('a zip archive from quimbel-assets pack plays as its folder does',
            sameAs(await canvasPixels(page), defaults) && said.includes(`(from ${path.basename(zipFile)})`) &&
            !said.includes('default'), said);
    }
    check('no console errors with the user\'s files', problems.length === 0, problems.join(' | '));
    await page.close();
  }

  // --- ?cone=small plays the desktop program's --cone small --------------------------
  if (coneWavFile) {
    const { page, problems } = await openPage(`${base}?cone=small`);
    await page.waitForSelector('#play', { timeout: 30000 });
    await page.click('#play');
    await page.waitForFunction(() => window.quimbel.running() && window.quimbel.sound(), null, { timeout: 10000 });
    await sleep(2500);
    const recent = await page.evaluate(() => window.quimbel.recentSound(8192));
    const wav = fs.readFileSync(coneWavFile);
    const data = wav.indexOf('data', 12) + 8;
    const first = recent.written - recent.samples.length;
    let differ = 0;
    let most = 0;
    let energy = 0;
    for (let i = 0; i < recent.samples.length; i += 1) {
      const want = wav.readInt16LE(data + 2 * (first + i));
      if (want !== recent.samples[i]) differ += 1;
      most = Math.max(most, Math.abs(want - recent.samples[i]));
      energy += want * want;
    }
    const rms = Math.sqrt(energy / recent.samples.length);
    check('?cone=small: the sound stream equals the desktop program\'s --cone small WAV',
          differ === 0 && rms > 100,
          `samples ${first}-${recent.written}: ${differ} differ (by up to ${most}), RMS ${rms.toFixed(0)}`);
    check('no console errors with ?cone=small', problems.length === 0, problems.join(' | '));
    await page.close();
  }

  // --- ?frames=N equals the desktop program's shot of frame N -------------------------
  if (shotFile) {
    const { page, problems } = await openPage(`${base}?frames=${shotFrame}`);
    await page.waitForFunction(() => document.body.dataset.frame, null, { timeout: 60000 });
    const took = await page.evaluate(() => performance.now());
    console.log(`?frames=${shotFrame}: frame shown ${took.toFixed(0)} ms after navigation start`);
    const drawn = await page.evaluate(() => document.body.dataset.frame);
    const pixels = await canvasPixels(page);
    const want = PNG.sync.read(fs.readFileSync(shotFile));
    let differ = 0;
    if (want.width === 320 && want.height === 200) {
      for (let i = 0; i < 320 * 200 * 4; i += 4) {
        if (pixels[i] !== want.data[i] || pixels[i + 1] !== want.data[i + 1] || pixels[i + 2] !== want.data[i + 2]) differ += 1;
      }
    } else {
      differ = -1;
    }
    check(`?frames=${shotFrame} equals the desktop shot pixel for pixel`, drawn === String(shotFrame) && differ === 0,
          `frame ${drawn}, ${differ < 0 ? `shot is ${want.width}x${want.height}` : `${differ} pixels differ`}`);
    check('no console errors in the fixed-frame mode', problems.length === 0, problems.join(' | '));
    await page.close();
  }

  // --- ?frames=N&inspect=1: the panel equals the desktop program's inspector shot -------
  if (inspectFile) {
    const { page, problems } = await openPage(`${base}?frames=${shotFrame}&inspect=1`);
    await page.waitForFunction(() => document.body.dataset.frame, null, { timeout: 60000 });
    const panelOf = await page.evaluate(() => document.body.dataset.panel);
    const differ = panelDiffersFrom(await canvasPixels(page, 'inspector'), inspectFile);
    check(`?frames=${shotFrame}&inspect=1: the panel equals the desktop inspector shot`,
          panelOf === String(shotFrame) && differ === 0,
          `panel of frame ${panelOf}, ${differ < 0 ? `shot is ${want.width}x${want.height}` : `${differ} pixels differ`}`);
    // A click on a pixel of the picture gives the desktop's --explain answer for it.
    if (explainFile) {
      for (const line of fs.readFileSync(explainFile, 'utf8').trim().split('\n')) {
        const { x, y } = JSON.parse(line);
        const r = await page.evaluate(() => {
          const b = document.getElementById('screen').getBoundingClientRect();
          return { left: b.left, top: b.top, width: b.width, height: b.height };
        });
        await page.evaluate(() => { delete document.body.dataset.explained; });
        await page.mouse.click(r.left + (x + 0.5) * r.width / 320, r.top + (y + 0.5) * r.height / 200);
        await page.waitForFunction(() => document.body.dataset.explained !== undefined, null,
                                   { timeout: 60000 });
        const answer = await page.evaluate(() => ({
          json: document.body.dataset.explained,
          shown: !document.getElementById('explanation').hidden,
          sentence: document.getElementById('explanation').textContent }));
        check(`a click on pixel ${x},${y} of frame ${shotFrame} explains it as --explain does`,
              answer.json === line && answer.shown && answer.sentence.includes(`Pixel ${x},${y}`),
              `page: ${answer.json}; desktop: ${line}; shown: ${answer.sentence}`);
      }
    }
    check('no console errors with the inspector', problems.length === 0, problems.join(' | '));
    await page.close();
  }

  // --- ?start=S: the page opens at a later frame, and goes back from there -------------
  if (seekShots && seekStart > 1 && shotFrame > seekStart) {
    const shot = (name) => path.join(seekShots, name);
    const fixed = await fixedFrameOf(`${base}?start=${seekStart}&frames=${shotFrame}`);
    const fixedDiffer = differsFrom(fixed.pixels, shot('start.png'));
    check(`?start=${seekStart}&frames=${shotFrame} equals the desktop's --start-frame ${seekStart} shot`,
          fixed.frame === String(shotFrame) && fixedDiffer === 0,
          `frame ${fixed.frame}, ${fixedDiffer} pixels differ`);

    const { page, problems } = await openPage(`${base}?start=${seekStart}&paused=1&inspect=1`);
    await page.waitForFunction(() => window.quimbel && window.quimbel.ready, null, { timeout: 60000 });
    const opened = differsFrom(await canvasPixels(page), shot(`f${seekStart}.png`));
    const openedAt = await page.evaluate(() => window.quimbel.frameNumber());
    check(`?start=${seekStart} opens at frame ${seekStart}`, openedAt === seekStart && opened === 0,
          `frame ${openedAt}, ${opened} pixels differ`);
    await page.click('#play');
    const shown = (frame) => page.waitForFunction(
      (n) => window.quimbel.paused() && window.quimbel.frameNumber() === n &&
             window.quimbel.panelShown === n, frame, { timeout: 20000 }).then(() => true, () => false);
    const held = await shown(seekStart);
    await sleep(300);
    const heldDiffer = differsFrom(await canvasPixels(page), shot(`f${seekStart}.png`));
    await page.keyboard.press(',');
    const back = await shown(seekStart - 1);
    await sleep(300);
    const backDiffer = differsFrom(await canvasPixels(page), shot(`f${seekStart - 1}.png`));
    check(`?paused=1 holds at frame ${seekStart}, and , steps back to the frame before`,
          held && heldDiffer === 0 && back && backDiffer === 0,
          `held ${held} (${heldDiffer} pixels differ), back ${back} (${backDiffer} differ)`);
    // The strip of the run along the panel's foot: its bar's left end is frame 1.
    const strip = await page.evaluate(() => {
      const r = document.getElementById('inspector').getBoundingClientRect();
      const c = document.getElementById('inspector');
      return { x: r.left + (26 + 0.5) * r.width / c.width,
               y: r.top + (c.height - 5 + 0.5) * r.height / c.height };
    });
    await page.mouse.click(strip.x, strip.y);
    const first = await shown(1);
    await sleep(300);
    const firstDiffer = differsFrom(await canvasPixels(page), shot('f1.png'));
    check('a click on the inspector\'s strip of the run goes to frame 1', first && firstDiffer === 0,
          `frame ${await page.evaluate(() => window.quimbel.frameNumber())}, ${firstDiffer} pixels differ`);
    check('no console errors going back and forth', problems.length === 0, problems.join(' | '));
    await page.close();
  }

  // --- The page as one file, from the disk with the network off ----------------------
  if (filePage) {
    const fileUrl = `file://${path.resolve(filePage)}`;
    const context = await browser.newContext();
    await context.setOffline(true);
    const { page, problems } = await openPage(fileUrl, context);
    await page.waitForFunction(() => window.quimbel && window.quimbel.ready, null, { timeout: 20000 });
    const how = await page.evaluate(() => ({ isolated: window.crossOriginIsolated, threads: quimbelFacts.threads,
                                             first: window.quimbel.firstFrameMs }));
    const preview = await canvasSummary(page);
    console.log(`page as one file (${fs.statSync(filePage).size} bytes): first frame ${how.first.toFixed(0)} ms after navigation start`);
    check('the page as one file opens from the disk with no network and no shared memory, and shows the first frame',
          !how.isolated && !how.threads && preview.lit > 1000, `isolated ${how.isolated}, threads ${how.threads}, ${preview.lit} lit pixels`);
    await page.click('#play');
    await page.waitForFunction(() => window.quimbel.playFirstFrameMs !== null && window.quimbel.sound(), null, { timeout: 10000 });
    console.log(`page as one file: first frame ${(await page.evaluate(() => window.quimbel.playFirstFrameMs)).toFixed(0)} ms after Play`);
    await sleep(500);
    const sound = await soundOver(page, 2000);
    check('it plays with sound, the page forwarding it to the worklet', sound.end.state === 'running' &&
          near48k(sound.pulled) && near48k(sound.taken),
          `${sound.pulled.toFixed(0)} samples/s pulled, ${sound.taken.toFixed(0)}/s taken, ${sound.underruns} underruns`);
    const at = () => page.evaluate(() => ({ frame: window.quimbel.frameNumber(), panel: window.quimbel.panelShown }));
    await page.keyboard.press('p');
    await sleep(400);
    const heldA = await at();
    await sleep(400);
    const heldB = await at();
    await page.keyboard.press('.');
    await sleep(300);
    const stepped = await at();
    await page.keyboard.press('i');
    await sleep(300);
    const inspected = await at();
    await page.keyboard.press('i');
    await page.keyboard.press('p');
    await sleep(500);
    const going = await at();
    check('there too P pauses, . steps one frame, the inspector shows the held frame\'s panel, and P goes on',
          heldA.frame === heldB.frame && stepped.frame === heldB.frame + 1 && inspected.panel === stepped.frame &&
          going.frame > stepped.frame + 20,
          `held at ${heldA.frame} and ${heldB.frame}, stepped to ${stepped.frame}, panel of ${inspected.panel}, then ${going.frame}`);
    await page.keyboard.press('Escape');
    const ended = await page.waitForFunction(() => !window.quimbel.running() && window.quimbel.lastExitCode !== null,
                                             null, { timeout: 5000 }).then(() => true, () => false);
    check('and Escape ends it', ended && (await page.locator('#play').textContent()) === 'Play again');
    if (zipFile) {
      // A pack by its desktop name plays as its folder does.
      const before = await canvasPixels(page);
      const previews = await page.evaluate(() => window.quimbel.previews);
      await page.setInputFiles('#files', [{ name: 'shared.quimbel', mimeType: 'application/octet-stream',
                                            buffer: fs.readFileSync(zipFile) }]);
      await page.waitForFunction((n) => window.quimbel.previews === n + 1, previews, { timeout: 20000 });
      const said = await page.locator('#status').textContent();
      const pixels = await canvasPixels(page);
      check('a .quimbel pack chosen on it plays', said.includes('(from shared.quimbel)') && !said.includes('default') &&
            pixels.length === before.length, said);
    }
    check('no console errors and nothing fetched for the page as one file', problems.length === 0, problems.join(' | '));
    if (shotFile) {
      const fixed = await fixedFrameOf(`${fileUrl}?frames=${shotFrame}`, context);
      const differ = differsFrom(fixed.pixels, shotFile);
      check(`the page as one file: ?frames=${shotFrame} equals the desktop shot pixel for pixel`,
            fixed.frame === String(shotFrame) && differ === 0, `frame ${fixed.frame}, ${differ} pixels differ`);
    }
    if (inspectFile) {
      const opened = await openPage(`${fileUrl}?frames=${shotFrame}&inspect=1`, context);
      await opened.page.waitForFunction(() => document.body.dataset.frame, null, { timeout: 60000 });
      const panelOf = await opened.page.evaluate(() => document.body.dataset.panel);
      const differ = panelDiffersFrom(await canvasPixels(opened.page, 'inspector'), inspectFile);
      check(`the page as one file: ?frames=${shotFrame}&inspect=1 shows the desktop inspector shot's panel`,
            panelOf === String(shotFrame) && differ === 0 && opened.problems.length === 0,
            `panel of frame ${panelOf}, ${differ} pixels differ${opened.problems.length ? ` | ${opened.problems.join(' | ')}` : ''}`);
      await opened.page.close();
    }
    await context.close();
  }

  if (builtFile && builtShot) check('build --html writes the page as one file', fs.existsSync(builtFile));
  if (builtFile && builtShot && fs.existsSync(builtFile)) {
    const context = await browser.newContext();
    await context.setOffline(true);
    const fixed = await fixedFrameOf(`file://${path.resolve(builtFile)}?frames=${shotFrame}`, context);
    const differ = differsFrom(fixed.pixels, builtShot);
    const fromDefaults = shotFile ? differsFrom(fixed.pixels, shotFile) : -1;
    check('build --html makes one file that plays the build\'s frame, not the default one',
          fixed.frame === String(shotFrame) && differ === 0 && fromDefaults > 0 && fixed.problems.length === 0,
          `${differ} pixels differ from the build's shot, ${fromDefaults} from the defaults'`);
    await context.close();
  }

  // --- A link ------------------------------------------------------------------------
  if (linkUrl && linkShot) {
    const fixed = await fixedFrameOf(linkUrl);
    const differ = differsFrom(fixed.pixels, linkShot);
    const fromDefaults = shotFile ? differsFrom(fixed.pixels, shotFile) : -1;
    check('a link made by quimbel-assets link plays its folder\'s frame, not the default one',
          fixed.frame === String(shotFrame) && differ === 0 && fromDefaults > 0 &&
          fixed.said === 'Playing the link\'s QUIMBEL.CRV, QUIMBEL.COD. A link plays the default quimbel.snd.',
          `${linkUrl.length} characters; ${differ} pixels differ from the folder's shot, ${fromDefaults} from the defaults'; "${fixed.said}"`);
    // The page's own Copy link, on the page the link opened: the same frame again.
    const { page, problems } = await openPage(linkUrl);
    await page.waitForFunction(() => document.body.dataset.frame, null, { timeout: 60000 });
    await page.click('#copy-link');
    const copied = await page.waitForFunction(() => window.quimbel.copied, null, { timeout: 5000 }).then((h) => h.jsonValue());
    await page.click('#copy-embed');
    await page.waitForFunction((c) => window.quimbel.copied !== c, copied, { timeout: 5000 });
    const embed = await page.evaluate(() => window.quimbel.copied);
    const again = await fixedFrameOf(copied);
    check('Copy link gives a link that plays the same frame, and Copy embed an iframe of it',
          copied.includes('#d=') && differsFrom(again.pixels, linkShot) === 0 &&
          embed === `<iframe src="${copied}" width="640" height="480" allow="autoplay; fullscreen" style="border:0"></iframe>`,
          `${copied.length} characters; ${embed.slice(0, 60)}...`);
    check('no console errors with a link', problems.length === 0 && fixed.problems.length === 0,
          [...problems, ...fixed.problems].join(' | '));
    await page.close();
  }

  // --- Damaged and hostile link data: the defaults for what cannot be used, named ----------
  if (ownDir && mixedShot && shotFile) {
    const own = (name) => fs.readFileSync(path.join(ownDir, name));
    const text = linkEntry('QUIMBEL.COD', own('QUIMBEL.COD'));
    const cases = [
      { what: 'not base64url', data: 'AB*CD', shot: shotFile,
        said: /^Playing the default files; the link's data \(not base64url\) could not be used/ },
      { what: 'no zlib stream', data: Buffer.from('no zlib stream at all').toString('base64url'), shot: shotFile,
        said: /^Playing the default files; the link's data \(/ },
      { what: 'a decompression bomb (64 MB of zeros)', data: linkOf(Buffer.alloc(64 << 20)), shot: shotFile,
        said: /^Playing the default files; the link's data \(it unpacks to more than the \d+ bytes a link can hold\)/ },
      { what: 'a text, then a curve longer than the demo reads', shot: mixedShot,
        data: linkOf(Buffer.concat([text, linkEntry('QUIMBEL.CRV', Buffer.alloc(6000, 1))])),
        said: /^Playing the link's QUIMBEL\.COD; the link's QUIMBEL\.CRV \(6000 bytes, more than the demo reads\) could not be used/ },
      { what: 'a text, then a font cut short', shot: mixedShot,
        data: linkOf(Buffer.concat([text, linkEntry('QUIMBEL.FNT', Buffer.alloc(100, 7), 38160)])),
        said: /^Playing the link's QUIMBEL\.COD; the link's QUIMBEL\.FNT \(cut short\) could not be used/ },
      { what: 'a text, then an entry for no data file', shot: mixedShot,
        data: linkOf(Buffer.concat([text, Buffer.from([9, 1, 0])])),
        said: /^Playing the link's QUIMBEL\.COD; the link's an entry for no data file \(number 9\) and all after it could not be used/ },
      { what: 'a sound, then a text', shot: mixedShot,
        data: linkOf(Buffer.concat([linkEntry('quimbel.snd', Buffer.alloc(1000, 3)), text])),
        said: /^Playing the link's QUIMBEL\.COD\. A link plays the default quimbel\.snd \(the one in it is left out\)\.$/ },
    ];
    // The cases below tell the text's part from the defaults only when it shows at that frame.
    const mixedFromDefaults = differsFrom(Array.from(PNG.sync.read(fs.readFileSync(mixedShot)).data), shotFile);
    check('the folder\'s text alone changes the frame the damaged links are compared at', mixedFromDefaults > 0,
          `${mixedFromDefaults} pixels differ`);
    for (const c of cases) {
      const fixed = await fixedFrameOf(`${base}?frames=${shotFrame}#d=${c.data}`);
      const differ = differsFrom(fixed.pixels, c.shot);
      check(`link data with ${c.what}: plays the defaults there and says which part`,
            fixed.frame === String(shotFrame) && differ === 0 && c.said.test(fixed.said) && fixed.problems.length === 0,
            `${differ} pixels differ; "${fixed.said}"${fixed.problems.length ? ` | ${fixed.problems.join(' | ')}` : ''}`);
    }
  }

  // --- After one visit the page plays with its server gone ----------------------------
  if (pageDir) {
    let root = pageDir;
    const sockets = new Set();
    const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm' };
    const server = http.createServer((request, response) => {
      let file = path.join(root, decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname));
      if (file.endsWith('/')) file += 'index.html';
      fs.readFile(file, (error, data) => {
        if (error) { response.writeHead(404); response.end(); return; }
        response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream',
                                  'Cross-Origin-Opener-Policy': 'same-origin',
                                  'Cross-Origin-Embedder-Policy': 'require-corp', 'Cache-Control': 'no-cache' });
        response.end(data);
      });
    });
    server.on('connection', (s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); });
    const listen = (port) => new Promise((resolve) => server.listen(port, '127.0.0.1', () => resolve(server.address().port)));
    const stop = () => new Promise((resolve) => { server.close(resolve); for (const s of sockets) s.destroy(); });
    const visit = async (context, url) => {
      const opened = await openPage(url, context);
      const ready = await opened.page.waitForFunction(() => window.quimbel && window.quimbel.ready, null, { timeout: 20000 })
        .then(() => true, () => false);
      const kept = ready && await opened.page.waitForFunction(() => window.quimbel.offlineReady, null, { timeout: 20000 })
        .then(() => true, () => false);
      const seen = { ready, kept, lit: ready ? (await canvasSummary(opened.page)).lit : 0,
                     version: await opened.page.evaluate(() => {
                       const m = document.querySelector('meta[name="quimbel-version"]');
                       return m ? m.content : 'first';
                     }).catch(() => 'none') };
      await opened.page.close();
      return seen;
    };
    const port = await listen(0);
    const url = `http://127.0.0.1:${port}/`;
    const context = await browser.newContext();
    const first = await visit(context, url);
    await stop();
    const gone = await visit(context, url);
    check('after one visit the page loads and plays with its server gone',
          first.ready && first.kept && gone.ready && gone.lit > 1000,
          `first visit ready ${first.ready}, copies kept ${first.kept}; server gone: ready ${gone.ready}, ${gone.lit} lit pixels`);
    // A new version of the page served: it replaces the copies.
    root = fs.mkdtempSync(path.join(process.cwd(), 'next-'));
    fs.cpSync(pageDir, root, { recursive: true });
    const index = path.join(root, 'index.html');
    fs.writeFileSync(index, fs.readFileSync(index, 'utf8').replace('<title>', '<meta name="quimbel-version" content="next">\n<title>'));
    await listen(port);
    const served = await visit(context, url);
    await stop();
    const later = await visit(context, url);
    check('a new version served replaces the copies', served.version === 'next' && later.ready && later.version === 'next',
          `served ${served.version}, then with the server gone ${later.version}`);
    await context.close();
  }
} catch (e) {
  check('the checks ran to the end', false, e.message.split('\n')[0]);
} finally {
  await browser.close();
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
