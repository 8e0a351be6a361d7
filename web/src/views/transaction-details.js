// Transaction details: one transaction as stored (date, payee, description,
// reference, kind, review state, where it was imported from, what it pays),
// its splits, and its history, newest first, each entry opening onto the
// changes it made. Opened from the register; its buttons hand edit, splits,
// transfer, delete and rule creation back to the register. A linked
// transfer names its other side (account, date, amount) and opens it.
// Money received (income, or a payment into an account of its own) shows
// the invoices it pays, each opening its invoice, and is applied to its
// customer's open invoices from here (invoice-payments.js). A withdrawal
// (an expense or bill payment) likewise shows the bills it pays and is
// applied to its vendor's open bills (bill-payments.js). A deposit shows
// the payments it gathered and can be removed (deposit-details.js). Money
// received that pays nothing may be kept as a customer's credit, and money
// kept so opens its credit (credit-dialogs.js).
// Routes: GET /transactions/{id} (also the other side of a transfer);
// GET /history (filtered to the transaction, at most 100 entries);
// GET /history/{id}/events (at most 500); GET /accounts and
// /invoices/tx-applications for money received, /bills/tx-applications for
// money paid out; those of invoice-payments.js, bill-payments.js,
// deposit-details.js and credit-dialogs.js.

import { el, setChildren, formatMoney, formatDate } from "../fields.js";
import { api } from "../backend.js";
import { openDialog } from "../components/dialog.js";
import { splitRows } from "./register-splits.js";
import { partnerAccountId } from "./transfers.js";
import { depositSplit, openApplyToInvoices } from "./invoice-payments.js";
import { withdrawalSplit } from "./bill-model.js";
import { openApplyToBills } from "./bill-payments.js";
import { depositDetails } from "./deposit-details.js";
import { openKeepAsCredit, creditHeldBy } from "./credit-dialogs.js";

const HISTORY_LIMIT = 100;
const EVENTS_LIMIT = 500;

const TYPE_LABELS = {
  expense: "Expense", income: "Income", transfer: "Transfer", journal: "Journal entry", bill: "Bill",
  bill_payment: "Bill payment", invoice: "Invoice", payment: "Payment", deposit: "Deposit",
  credit_memo: "Credit memo", credit_apply: "Credit applied", credit_refund: "Credit refund",
};

// A split's own memo is its memo; the transaction's is its description.
const SPLIT_LABELS = { memo: "Memo", name_id: "Payee", tx_id: "Transaction" };

const FIELD_LABELS = {
  exists: "Exists", date: "Date", memo: "Description", tx_type: "Kind", reference: "Reference", name_id: "Payee",
  name_reviewed: "Payee reviewed", reviewed_at: "Reviewed", reviewed_by: "Reviewed by", deleted_at: "Deleted",
  account_id: "Account", amount_cents: "Amount", cleared: "Cleared", is_transfer_split: "Transfer split",
  transfer_peer_split_id: "Transfer partner", reconciliation_id: "Reconciliation", amended_at: "Amended",
};

