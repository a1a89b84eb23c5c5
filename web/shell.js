// SPDX-License-Identifier: GPL-3.0-or-later
// Installs the service worker that keeps the page playable offline, once the page has loaded,
// so its own downloads never compete with the first sounds; and asks it for every sound once a
// performance has ended (start enabled again), when the downloads hold up no press.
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

  let asked = false;
  function watchStart() {
    const start = document.getElementById("play");
    if (!start) return false;
    let playing = start.disabled;
    new MutationObserver(() => {
      if (start.disabled) {
        playing = true;
      } else if (playing && !asked && navigator.serviceWorker.controller) {
        asked = true;
        navigator.serviceWorker.controller.postMessage({type: "all"});
      }
    }).observe(start, {attributes: true, attributeFilter: ["disabled"]});
    return true;
  }
  // The window is built by the instrument's script, maybe after this one ran.
  if (!watchStart()) {
    const waiting = new MutationObserver(() => {
      if (watchStart()) waiting.disconnect();
    });
    waiting.observe(document.documentElement, {childList: true, subtree: true});
  }
})();
