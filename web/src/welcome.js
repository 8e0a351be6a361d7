// The launcher (welcome.html), shown when no company is open. Entry point of
// /welcome.js.

import { startPage } from "./lib/page.js";

function start() {
  startPage("Kesta — Welcome");
}

if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
else start();
