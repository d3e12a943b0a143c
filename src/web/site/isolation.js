// The site's own service worker, for hosts that cannot send headers: the
// program's threads share memory, which the browser allows only on a page
// that is cross-origin isolated. This worker adds the two headers that make
// it so to every response of the site's own origin; the page registers it
// only when it finds itself not isolated, and reloads once to be served
// through it. It caches nothing: every request goes to the network as it
// would without it.
"use strict";

self.addEventListener("install", function () {
  self.skipWaiting();
});

self.addEventListener("activate", function (event) {
  // The page that registered it is served through it from its reload on.
  event.waitUntil(self.clients.claim());
});

function withIsolation(response) {
  // Opaque answers (a redirect of a navigation) cannot be rebuilt; they
  // pass as they are.
  if (response.status === 0 || response.type === "opaqueredirect") return response;
  const headers = new Headers(response.headers);
  // What the host sent itself stays as it is.
  if (!headers.has("Cross-Origin-Opener-Policy"))
    headers.set("Cross-Origin-Opener-Policy", "same-origin");
  if (!headers.has("Cross-Origin-Embedder-Policy"))
    headers.set("Cross-Origin-Embedder-Policy", "require-corp");
  return new Response(response.body, {
    status: response.status,
    statusText: response.statusText,
    headers: headers,
  });
}

self.addEventListener("fetch", function (event) {
  const request = event.request;
  // Other origins' responses are theirs to label; left to the browser.
  if (new URL(request.url).origin !== self.location.origin) return;
  // A request that may only be answered from the cache cannot be fetched
  // by a worker outside same-origin mode.
  if (request.cache === "only-if-cached" && request.mode !== "same-origin") return;
  event.respondWith(fetch(request).then(withIsolation));
});
