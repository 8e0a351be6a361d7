// The dialogs of the Accounts screen: new and edit (name, type, parent,
// description, P&L section, tax percent), delete with its choices (what
// happens to the account's transactions, sub-accounts in the way), and the
// tax classification of all income and expense accounts at once.
// Routes: POST /api/accounts; PUT /api/accounts/{id},
// /api/accounts/{id}/report_section, /api/accounts/{id}/tax_pct,
// /api/accounts/tax_pct; DELETE /api/accounts/{id};
// GET /api/transactions/count?account_id=.

import { el, setChildren } from "../fields.js";
import { api, lastApiError, parseId } from "../backend.js";
import { openDialog } from "../components/dialog.js";
import { field, textInput, textArea, selectInput, readForm } from "../components/form.js";
import { TYPES, ROLE_LABELS, subtreeIds, accountPath } from "./account-model.js";

const SECTIONS = {
  income: [["", "Income"], ["other_income", "Other income"]],
  expense: [["", "Expenses"], ["cogs", "Cost of goods sold"], ["other_expense", "Other expenses"]],
};

const hasTax = (type) => type === "income" || type === "expense";

// Tax percent text → 0..100, null for blank, undefined when unreadable.
function readPct(text) {
  const t = String(text ?? "").trim().replace(/%$/, "").trim();
  if (t === "") return null;
  if (!/^\d{1,3}$/.test(t)) return undefined;
  const n = Number(t);
  return n <= 100 ? n : undefined;
}

// Parent choices for an account of `type`: accounts of that type that are
// not system accounts and not the account itself or below it, as a tree.
function parentOptions(tree, type, selfId) {
  const blocked = selfId ? subtreeIds(tree.byId, selfId) : new Set();
  const out = [["0", "None (top level)"]];
  const walk = (list, depth) => {
    for (const a of [...list].sort((x, y) => x.name.localeCompare(y.name, undefined, { sensitivity: "base" }))) {
      if (a.type !== type || blocked.has(a.id)) continue;
      if (!a.system_role) out.push([String(a.id), "\u2003".repeat(depth) + a.name]);
      walk(a.children || [], depth + 1);
    }
  };
  walk(tree.roots, 0);
  return out;
}

// New account (no `account`) or edit. done(id, message) after saving.
export function editAccountDialog({ tree, account, defaults = {} }, done) {
  const isNew = !account;
  const a = account || { id: 0, name: "", description: "", type: defaults.type || "expense", parent_id: 0,
                         report_section: null, tax_pct: null, system_role: null };
  let savedId = a.id; // set once a new account exists, so a retry edits it
  const system = !!a.system_role;

  const name = textInput("name", a.name, { maxlength: 200, autofocus: true });
  const type = selectInput("type", TYPES.map((t) => [t.key, t.one]), a.type);
  type.disabled = system;
  const parentHost = el("div");
  const description = textArea("description", a.description, { maxlength: 2000, rows: 2 });
  const classify = el("div", { class: "field-row" });
  let parent, section, pct;

  function renderParent(keep) {
    const options = parentOptions(tree, type.value, a.id || null);
    parent = selectInput("parent_id", options, keep && options.some(([v]) => v === keep) ? keep : "0");
    parent.disabled = system;
    setChildren(parentHost, field("Sub-account of", parent));
  }

  function renderClassify() {
    const t = type.value;
    if (!hasTax(t)) {
      setChildren(classify);
      section = pct = null;
      return;
    }
    const cur = a.type === t ? a.report_section || "" : "";
    section = selectInput("report_section", SECTIONS[t], cur);
    // A new top-level account starts at 100 %; the stored percent otherwise.
    const shown = isNew ? (Number(parent.value) ? "" : "100") : a.tax_pct === null ? "" : String(a.tax_pct);
    pct = textInput("tax_pct", shown, { placeholder: "—" });
    pct.classList.add("pct-input");
    pct.inputMode = "numeric";
    setChildren(classify,
      field("P&L section", section),
      field("Tax %", el("div", { class: "suffix-input" }, pct, el("span", null, "%")), {
        hint: "The share counted on the tax view; blank for none.",
      }));
  }

  renderParent(String(a.parent_id || 0));
  renderClassify();
  type.addEventListener("change", () => {
    renderParent(parent.value);
    renderClassify();
  });

  const roleNote = system
    ? el("p", { class: "note" }, `Kesta keeps this account as ${ROLE_LABELS[a.system_role] || a.system_role}. You can rename it; its type and place stay.`)
    : null;

  async function save(dlg) {
    const v = readForm(dlg.form);
    const wanted = { name: v.name, description: v.description, type: type.value, parent_id: Number(parent.value) || 0 };
    let tax;
    if (pct) {
      tax = readPct(pct.value);
      if (tax === undefined) {
        dlg.setError("The tax percent is a whole number from 0 to 100.");
        pct.focus();
        return false;
      }
    }
    if (!savedId) {
      const created = await api("POST", "/accounts", wanted);
      if (!created) return null;
      savedId = parseId(created.id);
    } else {
      const ok = await api("PUT", `/accounts/${savedId}`, wanted);
      if (!ok) return null;
    }
    // Classification goes through its own routes, after the type is stored.
    if (section) {
      const oldSection = isNew || a.type !== type.value ? "" : a.report_section || "";
      if (section.value !== oldSection && !(await api("PUT", `/accounts/${savedId}/report_section`, { report_section: section.value }))) return null;
    }
    if (pct) {
      const before = isNew ? (wanted.parent_id ? null : 100) : a.tax_pct;
      if (tax !== before && !(await api("PUT", `/accounts/${savedId}/tax_pct`, { tax_pct: tax === null ? -1 : tax }))) return null;
    }
    const label = v.name.trim();
    done(savedId, isNew ? `Created account “${label}”.` : `Saved account “${label}”.`);
    return true;
  }

  openDialog({
    id: "account-dialog",
    title: isNew ? "New account" : `Edit account`,
    body: [
      roleNote,
      el("div", { class: "field-row" }, field("Name", name), field("Type", type)),
      parentHost,
      field("Description", description, { wide: true }),
      classify,
    ],
    actions: [{ label: isNew ? "Create account" : "Save", kind: "primary", run: save }, { label: "Cancel" }],
  });
}

