// Calendar dates: the books keep YYYYMMDD integers; the page shows them as
// MM/DD/YYYY and edits them in date inputs as YYYY-MM-DD.

function valid(y, m, d) {
  if (y < 1 || m < 1 || m > 12 || d < 1) return false;
  const leap = (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0;
  const days = [31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];
  return d <= days[m - 1];
}

function split(ymd) {
  if (!Number.isSafeInteger(ymd) || ymd < 10101 || ymd > 99991231) return null;
  const y = Math.floor(ymd / 10000), m = Math.floor(ymd / 100) % 100, d = ymd % 100;
  return valid(y, m, d) ? [y, m, d] : null;
}

const pad = (n, w) => String(n).padStart(w, "0");

// 20240131 → "01/31/2024"; "" for anything that is not a date.
export function formatDate(ymd) {
  const p = split(ymd);
  return p ? `${pad(p[1], 2)}/${pad(p[2], 2)}/${pad(p[0], 4)}` : "";
}

// 20240131 → "2024-01-31", the value of a date input; "" when not a date.
export function dateToInput(ymd) {
  const p = split(ymd);
  return p ? `${pad(p[0], 4)}-${pad(p[1], 2)}-${pad(p[2], 2)}` : "";
}

// "2024-01-31" → 20240131; null for empty or impossible dates.
export function inputToDate(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(text ?? "").trim());
  if (!m) return null;
  const y = +m[1], mo = +m[2], d = +m[3];
  return valid(y, mo, d) ? y * 10000 + mo * 100 + d : null;
}

// Today in the local calendar as YYYYMMDD.
export function today(now = new Date()) {
  return now.getFullYear() * 10000 + (now.getMonth() + 1) * 100 + now.getDate();
}
