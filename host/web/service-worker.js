// The page's service worker. It keeps a copy of every file of the page's folder that the page
// has loaded, so that after one visit the page plays with no network; each file is still asked
// of the server first, so that a new version served replaces the copy at once. For static
// hosts that cannot set response headers it also gives every response of the folder the two
// headers that make the page cross-origin isolated (and so give it the shared memory the
// machine's thread needs).
'use strict';

const isolationHeaders = {
  'Cross-Origin-Opener-Policy': 'same-origin',
  'Cross-Origin-Embedder-Policy': 'require-corp',
};
const cacheName = 'quimbel-page';

// A new version takes over at once; the page reloads itself when it needs to.
self.addEventListener('install', () => self.skipWaiting());
self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));

function withIsolation(response) {
  // Opaque responses and redirects the browser follows itself cannot be re-made.
  if (response.status === 0 || response.type === 'opaqueredirect') return response;
  const headers = new Headers(response.headers);
  for (const [name, value] of Object.entries(isolationHeaders)) headers.set(name, value);
  return new Response(response.body, { status: response.status, statusText: response.statusText,
                                       headers });
}

// The copy is kept by the address without its query: ?frames=N is the same page.
const keyOf = (url) => url.replace(/[?#].*$/, '');

async function fromServerOrCopy(request) {
  const cache = await caches.open(cacheName);
  try {
    const response = withIsolation(await fetch(request));
    if (response.ok && request.method === 'GET') await cache.put(keyOf(request.url), response.clone());
    return response;
  } catch (e) {
    const copy = await cache.match(keyOf(request.url));
    if (copy) return copy;
    throw e;
  }
}

self.addEventListener('fetch', (event) => {
  const request = event.request;
  // A request the browser may only answer from its cache cannot be re-issued across origins.
  if (request.cache === 'only-if-cached' && request.mode !== 'same-origin') return;
  // Only this origin's own files are re-issued; nothing else is fetched by the page.
  if (new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(fromServerOrCopy(request));
});

// The page, once it plays, names what it loaded before this worker could see it (on the first
// visit the page comes before its worker): those are copied now. The reply says when.
self.addEventListener('message', (event) => {
  if (!event.data || !Array.isArray(event.data.keep)) return;
  const own = event.data.keep.filter((url) => new URL(url).origin === self.location.origin);
  event.waitUntil((async () => {
    const cache = await caches.open(cacheName);
    await Promise.all(own.map(async (url) => {
      if (await cache.match(keyOf(url))) return;
      const response = withIsolation(await fetch(url));
      if (response.ok) await cache.put(keyOf(url), response);
    }));
    event.source.postMessage({ kept: own.length });
  })().catch((e) => event.source.postMessage({ kept: -1, error: String(e) })));
});
