// The canvas's pixels and how they compare with the desktop program's shots, shared by the
// Chromium and Firefox checks (a page of either driver: both have page.evaluate).
import { createRequire } from 'node:module';
import fs from 'node:fs';

const require = createRequire(import.meta.url);
const { PNG } = require('pngjs');

// The RGBA bytes of the canvas with the id `id`.
export async function canvasPixels(page, id = 'screen') {
  return page.evaluate((name) => {
    const c = document.getElementById(name);
    return Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data);
  }, id);
}

// How many of the canvas's pixels differ from the 320x200 PNG `file` (-1: not 320x200).
export function differsFrom(pixels, file) {
  const want = PNG.sync.read(fs.readFileSync(file));
  if (want.width !== 320 || want.height !== 200) return -1;
  let differ = 0;
  for (let i = 0; i < 320 * 200 * 4; i += 4) {
    if (pixels[i] !== want.data[i] || pixels[i + 1] !== want.data[i + 1] || pixels[i + 2] !== want.data[i + 2]) differ += 1;
  }
  return differ;
}
