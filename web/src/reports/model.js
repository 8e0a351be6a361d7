// What the Reports screen computes without touching the page: the periods
// of the P&L presets, the account trees with their subtotals, the lines of
// the balance sheet, the profit and loss and the trial balance (signed so
// that every section reads positive), the tax share of a P&L line, the
// register filters a drill-down opens with, and the remembered choices.
// Pure functions, shared with the node unit tests.

export const REPORTS = [
  { key: "balance-sheet", label: "Balance sheet" },
  { key: "pl", label: "Profit and loss" },
  { key: "trial-balance", label: "Trial balance" },
];
export const reportLabel = (key) => (REPORTS.find((r) => r.key === key) || REPORTS[0]).label;

export const PRESETS = [
  { key: "this_month", label: "This month" },
  { key: "last_month", label: "Last month" },
  { key: "this_quarter", label: "This quarter" },
  { key: "last_quarter", label: "Last quarter" },
  { key: "this_year", label: "This year" },
  { key: "last_year", label: "Last year" },
  { key: "ytd", label: "Year to date" },
  { key: "custom", label: "Custom" },
];

// --- periods ------------------------------------------------------------------

const ymd = (y, m, d) => y * 10000 + m * 100 + d;
const lastDay = (y, m) => new Date(Date.UTC(y, m, 0)).getUTCDate();

// The period of a preset around `today` (YYYYMMDD): { start, end }, or null
// for "custom" and anything unknown.
export function presetRange(preset, today) {
  const y = Math.floor(today / 10000), m = Math.floor(today / 100) % 100;
  const month = (yy, mm) => {
    while (mm < 1) { mm += 12; yy--; }
    return { start: ymd(yy, mm, 1), end: ymd(yy, mm, lastDay(yy, mm)) };
  };
  const quarter = (yy, q) => {
    while (q < 0) { q += 4; yy--; }
    return { start: ymd(yy, q * 3 + 1, 1), end: ymd(yy, q * 3 + 3, lastDay(yy, q * 3 + 3)) };
  };
  switch (preset) {
    case "this_month": return month(y, m);
    case "last_month": return month(y, m - 1);
    case "this_quarter": return quarter(y, Math.floor((m - 1) / 3));
    case "last_quarter": return quarter(y, Math.floor((m - 1) / 3) - 1);
    case "this_year": return { start: ymd(y, 1, 1), end: ymd(y, 12, 31) };
    case "last_year": return { start: ymd(y - 1, 1, 1), end: ymd(y - 1, 12, 31) };
    case "ytd": return { start: ymd(y, 1, 1), end: today };
    default: return null;
  }
}

// --- account trees ------------------------------------------------------------

// The rows as trees (children under their parent when the parent is among
// the rows; server order kept among siblings), flattened into lines:
//   { type: "account", row, depth, amount, hasKids }  the account's own amount
//   { type: "subtotal", row, depth, amount }          after its sub-accounts
// `amountOf(row)` gives the signed amount shown. With hideZero, a branch
// whose accounts are all zero is left out.
export function accountLines(rows, amountOf, { hideZero = false, idOf = (r) => r.account_id ?? r.id } = {}) {
  const byId = new Map(rows.map((r) => [String(idOf(r)), r]));
  const kids = new Map();
  const roots = [];
  for (const r of rows) {
    const p = r.parent_id ? String(r.parent_id) : "";
    if (p && p !== String(idOf(r)) && byId.has(p)) {
      if (!kids.has(p)) kids.set(p, []);
      kids.get(p).push(r);
    } else {
      roots.push(r);
    }
  }
  // Rows caught in a parent loop would never be reached from a root.
  const reached = new Set();
  const mark = (r) => {
    const id = String(idOf(r));
    if (reached.has(id)) return;
    reached.add(id);
    for (const c of kids.get(id) || []) mark(c);
  };
  roots.forEach(mark);
  for (const r of rows) if (!reached.has(String(idOf(r)))) { roots.push(r); mark(r); }

  const out = [];
  const seen = new Set();
  // Emits the branch; returns { total, nonZero }.
  const walk = (r, depth) => {
    const id = String(idOf(r));
    seen.add(id);
    const own = amountOf(r);
    const children = (kids.get(id) || []).filter((c) => !seen.has(String(idOf(c))));
    const at = out.length;
    const line = { type: "account", row: r, depth, amount: own, hasKids: false };
    out.push(line);
    let total = own;
    let nonZero = own !== 0;
    for (const c of children) {
      const sub = walk(c, depth + 1);
      total += sub.total;
      nonZero = nonZero || sub.nonZero;
    }
    if (hideZero && !nonZero) {
      out.length = at;
      return { total, nonZero };
    }
    line.hasKids = out.length > at + 1;
    if (line.hasKids) out.push({ type: "subtotal", row: r, depth, amount: total });
    return { total, nonZero };
  };
  for (const r of roots) walk(r, 0);
  return out;
}