// Deletes an account, asking first what becomes of its transactions, and
// answering the route's refusals: sub-accounts in the way (has_children) or
// transactions that need a decision (needs_action). done(message) after.
export async function deleteAccount({ account, tree }, done) {
  const a = account;
  const counted = await api("GET", `/transactions/count?account_id=${a.id}`);
  const n = counted ? Number(counted.total) || 0 : null;
  const txs = (k) => (k === 1 ? "1 transaction" : `${k} transactions`);
  const balanceSheet = a.type === "asset" || a.type === "liability";

  const body = [];
  let choice = null;
  let target = null;
  if (!balanceSheet) {
    const where = a.type === "income" ? "Uncategorized Income" : "Uncategorized Expense";
    body.push(el("p", { class: "dialog-message" },
      n ? `Its ${txs(n)} will move to ${where}, where you can categorize them again.` : "It has no transactions."));
  } else if (n) {
    const others = [...tree.byId.values()]
      .filter((x) => (x.type === "asset" || x.type === "liability") && x.id !== a.id && !x.system_role)
      .sort((x, y) => accountPath(tree.byId, x).localeCompare(accountPath(tree.byId, y)));
    target = selectInput("reassign_to", others.map((x) => [String(x.id), accountPath(tree.byId, x)]));
    const move = el("input", { type: "radio", name: "fate", value: "move", checked: others.length > 0, disabled: !others.length });
    const drop = el("input", { type: "radio", name: "fate", value: "delete", checked: !others.length });
    target.addEventListener("focus", () => (move.checked = true));
    body.push(
      el("p", { class: "dialog-message" }, `It holds ${txs(n)}. What should happen to them?`),
      el("div", { class: "choices" },
        el("label", { class: "choice" }, move, el("span", null, "Move them to "), target),
        el("label", { class: "choice danger-text" }, drop, el("span", null, `Delete the account and its ${txs(n)}`))));
    choice = () => (drop.checked ? "delete" : "move");
  } else {
    body.push(el("p", { class: "dialog-message" }, "It has no transactions."));
  }

  openDialog({
    id: "delete-dialog",
    title: `Delete “${a.name}”?`,
    body,
    actions: [
      {
        label: "Delete account", kind: "danger",
        run: async (dlg) => {
          const opts = {};
          if (choice && choice() === "move") opts.reassign_to = parseId(target.value);
          if (choice && choice() === "delete") opts.force = true;
          const ok = await api("DELETE", `/accounts/${a.id}`, opts, { quiet: ["has_children", "needs_action"] });
          if (ok) {
            done(`Deleted account “${a.name}”.`);
            return true;
          }
          const err = lastApiError();
          const code = err && err.body && err.body.error;
          if (code === "has_children") {
            dlg.close();
            childrenDialog(a, tree, err.body.children || [], done);
            return true;
          }
          if (code === "needs_action") {
            dlg.setError(`It holds ${txs(err.body.split_count)}; choose what happens to them.`);
            return false;
          }
          return null;
        },
      },
      { label: "Cancel" },
    ],
  });
}

