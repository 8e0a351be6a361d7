// What the audit history says in a bookkeeper's words: one sentence per
// operation of GET /api/history ("Created transaction -$12.50 Coffee on
// 03/04/2025", "Changed account name from “Petty Cash” to “Petty Box”",
// "Undid: …"), one per event of GET /api/history/{id}/events, one per field
// change, and the labels and values of a field change as a table shows them.
// Pure functions over the reply fields; names of accounts and payees that a
// change refers to by id come from an optional lookup:
//   ctx = { accounts: Map(id → { name, type }), payees: Map(id → name),
//           transaction: the operation's `transaction` summary, when known }
// Bundled into /history.js, which publishes them as window.KestaHistory.

import { formatMoney, formatDate, formatE4 } from "../fields.js";

// --- entity types ------------------------------------------------------------

const NOUNS = {
  transaction: "transaction", split: "split", account: "account", name: "payee", rule: "rule",
  rule_condition: "rule condition", import_profile: "import profile", import: "import",
  reconciliation: "reconciliation", bank_connection: "bank connection", bank_account: "bank account",
  invoice: "invoice", invoice_line: "invoice line", invoice_payment: "invoice payment", bill: "bill",
  bill_line: "bill line", bill_payment: "bill payment", deposit_item: "deposit item", estimate: "estimate",
  estimate_line: "estimate line", customer_credit: "customer credit", credit_line: "credit line",
  credit_application: "credit use", product: "product", tax_rate: "tax rate", setting: "setting",
  category_map: "bank category mapping", profile_pref: "import preference",
};

export function entityNoun(type) {
  return NOUNS[type] || words(type || "record");
}

function plural(noun, n) {
  return n === 1 ? noun : noun + "s";
}

const article = (noun) => (/^[aeiou]/.test(noun) ? "an " : "a ") + noun;

// The field that names a row of each type, shown in quotes.
const NAME_FIELDS = {
  account: "name", name: "name", product: "name", tax_rate: "name", import_profile: "name",
  bank_connection: "institution_name", bank_account: "name", import: "filename",
  invoice: "number", estimate: "number", customer_credit: "number", bill: "ref",
};
// Numbers of documents read better unquoted ("invoice 1001").
const UNQUOTED_NAMES = new Set(["invoice", "estimate", "customer_credit", "bill"]);

// --- fields ------------------------------------------------------------------

const FIELD_LABELS = {
  exists: "Record", name: "Name", description: "Description", memo: "Memo", date: "Date", type: "Type",
  parent_id: "Parent account", tax_pct: "Tax percent", report_section: "P&L section", system_role: "System role",
  created_at: "Created", reference: "Reference", name_id: "Payee", reviewed_at: "Reviewed",
  reviewed_by: "Categorized by", name_reviewed: "Payee confirmed", tx_type: "Kind", transfer_id: "Transfer",
  deleted_at: "Deleted", review_status: "Review status", pending_amount_cents: "Pending amount",
  merchant_name: "Merchant", import_hash: "Import fingerprint", imported_at: "Imported", import_id: "Import",
  external_id: "Bank id", plaid_category: "Bank category", possible_duplicate: "Possible duplicate",
  duplicate_of: "Duplicate of", tx_id: "Transaction", account_id: "Account", amount_cents: "Amount",
  cleared: "Cleared", is_transfer_split: "Transfer side", transfer_peer_split_id: "Other side of transfer",
  reconciliation_id: "Reconciliation", statement_date: "Statement date",
  statement_balance_cents: "Statement balance", amended_at: "Amended", action_type: "Action", sign: "Applies to",
  priority: "Priority", enabled: "Enabled", operator: "Test", negate: "Negated", value: "Value",
  value2: "Second value", rule_id: "Rule", address1: "Address", address2: "Address line 2", city: "City",
  state: "State", zip: "ZIP code", phone: "Phone", email: "E-mail", contact_name: "Contact", ssn: "Tax id",
  eligible_1099: "1099 eligible", tax_exempt: "Tax exempt", default_tax_rate_id: "Default tax rate",
  default_expense_account_id: "Default expense category", default_income_account_id: "Default income category",
  category_map_account_id: "Account for the bank category", merchant_map_name_id: "Payee for the merchant",
  filename: "File", row_count: "Rows", profile_id: "Import profile", conn_id: "Bank connection",
  date_col: "Date column", amount_col: "Amount column", desc_col: "Description column",
  date_format: "Date format", skip_rows: "Rows skipped", negate_amount: "Amounts reversed",
  credit_col: "Credit column", number: "Number", status: "Status", issue_date: "Issue date",
  due_date: "Due date", terms: "Terms", post_tx_id: "Posting", bill_to: "Bill to", po_number: "PO number",
  estimate_id: "Estimate", tax_rate_id: "Tax rate", tax_rate_name: "Tax rate name", tax_rate_e4: "Tax rate",
  tax_cents: "Tax", sort_order: "Line order", quantity_e4: "Quantity", unit_price_e4: "Unit price",
  product_id: "Product", taxable: "Taxable", invoice_id: "Invoice", bill_id: "Bill", ref: "Reference",
  bill_date: "Bill date", deposit_tx_id: "Deposit", payment_tx_id: "Payment", expiry_date: "Expires",
  kind: "Kind", credit_id: "Credit", sku: "SKU", income_account_id: "Income account", archived_at: "Archived",
  rate_e4: "Rate", is_default: "Default", file_type: "File type", ofx_negate: "Amounts reversed",
  ofx_desc_fields: "Description fields", last_emailed_at: "Last e-mailed", last_emailed_to: "E-mailed to",
  institution_name: "Bank", kesta_account_id: "Account", connection_id: "Bank connection",
  official_name: "Official name", mask: "Account number ending", subtype: "Subtype",
};
// Fields whose meaning depends on the row they belong to.
const FIELD_LABELS_BY_TYPE = {
  "rule_condition.field": "Field",
  "name.type": "Kind",
  "account.type": "Type",
  "setting.value": "Value",
};

