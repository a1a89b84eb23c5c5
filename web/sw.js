// SPDX-License-Identifier: GPL-3.0-or-later
// Keeps the instrument playable with the network gone: the site is cached when this worker
// installs, each sound file as it is first used, and the rest once a performance has ended, when
// their downloads cannot hold up a press. The build stamps the two versions with the hashes of
// the site and of the sounds, so a new build replaces what changed and no more.

const SITE_VERSION = "dev";
const SOUNDS_VERSION = "dev";
// The site's files beside this worker, written by the build; "./" is the page itself.
const SITE_FILES = ["./", "index.html", "style.css", "takes.js", "shell.js", "manifest.webmanifest",
                    "icons/icon.svg", "icons/icon-192.png", "icons/icon-512.png",
                    "icons/maskable-512.png"];
// The sound files under sounds/, written by the build.
const SOUND_FILES = [];

const PREFIX = "ostinova3-";
const SITE_CACHE = PREFIX + "site-" + SITE_VERSION;
const SOUNDS_CACHE = PREFIX + "sounds-" + SOUNDS_VERSION;
const SCOPE = new URL("./", self.location).href;

function isSound(url) {
  return url.startsWith(SCOPE + "sounds/");
}

self.addEventListener("install", (event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(SITE_CACHE);
    // Revalidated, so a stale copy in the HTTP cache never outlives the build that replaced it.
    await cache.addAll(SITE_FILES.map((f) => new Request(f, {cache: "no-cache"})));
    // A new build waits until no page of the old one is open: a page that is playing must not
    // be handed another build's scripts halfway.
  })());
});

self.addEventListener("activate", (event) => {
  event.waitUntil((async () => {
    const keep = new Set([SITE_CACHE, SOUNDS_CACHE]);
    for (const name of await caches.keys()) {
      if (name.startsWith(PREFIX) && !keep.has(name)) await caches.delete(name);
    }
    await self.clients.claim();
  })());
});

async function keepSound(request, response) {
  // Only a whole file is worth keeping: a range or an error would be served as the sound later.
  if (response.status !== 200 || response.type !== "basic") return;
  const cache = await caches.open(SOUNDS_CACHE);
  await cache.put(request, response);
}

async function sound(event) {
  const cached = await caches.match(event.request, {cacheName: SOUNDS_CACHE, ignoreVary: true});
  if (cached) return cached;
  const response = await fetch(event.request);
  event.waitUntil(keepSound(event.request.url, response.clone()).catch(() => {}));
  return response;
}

async function site(request) {
  const cache = await caches.open(SITE_CACHE);
  const key = request.mode === "navigate" ? "./" : request;
  const cached = await cache.match(key, {ignoreSearch: request.mode === "navigate"});
  return cached || fetch(request);
}

self.addEventListener("fetch", (event) => {
  const request = event.request;
  if (request.method !== "GET" || !request.url.startsWith(SCOPE)) return;
  if (isSound(request.url)) {
    if (request.headers.has("range")) return;
    event.respondWith(sound(event));
  } else {
    event.respondWith(site(request));
  }
});

async function keepSounds(urls) {
  const cache = await caches.open(SOUNDS_CACHE);
  // One at a time, so a press that needs a sound never waits behind many downloads.
  for (const url of urls) {
    if (typeof url !== "string" || !isSound(url) || (await cache.match(url))) continue;
    try {
      await keepSound(url, await fetch(url));
    } catch (e) {
      return;  // offline: kept another time
    }
  }
}

// "used": sounds the page fetched before this worker controlled it, kept now, from the HTTP
// cache where the browser still has them. "all": every sound, once a performance has ended.
self.addEventListener("message", (event) => {
  const data = event.data || {};
  if (data.type === "used" && Array.isArray(data.urls)) {
    event.waitUntil(keepSounds(data.urls));
  } else if (data.type === "all") {
    event.waitUntil(keepSounds(SOUND_FILES.map((f) => new URL("sounds/" + f, SCOPE).href)));
  }
});
