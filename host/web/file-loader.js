// The loader of the page as one file (quimbel-assets export): the page's scripts, the module
// and its sound worklet come gzipped in #quimbel-code, one after the other as its data-parts
// list them, and the default data files as a zip archive in #quimbel-data, both in base64.
// It unpacks them with the browser's own DecompressionStream and starts the scripts in the
// order the served page has them; nothing is fetched, so the file plays from the disk.
'use strict';

(async () => {
  const bytesOf = (id) => {
    const binary = atob(document.getElementById(id).textContent.trim());
    return Uint8Array.from(binary, (ch) => ch.charCodeAt(0));
  };
  const code = document.getElementById('quimbel-code');
  const gzipped = new Blob([bytesOf('quimbel-code')]).stream();
  const unpacked = new Uint8Array(
    await new Response(gzipped.pipeThrough(new DecompressionStream('gzip'))).arrayBuffer());
  const parts = new Map();
  let at = 0;
  for (const part of code.dataset.parts.split(',')) {
    const [name, size] = part.split(' ');
    parts.set(name, unpacked.subarray(at, at + Number(size)));
    at += Number(size);
  }
  const url = (name) => URL.createObjectURL(new Blob([parts.get(name)], { type: 'text/javascript' }));
  window.quimbelEmbedded = {
    wasm: parts.get('quimbel.wasm'),
    data: bytesOf('quimbel-data'),
    // A worklet from a page of no origin (file://) loads from a data: address alone.
    workletUrl: `data:text/javascript;base64,${btoa(String.fromCharCode(...parts.get('sound-worklet.js')))}`,
  };
  for (const name of code.dataset.scripts.split(',')) {
    await new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = url(name);
      script.onload = resolve;
      script.onerror = () => reject(new Error(`${name} did not start`));
      document.body.appendChild(script);
    });
  }
})().catch((e) => {
  document.getElementById('status').textContent = `The demo could not load: ${e.message || e}`;
});
