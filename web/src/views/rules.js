// Rules: the categorization rules in the order they are tried, each with
// its conditions and action in words, and the payees' default categories
// (rules too) in a group of their own. New opens the rule dialog
// (rule-dialog.js), from scratch or from a transaction; Enter replaces a
// rule with a changed one (a payee default opens its payee instead);
// Delete deletes; Apply runs every rule over the transactions still open
// for review and says how many changed.
// Routes: GET /api/rules, /api/accounts, /api/names, /api/transactions/{id};
// POST /api/rules, /api/rules/apply; DELETE /api/rules/{id}; GET
// /api/history (the count of what a run changed).
//
// params: { fromTransaction: id } opens the dialog prefilled from that
// transaction (the Register asks for this).
//
// Keys in the list: N or Insert new, Enter or F2 change, Delete delete,
// A apply, / search, arrows move.

import { el, setChildren } from "../fields.js";
import { api, parseId } from "../backend.js";
import { createDataTable } from "../datatable.js";
import { findBox, toolButton } from "../components/toolbar.js";
import { confirmDialog } from "../components/dialog.js";
import { ruleDialog } from "./rule-dialog.js";
import {
  describeConditions, describeAction, runOrder, payeeDefaults, signWords, prefillFromTransaction,
} from "./rule-model.js";

const plural = (n, one, many) => (n === 1 ? `1 ${one}` : `${n} ${many}`);

// The newest audit operation with this action: null when there is none,
// false when the history could not be read.
async function newestOperation(action) {
  const r = await api("GET", `/history?action=${encodeURIComponent(action)}&limit=1`);
  if (!r || !Array.isArray(r.items)) return false;
  return r.items.length ? r.items[0] : null;
}

