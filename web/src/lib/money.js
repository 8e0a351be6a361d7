// Money and fixed-point numbers: how amounts are shown and how typed text
// becomes integers. Cents (`_cents`) have two decimals, quantities and unit
// prices (`_e4`) four. No floating point anywhere: text is read digit by
// digit into a BigInt and must land within the largest integer a page can
// hold exactly (Number.MAX_SAFE_INTEGER).
//
// Also the cents-first typing rules of money fields, as a pure step function
// over (text, state, key), so the field component and the tests share them.

const MAX = BigInt(Number.MAX_SAFE_INTEGER);

function groupThousands(digits) {
  return digits.replace(/\B(?=(\d{3})+(?!\d))/g, ",");
}

// Integer cents as "-$1,234.56" (minus sign first, dollar sign, thousands
// commas, two decimals). Anything that is not a safe integer shows as "".
export function formatMoney(cents) {
  if (typeof cents === "bigint") cents = Number(cents);
  if (!Number.isSafeInteger(cents)) return "";
  const neg = cents < 0;
  const abs = Math.abs(cents);
  const whole = Math.floor(abs / 100);
  const frac = abs % 100;
  return (neg ? "-" : "") + "$" + groupThousands(String(whole)) + "." + String(frac).padStart(2, "0");
}

// Cents as plain field text, "-1234.56" (no sign for zero, no grouping).
export function centsToText(cents) {
  if (!Number.isSafeInteger(cents)) return "";
  const neg = cents < 0;
  const abs = Math.abs(cents);
  return (neg ? "-" : "") + Math.floor(abs / 100) + "." + String(abs % 100).padStart(2, "0");
}

// An `_e4` number as text with at least `minDecimals` and at most four
// decimals: 12500 → "1.25", 10000 → "1.00" (minDecimals 2).
export function formatE4(e4, minDecimals = 2) {
  if (!Number.isSafeInteger(e4)) return "";
  const neg = e4 < 0;
  const abs = Math.abs(e4);
  let frac = String(abs % 10000).padStart(4, "0");
  while (frac.length > minDecimals && frac.endsWith("0")) frac = frac.slice(0, -1);
  return (neg ? "-" : "") + groupThousands(String(Math.floor(abs / 10000))) + (frac ? "." + frac : "");
}

// Reads typed text as a fixed-point integer with `decimals` decimals; the
// next decimal, when 5 or more, adds one unit to the magnitude. Spaces,
// commas and "$" are ignored; accounting parentheses or a leading "-" make it
// negative; a leading "+" is ignored. Returns null (no value, which is not 0)
// for empty text, a lone ".", a lone sign, anything else unreadable, a
// negative amount when negatives are not allowed, or a result beyond the
// largest exact integer.
export function parseFixed(text, decimals, { allowNegative = true } = {}) {
  if (text === null || text === undefined) return null;
  let s = String(text).replace(/[\s,$]/g, "");
  let neg = false;
  if (s.length >= 2 && s.startsWith("(") && s.endsWith(")")) {
    neg = true;
    s = s.slice(1, -1);
  }
  if (s.startsWith("-")) {
    neg = true;
    s = s.slice(1);
  } else if (s.startsWith("+")) {
    s = s.slice(1);
  }
  const m = /^(\d*)(?:\.(\d*))?$/.exec(s);
  if (!m) return null;
  const whole = m[1];
  const frac = m[2] || "";
  if (!whole && !frac) return null; // "", ".", "-", "()"
  const scale = 10n ** BigInt(decimals);
  let value = BigInt(whole || "0") * scale + BigInt((frac.slice(0, decimals) || "0").padEnd(decimals, "0"));
  if (frac.length > decimals && frac.charCodeAt(decimals) >= 53 /* '5' */) value += 1n;
  if (value > MAX) return null;
  if (neg && value !== 0n && !allowNegative) return null;
  const n = Number(value);
  return neg && n !== 0 ? -n : n;
}

// Typed money text → integer cents, or null.
export function parseMoney(text, opts) {
  return parseFixed(text, 2, opts);
}

