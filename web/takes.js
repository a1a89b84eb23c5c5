// SPDX-License-Identifier: GPL-3.0-or-later
// Every performance is kept in the browser as the desktop keeps it: its press log, saved whole
// each time it grows, the newest 200 kept. The page links the latest as a download, which the
// desktop's `ostinova3 --render LOG OUT` plays back.
(() => {
  const DATABASE = "ostinova3";
  const STORE = "takes";
  const KEEP = 200;

  let database = null;
  let warned = false;
  let linkUrl = null;
  // The take being written and the moment it began, which orders takes: names alone can tie.
  let current = {name: null, began: 0};

  function warnOnce(error) {
    if (warned) return;
    warned = true;
    console.warn("Ostinova 3 cannot keep this performance in the browser; it goes on:", error);
  }

  function request(r) {
    return new Promise((resolve, reject) => {
      r.onsuccess = () => resolve(r.result);
      r.onerror = () => reject(r.error);
    });
  }

  function done(transaction) {
    return new Promise((resolve, reject) => {
      transaction.oncomplete = () => resolve();
      transaction.onerror = transaction.onabort = () => reject(transaction.error);
    });
  }

  function open() {
    if (!database) {
      database = new Promise((resolve, reject) => {
        const r = indexedDB.open(DATABASE, 1);
        r.onupgradeneeded = () => {
          const store = r.result.createObjectStore(STORE, {keyPath: "name"});
          store.createIndex("began", "began");
        };
        r.onsuccess = () => resolve(r.result);
        r.onerror = () => reject(r.error);
        r.onblocked = () => reject(new Error("the take store is held by another tab"));
      });
      database.catch(() => {});
    }
    return database;
  }

  function link(name, text) {
    const a = document.getElementById("take-log");
    if (!a) return;
    if (linkUrl) URL.revokeObjectURL(linkUrl);
    linkUrl = URL.createObjectURL(new Blob([text], {type: "text/plain"}));
    a.href = linkUrl;
    a.download = name;
    a.title = name;
    a.hidden = false;
  }

  // Deletes all but the newest KEEP takes, oldest first.
  async function prune(db) {
    const t = db.transaction(STORE, "readwrite");
    const store = t.objectStore(STORE);
    let excess = (await request(store.count())) - KEEP;
    if (excess > 0) {
      const cursors = store.index("began").openCursor();
      cursors.onsuccess = () => {
        const cursor = cursors.result;
        if (!cursor || excess <= 0) return;
        cursor.delete();
        excess -= 1;
        cursor.continue();
      };
    }
    await done(t);
  }

  async function store(name, text, began, isNew) {
    const db = await open();
    const t = db.transaction(STORE, "readwrite");
    t.objectStore(STORE).put({name, text, began, saved: Date.now()});
    await done(t);
    if (isNew) await prune(db);
  }

  // Every kept take, newest first: [{name, text, began, saved}].
  async function all() {
    const db = await open();
    const t = db.transaction(STORE, "readonly");
    const takes = await request(t.objectStore(STORE).index("began").getAll());
    return takes.reverse();
  }

  function save(name, text) {
    name = String(name);
    text = String(text);
    const isNew = name !== current.name;
    if (isNew) current = {name, began: Math.max(Date.now(), current.began + 1)};
    link(name, text);
    // Writes queue in the order of the presses, so the newest text is the one that stays.
    return store(name, text, current.began, isNew).catch(warnOnce);
  }

  globalThis.ostinovaTakes = Object.freeze({save, all});

  // After a reload the last performance is still a click away.
  function showLatest() {
    all().then((takes) => {
      if (takes.length && current.name === null) link(takes[0].name, takes[0].text);
    }).catch(() => {});
  }
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", showLatest);
  } else {
    showLatest();
  }
})();