// --- balance sheet --------------------------------------------------------------

// Debit-positive balances of the credit-side types read positive.
export const shownBalance = (type, cents) => (type === "asset" || type === "expense" ? cents : -cents) || 0;

export function balanceSheetModel(bs, { hideZero = false } = {}) {
  const rows = bs.accounts || [];
  const of = (type) => accountLines(rows.filter((r) => r.type === type), (r) => shownBalance(type, r.balance_cents), { hideZero });
  const equity = of("equity");
  equity.push({ type: "computed", key: "net_income", name: "Net income", amount: bs.net_income_cents });
  equity.push({ type: "computed", key: "prior_earnings", name: "Prior earnings", amount: bs.prior_earnings_cents });
  return {
    sections: [
      { key: "asset", title: "Assets", lines: of("asset"), total: bs.asset_cents, totalLabel: "Total assets" },
      { key: "liability", title: "Liabilities", lines: of("liability"), total: bs.liability_cents, totalLabel: "Total liabilities" },
      { key: "equity", title: "Equity", lines: equity, total: bs.equity_cents, totalLabel: "Total equity" },
    ],
    grand: { name: "Total liabilities and equity", amount: bs.liabilities_and_equity_cents },
    // Balanced books never show this; it says so when they are not.
    outOfBalance: bs.asset_cents - bs.liabilities_and_equity_cents,
  };
}

// --- profit and loss ------------------------------------------------------------

// The section a P&L row is reported in, from its computed `report_section`.
export function plSection(row) {
  if (row.type === "income") return row.report_section === "other_income" ? "other_income" : "income";
  if (row.report_section === "cogs") return "cogs";
  if (row.report_section === "other_expense") return "other_expense";
  return "expense";
}

const PL_SECTIONS = {
  income: { title: "Income", totalLabel: "Total income" },
  cogs: { title: "Cost of goods sold", totalLabel: "Total cost of goods sold" },
  expense: { title: "Expenses", totalLabel: "Total expenses" },
  other_income: { title: "Other income", totalLabel: "Total other income" },
  other_expense: { title: "Other expenses", totalLabel: "Total other expenses" },
};

// The percent that applies to an account: its own, else the nearest
// ancestor's; null when none is set.
export function effectivePct(row, byId) {
  let x = row;
  for (let n = 0; x && n < 128; n++) {
    if (x.tax_pct !== null && x.tax_pct !== undefined) return x.tax_pct;
    x = x.parent_id ? byId.get(String(x.parent_id)) : null;
  }
  return null;
}

// cents × pct / 100, rounded half away from zero, exactly.
export function taxShare(cents, pct) {
  if (pct === null || pct === undefined) return null;
  const p = BigInt(cents) * BigInt(pct);
  const q = p / 100n, r = p % 100n;
  const twice = (r < 0n ? -r : r) * 2n;
  return Number(twice >= 100n ? q + (p < 0n ? -1n : 1n) : q);
}

