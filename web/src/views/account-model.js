// The chart of accounts as the Accounts screen and its dialogs see it: the
// account types, the system roles, the P&L section names, the tree built
// from the flat list of GET /api/accounts, and the balances shown beside it.

export const TYPES = [
  { key: "asset", label: "Assets", one: "Asset" },
  { key: "liability", label: "Liabilities", one: "Liability" },
  { key: "equity", label: "Equity", one: "Equity" },
  { key: "income", label: "Income", one: "Income" },
  { key: "expense", label: "Expenses", one: "Expense" },
];

export const ROLE_LABELS = {
  uncat_expense: "Uncategorized expense",
  uncat_income: "Uncategorized income",
  retained_earnings: "Retained earnings",
  undeposited: "Payments to deposit",
  ar: "Receivables",
  ap: "Payables",
  customer_credits: "Customer credits",
  sales_tax_payable: "Sales tax",
};

// Where an account lands on the profit and loss report.
export function sectionLabel(a) {
  if (a.type === "income") return a.report_section === "other_income" ? "Other income" : "Income";
  if (a.type === "expense") {
    if (a.report_section === "cogs") return "Cost of goods sold";
    if (a.report_section === "other_expense") return "Other expenses";
    return "Expenses";
  }
  return "";
}

// The flat list as a forest: children under their parents, sorted by name.
export function accountTree(list) {
  const byId = new Map(list.map((a) => [a.id, { ...a, children: [] }]));
  const roots = [];
  for (const a of byId.values()) {
    const parent = a.parent_id ? byId.get(a.parent_id) : null;
    if (parent) parent.children.push(a);
    else roots.push(a);
  }
  return { roots, byId };
}

// The ids of an account and everything under it.
export function subtreeIds(byId, id) {
  const out = new Set([id]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const a of byId.values()) {
      if (!out.has(a.id) && out.has(a.parent_id)) {
        out.add(a.id);
        grew = true;
      }
    }
  }
  return out;
}

// "Parent ▸ Child" for messages and pickers.
export function accountPath(byId, a) {
  const names = [];
  for (let x = a, n = 0; x && n < 128; x = byId.get(x.parent_id), n++) names.unshift(x.name);
  return names.join(" ▸ ");
}

// Balances as a reader expects them: debit-side types (assets, expenses) as
// the books sign them, credit-side types (liabilities, equity, income)
// negated so that what is owed, owned or earned reads positive.
export const readableBalance = (type, cents) => (type === "asset" || type === "expense" ? cents : -cents) || 0;

// Account id (as text) → { own, total }: the account's readable balance and
// that of its whole branch (itself and every sub-account), from the rows of
// GET /api/reports/balances. Accounts without a row count as 0.
export function balanceTotals(list, balances) {
  const raw = new Map((balances || []).map((b) => [String(b.account_id), b.balance_cents]));
  const byId = new Map(list.map((a) => [String(a.id), a]));
  const out = new Map();
  for (const a of list) out.set(String(a.id), { own: readableBalance(a.type, raw.get(String(a.id)) || 0), total: 0 });
  for (const a of list) {
    const own = out.get(String(a.id)).own;
    // Add to the account and each ancestor; a parent loop stops at the start.
    const seen = new Set();
    for (let x = a; x && !seen.has(String(x.id)); x = x.parent_id ? byId.get(String(x.parent_id)) : null) {
      seen.add(String(x.id));
      out.get(String(x.id)).total += own;
    }
  }
  return out;
}
