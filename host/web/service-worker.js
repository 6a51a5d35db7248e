// For static hosts that cannot set response headers: the page registers this worker, and from
// then on every response of the page's folder reaches it with the two headers that make the
// page cross-origin isolated (and so give it the shared memory the machine's thread needs).
'use strict';

const isolationHeaders = {
  'Cross-Origin-Opener-Policy': 'same-origin',
  'Cross-Origin-Embedder-Policy': 'require-corp',
};

// A new version takes over at once; the page reloads itself when it needs to.
self.addEventListener('install', () => self.skipWaiting());
self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));

async function isolated(request) {
  const response = await fetch(request);
  // Opaque responses and redirects the browser follows itself cannot be re-made.
  if (response.status === 0 || response.type === 'opaqueredirect') return response;
  const headers = new Headers(response.headers);
  for (const [name, value] of Object.entries(isolationHeaders)) headers.set(name, value);
  return new Response(response.body, { status: response.status, statusText: response.statusText,
                                       headers });
}

self.addEventListener('fetch', (event) => {
  const request = event.request;
  // A request the browser may only answer from its cache cannot be re-issued across origins.
  if (request.cache === 'only-if-cached' && request.mode !== 'same-origin') return;
  // Only this origin's own files are re-issued; nothing else is fetched by the page.
  if (new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(isolated(request));
});