export function fieldLabel(entityType, field) {
  return FIELD_LABELS_BY_TYPE[`${entityType}.${field}`] || FIELD_LABELS[field] || capitalize(words(field));
}

// Bookkeeping of the books themselves: shown in the details, left out of
// the one-line descriptions.
const QUIET_FIELDS = new Set([
  "exists", "created_at", "import_hash", "imported_at", "name_reviewed", "reviewed_by", "sort_order",
  "tax_rate_name", "is_transfer_split", "transfer_peer_split_id", "external_id", "plaid_category",
  "merchant_name", "tx_id", "invoice_id", "bill_id", "estimate_id", "credit_id", "rule_id",
]);

const DATE_FIELDS = new Set(["date", "statement_date", "issue_date", "due_date", "bill_date", "expiry_date"]);
const INSTANT_FIELDS = new Set([
  "created_at", "reviewed_at", "deleted_at", "imported_at", "amended_at", "archived_at", "last_emailed_at",
  "applied_at", "updated_at", "last_sync_at",
]);
const YES_NO_FIELDS = new Set([
  "cleared", "name_reviewed", "is_transfer_split", "possible_duplicate", "eligible_1099", "tax_exempt",
  "enabled", "negate", "taxable", "is_default", "negate_amount", "ofx_negate",
]);
const ACCOUNT_REFS = new Set([
  "account_id", "parent_id", "category_map_account_id", "income_account_id", "kesta_account_id",
  "default_expense_account_id", "default_income_account_id",
]);
const PAYEE_REFS = new Set(["name_id", "merchant_map_name_id"]);
const OTHER_REFS = {
  tx_id: "transaction", transfer_id: "transaction", duplicate_of: "transaction", post_tx_id: "transaction",
  deposit_tx_id: "transaction", payment_tx_id: "transaction", reconciliation_id: "reconciliation",
  import_id: "import", profile_id: "import profile", conn_id: "bank connection", connection_id: "bank connection",
  rule_id: "rule", invoice_id: "invoice", bill_id: "bill", estimate_id: "estimate", credit_id: "customer credit",
  product_id: "product", tax_rate_id: "tax rate", default_tax_rate_id: "tax rate",
  transfer_peer_split_id: "split",
};

const CHOICES = {
  type: { asset: "Asset", liability: "Liability", equity: "Equity", income: "Income", expense: "Expense" },
  tx_type: { expense: "Expense", income: "Income", transfer: "Transfer", journal: "Journal entry",
             transaction: "Transaction" },
  report_section: { income: "Income", other_income: "Other income", expense: "Expenses",
                    cogs: "Cost of goods sold", other_expense: "Other expenses" },
  review_status: { pending: "Waiting for review", accepted: "Accepted", excluded: "Excluded" },
  sign: { any: "Any amount", negative: "Money out", positive: "Money in" },
  system_role: { uncat_income: "Uncategorized income", uncat_expense: "Uncategorized expense",
                 retained_earnings: "Retained earnings", undeposited: "Payments to deposit", ar: "Receivables",
                 ap: "Payables", customer_credits: "Customer credits", sales_tax_payable: "Sales tax" },
};

// A unix time as "03/04/2025 2:15 PM" in local time; "" for anything else.
export function formatWhen(ts) {
  const n = Number(ts);
  if (!Number.isFinite(n) || n <= 0) return "";
  const d = new Date(n * 1000);
  const ymd = d.getFullYear() * 10000 + (d.getMonth() + 1) * 100 + d.getDate();
  const h = d.getHours() % 12 || 12;
  return `${formatDate(ymd)} ${h}:${String(d.getMinutes()).padStart(2, "0")} ${d.getHours() < 12 ? "AM" : "PM"}`;
}

const isInt = (v) => typeof v === "string" && /^-?\d+$/.test(v);

function accountName(ctx, id) {
  const a = ctx && ctx.accounts && ctx.accounts.get(Number(id));
  return a ? a.name : null;
}

function payeeName(ctx, id) {
  const p = ctx && ctx.payees && ctx.payees.get(Number(id));
  return p === undefined || p === null ? null : String(p);
}

// One recorded value as text ("" for an empty text; null stays null). The
// quoted form is for sentences: text in “curly quotes”, numbers bare.
export function formatValue(entityType, field, value, ctx) {
  if (value === null || value === undefined) return null;
  const v = String(value);
  if (v === "") return "";
  if (field === "exists") return v === "1" ? "Exists" : "Does not exist";
  if (field.endsWith("_cents") && isInt(v)) return formatMoney(Number(v));
  if (DATE_FIELDS.has(field) && isInt(v)) return formatDate(Number(v)) || v;
  if (INSTANT_FIELDS.has(field) && isInt(v)) return formatWhen(Number(v)) || v;
  if (YES_NO_FIELDS.has(field) && (v === "0" || v === "1")) return v === "1" ? "Yes" : "No";
  if (field === "tax_pct" && isInt(v)) return v + "%";
  if ((field === "rate_e4" || field === "tax_rate_e4") && isInt(v)) return formatE4(Number(v), 0) + "%";
  if (field === "quantity_e4" && isInt(v)) return formatE4(Number(v), 0);
  if (field === "unit_price_e4" && isInt(v)) return "$" + formatE4(Number(v));
  if (field === "ssn") return v.length > 4 ? "•••" + v.slice(-4) : "•••";
  if (field === "reviewed_by") {
    if (v === "manual") return "You";
    if (v.startsWith("rule:")) return "A rule";
    if (v.startsWith("name:")) return "The payee's default";
    if (v.startsWith("map:")) return "The bank category";
    return v;
  }
  if (ACCOUNT_REFS.has(field) && isInt(v)) return accountName(ctx, v) || `account #${v}`;
  if (PAYEE_REFS.has(field) && isInt(v)) return payeeName(ctx, v) || `payee #${v}`;
  if (OTHER_REFS[field] && isInt(v)) return `${OTHER_REFS[field]} #${v}`;
  const choices = CHOICES[field];
  if (choices && !(entityType === "name" && field === "type")) return choices[v] || capitalize(words(v));
  if (entityType === "name" && field === "type") return capitalize(words(v));
  return v;
}

