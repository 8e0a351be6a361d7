// What every page does once it has loaded: theme, title bar, "page:ready".

import { post } from "./bridge.js";
import { applyTheme } from "./theme.js";
import { mountTitlebar } from "../components/titlebar.js";

export function startPage(initialTitle) {
  applyTheme();
  mountTitlebar(document.getElementById("titlebar"), initialTitle);
  post("page:ready");
}
