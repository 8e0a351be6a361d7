// Reading a delimited bank statement in the page, with the same rules as the
// import itself (src/import/csv.cpp), so that the preview shows every row
// exactly as the import will read it: the line reader, the header match,
// the date formats, the amount cleaning, debit and credit columns, and the
// messages of rows that cannot be read. Also what the page decides before it
// sends a file: its type, whether it holds binary data, its separator, first
// guesses at the columns, and the sample it asks the date-format guesser
// about. Pure functions, no page or network access (tests/web/import.test.mjs).

const MAX_FIELDS = 64;
const NAME_COMPARE_BYTES = 63;
const MAX_LINE_BYTES = 1 << 20;
const MAX_MESSAGE_BYTES = 255;
const AMOUNT_LIMIT = 10n ** 15n;

const encoder = new TextEncoder();
const utf8Length = (s) => encoder.encode(s).length;

// Cuts text to at most n UTF-8 bytes without splitting a character.
export function cutUtf8(text, n) {
  const s = String(text);
  if (s.length * 3 <= n || utf8Length(s) <= n) return s;
  let bytes = 0, out = "";
  for (const ch of s) {
    const len = utf8Length(ch);
    if (bytes + len > n) break;
    bytes += len;
    out += ch;
  }
  return out;
}

// The date formats of a profile, in the order they are offered.
export const DATE_FORMATS = [
  { value: "%Y-%m-%d", label: "YYYY-MM-DD", example: "2024-01-31" },
  { value: "%m/%d/%Y", label: "MM/DD/YYYY", example: "01/31/2024" },
  { value: "%d/%m/%Y", label: "DD/MM/YYYY", example: "31/01/2024" },
  { value: "%m/%d/%y", label: "MM/DD/YY", example: "01/31/24" },
  { value: "%m-%d-%Y", label: "MM-DD-YYYY", example: "01-31-2024" },
  { value: "%Y%m%d", label: "YYYYMMDD", example: "20240131" },
];

export const SEPARATORS = [
  { value: ",", label: "Comma" },
  { value: ";", label: "Semicolon" },
  { value: "\t", label: "Tab" },
];

const isBreak = (c) => c === "\r" || c === "\n";

// One record from text at state.pos, or null at the end of the text:
// { fields, unterminatedQuote, tooLong }. Blank lines are skipped; a quoted
// field runs to its closing quote (two quotes stand for one; separators and
// line breaks inside belong to it) and what follows the closing quote up to
// the next separator is dropped; an unquoted field loses its leading spaces;
// fields after the 64th are read and dropped.
export function readRecord(text, state, sep = ",") {
  const n = text.length;
  let pos = state.pos;
  while (pos < n && isBreak(text[pos])) pos++;
  if (pos >= n) {
    state.pos = pos;
    return null;
  }
  const start = pos;
  const rec = { fields: [], unterminatedQuote: false, tooLong: false };
  for (;;) {
    let field;
    if (text[pos] === '"') {
      pos++;
      let closed = false;
      const parts = [];
      let from = pos;
      while (pos < n) {
        const q = text.indexOf('"', pos);
        if (q < 0) {
          pos = n;
          break;
        }
        if (text[q + 1] === '"') {
          parts.push(text.slice(from, q + 1));
          pos = from = q + 2;
          continue;
        }
        parts.push(text.slice(from, q));
        pos = q + 1;
        closed = true;
        break;
      }
      if (!closed) {
        parts.push(text.slice(from, n));
        rec.unterminatedQuote = true;
      }
      field = parts.join("");
      while (pos < n && text[pos] !== sep && !isBreak(text[pos])) pos++;
    } else {
      while (pos < n && text[pos] === " ") pos++;
      const b = pos;
      while (pos < n && text[pos] !== sep && !isBreak(text[pos])) pos++;
      field = text.slice(b, pos);
    }
    if (rec.fields.length < MAX_FIELDS) rec.fields.push(field);
    if (pos < n && text[pos] === sep) {
      pos++;
      continue;
    }
    break;
  }
  if (pos - start > MAX_LINE_BYTES / 4 && utf8Length(text.slice(start, pos)) > MAX_LINE_BYTES) rec.tooLong = true;
  while (pos < n && isBreak(text[pos])) pos++;
  state.pos = pos;
  return rec;
}

const lowerAscii = (bytes) => bytes.map((b) => (b >= 65 && b <= 90 ? b + 32 : b));

function sameName(a, b, ignoreCase) {
  let x = Array.from(encoder.encode(a).slice(0, NAME_COMPARE_BYTES));
  let y = Array.from(encoder.encode(b).slice(0, NAME_COMPARE_BYTES));
  if (x.length !== y.length) return false;
  if (ignoreCase) {
    x = lowerAscii(x);
    y = lowerAscii(y);
  }
  return x.every((v, i) => v === y[i]);
}

