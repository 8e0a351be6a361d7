// What the register computes without touching the page: which rows a page
// holds (newest first, while the server counts from the oldest), how one
// transaction looks from an account's register, the query of a filter set,
// the calls that save an inline edit, and the sums of the splits editor and
// the journal form. Pure functions, shared with the node unit tests.

export const PAGE_SIZE = 100;

const BALANCE_SHEET = new Set(["asset", "liability"]);
export const isBalanceSheet = (type) => BALANCE_SHEET.has(type);

const sameId = (a, b) => a !== null && a !== undefined && b !== null && b !== undefined && String(a) === String(b);

// --- paging -----------------------------------------------------------------

// Page 0 shows the newest rows. The server orders by date and id ascending,
// so page p is the slice ending `p * limit` rows before the end.
export function pageWindow(total, page, limit = PAGE_SIZE) {
  const end = Math.max(0, total - page * limit);
  const start = Math.max(0, end - limit);
  return { offset: start, limit: end - start };
}

export function pageCount(total, limit = PAGE_SIZE) {
  return Math.max(1, Math.ceil(total / limit));
}

// The page that holds the row with `offset` rows before it in server order.
export function pageOfOffset(total, offset, limit = PAGE_SIZE) {
  if (total <= 0) return 0;
  const fromNewest = Math.max(0, total - 1 - Math.min(offset, total - 1));
  return Math.floor(fromNewest / limit);
}

// --- one transaction seen from a register -----------------------------------

// The split that carries the money: the first non-transfer split on a bank,
// card or other balance-sheet account, else the first balance-sheet split,
// else the first split.
export function moneySplit(splits, typeOf) {
  const bs = (s) => isBalanceSheet(typeOf(s.account_id));
  return splits.find((s) => bs(s) && !s.is_transfer_split) || splits.find(bs) || splits[0] || null;
}

// Which of a two-split transaction's splits the server gives a patched
// amount to: the second when the first is a transfer split or off the
// balance sheet and the second is neither; otherwise the first.
export function patchMoneySplit(splits, typeOf) {
  const [a, b] = [...splits].sort((x, y) => x.id - y.id);
  if (!b) return a || null;
  const bs = (s) => isBalanceSheet(typeOf(s.account_id));
  return (a.is_transfer_split || !bs(a)) && !b.is_transfer_split && bs(b) ? b : a;
}

// The row as a register shows it. From an account's register the
// transaction's own splits are those on the account; from all accounts it is
// the money split. `simple` means one own split against one other split:
// amount and category can then be edited in the row.
export function perspective(tx, accountId, typeOf) {
  const splits = tx.splits || [];
  let own;
  if (accountId) own = splits.filter((s) => sameId(s.account_id, accountId));
  else {
    const m = moneySplit(splits, typeOf);
    own = m ? [m] : [];
  }
  const ownIds = new Set(own.map((s) => s.id));
  const others = splits.filter((s) => !ownIds.has(s.id));
  const amount = own.reduce((sum, s) => sum + s.amount_cents, 0);
  const simple = own.length === 1 && others.length === 1;
  let cleared = "";
  if (own.some((s) => s.reconciliation_id)) cleared = "R";
  else if (own.length && own.every((s) => s.cleared)) cleared = "C";
  return {
    own, others, amount, simple,
    ownSplit: own[0] || null,
    account: own[0] || null,
    category: simple ? others[0] : null,
    cleared,
  };
}

// The category column's text.
export function categoryLabel(tx, view) {
  if (view.category) return view.category.account_name;
  if (view.others.length > 1) return `Split (${view.others.length})`;
  if (tx.transfer_id) return "Linked transfer";
  return view.others.length === 1 ? view.others[0].account_name : "—";
}

// --- filters ----------------------------------------------------------------

export const EMPTY_FILTERS = Object.freeze({
  search: "", from: null, to: null, cleared: "all", kind: "all", name: null, category: null,
  amtMin: null, amtMax: null, uncategorized: false, unreviewed: false, basis: "",
});

const KIND_FLAGS = { expenses: "expenses", incomes: "incomes", transfers: "transfers", journals: "journals" };

// How many filters differ from none (the account and the basis do not count).
export function activeFilterCount(f) {
  let n = 0;
  if (f.search && f.search.trim()) n++;
  if (f.from) n++;
  if (f.to) n++;
  if (f.cleared && f.cleared !== "all") n++;
  if (f.kind && f.kind !== "all") n++;
  if (f.name) n++;
  if (f.category) n++;
  if (f.amtMin) n++;
  if (f.amtMax) n++;
  if (f.uncategorized) n++;
  if (f.unreviewed) n++;
  return n;
}