// Text values in quotes, everything else as formatted.
function quoted(entityType, field, value, ctx) {
  const text = formatValue(entityType, field, value, ctx);
  if (text === null || text === "") return "nothing";
  if (isInt(String(value)) && /#\d+$/.test(text)) return text; // a row known only by its id
  const bare = field.endsWith("_cents") || DATE_FIELDS.has(field) || INSTANT_FIELDS.has(field) ||
    YES_NO_FIELDS.has(field) || field === "tax_pct" || field.endsWith("_e4") || CHOICES[field] ||
    (OTHER_REFS[field] && isInt(String(value))) || (entityType === "name" && field === "type");
  return bare ? text : `“${text}”`;
}

const blank = (v) => v === null || v === undefined || v === "";
// A change that records the same value on both sides (a column noted at creation while empty).
export const same = (c) => (c.old_value ?? null) === (c.new_value ?? null);

// Changes that read better as what happened to the row than as a value
// going from one thing to another: the cleared mark, reconciliation
// stamps, the amended mark, transfer links. Each gives a phrase for the
// one-line descriptions and a sentence for a single change (given the
// row's noun), or null to fall back on the plain wording.
const EVENT_WORDS = {
  cleared: (c) => {
    if (c.new_value === "1") return { phrase: "marked cleared", sentence: (n) => `Marked ${n} as cleared` };
    if (c.new_value === "0" && !blank(c.old_value)) return { phrase: "marked not cleared", sentence: (n) => `Marked ${n} as not cleared` };
    return null;
  },
  reconciliation_id: (c, ctx) => {
    const from = quoted(c.entity_type, c.field, c.old_value, ctx);
    const to = quoted(c.entity_type, c.field, c.new_value, ctx);
    if (blank(c.old_value) && !blank(c.new_value)) return { phrase: `reconciled (${to})`, sentence: (n) => `Reconciled ${n} in ${to}` };
    if (!blank(c.old_value) && blank(c.new_value)) return { phrase: `taken out of ${from}`, sentence: (n) => `Took ${n} out of ${from}` };
    return null;
  },
  amended_at: (c, ctx) => {
    if (blank(c.old_value) && !blank(c.new_value)) {
      const when = formatValue(c.entity_type, c.field, c.new_value, ctx);
      return { phrase: "marked amended", sentence: (n) => `Marked ${n} as amended` + (when ? ` on ${when}` : "") };
    }
    if (!blank(c.old_value) && blank(c.new_value)) return { phrase: "amended mark removed", sentence: (n) => `Removed the amended mark of ${n}` };
    return null;
  },
  transfer_id: (c, ctx) => {
    const from = quoted(c.entity_type, c.field, c.old_value, ctx);
    const to = quoted(c.entity_type, c.field, c.new_value, ctx);
    if (blank(c.new_value) && !blank(c.old_value)) return { phrase: `transfer with ${from} unlinked`, sentence: (n) => `Unlinked ${n} from the transfer with ${from}` };
    if (blank(c.old_value) && !blank(c.new_value)) return { phrase: `linked as a transfer with ${to}`, sentence: (n) => `Linked ${n} as a transfer with ${to}` };
    return null;
  },
  transfer_peer_split_id: (c, ctx) => {
    const from = quoted(c.entity_type, c.field, c.old_value, ctx);
    const to = quoted(c.entity_type, c.field, c.new_value, ctx);
    if (blank(c.new_value) && !blank(c.old_value)) return { phrase: `no longer paired with ${from}`, sentence: (n) => `Unpaired ${n} from ${from} of the transfer` };
    if (blank(c.old_value) && !blank(c.new_value)) return { phrase: `paired with ${to}`, sentence: (n) => `Paired ${n} with ${to}, the other side of the transfer` };
    return null;
  },
};

function eventWords(c, ctx) {
  const f = EVENT_WORDS[c.field];
  if (!f || same(c)) return null;
  try { return f(c, ctx); } catch { return null; }
}

// "name from “A” to “B”", "memo set to “x”", "memo cleared (was “x”)".
function phrase(c, ctx, label = fieldLabel(c.entity_type, c.field).toLowerCase()) {
  const words = eventWords(c, ctx);
  if (words) return words.phrase;
  const from = quoted(c.entity_type, c.field, c.old_value, ctx);
  const to = quoted(c.entity_type, c.field, c.new_value, ctx);
  if (blank(c.old_value) && !blank(c.new_value)) return `${label} set to ${to}`;
  if (!blank(c.old_value) && blank(c.new_value)) return `${label} cleared (was ${from})`;
  return `${label} from ${from} to ${to}`;
}

// --- grouping the changes of an operation by the row they concern --------------

function normalize(changes) {
  return (Array.isArray(changes) ? changes : []).filter((c) => c && typeof c === "object" && c.field);
}

function swap(c) {
  return { ...c, old_value: c.new_value, new_value: c.old_value };
}

function groupChanges(changes) {
  const groups = [];
  const byKey = new Map();
  for (const c of changes) {
    const key = `${c.entity_type}:${c.entity_id}`;
    let g = byKey.get(key);
    if (!g) {
      g = { type: c.entity_type, id: c.entity_id, changes: [], fields: new Map(), created: false, removed: false };
      byKey.set(key, g);
      groups.push(g);
    }
    g.changes.push(c);
    if (!g.fields.has(c.field)) g.fields.set(c.field, c);
    if (c.field === "exists") {
      if (c.old_value === "0" && c.new_value === "1") g.created = true;
      if (c.old_value === "1" && c.new_value === "0") g.removed = true;
    }
  }
  return groups;
}

// Account and payee names that the changes themselves carry (a row created
// or removed by the operation is not in the lookup any more).
function withNamesFrom(groups, ctx) {
  const accounts = new Map(ctx && ctx.accounts ? ctx.accounts : []);
  const payees = new Map(ctx && ctx.payees ? ctx.payees : []);
  for (const g of groups) {
    const c = g.fields.get("name");
    if (!c) continue;
    const name = !blank(c.new_value) ? c.new_value : c.old_value;
    if (blank(name)) continue;
    if (g.type === "account" && !accounts.has(Number(g.id))) accounts.set(Number(g.id), { name, type: g.fields.get("type")?.new_value });
    if (g.type === "name" && !payees.has(Number(g.id))) payees.set(Number(g.id), name);
  }
  return { ...ctx, accounts, payees };
}

function valueOf(g, field) {
  const c = g && g.fields.get(field);
  if (!c) return null;
  return !blank(c.new_value) ? c.new_value : c.old_value;
}

// How a row is named in a sentence: “Petty Cash”, invoice 1001, or null.
function rowName(g, ctx) {
  const field = NAME_FIELDS[g.type];
  let name = field ? valueOf(g, field) : null;
  if (blank(name) && g.type === "account") name = accountName(ctx, g.id);
  if (blank(name) && g.type === "name") name = payeeName(ctx, g.id);
  if (blank(name)) return null;
  return UNQUOTED_NAMES.has(g.type) ? String(name) : `“${name}”`;
}

// "-$12.50 Coffee on 03/04/2025" from the operation's transaction summary.
export function transactionLabel(tx) {
  if (!tx || typeof tx !== "object") return "";
  const parts = [];
  if (Number.isSafeInteger(tx.amount_cents)) parts.push(formatMoney(tx.amount_cents));
  const who = tx.name || tx.memo;
  if (who) parts.push(who);
  const date = formatDate(tx.date);
  if (date) parts.push("on " + date);
  return parts.join(" ");
}

// The same label from what the changes recorded about the transaction and
// its splits (the transaction may be gone).
function labelFromChanges(txGroup, groups, ctx) {
  const splits = groups.filter((g) => g.type === "split" && (!txGroup ||
    groupTransaction(g) === Number(txGroup.id) || groupTransaction(g) === 0));
  let amount = null;
  const money = splits.find((g) => {
    const a = ctx.accounts && ctx.accounts.get(Number(valueOf(g, "account_id")));
    return a && (a.type === "asset" || a.type === "liability");
  }) || splits[0];
  const cents = money ? valueOf(money, "amount_cents") : null;
  if (isInt(cents)) amount = Number(cents);
  const date = txGroup ? valueOf(txGroup, "date") : null;
  const payee = txGroup ? valueOf(txGroup, "name_id") : null;
  return transactionLabel({
    amount_cents: amount,
    name: isInt(payee) ? payeeName(ctx, payee) : null,
    memo: txGroup ? valueOf(txGroup, "memo") : null,
    date: isInt(date) ? Number(date) : 0,
  });
}

function groupTransaction(g) {
  const c = g.changes.find((x) => Number(x.transaction_id) > 0);
  return c ? Number(c.transaction_id) : 0;
}

// --- one operation ---------------------------------------------------------------

const TX_TYPES = new Set(["transaction", "split"]);

function operationInfo(entry, ctx, changes) {
  const groups = groupChanges(changes);
  const c = withNamesFrom(groups, ctx);
  const txIds = new Set();
  for (const ch of changes) if (Number(ch.transaction_id) > 0) txIds.add(Number(ch.transaction_id));
  const txCount = Number.isSafeInteger(entry.transaction_count) && entry.transaction_count > 0
    ? entry.transaction_count : txIds.size;
  const txGroup = groups.find((g) => g.type === "transaction") || null;
  const info = { entry, ctx: c, groups, txCount, txGroup };
  info.txLabel = () => {
    const fromEntry = txCount <= 1 && entry.transaction ? transactionLabel(entry.transaction) : "";
    return fromEntry || labelFromChanges(txGroup, groups, c) || "";
  };
  // "transaction -$12.50 Coffee on 03/04/2025", or "3 transactions".
  info.txs = (noun = "transaction") => {
    if (txCount > 1) return `${txCount} ${plural(noun, txCount)}`;
    const label = info.txLabel();
    return label ? `${noun} ${label}` : article(noun);
  };
  info.count = (type) => groups.filter((g) => g.type === type).length;
  info.first = (type) => groups.find((g) => g.type === type) || null;
  info.change = (type, field) => {
    for (const g of groups) if (g.type === type && g.fields.has(field)) return g.fields.get(field);
    return null;
  };
  return info;
}

// Sentences of the changes of one row, for "Changed account “Food”: …".
function phrases(g, ctx, limit = 3) {
  const seen = new Set();
  const list = [];
  for (const ch of g.changes) {
    if (QUIET_FIELDS.has(ch.field) || seen.has(ch.field) || same(ch)) continue;
    seen.add(ch.field);
    list.push(phrase(ch, ctx));
  }
  return listText(list, limit);
}

function listText(list, limit) {
  if (list.length <= limit) return list.join("; ");
  const more = list.length - limit;
  return list.slice(0, limit).join("; ") + `; and ${more} more ${more === 1 ? "change" : "changes"}`;
}

// What happened to one row: created, deleted, or its fields changed.
function rowSentence(g, info) {
  const noun = entityNoun(g.type);
  const name = rowName(g, info.ctx);
  const named = name ? `${noun} ${name}` : article(noun);
  if (g.created) return `Created ${named}`;
  if (g.removed) return `Deleted ${named}`;
  const nameField = NAME_FIELDS[g.type];
  const loud = [...g.fields.keys()].filter((f) => !QUIET_FIELDS.has(f));
  if (loud.length === 1 && loud[0] === nameField) return `Changed ${noun} ${phrase(g.fields.get(nameField), info.ctx)}`;
  if (g.fields.has("archived_at") && loud.length === 1) {
    return blank(g.fields.get("archived_at").new_value) ? `Restored ${named}` : `Archived ${named}`;
  }
  if (g.fields.has("deleted_at") && loud.length === 1) {
    return blank(g.fields.get("deleted_at").new_value) ? `Restored ${named}` : `Deleted ${named}`;
  }
  const what = phrases(g, info.ctx);
  return what ? `Changed ${named}: ${what}` : `Changed ${named}`;
}

// What happened to the one transaction (with its splits) of an operation.
function transactionSentence(info) {
  const tx = info.txGroup;
  const label = info.txs();
  if (tx && tx.created) return `Created ${label}`;
  if (tx && tx.removed) return `Deleted ${label}`;
  const deleted = tx && tx.fields.get("deleted_at");
  if (deleted) return blank(deleted.new_value) ? `Restored ${label}` : `Deleted ${label}`;
  const what = transactionChanges(info);
  return what ? `Changed ${label}: ${what}` : `Changed ${label}`;
}

// The changes of the transactions and splits of an operation, as phrases.
function transactionChanges(info) {
  const list = [];
  const seen = new Set();
  for (const g of info.groups) {
    if (!TX_TYPES.has(g.type)) continue;
    if (g.type === "split" && g.created) { list.push("added a split"); continue; }
    if (g.type === "split" && g.removed) { list.push("removed a split"); continue; }
    for (const ch of g.changes) {
      const key = `${g.type}.${ch.field}`;
      if (QUIET_FIELDS.has(ch.field) || seen.has(key) || same(ch)) continue;
      seen.add(key);
      list.push(phrase(ch, info.ctx, g.type === "split" && ch.field === "memo" ? "split memo" : undefined));
    }
  }
  return listText([...new Set(list)], 3);
}

const yes = (c) => c && !blank(c.new_value) && c.new_value !== "0";

// The sentences of known actions; each returns text, or null to fall back
// to the sentence built from the changes alone.
const ACTIONS = {
  "transaction.create": (i) => `Created ${i.txs()}`,
  "journal.create": (i) => `Created ${i.txs("journal entry")}`,
  "transaction.review": (i) => (yes(i.change("transaction", "reviewed_at")) ? `Marked ${i.txs()} as reviewed`
    : i.change("transaction", "reviewed_at") ? `Marked ${i.txs()} as not reviewed` : null),
  "transaction.review_name": (i) => `Confirmed the payee of ${i.txs()}`,
  "transaction.review_name.bulk": (i) => `Confirmed the payees of ${i.txs()}`,
  "transaction.clear_suggestion.bulk": (i) => `Cleared the suggested categories of ${i.txs()}`,
  "transaction.clear_suggestion": (i) => `Cleared the suggested category of ${i.txs()}`,
  "review.accept": (i) => `Accepted imported ${i.txs()}`,
  "review.accept.bulk": (i) => `Accepted imported ${i.txs()}`,
  "review.exclude": (i) => `Excluded imported ${i.txs()}`,
  "review.exclude.bulk": (i) => `Excluded imported ${i.txs()}`,
  "review.category": (i) => {
    const c = i.change("split", "account_id");
    return c ? `Categorized imported ${i.txs()} as ${quoted("split", "account_id", c.new_value, i.ctx)}`
      : `Categorized imported ${i.txs()}`;
  },
  "review.payee": (i) => {
    const c = i.change("transaction", "name_id");
    if (c && blank(c.new_value)) return `Cleared the payee of imported ${i.txs()}`;
    return c ? `Set the payee of imported ${i.txs()} to ${quoted("transaction", "name_id", c.new_value, i.ctx)}`
      : `Set the payee of imported ${i.txs()}`;
  },
  "sync.amount": (i) => `Accepted the bank's new amount for ${i.txs()}`,
  "review.amount.dismiss": (i) => `Dismissed the bank's amount update for ${i.txs()}`,
  "tx_delete": (i) => `Deleted ${i.txs()}`,
  "tx_bulk_delete": (i) => `Deleted ${i.txs()}`,
  "tx_bulk_categorize": (i) => `Categorized ${i.txs()}`,
  "tx_bulk_review": (i) => `Reviewed ${i.txs()}`,
  "tx_bulk_name": (i) => {
    const c = i.change("transaction", "name_id");
    return c && !blank(c.new_value) ? `Set the payee of ${i.txs()} to ${quoted("transaction", "name_id", c.new_value, i.ctx)}`
      : `Set the payee of ${i.txs()}`;
  },
  "split.create": (i) => `Added a split to ${i.txs()}`,
  "split.replace": (i) => `Changed the splits of ${i.txs()}`,
  "split.cleared": (i) => {
    const c = i.change("split", "cleared");
    if (!c) return null;
    return c.new_value === "1" ? `Marked ${i.txs()} as cleared` : `Marked ${i.txs()} as not cleared`;
  },
  "split.cleared_bulk": (i) => {
    // The splits' transactions may not be linked: count the changed splits then.
    const n = i.txCount || Math.max(i.count("split"), Number(i.entry.change_count) || 0);
    const what = i.txCount ? i.txs() : n === 1 ? "a transaction" : `${n} transactions`;
    const c = i.change("split", "cleared");
    if (c && c.new_value === "1") return `Marked ${what} as cleared`;
    if (c && c.new_value === "0") return `Marked ${what} as not cleared`;
    return `Changed the cleared mark of ${what}`;
  },
  "split.update": (i) => {
    const g = i.first("split");
    const what = g ? phrases(g, i.ctx) : "";
    return what ? `Changed a split of ${i.txs()}: ${what}` : `Changed a split of ${i.txs()}`;
  },
  "split.unreconcile": (i) => `Took ${i.txs()} out of its reconciliation`,
  "transfer.link": (i) => `Linked ${i.txs()} as a transfer`,
  "transfer.unlink": (i) => `Unlinked the transfer of ${i.txs()}`,
  "transfer.remove": (i) => `Removed the transfer ${i.txLabel()}`.trim(),
  "transfer.update": (i) => {
    // The partner is linked too: two transactions are one transfer.
    const label = i.txCount > 1 ? "" : i.txLabel();
    const what = transactionChanges(i);
    return `Changed ${label ? "the transfer " + label : "a transfer"}` + (what ? `: ${what}` : "");
  },
  "rule.apply": (i) => (i.txCount ? `Applied rules to ${i.txs()}` : "Applied rules"),
  "rule.create": (i) => ruleSentence("Created", i),
  "rule.delete": (i) => ruleSentence("Deleted", i),
  "import.create": (i) => {
    const file = valueOf(i.first("import"), "filename");
    const n = i.txCount || i.count("transaction");
    return `Imported ${n} ${plural("transaction", n)}` + (file ? ` from “${file}”` : "");
  },
  "import.delete": (i) => {
    const file = valueOf(i.first("import"), "filename");
    const n = i.txCount || i.count("transaction");
    return `Deleted the import${file ? ` “${file}”` : ""} and its ${n} ${plural("transaction", n)}`;
  },
  "import.accounts": (i) => countSentence("Imported", "account", i),
  "import.names": (i) => countSentence("Imported", "name", i),
  "account.tax.update": (i) => (i.count("account") > 1
    ? `Changed the tax percent of ${i.count("account")} accounts` : null),
  "config.company": (i) => {
    const c = i.change("setting", "value");
    if (!c) return null;
    const to = quoted("setting", "value", c.new_value, i.ctx);
    return blank(c.old_value) ? `Named the company ${to}`
      : `Changed the company name from ${quoted("setting", "value", c.old_value, i.ctx)} to ${to}`;
  },
  "reconciliation.create": (i) => {
    const text = reconSentence("Reconciled", i);
    return text && i.txCount ? `${text} (${i.txCount} ${plural("transaction", i.txCount)})` : text;
  },
  // Re-completing records only what changed on the reconciliation: its
  // account and date may be unknown here.
  "reconciliation.amend": (i) => {
    const g = i.first("reconciliation");
    const named = g && (isInt(valueOf(g, "account_id")) || isInt(valueOf(g, "statement_date")));
    let text = named ? reconSentence("Re-completed the reconciliation of", i) : "Re-completed a reconciliation";
    const balance = g && g.fields.get("statement_balance_cents");
    if (balance && !same(balance)) text += `: ${phrase(balance, i.ctx)}`;
    if (i.txCount) text += ` (${i.txCount} more ${plural("transaction", i.txCount)} reconciled)`;
    return text;
  },
  "reconciliation.delete": (i) => {
    const text = reconSentence("Removed the reconciliation of", i);
    return text && i.txCount ? `${text}; ${i.txCount} ${plural("transaction", i.txCount)} no longer cleared` : text;
  },
  "invoice.send": (i) => docSentence("Issued", "invoice", i),
  "invoice.void": (i) => docSentence("Voided", "invoice", i),
  "invoice.pay": (i) => docSentence("Recorded a payment on", "invoice", i),
  "invoice.unpay": (i) => docSentence("Removed a payment from", "invoice", i),
  "invoice.apply": (i) => docSentence("Applied a payment to", "invoice", i),
  "bill.post": (i) => docSentence("Posted", "bill", i),
  "bill.void": (i) => docSentence("Voided", "bill", i),
  "bill.pay": (i) => docSentence("Recorded a payment on", "bill", i),
  "bill.unpay": (i) => docSentence("Removed a payment from", "bill", i),
  "bill.apply": (i) => docSentence("Applied a payment to", "bill", i),
  "estimate.status": (i) => {
    const c = i.change("estimate", "status");
    return c ? `${docSentence("Marked", "estimate", i)} as ${quoted("estimate", "status", c.new_value, i.ctx)}` : null;
  },
  "estimate.invoice": (i) => `${docSentence("Turned", "estimate", i)} into an invoice`,
  "credit.issue": (i) => docSentence("Issued", "customer_credit", i),
  "credit.void": (i) => docSentence("Voided", "customer_credit", i),
  "credit.refund": (i) => docSentence("Refunded", "customer_credit", i),
  "credit.apply": (i) => docSentence("Applied", "customer_credit", i),
  "credit.unapply": (i) => docSentence("Removed a use of", "customer_credit", i),
  "credit.receive": (i) => docSentence("Received a payment with", "customer_credit", i),
  // A history filtered to one transaction may hold none of the items.
  "deposit.create": (i) => (i.count("deposit_item")
    ? `Recorded a deposit of ${i.count("deposit_item")} ${plural("payment", i.count("deposit_item"))}`
    : "Recorded a deposit"),
  "deposit.remove": () => "Removed a deposit",
  "bank.sync": (i) => (i.txCount ? `Downloaded ${i.txCount} ${plural("transaction", i.txCount)} from the bank`
    : null),
};

function countSentence(verb, type, i) {
  const n = i.groups.filter((g) => g.type === type && g.created).length || i.count(type);
  return `${verb} ${n} ${plural(entityNoun(type), n)}`;
}

function ruleSentence(verb, i) {
  const cond = i.groups.find((g) => g.type === "rule_condition" && !blank(valueOf(g, "value")));
  const rule = i.first("rule");
  const target = rule ? valueOf(rule, "account_id") : null;
  let text = `${verb} a rule`;
  if (cond) text += ` for “${formatValue("rule_condition", "value", valueOf(cond, "value"), i.ctx)}”`;
  if (isInt(target)) text += ` that files under “${formatValue("rule", "account_id", target, i.ctx)}”`;
  const effect = i.txCount;
  if (effect) text += `, and ${verb === "Created" ? "applied it to" : "updated"} ${effect} ${plural("transaction", effect)}`;
  return text;
}

function reconSentence(verb, i) {
  const g = i.first("reconciliation");
  if (!g) return null;
  const account = valueOf(g, "account_id");
  const date = valueOf(g, "statement_date");
  let text = verb;
  text += isInt(account) ? ` ${quoted("reconciliation", "account_id", account, i.ctx)}` : " an account";
  if (isInt(date)) text += ` through ${formatDate(Number(date))}`;
  return text;
}

function docSentence(verb, type, i) {
  const g = i.first(type);
  const name = g ? rowName(g, i.ctx) : null;
  return `${verb} ${name ? entityNoun(type) + " " + name : article(entityNoun(type))}`;
}

const CREATES = { import: "import.create", rule: "rule.create", reconciliation: "reconciliation.create" };
const REMOVES = { import: "import.delete", rule: "rule.delete", reconciliation: "reconciliation.delete" };

// The sentence built from the changes alone.
function genericSentence(info) {
  const { groups, entry } = info;
  if (!groups.length) return "";
  const first = groups[0];
  // A setting is known by its row only: the handler's summary names it.
  if (first.type === "setting" && entry.summary) return entry.summary;
  if (TX_TYPES.has(first.type) || (info.txCount > 0 && !groups.some((g) => !TX_TYPES.has(g.type)))) {
    if (info.txCount > 1) {
      const anyCreated = groups.some((g) => g.type === "transaction" && g.created);
      const anyRemoved = groups.some((g) => g.type === "transaction" && (g.removed || yes(g.fields.get("deleted_at"))));
      return `${anyCreated ? "Created" : anyRemoved ? "Deleted" : "Changed"} ${info.txs()}`;
    }
    return transactionSentence(info);
  }
  // Several rows of the same kind: "Changed 3 accounts".
  const same = groups.filter((g) => g.type === first.type);
  if (same.length > 1) {
    const verb = same.every((g) => g.created) ? "Created" : same.every((g) => g.removed) ? "Deleted" : "Changed";
    return `${verb} ${same.length} ${plural(entityNoun(first.type), same.length)}`;
  }
  // Rows that stand for a whole action (an undo no longer names its action).
  const inferred = first.created ? CREATES[first.type] : first.removed ? REMOVES[first.type] : null;
  if (inferred) {
    const text = ACTIONS[inferred](info);
    if (text) return text;
  }
  let text = rowSentence(first, info);
  if (info.txCount > 0) {
    text += ` (${info.txCount} ${plural("transaction", info.txCount)} affected)`;
  }
  return text;
}

function sentenceFor(entry, ctx, changes) {
  const info = operationInfo(entry, ctx, changes);
  const special = ACTIONS[entry.action];
  let text = null;
  if (special) {
    try { text = special(info); } catch { text = null; }
  }
  return text || genericSentence(info);
}

// "Load actions" as words: "account.tax.update" → "Account tax update".
function actionWords(action) {
  return capitalize(words(String(action || "").replace(/\./g, " ")));
}

// One line for an operation item of GET /api/history.
export function describe(entry, ctx) {
  if (!entry || typeof entry !== "object") return "";
  const fallback = entry.summary || actionWords(entry.action) || "Change";
  try {
    const changes = normalize(entry.changes);
    if (entry.action === "undo") {
      // The changes of an undo are the reversed ones: turned back, they
      // tell what was undone.
      const inner = sentenceFor({ ...entry, action: "" }, ctx, changes.map(swap));
      return inner ? `Undid: ${inner}` : entry.summary || "Undid an earlier change";
    }
    return sentenceFor(entry, ctx, changes) || fallback;
  } catch {
    return fallback;
  }
}

// "transaction -$12.50 Coffee on 03/04/2025" when the lookup knows the
// transaction, else "transaction #12"; null without one.
function transactionRef(entities, ctx) {
  const root = entities.find((e) => e.entity_type === "transaction" && (e.relationship === "root" || e.relationship === "primary"));
  if (!root) return null;
  const tx = ctx && ctx.transaction && Number(ctx.transaction.id) === Number(root.entity_id) ? transactionLabel(ctx.transaction) : "";
  return tx ? `transaction ${tx}` : `transaction #${root.entity_id}`;
}

// Events whose action says more than their changes: a split stamped by a
// reconciliation or released from one, a suggestion cleared.
const EVENT_ACTIONS = {
  "reconciliation.split.stamp": (entities, changes, ctx) => {
    const tx = transactionRef(entities, ctx);
    const c = changes.find((x) => x.field === "reconciliation_id");
    const rec = c && !blank(c.new_value) ? ` in ${quoted("split", "reconciliation_id", c.new_value, ctx)}` : "";
    return `Reconciled a split${tx ? " of " + tx : ""}${rec}`;
  },
  "reconciliation.split.unstamp": (entities, changes, ctx) => {
    const tx = transactionRef(entities, ctx);
    const c = changes.find((x) => x.field === "reconciliation_id");
    const rec = c && !blank(c.old_value) ? quoted("split", "reconciliation_id", c.old_value, ctx) : "its reconciliation";
    const uncleared = changes.some((x) => x.field === "cleared" && x.old_value === "1" && x.new_value === "0");
    return `Took a split${tx ? " of " + tx : ""} out of ${rec}` + (uncleared ? " and marked it not cleared" : "");
  },
  "transaction.clear_suggestion": (entities, changes, ctx) => {
    const tx = transactionRef(entities, ctx);
    return tx ? `Cleared the suggested category of ${tx}` : null;
  },
};

// One line for an event of GET /api/history/{id}/events: what happened to
// its row ("Created account “Food”", "Changed transaction …: memo set to …").
export function describeEvent(event, ctx) {
  if (!event || typeof event !== "object") return "";
  try {
    const entities = Array.isArray(event.entities) ? event.entities : [];
    const changes = normalize(event.changes);
    const special = EVENT_ACTIONS[event.action];
    const text = special ? special(entities, changes, ctx) : null;
    if (text) return text;
    const primary = entities.find((e) => e.relationship === "primary") || entities.find((e) => e.relationship === "changed") ||
      (changes[0] && { entity_type: changes[0].entity_type, entity_id: changes[0].entity_id });
    const groups = groupChanges(changes);
    const c = withNamesFrom(groups, ctx);
    if (!primary) return changes.length ? rowSentence(groups[0], { ctx: c }) : "No fields changed";
    let g = groups.find((x) => x.type === primary.entity_type && Number(x.id) === Number(primary.entity_id));
    if (primary.entity_type === "transaction") {
      const info = operationInfo({ transaction: ctx && ctx.transaction && Number(ctx.transaction.id) === Number(primary.entity_id)
        ? ctx.transaction : null, transaction_count: 1 }, c, changes);
      if (!info.txGroup) info.txGroup = { type: "transaction", id: primary.entity_id, changes: [], fields: new Map() };
      if (!changes.length) return `No fields of ${info.txs()} changed`;
      return transactionSentence(info);
    }
    if (!g) {
      g = { type: primary.entity_type, id: primary.entity_id, changes: [], fields: new Map() };
      if (!changes.length) {
        const name = rowName(g, c);
        return `No fields of ${name ? entityNoun(g.type) + " " + name : article(entityNoun(g.type))} changed`;
      }
      return rowSentence(groups[0], { ctx: c });
    }
    return rowSentence(g, { ctx: c });
  } catch {
    return actionWords(event.action) || "Change";
  }
}

// One line for one field change: "Changed account name from “A” to “B”",
// "Created split", "Set transaction memo to “x”".
export function describeChange(change, ctx) {
  if (!change || typeof change !== "object" || !change.field) return "";
  const noun = entityNoun(change.entity_type);
  if (change.field === "exists") {
    if (change.old_value === "0" && change.new_value === "1") return `Created ${noun}`;
    if (change.old_value === "1" && change.new_value === "0") return `Deleted ${noun}`;
  }
  const words = eventWords(change, ctx);
  if (words) return words.sentence(noun);
  const label = `${noun} ${fieldLabel(change.entity_type, change.field).toLowerCase()}`;
  const from = quoted(change.entity_type, change.field, change.old_value, ctx);
  const to = quoted(change.entity_type, change.field, change.new_value, ctx);
  if (blank(change.old_value) && !blank(change.new_value)) return `Set ${label} to ${to}`;
  if (!blank(change.old_value) && blank(change.new_value)) return `Cleared ${label} (was ${from})`;
  return `Changed ${label} from ${from} to ${to}`;
}

// A heading for the changes of one row in a details table: "Account
// “Petty Cash”", "Split: Business Checking, -$12.50", "Transaction -$12.50
// Coffee on 03/04/2025". changes: that row's changes (any order).
export function entityTitle(type, id, changes, ctx) {
  const g = groupChanges(normalize(changes));
  const row = g.find((x) => x.type === type && Number(x.id) === Number(id)) ||
    { type, id, changes: [], fields: new Map() };
  const c = withNamesFrom(g, ctx);
  const noun = capitalize(entityNoun(type));
  if (type === "split") {
    const account = valueOf(row, "account_id");
    const amount = valueOf(row, "amount_cents");
    const parts = [isInt(account) ? formatValue("split", "account_id", account, c) : null,
                   isInt(amount) ? formatMoney(Number(amount)) : null].filter(Boolean);
    return parts.length ? `${noun}: ${parts.join(", ")}` : noun;
  }
  if (type === "transaction") {
    const tx = ctx && ctx.transaction && Number(ctx.transaction.id) === Number(id) ? transactionLabel(ctx.transaction) : "";
    return tx ? `${noun} ${tx}` : noun;
  }
  const name = rowName(row, c);
  return name ? `${noun} ${name}` : noun;
}

// --- small words ---------------------------------------------------------------

const SOURCES = { ui: "Kesta", mcp: "Assistant", collaboration: "Shared company", cloud: "Kesta Cloud", api: "API" };

// Where a change came from, as the list shows it.
export function sourceLabel(source) {
  return SOURCES[source] || capitalize(words(source || ""));
}

const STATUSES = { available: "Can be undone", undone: "Undone", not_available: "Can't be undone" };

export function statusLabel(status) {
  return STATUSES[status] || capitalize(words(status || ""));
}

function words(text) {
  return String(text).replace(/_/g, " ").trim();
}

function capitalize(text) {
  return text ? text[0].toUpperCase() + text.slice(1) : text;
}
