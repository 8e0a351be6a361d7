// The register's selection of many transactions and what the bulk actions
// say, without touching the page: which rows a click, Shift+click,
// Ctrl+click, Space, Shift+arrows or Ctrl+A select; which splits the
// cleared actions and the C toggle change; which reconciliations a change
// would mark amended; and the one status message each action ends in.
// Pure functions and one small state object, shared with the node unit tests.

import { perspective } from "./register-model.js";

const key = (id) => String(id);

// The set of selected transaction ids. It holds ids, not rows, so it lives
// across pages; `anchor` is where a Shift range starts; `follows` says the
// selection is the one row a plain click chose, which then moves with the
// cursor as a one-row list would.
export function createSelection() {
  const ids = new Map(); // String(id) → the id as the server gave it
  let anchor = null;
  let follows = false;

  const add = (id) => ids.set(key(id), id);
  const indexIn = (page, id) => page.findIndex((x) => key(x) === key(id));

  const s = {
    has: (id) => ids.has(key(id)),
    get size() { return ids.size; },
    ids: () => [...ids.values()],
    get anchor() { return anchor; },
    clear() {
      ids.clear();
      anchor = null;
      follows = false;
    },
    // Replaces the selection (Ctrl+A of every matching row).
    setAll(list) {
      ids.clear();
      for (const id of list) add(id);
      follows = false;
    },
    // Space, Ctrl+click and the row's checkbox.
    toggle(id) {
      if (ids.has(key(id))) ids.delete(key(id));
      else add(id);
      anchor = id;
      follows = false;
    },
    // Adds the rows of `page` (ids in shown order) from the anchor to `id`;
    // without an anchor on this page, only `id`.
    extendTo(id, page) {
      const to = indexIn(page, id);
      const from = anchor === null ? -1 : indexIn(page, anchor);
      if (to < 0) return;
      if (from < 0) {
        add(id);
        anchor = id;
      } else {
        const [a, b] = from < to ? [from, to] : [to, from];
        for (let i = a; i <= b; i++) add(page[i]);
      }
      follows = false;
    },
    // A click on a row: plain selects it alone, Shift adds the range from
    // the anchor, Ctrl (or Cmd) toggles it.
    click(id, page, { shift = false, ctrl = false } = {}) {
      if (ctrl) return s.toggle(id);
      if (shift) return s.extendTo(id, page);
      ids.clear();
      add(id);
      anchor = id;
      follows = true;
    },
    // The cursor moved with a plain arrow: a selection made by one plain
    // click moves along; any other selection stays.
    cursorMoved(id) {
      if (follows && ids.size === 1 && id !== null && id !== undefined) {
        ids.clear();
        add(id);
        anchor = id;
      }
    },
    // Shift+arrow from `from` to `to`: both rows join the selection.
    extendStep(from, to) {
      if (from !== null && from !== undefined) add(from);
      if (to !== null && to !== undefined) add(to);
      if (anchor === null) anchor = from ?? to;
      follows = false;
    },
    pageSelected: (page) => page.length > 0 && page.every((id) => ids.has(key(id))),
    // Ctrl+A: the first press selects the page; when the page is already
    // all selected, the caller selects every matching row ("all").
    selectAllStep(page) {
      if (s.pageSelected(page)) return "all";
      for (const id of page) add(id);
      follows = false;
      return "page";
    },
    // The header checkbox: selects the page, or unselects it when it is all selected.
    togglePage(page) {
      if (s.pageSelected(page)) for (const id of page) ids.delete(key(id));
      else for (const id of page) add(id);
      follows = false;
    },
  };
  return s;
}

// --- cleared ------------------------------------------------------------------

// The splits a register's row stands for: those on the account, or the
// money split when every account is shown.
export const ownSplits = (tx, accountId, typeOf) => perspective(tx, accountId, typeOf).own;

// What the C toggle of a row changes: a reconciled split first (toggling it
// removes the reconciliation mark and leaves it cleared), else every split
// when all are cleared (they become uncleared), else the uncleared ones.
export function toggleTargets(own) {
  const stamped = own.filter((s) => s.reconciliation_id);
  if (stamped.length) return stamped;
  if (own.length && own.every((s) => s.cleared)) return own;
  return own.filter((s) => !s.cleared);
}

// The splits that Cleared (cleared = 1) or Not cleared (0) changes among
// `rows`. Splits already in that state are left out; reconciled splits are
// left out of Not cleared (the server refuses to un-clear them) and
// counted by their rows in `reconciled`. `changed` counts the rows that
// have a split to change.
export function clearedTargets(rows, accountId, typeOf, cleared) {
  const splitIds = [];
  let changed = 0, reconciled = 0, unchanged = 0;
  for (const tx of rows) {
    const own = ownSplits(tx, accountId, typeOf);
    let mine = 0, stamped = false;
    for (const s of own) {
      if (cleared) {
        if (!s.cleared && !s.reconciliation_id) { splitIds.push(s.id); mine++; }
      } else if (s.reconciliation_id) stamped = true;
      else if (s.cleared) { splitIds.push(s.id); mine++; }
    }
    if (mine) changed++;
    else if (stamped) reconciled++;
    else unchanged++;
  }
  return { splitIds, changed, reconciled, unchanged };
}