// The register route's query for an account (or none: every account) and a
// filter set, without paging. `accrual` says whether the basis may be asked.
export function registerQuery(accountId, f, { accrual = false } = {}) {
  const q = new URLSearchParams();
  if (accountId) q.append("account_id", String(accountId));
  const search = (f.search || "").trim();
  if (search) q.append("search", search);
  if (f.from) q.append("from", String(f.from));
  if (f.to) q.append("to", String(f.to));
  if (f.cleared === "yes" || f.cleared === "no") q.append("cleared", f.cleared);
  if (KIND_FLAGS[f.kind]) q.append(KIND_FLAGS[f.kind], "1");
  if (f.name) q.append("name", String(f.name));
  if (f.category) q.append("category", String(f.category));
  if (f.amtMin) q.append("amt_min", String(Math.abs(f.amtMin)));
  if (f.amtMax) q.append("amt_max", String(Math.abs(f.amtMax)));
  if (f.uncategorized) q.append("uncategorized", "1");
  if (f.unreviewed) q.append("unreviewed", "1");
  if (accrual && f.basis === "cash") q.append("basis", "cash");
  return q.toString();
}

// --- saving ------------------------------------------------------------------

// The body of POST /transactions for the new-transaction row. `amount` is
// signed as seen from the account (a payment is negative). A category on a
// balance-sheet account makes the row a transfer; a chosen category other
// than an uncategorized one marks the transaction reviewed.
export function newTransactionBody({ date, accountId, amount, categoryId, nameId, memo, reference }, typeOf, isUncategorized) {
  const transfer = !!categoryId && isBalanceSheet(typeOf(categoryId));
  return {
    date,
    account_id: accountId,
    amount_cents: amount,
    category_account_id: categoryId || 0,
    name_id: nameId || 0,
    memo: memo || "",
    reference: reference || "",
    tx_type: transfer ? "transfer" : amount > 0 ? "income" : "expense",
    reviewed: !!categoryId && !isUncategorized(categoryId),
    is_transfer: transfer,
  };
}

function splitBody(s, overrides = {}) {
  return {
    split_id: s.id, account_id: s.account_id, amount_cents: s.amount_cents, memo: s.memo || "",
    name_id: s.name_id || 0, is_transfer_split: s.is_transfer_split ? 1 : 0, ...overrides,
  };
}

// The calls that save an inline edit, in order: [{ method, path, body }].
// `edit` holds the wanted values: date, reference, memo, nameId (null for
// none), and for a simple row amount (signed as seen from the register) and
// categoryId. Text fields, the payee and a plain amount change go in one
// PATCH; a new category (with the amount) replaces both splits in place.
export function editCalls(tx, view, edit, typeOf) {
  const patch = {};
  if (edit.date !== undefined && edit.date !== tx.date) patch.date = edit.date;
  if (edit.memo !== undefined && edit.memo !== tx.memo) patch.memo = edit.memo;
  if (edit.reference !== undefined && edit.reference !== tx.reference) patch.reference = edit.reference;
  if (edit.nameId !== undefined && String(edit.nameId || null) !== String(tx.name_id || null)) {
    patch.name_id = edit.nameId || null;
  }
  const calls = [];
  const path = `/transactions/${tx.id}`;
  if (!view.simple) {
    if (Object.keys(patch).length) calls.push({ method: "PATCH", path, body: patch });
    return calls;
  }
  const amount = edit.amount === undefined || edit.amount === null ? view.amount : edit.amount;
  const own = view.ownSplit;
  const other = view.category;
  const newCategory = edit.categoryId && !sameId(edit.categoryId, other.account_id) ? edit.categoryId : null;
  if (!newCategory) {
    if (amount !== view.amount) {
      const money = patchMoneySplit([own, other], typeOf);
      patch.amount_cents = money.id === own.id ? amount : -amount;
    }
    if (Object.keys(patch).length) calls.push({ method: "PATCH", path, body: patch });
    return calls;
  }
  if (Object.keys(patch).length) calls.push({ method: "PATCH", path, body: patch });
  const transfer = isBalanceSheet(typeOf(newCategory)) ? 1 : 0;
  const stagingId = Math.min(own.id, other.id);
  if (amount === 0 && other.id !== stagingId) {
    // Replacing every split needs non-zero amounts; the category side alone
    // may be replaced at zero while the register's split stays.
    calls.push({ method: "PUT", path: `${path}/splits`, body: {
      total_cents: 0,
      splits: [{ account_id: newCategory, amount_cents: 0, memo: other.memo || "", name_id: other.name_id || 0, is_transfer_split: transfer }],
    } });
    return calls;
  }
  const parts = [
    splitBody(own, { amount_cents: amount }),
    splitBody(other, { account_id: newCategory, amount_cents: -amount, is_transfer_split: transfer }),
  ].sort((a, b) => a.split_id - b.split_id);
  calls.push({ method: "PUT", path: `${path}/splits`, body: { replace_all: true, splits: parts } });
  return calls;
}

