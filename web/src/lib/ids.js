// Record identifiers read back from the page (data attributes, select
// values): a decimal id for a local company, a UUID for a shared one.

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

// "42" or 42 → 42; a UUID → the UUID in lower case; anything else → null
// (callers treat it as "not a number").
export function parseId(value) {
  if (typeof value === "number") return Number.isSafeInteger(value) && value > 0 ? value : null;
  const s = String(value ?? "").trim();
  if (/^\d+$/.test(s)) {
    const n = Number(s);
    return Number.isSafeInteger(n) && n > 0 ? n : null;
  }
  return UUID.test(s) ? s.toLowerCase() : null;
}
