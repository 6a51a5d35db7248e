// Checks the page as one file in headless Firefox, driven over WebDriver BiDi:
//   node firefox_check.mjs FIREFOX FILE.html SHOT.png N
// FILE.html (what quimbel-assets export made) is opened from the disk with every request off
// the disk refused; its ?frames=N shows frame N equal to SHOT.png (the desktop program's shot of
// frame N) pixel for pixel, with no console errors and nothing fetched.
// Prints one line per check and "N passed, N failed"; exit status 1 if any failed.
import { createRequire } from 'node:module';
import path from 'node:path';
import { canvasPixels, differsFrom } from './pixels.mjs';

const require = createRequire(import.meta.url);
const puppeteer = require('puppeteer-core');

const [executablePath, filePage, shotFile, frameArg] = process.argv.slice(2);
const frame = Number(frameArg);

let passed = 0;
let failed = 0;
function check(name, ok, detail) {
  if (ok) passed += 1; else failed += 1;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${detail ? `: ${detail}` : ''}`);
}

const browser = await puppeteer.launch({ browser: 'firefox', executablePath, headless: true });
try {
  const page = await browser.newPage();
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
  page.on('pageerror', (e) => problems.push(String(e)));
  // The network is off: only the file itself (and what it makes in memory) is reached.
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    const protocol = new URL(request.url()).protocol;
    if (protocol === 'file:' || protocol === 'data:' || protocol === 'blob:') {
      request.continue();
    } else {
      problems.push(`request refused: ${request.url()}`);
      request.abort();
    }
  });
  await page.goto(`file://${path.resolve(filePage)}?frames=${frame}`);
  await page.waitForFunction(() => document.body.dataset.frame, { timeout: 60000 });
  const shown = await page.evaluate(() => document.body.dataset.frame);
  const differ = differsFrom(await canvasPixels(page), shotFile);
  check(`Firefox: the page as one file from the disk, ?frames=${frame} equals the desktop shot pixel for pixel`,
        shown === String(frame) && differ === 0, `frame ${shown}, ${differ} pixels differ`);
  check('Firefox: no console errors and nothing fetched for the page as one file', problems.length === 0,
        problems.join(' | '));
} catch (e) {
  check('the Firefox checks ran to the end', false, e.message.split('\n')[0]);
} finally {
  await browser.close();
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