// The P&L as blocks in reading order: sections ({ kind: "section", key,
// title, lines, total, totalLabel, tax }) and results ({ kind: "result",
// key, title, amount }). Cost of goods sold and the two "other" sections
// appear when some account is reported in them (with hideZero, when one
// of them has an amount), with gross profit and operating income beside
// them.
export function profitLossModel(pl, { hideZero = false } = {}) {
  const rows = pl.accounts || [];
  const byId = new Map(rows.map((r) => [String(r.id), r]));
  const s = pl.sections || {};
  const has = (key) => rows.some((r) => plSection(r) === key && (!hideZero || r.balance_cents !== 0)) || (s[key] || 0) !== 0;
  const section = (key) => {
    const members = rows.filter((r) => plSection(r) === key);
    const lines = accountLines(members, (r) => shownBalance(r.type, r.balance_cents), { hideZero, idOf: (r) => r.id });
    let tax = null;
    for (const l of lines) {
      if (l.type !== "account") continue;
      l.pct = effectivePct(l.row, byId);
      l.tax = taxShare(l.amount, l.pct);
      if (l.tax !== null) tax = (tax || 0) + l.tax;
    }
    return { kind: "section", key, ...PL_SECTIONS[key], lines, total: s[key] || 0, tax };
  };
  const blocks = [section("income")];
  if (has("cogs")) {
    blocks.push(section("cogs"));
    blocks.push({ kind: "result", key: "gross_profit", title: "Gross profit", amount: pl.gross_profit_cents });
  }
  blocks.push(section("expense"));
  const others = has("other_income") || has("other_expense");
  if (others) {
    blocks.push({ kind: "result", key: "operating_income", title: "Operating income", amount: pl.operating_income_cents });
    if (has("other_income")) blocks.push(section("other_income"));
    if (has("other_expense")) blocks.push(section("other_expense"));
  }
  blocks.push({ kind: "result", key: "net_income", title: "Net income", amount: pl.net_cents });
  return blocks;
}

// The largest expenses of a period for the chart: the `limit` biggest
// expense accounts (cost of goods sold and other expenses included) and the
// rest summed as "Everything else". Only amounts above zero count.
export function largestExpenses(pl, limit = 6) {
  const list = (pl.accounts || [])
    .filter((r) => r.type === "expense" && r.balance_cents > 0)
    .map((r) => ({ id: r.id, name: r.name, amount: r.balance_cents }))
    .sort((a, b) => b.amount - a.amount || a.name.localeCompare(b.name));
  const top = list.slice(0, limit);
  const rest = list.slice(limit).reduce((sum, r) => sum + r.amount, 0);
  if (rest > 0) top.push({ id: null, name: "Everything else", amount: rest });
  return top;
}

// --- drilling into the register -------------------------------------------------

// The register's params for an account line: the account's register limited
// to the report's dates; on the cash basis of accrual books every account's
// transactions that touch the account in the cash view instead, since an
// account's own register reads the stored splits.
export function drillParams({ accountId, from = null, to = null, basis, accrualBooks }) {
  const filters = { from: from || null, to: to || null };
  if (accrualBooks && basis === "cash") {
    return { account: null, filters: { ...filters, category: accountId, basis: "cash" } };
  }
  return { account: accountId, filters: { ...filters, category: null, basis: "" } };
}

// --- remembered choices ---------------------------------------------------------

export const DEFAULT_CONFIG = Object.freeze({ report: "balance-sheet", preset: "this_year", start: null, end: null, hideZero: true });

const isDate = (v) => Number.isSafeInteger(v) && v >= 19000101 && v <= 29991231;

// What was stored under the report key, made safe: unknown or broken values
// fall back to the defaults.
export function readConfig(stored) {
  const c = stored && typeof stored === "object" ? stored : {};
  return {
    report: REPORTS.some((r) => r.key === c.report) ? c.report : DEFAULT_CONFIG.report,
    preset: PRESETS.some((p) => p.key === c.preset) ? c.preset : DEFAULT_CONFIG.preset,
    start: isDate(c.start) ? c.start : null,
    end: isDate(c.end) ? c.end : null,
    hideZero: typeof c.hideZero === "boolean" ? c.hideZero : DEFAULT_CONFIG.hideZero,
  };
}
