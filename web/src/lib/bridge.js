// The page's line to the host. In the desktop window the host defines
// window.chrome.webview.postMessage before the page runs; in browser mode
// nothing does, so this module defines it: messages go to the host's
// reserved bridge path in order, and the host's scripts arrive on an event
// stream and run in the page.

import "./host_files.js";

const BRIDGE_PATH = "/__kesta/bridge";
const EVENTS_PATH = "/__kesta/events";

export const browserMode = !(window.chrome && window.chrome.webview && window.chrome.webview.postMessage);

if (browserMode) {
  document.documentElement.classList.add("browser");
  let queue = Promise.resolve();
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage(message) {
      if (typeof message !== "string") return;
      // One at a time, so the host sees them in the order they were posted.
      queue = queue
        .then(() => fetch(BRIDGE_PATH, { method: "POST", headers: { "Content-Type": "text/plain;charset=utf-8" }, body: message }))
        .catch(() => {});
    },
  };
  const events = new EventSource(EVENTS_PATH);
  events.onmessage = (e) => {
    try {
      new Function(e.data)();
    } catch (err) {
      console.error("host script failed", err);
    }
  };
}

// Sends a bridge message to the host.
export function post(message) {
  window.chrome.webview.postMessage(message);
}
