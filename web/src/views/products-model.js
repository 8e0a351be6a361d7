// What the Products & Services screen and the payee dialog know about
// products and sales-tax rates without the page: rates typed and shown as
// percentages (stored as millionths, 82500 = 8.25 %), unit prices shown as
// money with up to four decimals, the choices of a customer's default rate,
// and the text a list search looks through.

import { formatE4, parseFixed } from "../fields.js";

// 100 % in millionths: the largest rate the books accept.
export const RATE_MAX = 1000000;

// Typed percentage → millionths, or null when it is not a rate: digits with
// at most one ".", an optional "%" after, 0 to 100. Up to four decimals are
// kept and the fifth rounds half up. Commas are refused rather than ignored:
// "1,5" meant as 1.5 % must not become 15 %.
export function parseRatePercent(text) {
  const s = String(text ?? "").trim().replace(/\s*%$/, "");
  if (!/^\d*(\.\d*)?$/.test(s)) return null;
  const v = parseFixed(s, 4, { allowNegative: false });
  return v === null || v > RATE_MAX ? null : v;
}

// Millionths as field text: 82500 → "8.25", 1000000 → "100", 1 → "0.0001".
export function rateText(e4) {
  return formatE4(e4, 0);
}

// Millionths as shown in lists: 82500 → "8.25%".
export function formatRate(e4) {
  const t = rateText(e4);
  return t ? t + "%" : "";
}

// A unit price (`_e4`) as money, two decimals at least and four at most:
// 125000 → "$12.50", 123456 → "$12.3456".
export function formatPrice(e4) {
  const t = formatE4(e4, 2);
  if (!t) return "";
  return t.startsWith("-") ? "-$" + t.slice(1) : "$" + t;
}

// A rate as a choice: "CA Sales Tax (8.25%)", marked when it is the company
// default or archived.
export function rateLabel(rate) {
  let label = `${rate.name} (${formatRate(rate.rate_e4)})`;
  if (rate.archived_at !== null && rate.archived_at !== undefined) label += " — archived";
  else if (rate.is_default) label += " — default";
  return label;
}

// The choices of a customer's default rate: "None", then the active rates in
// the order given, with the current rate kept even when it is archived (it
// stays the customer's until changed; the books refuse picking an archived
// rate anew). `current` is the customer's rate object when it is not among
// `active`, else null; `currentId` alone (its rate unreadable) shows as
// "Tax rate {id}". Returns [[value, label]].
export function rateChoices(active, currentId, current) {
  const out = [[0, "None"]];
  for (const r of active || []) out.push([r.id, rateLabel(r)]);
  if (currentId && !out.some(([v]) => String(v) === String(currentId))) {
    out.push([currentId, current ? rateLabel(current) : `Tax rate ${currentId}`]);
  }
  return out;
}

const has = (fields, q) => fields.some((t) => String(t ?? "").toLowerCase().includes(q));

// Whether a product shows for the typed search (name, SKU, description,
// income account, price as shown).
export function productMatches(p, query) {
  const q = String(query || "").trim().toLowerCase();
  return !q || has([p.name, p.sku, p.description, p.income_account_name, formatPrice(p.unit_price_e4)], q);
}

// Whether a rate shows for the typed search (name or percentage).
export function rateMatches(r, query) {
  const q = String(query || "").trim().toLowerCase();
  return !q || has([r.name, formatRate(r.rate_e4)], q);
}