// --- the splits editor --------------------------------------------------------

// The editor's model of a transaction: the register's split as a total in a
// direction ("payment": money out, "deposit": money in) and every other
// split as a line whose amount counts in that same direction, so that the
// lines add up to the total.
export function splitsModel(tx, accountId, typeOf) {
  const splits = [...(tx.splits || [])].sort((a, b) => a.id - b.id);
  const own = (accountId && splits.find((s) => sameId(s.account_id, accountId))) || moneySplit(splits, typeOf);
  const direction = own && own.amount_cents > 0 ? "deposit" : "payment";
  const sign = direction === "deposit" ? 1 : -1;
  const lines = splits.filter((s) => s !== own).map((s) => ({
    splitId: s.id, accountId: s.account_id, amount: -s.amount_cents * sign || 0, memo: s.memo || "",
    nameId: s.name_id || null, transfer: !!s.is_transfer_split, originalAccountId: s.account_id,
  }));
  return { own, direction, total: own ? Math.abs(own.amount_cents) : 0, lines };
}

// Lines that count: those with an account or an amount.
const counted = (lines) => lines.filter((l) => l.accountId || l.amount);

// Why the splits cannot be saved yet, or "" when they can.
export function splitsProblem(total, lines) {
  const used = counted(lines);
  if (used.some((l) => !l.accountId)) return "Every line with an amount needs an account.";
  if (!used.length) return "Add at least one line.";
  if (splitsBalance(total, lines).remainder !== 0) return "The lines must add up to the total.";
  return "";
}

// What the lines assign and what of the total is left.
export function splitsBalance(total, lines) {
  const assigned = counted(lines).reduce((sum, l) => sum + (l.amount || 0), 0);
  return { assigned, remainder: (total || 0) - assigned };
}

// The PUT /transactions/{id}/splits body that replaces every split.
export function splitsBody(model, { direction, total, lines }, typeOf) {
  const sign = direction === "deposit" ? 1 : -1;
  const own = model.own;
  const parts = [splitBody(own, { amount_cents: sign * total })];
  for (const l of counted(lines)) {
    const keepFlag = l.splitId && sameId(l.accountId, l.originalAccountId);
    parts.push({
      split_id: l.splitId || 0,
      account_id: l.accountId || 0,
      amount_cents: -sign * (l.amount || 0),
      memo: l.memo || "",
      name_id: l.nameId || 0,
      is_transfer_split: keepFlag ? (l.transfer ? 1 : 0) : isBalanceSheet(typeOf(l.accountId)) ? 1 : 0,
    });
  }
  // Existing splits in id order first, so the staging split leads; new ones after.
  const existing = parts.filter((p) => p.split_id).sort((a, b) => a.split_id - b.split_id);
  return { replace_all: true, splits: [...existing, ...parts.filter((p) => !p.split_id)] };
}

// --- journal entries ----------------------------------------------------------

// A journal line's signed amount: debits positive, credits negative.
export const lineAmount = (l) => (l.debit || 0) - (l.credit || 0);

const journalLines = (lines) => lines.filter((l) => l.accountId || l.debit || l.credit);

export function journalTotals(lines) {
  let debit = 0, credit = 0;
  for (const l of journalLines(lines)) {
    const a = lineAmount(l);
    if (a > 0) debit += a;
    else credit -= a;
  }
  return { debit, credit, difference: debit - credit, lines: journalLines(lines).length };
}

// Why the entry cannot be saved yet, or "" when it can.
export function journalProblem(lines) {
  const used = journalLines(lines);
  if (used.some((l) => !l.accountId)) return "Every line with an amount needs an account.";
  if (used.length < 2) return "A journal entry needs at least two lines.";
  const t = journalTotals(lines);
  if (t.difference !== 0) return "Debits and credits must be equal.";
  return "";
}

// POST /journal. The header members come before the lines, where the server reads them.
export function journalCreateBody({ date, memo, nameId, lines }) {
  return {
    date, memo: memo || "", name_id: nameId || 0, tx_type: "journal",
    splits: journalLines(lines).map((l) => ({ account_id: l.accountId, amount_cents: lineAmount(l), memo: l.memo || "" })),
  };
}

// PUT /transactions/{id}/splits replacing every line of an entry; lines
// that are stored carry their `splitId`.
export function journalEditBody({ date, memo, lines }) {
  return {
    replace_all: true, date, memo: memo || "",
    splits: journalLines(lines).map((l) => ({
      split_id: l.splitId || 0,
      account_id: l.accountId,
      amount_cents: lineAmount(l),
      memo: l.memo || "",
      name_id: l.nameId || 0,
      is_transfer_split: l.transfer ? 1 : 0,
    })),
  };
}
