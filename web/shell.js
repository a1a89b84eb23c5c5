// SPDX-License-Identifier: GPL-3.0-or-later
// Installs the service worker that keeps the page playable offline, once the page has loaded,
// so its own downloads never compete with the first sounds.
(() => {
  if (!("serviceWorker" in navigator)) return;

  function reportUsed() {
    const controller = navigator.serviceWorker.controller;
    if (!controller) return;
    const urls = performance.getEntriesByType("resource").map((e) => e.name);
    controller.postMessage({type: "used", urls});
  }

  addEventListener("load", () => {
    navigator.serviceWorker.register("sw.js").catch((e) => {
      console.warn("Ostinova 3 will not be kept for offline use:", e);
    });
  });
  navigator.serviceWorker.addEventListener("controllerchange", reportUsed);
})();
