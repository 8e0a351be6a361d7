// The company application (index.html): title bar and, in time, the views of
// the books. Entry point of /app.js.

import { startPage } from "./lib/page.js";

function start() {
  startPage("Kesta");
}

if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
else start();