// --- reconciliations -------------------------------------------------------------

// The ids of the reconciliations that stamp any split of these rows
// (`accountId`: only splits on that account), each once, in first-seen order.
export function reconciliationIds(rows, accountId = null) {
  const seen = new Set();
  const out = [];
  for (const tx of rows) {
    for (const s of tx.splits || []) {
      if (!s.reconciliation_id) continue;
      if (accountId !== null && accountId !== undefined && key(s.account_id) !== key(accountId)) continue;
      if (seen.has(key(s.reconciliation_id))) continue;
      seen.add(key(s.reconciliation_id));
      out.push(s.reconciliation_id);
    }
  }
  return out;
}

const andList = (items) => items.length <= 1 ? items.join("")
  : items.length === 2 ? `${items[0]} and ${items[1]}`
  : `${items.slice(0, -1).join(", ")} and ${items[items.length - 1]}`;

// The warning before a change to reconciled transactions. `recs`: [{ date
// (MM/DD/YYYY, or "" when unknown), account (name or "") }]. `rows`: for a
// selection, how many of its rows are reconciled (0: one transaction).
// `action`: "delete", "edit" (only a new date, amount or account amends),
// "toggle" (the C mark of the row), or "change".
export function reconciledWarning(recs, { rows = 0, action = "change" } = {}) {
  const names = recs.map((r) => {
    if (!r.date) return r.account ? `an earlier reconciliation of ${r.account}` : "an earlier reconciliation";
    return r.account ? `${r.date} (${r.account})` : r.date;
  });
  const where = recs.length === 1
    ? (recs[0].date ? `the reconciliation of ${names[0]}` : names[0])
    : `the reconciliations of ${andList(names)}`;
  const many = rows > 1;
  const subject = !rows ? "This transaction is"
    : `${rows.toLocaleString("en-US")} of these transactions ${many ? "are" : "is"}`;
  const marks = recs.length === 1 ? "that reconciliation" : "those reconciliations";
  const it = many ? "them" : "it";
  const its = many ? "their" : "its";
  const consequence = {
    delete: `Deleting ${it} marks ${marks} amended.`,
    edit: `Changing ${its} date, amount or accounts marks ${marks} amended.`,
    toggle: `Changing ${its} cleared mark takes ${it} out of ${marks} and marks ${recs.length === 1 ? "it" : "them"} amended.`,
  }[action] || `Changing ${it} marks ${marks} amended.`;
  return `${subject} part of ${where}. ${consequence}`;
}

// --- messages --------------------------------------------------------------------

// "1 transaction", "3 transactions".
export function count(n, noun = "transaction") {
  return `${Number(n).toLocaleString("en-US")} ${noun}${n === 1 ? "" : "s"}`;
}

const skippedText = (n) => (n ? `, skipped ${n.toLocaleString("en-US")}` : "");

// The one status message a bulk action ends in. `kind` names the action;
// `r` holds the counts: sent (ids sent), and per action deleted, skipped,
// categorized, updated, reconciled, unchanged.
export function bulkMessage(kind, r = {}) {
  const sent = r.sent || 0;
  switch (kind) {
    case "delete":
      return `Deleted ${count(r.deleted || 0)}${skippedText(r.skipped)}.`;
    case "categorize":
      return `Categorized ${count(r.categorized || 0)}${skippedText(r.skipped)}.`;
    case "uncategorize":
      return `Uncategorized ${count(r.categorized || 0)}${skippedText(r.skipped)}.`;
    case "name":
      return `Set the payee of ${count(sent)}.`;
    case "unname":
      return `Cleared the payee of ${count(sent)}.`;
    case "review":
      return `Accepted the suggestions of ${count(sent)}.`;
    case "review-names":
      return `Accepted the suggestions and payees of ${count(sent)}.`;
    case "approve-names":
      return `Approved the payees of ${count(sent)}.`;
    case "clear-suggestions":
      return `Cleared the suggestions of ${count(sent)}.`;
    case "cleared":
    case "not-cleared": {
      const state = kind === "cleared" ? "cleared" : "not cleared";
      const parts = [`Marked ${count(r.changed || 0)} ${state}`];
      if (r.unchanged) parts.push(`${r.unchanged.toLocaleString("en-US")} already ${r.unchanged === 1 ? "was" : "were"}`);
      if (r.reconciled) parts.push(`skipped ${r.reconciled.toLocaleString("en-US")} reconciled`);
      return parts.join(", ") + ".";
    }
    default:
      return "";
  }
}
