// Money and quantity input fields. Two-decimal money fields take cents-first
// typing (12345 shows 123.45) unless "kesta-auto-decimal" is "0"; pasted or
// edited text is cleaned to digits, one "." and a leading "-" where allowed.
// The field leaves reading to parseMoney/parseE4: get() gives integer cents
// (or `_e4`), or null when the text holds no value.

import { centsFirstKey, cleanMoneyText, centsToText, formatE4, parseFixed } from "../lib/money.js";
import { KEYS, storageGet } from "../backend.js";

export function autoDecimalOn() {
  return storageGet(KEYS.autoDecimal) !== "0";
}

// Turns `input` into a money field. Options: allowNegative (default true),
// decimals (2 for money, 4 for `_e4`). Returns { el, get(), set(value) }.
export function moneyField(input, { allowNegative = true, decimals = 2 } = {}) {
  input.type = "text";
  input.inputMode = "decimal";
  input.autocomplete = "off";
  input.spellcheck = false;
  input.classList.add("num-input");
  let mode = null;   // cents-first digits while collecting
  let ours = false;  // the input event we raise ourselves

  const show = (text) => {
    input.value = text;
    input.setSelectionRange(text.length, text.length);
    ours = true;
    input.dispatchEvent(new Event("input", { bubbles: true }));
    ours = false;
  };

  input.addEventListener("keydown", (e) => {
    if (e.ctrlKey || e.metaKey || e.altKey || e.isComposing) return;
    if (decimals !== 2 || !autoDecimalOn()) return;
    const r = centsFirstKey(
      { text: input.value, selStart: input.selectionStart, selEnd: input.selectionEnd, mode }, e.key, { allowNegative });
    if (!r.handled) return;
    e.preventDefault();
    if (r.refused) return;
    mode = r.mode;
    show(r.text);
  });
  // Anything the browser typed, pasted or deleted: cents-first ends here.
  input.addEventListener("input", () => {
    if (ours) return;
    mode = null;
    const cleaned = cleanMoneyText(input.value, allowNegative);
    if (cleaned !== input.value) {
      const caret = Math.max(0, (input.selectionStart ?? input.value.length) - (input.value.length - cleaned.length));
      input.value = cleaned;
      input.setSelectionRange(caret, caret);
    }
  });
  input.addEventListener("mousedown", () => (mode = null));
  // Leaving the field shows the amount as it will be kept: "50." → "50.00".
  input.addEventListener("blur", () => {
    mode = null;
    const v = get();
    if (v !== null) input.value = format(v);
  });

  const format = (v) => (decimals === 2 ? centsToText(v) : formatE4(v, 2).replace(/,/g, ""));
  const get = () => parseFixed(input.value, decimals, { allowNegative });
  return {
    el: input,
    get,
    set(v) {
      mode = null;
      input.value = v === null || v === undefined ? "" : format(v);
    },
  };
}