export function formatInstant(seconds) {
  if (!Number.isFinite(seconds) || seconds <= 0) return "";
  const d = new Date(seconds * 1000);
  const ymd = d.getFullYear() * 10000 + (d.getMonth() + 1) * 100 + d.getDate();
  return `${formatDate(ymd)} ${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
}

// What the review state of a transaction says to its reader.
export function reviewText(tx) {
  const by = tx.reviewed_by || "";
  if (tx.reviewed_at) return by === "manual" || !by ? `Reviewed ${formatInstant(tx.reviewed_at)}` : `Reviewed (${by})`;
  if (by.startsWith("rule:")) return "Category suggested by a rule, not reviewed";
  if (by.startsWith("name:")) return "Category suggested by the payee, not reviewed";
  if (by.startsWith("map:")) return "Category suggested by the bank's category, not reviewed";
  return "Not reviewed";
}

// An entry's words: the shared description when the page has it, else the entry's own.
function describe(entry) {
  let text = null;
  try {
    text = window.KestaHistory?.describe?.(entry);
  } catch {
    text = null;
  }
  return text || entry.summary || entry.action;
}

function changeValue(field, value, ctx) {
  if (value === null || value === undefined || value === "") return "—";
  const n = Number(value);
  switch (field) {
    case "date": return formatDate(n) || value;
    case "amount_cents": return Number.isSafeInteger(n) ? formatMoney(n) : value;
    case "account_id": return ctx.accountName(n) || `Account ${value}`;
    case "name_id": return ctx.nameOf(n) || `Payee ${value}`;
    case "tx_id": return `Transaction ${value}`;
    case "exists": case "cleared": case "is_transfer_split": case "name_reviewed": return n ? "Yes" : "No";
    case "reviewed_at": case "deleted_at": case "amended_at": return formatInstant(n) || value;
    case "tx_type": return TYPE_LABELS[value] || value;
    default: return String(value);
  }
}

// Changes are listed per thing changed: the transaction itself, or one of
// its splits, named by its account where the split still exists.
function changeList(events, ctx, splitNames) {
  const items = [];
  for (const ev of events) {
    for (const c of ev.changes || []) {
      let who = "";
      if (c.entity_type === "split") who = splitNames.get(String(c.entity_id)) || `Split ${c.entity_id}`;
      else if (c.entity_type !== "transaction") who = c.entity_type;
      items.push(el("li", null,
        el("span", { class: "change-entity", title: who || null }, who),
        el("span", { class: "change-field" },
          (c.entity_type === "split" && SPLIT_LABELS[c.field]) || FIELD_LABELS[c.field] || c.field),
        el("span", { class: "change-old" }, changeValue(c.field, c.old_value, ctx)),
        el("span", { class: "change-arrow", "aria-hidden": "true" }, "→"),
        el("span", { class: "change-new" }, changeValue(c.field, c.new_value, ctx))));
    }
  }
  return items.length ? el("ul", { class: "change-list" }, items) : el("p", { class: "muted" }, "This entry recorded no field changes.");
}

function historyItem(entry, ctx, splitNames) {
  const changes = el("div", { class: "history-changes", hidden: true });
  let loaded = false;
  const toggle = el("button", {
    type: "button", class: "history-toggle", "aria-expanded": "false",
    onclick: async () => {
      const open = toggle.getAttribute("aria-expanded") !== "true";
      toggle.setAttribute("aria-expanded", String(open));
      changes.hidden = !open;
      if (open && !loaded) {
        loaded = true;
        setChildren(changes, el("p", { class: "muted" }, "Loading changes…"));
        const r = await api("GET", `/history/${entry.id}/events?limit=${EVENTS_LIMIT}`);
        if (!r) {
          loaded = false;
          setChildren(changes, el("p", { class: "muted" }, "The changes could not be read."));
          return;
        }
        setChildren(changes, changeList(r.items || [], ctx, splitNames),
          r.has_more ? el("p", { class: "muted" }, `Only the first ${EVENTS_LIMIT} events are shown.`) : null);
      }
    },
  },
    el("span", { class: "history-when" }, formatInstant(entry.ts)),
    el("span", { class: "history-what" }, describe(entry)),
    el("span", { class: "history-who" }, entry.actor_name || ""),
    entry.undo_status === "undone" ? el("span", { class: "pill" }, "Undone")
      : entry.reverses_operation_id ? el("span", { class: "pill" }, "Undo") : null);
  return el("li", { class: "history-item", dataset: { id: String(entry.id) } }, toggle, changes);
}

function facts(tx, ctx, partner) {
  const rows = [];
  const add = (label, value) => {
    if (value === null || value === undefined || value === "") return;
    rows.push(el("dt", null, label), el("dd", null, value));
  };
  add("Date", formatDate(tx.date));
  const onSplits = [...new Set((tx.splits || []).filter((s) => s.name_id).map((s) => ctx.nameOf(s.name_id)).filter(Boolean))];
  add("Payee", tx.name || (tx.name_id ? ctx.nameOf(tx.name_id) : "") ||
               (onSplits.length ? `${onSplits.join(", ")} (on the splits)` : "None"));
  if (tx.name_id && !tx.name_reviewed) add("Payee status", "Suggested, not reviewed");
  add("Description", tx.memo);
  add("Reference", tx.reference);
  add("Kind", TYPE_LABELS[tx.tx_type] || tx.tx_type);
  add("Review", reviewText(tx));
  add("Imported from", [tx.source_name, tx.source_file].filter(Boolean).join(" · "));
  add("Pays invoices", tx.applied_invoices);
  add("Pays bills", tx.applied_bills);
  if (tx.deposit_payments) add("Deposit of", `${tx.deposit_payments} payment${tx.deposit_payments === 1 ? "" : "s"}${tx.deposit_name ? " from " + tx.deposit_name : ""}`);
  if (tx.transfer_id) {
    const acct = partnerAccountId(tx);
    const money = partner && (partner.splits || []).find((s) => s.transfer_peer_split_id);
    add("Transfer", partner
      ? `Linked with ${[acct ? ctx.accountName(acct) : "", formatDate(partner.date), money ? formatMoney(money.amount_cents) : ""].filter(Boolean).join(" · ")}`
      : `Linked to transaction ${tx.transfer_id}`);
  }
  if (tx.deleted_at) add("Deleted", formatInstant(tx.deleted_at));
  return el("dl", { class: "facts tx-facts" }, rows);
}

// The invoices a transaction pays, each a link to its invoice.
function applicationsBlock(apps, open) {
  return el("table", { class: "plain-table details-applications", id: "details-applications" },
    el("thead", null, el("tr", null, el("th", null, "Invoice"), el("th", null, "Customer"),
      el("th", { class: "num" }, "Applied"), el("th", { class: "num" }, "Invoice total"), el("th", { class: "num" }, "Still due"))),
    el("tbody", null, apps.map((a) => el("tr", null,
      el("td", null, el("button", { type: "button", class: "link-btn", title: `Open invoice ${a.number}`,
                                    onclick: () => open(a.invoice_id) }, a.number)),
      el("td", null, a.customer_name),
      el("td", { class: "num" }, formatMoney(a.amount_cents)),
      el("td", { class: "num" }, formatMoney(a.total_cents)),
      el("td", { class: "num" }, formatMoney(a.remaining_cents))))));
}

// The bills a transaction pays, each a link to its bill.
function billApplicationsBlock(apps, open) {
  return el("table", { class: "plain-table details-applications", id: "details-bill-applications" },
    el("thead", null, el("tr", null, el("th", null, "Bill"), el("th", null, "Vendor"),
      el("th", { class: "num" }, "Applied"), el("th", { class: "num" }, "Bill total"), el("th", { class: "num" }, "Still owing"))),
    el("tbody", null, apps.map((a) => el("tr", null,
      el("td", null, el("button", { type: "button", class: "link-btn", title: "Open the bill",
                                    onclick: () => open(a.bill_id) }, a.ref || "(no number)")),
      el("td", null, a.vendor_name),
      el("td", { class: "num" }, formatMoney(a.amount_cents)),
      el("td", { class: "num" }, formatMoney(a.total_cents)),
      el("td", { class: "num" }, formatMoney(a.remaining_cents))))));
}

// openTransactionDetails(id, ctx, { onEdit(tx), onSplits(tx), onDelete(tx), onCreateRule(tx),
//                                   onTransfer(tx), onOpenPartner(accountId, txId), onChanged(txId) })
export async function openTransactionDetails(id, ctx, handlers = {}) {
  const [tx, history] = await Promise.all([
    api("GET", `/transactions/${id}`),
    api("GET", `/history?entity_type=transaction&entity_id=${encodeURIComponent(id)}&limit=${HISTORY_LIMIT}`),
  ]);
  if (!tx) return null;
  const partner = tx.transfer_id ? await api("GET", `/transactions/${tx.transfer_id}`, undefined, { quiet: ["not found"] }) : null;
  // Money received: what it pays now, and whether it can be applied.
  const received = tx.tx_type === "income" || tx.tx_type === "payment" || !!tx.applied_invoices;
  // Money paid out: what it pays, and whether it can be applied to bills.
  const paidOut = !received && (tx.tx_type === "expense" || tx.tx_type === "bill_payment" || !!tx.applied_bills);
  const txq = encodeURIComponent(tx.id);
  const [accounts, apps, billApps, deposit] = await Promise.all([
    received || paidOut ? api("GET", "/accounts") : null,
    received ? api("GET", `/invoices/tx-applications?tx_id=${txq}`) : null,
    paidOut ? api("GET", `/bills/tx-applications?tx_id=${txq}`) : null,
    depositDetails(tx, ctx, () => (handlers.onChanged ? handlers.onChanged(tx.id) : null)),
  ]);
  const accountOf = (aid) => (accounts || []).find((a) => String(a.id) === String(aid)) || null;
  const money = accounts && received ? depositSplit(tx, accountOf) : null;
  const outgoing = accounts && paidOut ? withdrawalSplit(tx, accountOf) : null;
  // Money received held on Customer credits is a customer's credit; money
  // received that pays nothing else may become one.
  const heldAsCredit = !!money && (tx.splits || []).some((s) => accountOf(s.account_id)?.system_role === "customer_credits");
  const keepable = !!money && apps && !apps.length && !deposit && !tx.transfer_id && !heldAsCredit;
  const entries = history ? history.items || [] : null;
  const splitNames = new Map((tx.splits || []).map((s) => [String(s.id), `${s.account_name} split`]));
  const historyBody = entries === null
    ? el("p", { class: "muted" }, "The history could not be read.")
    : entries.length
      ? el("ul", { class: "history-list" }, entries.map((e) => historyItem(e, ctx, splitNames)))
      : el("p", { class: "muted" }, "No recorded history.");
  const active = !tx.deleted_at;
  const hand = (fn) => () => { if (fn) fn(tx); };
  const actions = [{ label: "Close", kind: "primary" }];
  if (active) {
    actions.push(
      { label: "Edit", id: "details-edit", run: hand(handlers.onEdit) },
      { label: "Splits…", id: "details-splits", run: hand(handlers.onSplits) },
      { label: "Transfer…", id: "details-transfer", run: hand(handlers.onTransfer) },
      { label: "Delete", id: "details-delete", kind: "danger", run: hand(handlers.onDelete) },
      { label: "Create rule…", id: "details-rule", run: hand(handlers.onCreateRule) });
    if (keepable) {
      actions.splice(1, 0, { label: "Keep as customer credit…", id: "details-keep-credit", run: () => { keepAsCredit(); return false; } });
    }
    // Money kept whole as a credit is used from its credit, not applied here.
    const keptWhole = heldAsCredit && apps && !apps.length;
    if (keptWhole) {
      actions.splice(1, 0, { label: "Open customer credit", id: "details-open-credit", run: () => { openCredit(); return false; } });
    }
    if (money && apps && !keptWhole) {
      actions.splice(1, 0, { label: apps.length ? "Change applications…" : "Apply to invoices…", id: "details-apply",
                             run: () => { apply(); return false; } });
    }
    if (outgoing && billApps) {
      actions.splice(1, 0, { label: billApps.length ? "Change bill applications…" : "Apply to bills…", id: "details-apply-bills",
                             run: () => { applyBills(); return false; } });
    }
    for (const a of deposit ? deposit.actions : []) {
      actions.splice(1, 0, { label: a.label, id: a.id, run: () => { runDepositAction(a); return false; } });
    }
    if (tx.transfer_id && handlers.onOpenPartner) {
      actions.splice(1, 0, { label: "Open other side", id: "details-partner",
                             run: () => handlers.onOpenPartner(partnerAccountId(tx), tx.transfer_id) });
    }
  }
  const dlg = openDialog({
    title: "Transaction details",
    id: "tx-details",
    wide: true,
    body: [
      facts(tx, ctx, partner),
      el("h3", { class: "details-heading" }, "Splits"),
      el("div", { class: "scroll-box" }, el("table", { class: "plain-table details-splits" },
        el("thead", null, el("tr", null, el("th", null, "Account"), el("th", null, "Memo"), el("th", null, "Payee"),
          el("th", { class: "center", title: "Cleared (C) or reconciled (R)" }, "C"), el("th", { class: "num" }, "Amount"))),
        el("tbody", null, splitRows(tx, ctx)))),
      apps && apps.length ? el("h3", { class: "details-heading" }, "Applied to invoices") : null,
      apps && apps.length ? el("div", { class: "scroll-box" }, applicationsBlock(apps, openInvoice)) : null,
      billApps && billApps.length ? el("h3", { class: "details-heading" }, "Applied to bills") : null,
      billApps && billApps.length ? el("div", { class: "scroll-box" }, billApplicationsBlock(billApps, openBill)) : null,
      deposit ? deposit.block : null,
      el("h3", { class: "details-heading" }, "History",
        entries && entries.length >= HISTORY_LIMIT ? el("span", { class: "muted" }, ` (the latest ${HISTORY_LIMIT})`) : null),
      historyBody,
    ],
    actions,
  });
  dlg.el.classList.add("details-dialog");
  dlg.el.querySelector("button[type=submit]")?.focus();

  function openInvoice(invoiceId) {
    dlg.close();
    ctx.app.setView("invoices", { invoice: invoiceId });
  }

  function openBill(billId) {
    dlg.close();
    ctx.app.setView("bills", { bill: billId });
  }

  // After applying, the details are read again: the splits and what the
  // transaction pays have changed.
  async function apply() {
    if (!(await openApplyToInvoices(ctx, tx, money, apps))) return;
    dlg.close();
    if (handlers.onChanged) await handlers.onChanged(tx.id);
    openTransactionDetails(tx.id, ctx, handlers);
  }

  async function keepAsCredit() {
    if (!(await openKeepAsCredit(ctx, tx, money))) return;
    dlg.close();
    if (handlers.onChanged) await handlers.onChanged(tx.id);
    openTransactionDetails(tx.id, ctx, handlers);
  }

  async function openCredit() {
    const credit = await creditHeldBy(tx);
    if (!credit) return;
    dlg.close();
    ctx.app.setView("credits", { credit: credit.id });
  }

  async function applyBills() {
    if (!(await openApplyToBills(ctx, tx, outgoing, billApps))) return;
    dlg.close();
    if (handlers.onChanged) await handlers.onChanged(tx.id);
    openTransactionDetails(tx.id, ctx, handlers);
  }

  // A deposit's action (removing it) has refreshed the register itself once
  // it resolves true; the transaction may be gone, so the details close.
  async function runDepositAction(a) {
    if (await a.onclick()) dlg.close();
  }
  return dlg;
}
