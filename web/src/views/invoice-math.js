// Invoice arithmetic, figured exactly as the books figure it, so that the
// editor's totals are the totals that will be saved. Quantities and unit
// prices carry four decimals (10000 = 1), rates are millionths (1000000 =
// 100 %), money is cents. Products of two such numbers pass 2^53, so every
// product is taken in BigInt and checked against the signed 64-bit range
// the books keep.
//
// Each function answers { error } (the books' own refusal text) instead of
// a result when a figure would not fit.

const INT64_MAX = (1n << 63n) - 1n;
const INT64_MIN = -(1n << 63n);
const MILLION = 1000000n;

export const LINE_TOO_LARGE = "invoice line amount is too large";
export const TAX_TOO_LARGE = "sales tax amount is too large";

const fits = (v) => v >= INT64_MIN && v <= INT64_MAX;
const big = (n) => BigInt(typeof n === "bigint" ? n : Math.trunc(Number(n) || 0));

// quantity_e4 × unit_price_e4 in cents, halves away from zero.
export function lineAmount(quantityE4, unitPriceE4) {
  const product = big(quantityE4) * big(unitPriceE4);
  if (!fits(product)) return { error: LINE_TOO_LARGE };
  let q = product / MILLION;           // truncates toward zero
  const r = product % MILLION;
  if (r >= 500000n) q += 1n;
  else if (r <= -500000n) q -= 1n;
  return { amount_cents: Number(q) };
}

// Sales tax on a taxable base: none on a base or rate of zero or less,
// otherwise base × rate in millionths, halves up.
export function taxOn(baseCents, rateE4) {
  const base = big(baseCents);
  const rate = big(rateE4);
  if (base <= 0n || rate <= 0n) return { tax_cents: 0 };
  const product = base * rate;
  if (!fits(product)) return { error: TAX_TOO_LARGE };
  let q = product / MILLION;
  if (product % MILLION > 499999n) q += 1n;
  return { tax_cents: Number(q) };
}

// An invoice's figures from its lines ({ quantity_e4, unit_price_e4,
// taxable }) and its rate: tax is figured once, on the sum of the taxable
// lines. Also gives each line's amount (`amounts`, in line order).
export function invoiceTotals(lines, rateE4) {
  let subtotal = 0n;
  let taxable = 0n;
  const amounts = [];
  for (const line of lines) {
    const a = lineAmount(line.quantity_e4 ?? 10000, line.unit_price_e4 ?? 0);
    if (a.error) return { error: a.error };
    amounts.push(a.amount_cents);
    subtotal += BigInt(a.amount_cents);
    if (line.taxable) taxable += BigInt(a.amount_cents);
  }
  const t = taxOn(taxable, rateE4);
  if (t.error) return { error: t.error };
  return {
    amounts,
    subtotal_cents: Number(subtotal),
    taxable_subtotal_cents: Number(taxable),
    tax_cents: t.tax_cents,
    total_cents: Number(subtotal + BigInt(t.tax_cents)),
  };
}

// A rate in millionths as a percentage: 82500 → "8.25%", 1000000 → "100%".
export function formatRate(rateE4) {
  const n = Math.trunc(Number(rateE4) || 0);
  const neg = n < 0;
  const abs = Math.abs(n);
  let frac = String(abs % 10000).padStart(4, "0").replace(/0+$/, "");
  return (neg ? "-" : "") + Math.floor(abs / 10000) + (frac ? "." + frac : "") + "%";
}