// True when the names are the same column for a header line (ASCII case ignored).
export const sameColumn = (a, b) => sameName(a, b, true);

const bomLength = (text) => (text.charCodeAt(0) === 0xfeff ? 1 : 0);

// The column names of a file for a profile's `skip_rows`: the cells of the
// first line when it is a header (skip_rows >= 1), else "Column 1" … up to
// the number of fields on the first line.
export function columnNames(text, skipRows) {
  const rec = readRecord(text, { pos: bomLength(text) });
  if (!rec) return [];
  return skipRows >= 1 ? rec.fields : rec.fields.map((_, i) => `Column ${i + 1}`);
}

// --- dates ---------------------------------------------------------------

const isCSpace = (c) => c === " " || (c >= "\t" && c <= "\r");

// The integers of text read by a pattern in the manner of sscanf: a number
// is [width, …] read as "%<width>d" (leading white space skipped, an optional
// sign, then digits, sign and digits counting against the width), any other
// item a character that must follow. Stops at the first item that does not read.
function scanInts(text, pattern) {
  const out = [];
  let pos = 0;
  for (const item of pattern) {
    if (typeof item === "string") {
      if (text[pos] !== item) break;
      pos++;
      continue;
    }
    while (pos < text.length && isCSpace(text[pos])) pos++;
    let end = pos, sign = 1;
    if ((text[end] === "+" || text[end] === "-") && item > 1) {
      if (text[end] === "-") sign = -1;
      end++;
    }
    const digitsFrom = end;
    while (end < text.length && end - pos < item && text[end] >= "0" && text[end] <= "9") end++;
    if (end === digitsFrom) break;
    out.push(sign * Number(text.slice(digitsFrom, end)));
    pos = end;
  }
  return out;
}

const DATE_READERS = {
  "%Y-%m-%d": [[4, "-", 2, "-", 2], ([y, m, d]) => (y >= 1901 ? y * 10000 + m * 100 + d : null)],
  "%m/%d/%Y": [[2, "/", 2, "/", 4], ([m, d, y]) => (y >= 1901 ? y * 10000 + m * 100 + d : null)],
  "%d/%m/%Y": [[2, "/", 2, "/", 4], ([d, m, y]) => (y >= 1901 ? y * 10000 + m * 100 + d : null)],
  "%m/%d/%y": [[2, "/", 2, "/", 2], ([m, d, y]) => (2000 + y) * 10000 + m * 100 + d],
  "%m-%d-%Y": [[2, "-", 2, "-", 4], ([m, d, y]) => (y >= 1901 ? y * 10000 + m * 100 + d : null)],
  "%Y%m%d": [[8], ([v]) => (v >= 19000102 ? v : null)],
};

// A date read with one of the formats as YYYYMMDD, or null when it does not read.
export function parseImportDate(text, format) {
  const reader = DATE_READERS[format];
  if (!reader) return null;
  const [pattern, make] = reader;
  const values = scanInts(String(text), pattern);
  if (values.length !== pattern.filter((p) => typeof p === "number").length) return null;
  return make(values);
}