// Typed quantity or unit price → `_e4` integer, or null.
export function parseE4(text, opts) {
  return parseFixed(text, 4, opts);
}

// What is left of pasted or edited text: digits, the first ".", and a
// leading "-" when negatives are allowed (accounting parentheses count as a
// minus). "($1,234.50)" → "-1234.50".
export function cleanMoneyText(text, allowNegative = true) {
  const raw = String(text ?? "");
  const trimmed = raw.trim();
  const neg = /^[\s$+]*\(/.test(trimmed) && trimmed.endsWith(")") ? true : /^[\s$+(]*-/.test(trimmed);
  let out = "";
  let dot = false;
  for (const ch of raw) {
    if (ch >= "0" && ch <= "9") out += ch;
    else if (ch === "." && !dot) {
      dot = true;
      out += ".";
    }
  }
  return (neg && allowNegative ? "-" : "") + out;
}

export const CENTS_FIRST_MAX_DIGITS = 13;

// The display of cents-first digits: "" → "", "5" → "0.05", "12345" → "123.45".
export function centsFirstText(digits, negative) {
  if (!digits) return negative ? "-" : "";
  const d = digits.replace(/^0+(?=\d)/, "").padStart(3, "0");
  return (negative ? "-" : "") + d.slice(0, -2) + "." + d.slice(-2);
}

// One key of cents-first entry. `field` is what the input holds now:
// { text, selStart, selEnd, mode } where mode is null (not collecting) or
// { digits, negative } while collecting cents. Returns
//   { handled: false }                    let the browser type it (then clean),
//   { handled: true, refused: true }      ignore the key,
//   { handled: true, text, mode }         show text, caret at the end.
// A field is fresh when it is empty or wholly selected.
export function centsFirstKey(field, key, { allowNegative = true } = {}) {
  const { text = "", selStart = text.length, selEnd = text.length } = field;
  const fresh = text === "" || (selStart === 0 && selEnd === text.length);
  // Collecting only while the caret sits at the end with nothing selected,
  // or over the whole text (typing replaces it: fresh).
  const collecting = field.mode && ((selStart === text.length && selEnd === text.length) || fresh) ? field.mode : null;
  const isDigit = key.length === 1 && key >= "0" && key <= "9";

  if (collecting && !fresh) {
    if (isDigit) {
      if (collecting.digits.length >= CENTS_FIRST_MAX_DIGITS) return { handled: true, refused: true };
      if (collecting.digits === "" && key === "0") {
        // Leading zeros add nothing; keep collecting.
        return { handled: true, text: centsFirstText("", collecting.negative) || "0.00", mode: { ...collecting, digits: "" } };
      }
      const digits = collecting.digits + key;
      return { handled: true, text: centsFirstText(digits, collecting.negative), mode: { ...collecting, digits } };
    }
    if (key === "Backspace") {
      if (!collecting.digits) return { handled: true, text: "", mode: null };
      const digits = collecting.digits.slice(0, -1);
      return { handled: true, text: centsFirstText(digits, collecting.negative), mode: digits || collecting.negative ? { ...collecting, digits } : null };
    }
    if (key === ".") {
      // The digits typed so far were dollars after all.
      const whole = collecting.digits.replace(/^0+(?=\d)/, "") || "0";
      return { handled: true, text: (collecting.negative ? "-" : "") + whole + ".", mode: null };
    }
    if (key.length === 1) return { handled: true, refused: true };
    return { handled: false };
  }

  if (fresh) {
    if (isDigit) {
      const digits = key === "0" ? "" : key;
      return { handled: true, text: centsFirstText(digits, false) || "0.00", mode: { digits, negative: false } };
    }
    if (key === ".") return { handled: true, text: "0.", mode: null };
    if (key === "-") {
      if (!allowNegative) return { handled: true, refused: true };
      return { handled: true, text: "-", mode: { digits: "", negative: true } };
    }
    if (key.length === 1) return { handled: true, refused: true };
    return { handled: false };
  }
  // Editing inside the text: ordinary typing, cleaned afterwards.
  return { handled: false };
}