// The account has sub-accounts: list them and offer to lift them up one
// level (to the account's own parent) before deleting it.
function childrenDialog(a, tree, children, done) {
  const parent = a.parent_id ? tree.byId.get(a.parent_id) : null;
  openDialog({
    id: "children-dialog",
    title: `“${a.name}” has sub-accounts`,
    body: [
      el("p", { class: "dialog-message" }, "Move or delete these first:"),
      el("ul", { class: "plain-list" }, children.map((c) => el("li", null, c.name))),
      el("p", { class: "dialog-message" }, parent
        ? `Or move them under “${parent.name}” and delete “${a.name}”.`
        : `Or move them to the top level and delete “${a.name}”.`),
    ],
    actions: [
      {
        label: "Move them and delete", kind: "danger",
        run: async () => {
          for (const c of children) {
            const child = tree.byId.get(c.id);
            if (!child) continue;
            const moved = await api("PUT", `/accounts/${child.id}`, {
              name: child.name, description: child.description, type: child.type, parent_id: a.parent_id || 0,
            });
            if (!moved) return null;
          }
          // The transactions decision is the same as for any delete.
          deleteAccount({ account: a, tree }, done);
          return true;
        },
      },
      { label: "Cancel" },
    ],
  });
}

// Tax percent of every income and expense account in one table.
// done(message) after saving.
export function taxClassificationDialog(tree, done) {
  const rows = [];
  const walk = (list, depth) => {
    for (const a of [...list].sort((x, y) => x.name.localeCompare(y.name, undefined, { sensitivity: "base" }))) {
      if (hasTax(a.type)) rows.push({ a, depth });
      walk(a.children || [], depth + 1);
    }
  };
  for (const t of ["income", "expense"]) walk(tree.roots.filter((r) => r.type === t), 0);
  const inputs = rows.map(({ a }) => {
    const i = textInput(`pct-${a.id}`, a.tax_pct === null ? "" : String(a.tax_pct), { placeholder: "—" });
    i.classList.add("pct-input");
    i.inputMode = "numeric";
    i.dataset.id = a.id;
    return i;
  });
  const table = el("table", { class: "plain-table" },
    el("thead", null, el("tr", null, el("th", null, "Account"), el("th", null, "Type"), el("th", { class: "num" }, "Tax %"))),
    el("tbody", null, rows.map(({ a, depth }, k) => el("tr", null,
      el("td", { style: { paddingLeft: 8 + depth * 16 + "px" } }, a.name),
      el("td", { class: "muted-cell" }, a.type === "income" ? "Income" : "Expense"),
      el("td", { class: "num" }, el("div", { class: "suffix-input" }, inputs[k], el("span", null, "%")))))));
  openDialog({
    id: "tax-dialog",
    title: "Tax classification",
    wide: true,
    body: [
      el("p", { class: "dialog-message" }, "The share of each account that counts on the tax view: 100 for fully deductible or taxable, 50 for half, blank for none."),
      el("div", { class: "scroll-box" }, rows.length ? table : el("p", { class: "muted" }, "There are no income or expense accounts.")),
    ],
    actions: [
      {
        label: "Save", kind: "primary",
        run: async (dlg) => {
          const ids = [], pcts = [];
          for (let k = 0; k < rows.length; k++) {
            const v = readPct(inputs[k].value);
            if (v === undefined) {
              dlg.setError(`The tax percent of “${rows[k].a.name}” is a whole number from 0 to 100.`);
              inputs[k].focus();
              return false;
            }
            if (v !== rows[k].a.tax_pct) {
              ids.push(rows[k].a.id);
              pcts.push(v === null ? -1 : v);
            }
          }
          if (!ids.length) return true;
          const r = await api("PUT", "/accounts/tax_pct", { ids, pcts });
          if (!r) return null;
          done(`Updated the tax percent of ${r.updated === 1 ? "1 account" : r.updated + " accounts"}.`);
          return true;
        },
      },
      { label: "Cancel" },
    ],
  });
}