function mount(root, app, params) {
  let rules = [];
  let accounts = [];
  let names = [];
  let defaults = new Map();
  let order = new Map();
  let lookups = null;
  let loaded = false;

  const count = el("span", { class: "view-subtitle" });
  const { input: search, box: searchBox } = findBox("Find a rule", () => applyFilter(), () => table);
  const newBtn = toolButton("rule-new", "New rule", "plus", "New rule (N)", () => create());
  newBtn.classList.add("primary");
  const editBtn = toolButton("rule-edit", "Change", "edit", "Change the selected rule (Enter)", () => edit());
  const deleteBtn = toolButton("rule-delete", "Delete", "trash", "Delete the selected rule (Delete)", () => remove());
  const applyBtn = toolButton("rule-apply", "Apply to transactions", "review",
    "Run every rule over the transactions still open for review (A)", () => applyAll());

  const header = el("header", { class: "view-head" },
    el("div", { class: "view-titles" }, el("h1", null, "Rules"), count),
    el("div", { class: "toolbar" }, newBtn, editBtn, deleteBtn, el("span", { class: "toolbar-sep" }), applyBtn,
      el("span", { class: "toolbar-spacer" }), searchBox));
  const body = el("div", { class: "view-body table-body rules-body" });
  setChildren(root, header, body);

  const when = (r) => describeConditions(r, lookups);
  const table = createDataTable(body, {
    label: "Rules",
    widthsKey: null,
    emptyText: "No rules yet. Press N to make one, or make one from a transaction in the register.",
    groups: [{ key: "rule", label: "Rules" }, { key: "default", label: "Payee default categories" }],
    groupOf: (r) => (defaults.has(r.id) ? "default" : "rule"),
    sort: { key: "order", dir: 1 },
    columns: [
      {
        key: "order", label: "#", width: 54, align: "right",
        value: (r) => order.get(r.id) ?? null,
        render: (r) => order.has(r.id) ? String(order.get(r.id)) : el("span", { class: "pill", title: "This rule is switched off" }, "Off"),
      },
      {
        key: "when", label: "When", flex: true, value: when,
        render: (r) => el("span", { class: "rule-when", title: when(r) }, when(r)),
      },
      {
        key: "then", label: "Then", width: 250, value: (r) => describeAction(r),
        render: (r) => el("span", { class: "rule-then" },
          el("span", { class: "rule-then-kind" }, r.action_type === "payee" ? "Payee" : "Category"),
          el("span", null, describeAction(r).replace(/^[^:]*: /, ""))),
      },
      { key: "sign", label: "For", width: 110, className: "muted-cell", value: (r) => (r.action_type === "payee" ? "In or out" : signWords(r.sign)) },
      { key: "priority", label: "Priority", width: 80, align: "right", value: (r) => r.priority },
    ],
    onSelect: () => updateButtons(),
    onActivate: (r) => edit(r),
    onKey: (e, r) => {
      if (e.ctrlKey || e.metaKey || e.altKey) return false;
      if (e.key === "F2") return edit(r), true;
      if (e.key === "Delete") return remove(r), true;
      if (e.key === "Insert" || e.key === "n" || e.key === "N") return create(), true;
      if (e.key === "a" || e.key === "A") return applyAll(), true;
      if (e.key === "/") return search.focus(), true;
      return false;
    },
  });

  function applyFilter() {
    const q = search.value.trim().toLowerCase();
    table.setFilter(q ? (r) => (when(r) + " " + describeAction(r)).toLowerCase().includes(q) : null);
  }

  function updateButtons() {
    const r = table.selected();
    editBtn.disabled = deleteBtn.disabled = !r;
    editBtn.title = r && defaults.has(r.id) ? "Change this default on its payee (Enter)" : "Change the selected rule (Enter)";
  }

  async function load(selectId) {
    const [list, accts, payees] = await Promise.all([api("GET", "/rules"), api("GET", "/accounts"), api("GET", "/names")]);
    if (accts) accounts = accts;
    if (payees) names = payees;
    const byAccount = new Map(accounts.map((a) => [a.id, a]));
    const accountPath = (a) => {
      const out = [];
      for (let x = a, k = 0; x && k < 128; x = byAccount.get(x.parent_id), k++) out.unshift(x.name);
      return out.join(" ▸ ");
    };
    const byName = new Map(names.map((n) => [n.id, n.name]));
    lookups = {
      payee: (v) => byName.get(Number(v)) ?? null,
      account: (v) => (byAccount.has(Number(v)) ? accountPath(byAccount.get(Number(v))) : null),
    };
    if (!list) return false; // keep what is shown
    rules = list;
    defaults = payeeDefaults(list);
    order = runOrder(list);
    const own = list.length - defaults.size;
    count.textContent = plural(own, "rule", "rules") + (defaults.size ? `, ${plural(defaults.size, "payee default", "payee defaults")}` : "");
    table.setRows(list);
    if (selectId) table.select(selectId);
    else if (!loaded && list.length) table.select([...order.entries()].find(([, pos]) => pos === 1)?.[0] ?? list[0].id);
    loaded = true;
    updateButtons();
    return true;
  }

  // How many transactions the operation just made changed (0 when unknown).
  async function changedCount(action) {
    const op = await newestOperation(action);
    return op ? op.transaction_count || 0 : 0;
  }

  async function saved(id, message, kind = "ok") {
    await load(id);
    if (message) app.status(message, kind);
    else {
      const n = await changedCount("rule.create");
      app.status(n ? `Created the rule; it changed ${plural(n, "transaction", "transactions")}.` : "Created the rule.", "ok");
    }
    table.focus();
  }

  function create() {
    ruleDialog({ accounts, names }, {}, saved);
  }

  function edit(r = table.selected()) {
    if (!r) return;
    const d = defaults.get(r.id);
    if (d) {
      app.setView("names", { name: d.payee, edit: true });
      return;
    }
    ruleDialog({ accounts, names }, { rule: r }, saved);
  }

  async function remove(r = table.selected()) {
    if (!r) return;
    const d = defaults.get(r.id);
    const message = d
      ? `This is the default category of ${lookups.payee(d.payee) || "a deleted payee"} for ${d.sign === "negative" ? "money out" : "money in"}; deleting it clears that default.`
      : `When ${when(r)}: ${describeAction(r)}.`;
    const ok = await confirmDialog({
      title: d ? "Delete this payee default?" : "Delete this rule?",
      message,
      details: el("p", { class: "dialog-message" },
        "Transactions it categorized that are still open for review go back to uncategorized, unless another rule matches them."),
      confirmLabel: "Delete rule",
      danger: true,
    });
    if (!ok) return table.focus();
    if (!(await api("DELETE", `/rules/${r.id}`))) return table.focus();
    await load();
    app.status(d ? "Deleted the payee default." : "Deleted the rule.", "ok");
    table.focus();
  }

  let applying = false;
  async function applyAll() {
    if (applying) return;
    applying = true;
    applyBtn.disabled = true;
    try {
      // A run that changes nothing leaves no operation behind: compare the
      // newest one before and after.
      const before = await newestOperation("rule.apply");
      if (!(await api("POST", "/rules/apply", {}))) return;
      const after = await newestOperation("rule.apply");
      if (before === false || after === false) return app.status("Applied the rules.", "ok");
      const n = after && (!before || after.id !== before.id) ? after.transaction_count || 0 : 0;
      app.status(n ? `Applied the rules: ${plural(n, "transaction", "transactions")} changed.`
        : "Applied the rules: nothing needed changing.", "ok");
    } finally {
      applying = false;
      applyBtn.disabled = false;
    }
  }

  // A rule from a transaction, as another screen asked.
  async function follow(p) {
    const id = p ? parseId(p.fromTransaction) : null;
    if (!id) return;
    const tx = await api("GET", `/transactions/${id}`);
    if (!tx) return;
    ruleDialog({ accounts, names }, { fromTx: tx, prefill: prefillFromTransaction(tx, accounts) }, saved);
  }

  updateButtons();
  load().then(async (ok) => {
    table.focus();
    if (ok) await follow(params);
  });
  return {
    reload: async (p) => {
      await load();
      await follow(p);
    },
  };
}

export default { title: "Rules", mount };