// The calendar check of transaction dates: 1900-01-01 to 2999-12-31, a real day.
export function txDateValid(date) {
  if (!Number.isInteger(date) || date < 19000101 || date > 29991231) return false;
  const y = Math.floor(date / 10000), m = Math.floor(date / 100) % 100, d = date % 100;
  if (m < 1 || m > 12 || d < 1) return false;
  const leap = (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0;
  const days = [31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];
  return d <= days[m - 1];
}

// --- amounts -------------------------------------------------------------

// An amount field in cents (a BigInt): spaces, "$", ")" and "," dropped,
// "(" and "-" make it negative, a leading "+" ignored; the third decimal
// rounds half up. null when it does not read or exceeds 10^15.
export function parseImportAmount(field) {
  let digits = "";
  let bytes = 0;
  let negative = false;
  for (const ch of String(field)) {
    if (ch === " " || ch === "$" || ch === ")" || ch === ",") continue;
    if (ch === "(" || ch === "-") {
      negative = true;
      continue;
    }
    digits += ch;
    const c = ch.codePointAt(0);
    bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (bytes > 63) return null;
  }
  if (digits[0] === "+") digits = digits.slice(1);
  const dot = digits.indexOf(".");
  let whole = dot < 0 ? digits : digits.slice(0, dot);
  const frac = dot < 0 ? "" : digits.slice(dot + 1);
  if (!whole && !frac) return null;
  if (!/^[0-9]*$/.test(whole + frac)) return null;
  whole = whole.replace(/^0+(?=.)/, "");
  if (whole.length > 16) return null;
  const w = BigInt(whole || "0");
  if (w > AMOUNT_LIMIT) return null;
  const f2 = BigInt((frac + "00").slice(0, 2));
  const up = frac.length > 2 && frac[2] >= "5" ? 1n : 0n;
  if (w === AMOUNT_LIMIT && (f2 > 0n || /[1-9]/.test(frac.slice(2)))) return null;
  const value = w * 100n + f2 + up;
  return negative ? -value : value;
}

const blankField = (s) => !/[^ ]/.test(s);

// --- the statement -------------------------------------------------------

// Reads the statement text with a profile ({ date_col, amount_col, desc_col,
// credit_col, date_format, skip_rows, negate_amount }). Returns
//   { total, good, errors, firstError, columns: { date, amount, desc, credit } (positions, -1 when absent),
//     rows: the first `sample` data rows, each { row, date, cents (BigInt), description } or { row, error } }
// total, errors and firstError are what the import answers as `total`, `errors` and `first_error`.
export function readStatement(text, profile, { sample = 20 } = {}) {
  const out = { total: 0, good: 0, errors: 0, firstError: "", columns: { date: -1, amount: -1, desc: -1, credit: -1 }, rows: [] };
  const fail = (row, message) => {
    out.errors++;
    if (!out.firstError) out.firstError = cutUtf8(message, MAX_MESSAGE_BYTES);
    if (out.rows.length < sample) out.rows.push({ row, error: message });
  };
  const skipRows = Number(profile.skip_rows) || 0;
  const state = { pos: bomLength(text) };
  let rec = readRecord(text, state);
  if (!rec) {
    out.firstError = "the file is empty";
    return out;
  }
  const header = skipRows >= 1;
  const c = out.columns;
  rec.fields.forEach((cell, i) => {
    const name = header ? cell : `Column ${i + 1}`;
    const same = (col) => sameName(name, String(col ?? ""), header);
    if (same(profile.date_col)) c.date = i;
    if (same(profile.amount_col)) c.amount = i;
    if (same(profile.desc_col)) c.desc = i;
    if (profile.credit_col && same(profile.credit_col)) c.credit = i;
  });
  if (c.date < 0 || c.amount < 0 || c.desc < 0) {
    out.firstError = cutUtf8(`column not found (date=${profile.date_col ?? ""},amount=${profile.amount_col ?? ""},desc=${profile.desc_col ?? ""})`,
      MAX_MESSAGE_BYTES);
    return out;
  }
  if (!header) state.pos = bomLength(text);
  for (let skip = 1; skip < skipRows && readRecord(text, state); skip++) { /* skipped lines */ }
  const highest = Math.max(c.date, c.amount, c.desc);
  let row = 0;
  while ((rec = readRecord(text, state))) {
    row++;
    out.total++;
    const f = rec.fields;
    if (rec.tooLong) { fail(row, `row ${row} is too long to be a bank statement line`); continue; }
    if (rec.unterminatedQuote) { fail(row, `row ${row} has a quoted field that is never closed`); continue; }
    if (f.length <= highest) { fail(row, `too few columns in row ${row}`); continue; }
    const date = parseImportDate(f[c.date], profile.date_format);
    if (date === null || !txDateValid(date)) { fail(row, `bad date: ${cutUtf8(f[c.date], 200)}`); continue; }
    let cents;
    if (c.credit < 0 || c.credit >= f.length) {
      cents = parseImportAmount(f[c.amount]);
      if (cents === null) { fail(row, `bad amount: ${cutUtf8(f[c.amount], 200)}`); continue; }
    } else {
      const debitEmpty = blankField(f[c.amount]), creditEmpty = blankField(f[c.credit]);
      const debit = debitEmpty ? null : parseImportAmount(f[c.amount]);
      const credit = creditEmpty ? null : parseImportAmount(f[c.credit]);
      if (!((debitEmpty || debit !== null) && (credit !== null || (debit !== null && creditEmpty)))) {
        fail(row, `bad amount in row ${row}`);
        continue;
      }
      cents = (credit ?? 0n) - (debit ?? 0n);
    }
    if (profile.negate_amount) cents = -cents;
    out.good++;
    if (out.rows.length < sample) out.rows.push({ row, date, cents, description: f[c.desc] });
  }
  return out;
}

// --- before sending ------------------------------------------------------

// "ofx", "qif" or "csv", as the import decides from the start of the file.
export function fileTypeOf(text) {
  const head = cutUtf8(text.slice(0, 500), 500).toUpperCase();
  if (head.includes("OFXHEADER") || head.includes("<OFX>") || head.includes("DATA:OFXSGML")) return "ofx";
  const start = cutUtf8(head, 200);
  if (start.includes("!TYPE:") || start.startsWith("!OPTION:")) return "qif";
  return "csv";
}

// True when the text holds control characters other than tab, line breaks
// and form feed: not a statement but some other file read as text.
export function looksBinary(text) {
  return /[\x00-\x08\x0b\x0e-\x1f]/.test(text);
}

// The separator of the first line: the one of comma, semicolon and tab that
// occurs most often outside quotes (comma when none does).
export function guessSeparator(text) {
  const counts = { ",": 0, ";": 0, "\t": 0 };
  let quoted = false;
  for (let i = bomLength(text); i < text.length && i < 65536; i++) {
    const ch = text[i];
    if (ch === '"') quoted = !quoted;
    else if (!quoted && isBreak(ch)) {
      if (counts[","] + counts[";"] + counts["\t"]) break;
    } else if (!quoted && ch in counts) counts[ch]++;
  }
  let best = ",";
  for (const s of [";", "\t"]) if (counts[s] > counts[best]) best = s;
  return best;
}

const needsQuotes = (f) => /[",\r\n]/.test(f) || f.startsWith(" ");

// The text rewritten with commas between fields, so that reading it with
// commas gives the same records as reading the original with `sep`.
export function toCommaSeparated(text, sep) {
  if (sep === ",") return text;
  const state = { pos: bomLength(text) };
  const lines = [];
  let rec, open = false;
  while ((rec = readRecord(text, state, sep))) {
    open = rec.unterminatedQuote;
    const fields = rec.fields.map((f, i) => {
      const last = i === rec.fields.length - 1;
      if (last && rec.unterminatedQuote) return '"' + f.replace(/"/g, '""');
      return needsQuotes(f) || (rec.fields.length === 1 && f === "") ? '"' + f.replace(/"/g, '""') + '"' : f;
    });
    lines.push(fields.join(","));
  }
  // A quote left open runs to the end of the text: nothing may follow it.
  return lines.join("\n") + (lines.length && !open ? "\n" : "");
}

const DATE_LIKE = /^\s*(\d{1,4}[-/.]\d{1,2}[-/.]\d{2,4}|\d{8})\s*$/;

// First guesses at the columns of a file that no profile maps yet: by the
// header's words, or without a header by what the first line holds.
// Returns { date_col, desc_col, amount_col, credit_col } (names, "" when unknown).
export function guessColumns(names, firstRow, hasHeader) {
  const guess = { date_col: "", desc_col: "", amount_col: "", credit_col: "" };
  const find = (re, taken = []) => names.find((n) => re.test(n) && !taken.includes(n)) || "";
  if (hasHeader) {
    guess.date_col = find(/^\s*date\s*$/i) || find(/date/i);
    guess.desc_col = find(/desc|memo|payee|narrative|details|merchant|^\s*name\s*$/i, [guess.date_col]);
    guess.amount_col = find(/amount/i);
    if (!guess.amount_col) {
      const debit = find(/debit|withdraw|money out|paid out/i);
      const credit = find(/credit|deposit|money in|paid in/i, [debit]);
      if (debit && credit) {
        guess.amount_col = debit;
        guess.credit_col = credit;
      }
    }
    return guess;
  }
  const cells = firstRow || [];
  const di = cells.findIndex((c) => DATE_LIKE.test(c));
  const ai = cells.findIndex((c, i) => i !== di && /\d/.test(c) && parseImportAmount(c) !== null);
  let best = -1, bestLetters = 0;
  cells.forEach((c, i) => {
    const letters = (c.match(/\p{L}/gu) || []).length;
    if (i !== di && i !== ai && letters > bestLetters) { best = i; bestLetters = letters; }
  });
  if (di >= 0) guess.date_col = names[di] || "";
  if (ai >= 0) guess.amount_col = names[ai] || "";
  if (best >= 0) guess.desc_col = names[best] || "";
  return guess;
}

// The date cells to ask the format guesser about, the most telling first: a
// cell whose first or second number is above 12 settles which is the day.
export function dateSamples(text, columnIndex, skipRows, sep = ",", limit = 50) {
  if (columnIndex < 0) return [];
  const state = { pos: bomLength(text) };
  const cells = [];
  for (let i = 0; i < Math.max(0, skipRows); i++) if (!readRecord(text, state, sep)) return [];
  let rec;
  while (cells.length < limit && (rec = readRecord(text, state, sep))) {
    const c = rec.fields[columnIndex];
    if (c !== undefined && c.trim()) cells.push(c.trim());
  }
  const telling = cells.find((c) => {
    const m = /^(\d{1,2})[/-](\d{1,2})[/-]/.exec(c);
    return m && (Number(m[1]) > 12 || Number(m[2]) > 12);
  });
  return telling ? [telling, ...cells.filter((c) => c !== telling)] : cells;
}
