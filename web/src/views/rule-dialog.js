// The rule dialog of the Rules screen: conditions (description, payee,
// account, amount, each with its operators, money fields and pickers),
// then the action (a category for money out, in or both, or a payee) and
// the priority. It makes a new rule from scratch, from a transaction
// (prefilled, with the transaction's other facts offered as conditions),
// or in place of an existing rule, which is deleted once the new one is
// saved: rules are not changed in place.
// Routes: POST /api/rules; DELETE /api/rules/{id} (replacing).

import { el, setChildren, moneyField, formatMoney, formatDate } from "../fields.js";
import { api, lastApiError, parseId } from "../backend.js";
import { openDialog } from "../components/dialog.js";
import { field, textInput, selectInput } from "../components/form.js";
import { picker, accountOptions, nameOptions } from "../components/picker.js";
import { icon } from "../components/icons.js";
import { FIELDS, OPERATORS, SIGNS, MAX_CONDITIONS, centsOf, operatorWords } from "./rule-model.js";

const CATEGORY_TYPES = ["income", "expense", "equity"];

// One condition row. c: { field, operator, negate, value, value2 }.
// Returns { el, read() → condition | { error, focus }, dispose() }.
function conditionRow(c, lists, onRemove) {
  const fieldSel = selectInput("field", FIELDS, c.field);
  fieldSel.setAttribute("aria-label", "Condition");
  const opSel = el("select", { name: "operator", "aria-label": "Test" });
  const valueHost = el("div", { class: "rule-value" });
  const remove = el("button", { type: "button", class: "btn icon-btn rule-remove", title: "Remove this condition",
                               "aria-label": "Remove this condition", onclick: () => onRemove(row) }, icon("trash"));
  let pick = null, low = null, high = null, text = null;

  function renderOps(operator, negate) {
    const ops = OPERATORS[fieldSel.value];
    let wanted = `${operator}:${negate ? 1 : 0}`;
    // A stored negated comparison not offered as such keeps its meaning.
    if (!ops.some(([o, n]) => `${o}:${n}` === wanted)) {
      if (fieldSel.value === "amount" && negate) {
        const flip = { lt: "gte", lte: "gt", gt: "lte", gte: "lt" }[operator];
        wanted = flip ? `${flip}:0` : `${ops[0][0]}:${ops[0][1]}`;
      } else wanted = `${ops[0][0]}:${ops[0][1]}`;
    }
    setChildren(opSel, ops.map(([o, n, words]) => el("option", { value: `${o}:${n}` }, words)));
    opSel.value = wanted;
  }

  function renderValue(v1, v2) {
    if (pick) pick.dispose();
    pick = low = high = text = null;
    const f = fieldSel.value;
    if (f === "description") {
      text = textInput("value", v1 ?? "", { maxlength: 255, placeholder: "Words in the description" });
      text.setAttribute("aria-label", "Description words");
      setChildren(valueHost, text);
    } else if (f === "payee" || f === "account") {
      pick = picker({
        name: "value", label: f === "payee" ? "Payee" : "Account", placeholder: f === "payee" ? "Choose a payee" : "Choose an account",
        options: f === "payee" ? lists.payees : lists.accounts, value: v1 ? centsOf(v1) || null : null, allowEmpty: true,
      });
      setChildren(valueHost, pick.el);
    } else {
      low = moneyField(el("input", { name: "value", "aria-label": "Amount", placeholder: "0.00" }), { allowNegative: false });
      if (v1 !== null && v1 !== undefined && v1 !== "") low.set(Math.abs(centsOf(v1)));
      const parts = [low.el];
      if (opSel.value.startsWith("between:")) {
        high = moneyField(el("input", { name: "value2", "aria-label": "Upper amount", placeholder: "0.00" }), { allowNegative: false });
        if (v2 !== null && v2 !== undefined && v2 !== "") high.set(Math.abs(centsOf(v2)));
        parts.push(el("span", { class: "rule-and" }, "and"), high.el);
      }
      setChildren(valueHost, el("div", { class: "rule-amounts" }, parts));
    }
  }

  fieldSel.addEventListener("change", () => {
    renderOps("", 0);
    renderValue(null, null);
  });
  opSel.addEventListener("change", () => {
    if (fieldSel.value !== "amount") return;
    const keep = [low && low.get(), high && high.get()];
    renderValue(keep[0] === null ? null : String(keep[0]), keep[1] === null ? null : String(keep[1]));
  });
  renderOps(c.operator, c.negate);
  renderValue(c.value, c.value2);

  const row = el("div", { class: "rule-condition" }, fieldSel, opSel, valueHost, remove);

  function read() {
    const [operator, n] = opSel.value.split(":");
    const out = { field: fieldSel.value, operator, negate: n === "1", value: "", value2: "" };
    if (text) {
      out.value = text.value;
    } else if (pick) {
      const v = pick.get();
      if (v === null || typeof v === "object") {
        return { error: out.field === "payee" ? "Choose the payee of the condition." : "Choose the account of the condition.", focus: pick.input };
      }
      out.value = String(v);
    } else {
      const a = low.get();
      if (a === null) return { error: "Enter the amount of the condition.", focus: low.el };
      out.value = String(a);
      if (high) {
        const b = high.get();
        if (b === null) return { error: "Enter the upper amount of the condition.", focus: high.el };
        if (b < a) return { error: "The upper amount must not be less than the lower one.", focus: high.el };
        out.value2 = String(b);
      }
    }
    return out;
  }

  return { el: row, read, dispose: () => pick && pick.dispose(), focus: () => fieldSel.focus() };
}

// Opens the dialog. ctx: { accounts, names } as listed by the API.
// options: { rule } to replace an existing rule, or { fromTx, prefill } to
// start from a transaction (prefill as made by prefillFromTransaction).
// done(id, message, kind) after saving; message null for a new rule.
export function ruleDialog(ctx, { rule = null, fromTx = null, prefill = null } = {}, done) {
  const lists = {
    accounts: accountOptions(ctx.accounts),
    payees: nameOptions(ctx.names),
  };
  const accountLabel = (id) => lists.accounts.find((o) => String(o.value) === String(id))?.label ?? null;
  const payeeLabel = (id) => lists.payees.find((o) => String(o.value) === String(id))?.label ?? null;

  // --- conditions ----------------------------------------------------------
  const rows = [];
  const list = el("div", { class: "rule-conditions" });
  const addBtn = el("button", { type: "button", class: "btn", id: "rule-add-condition", onclick: () => add({ field: "description", operator: "contains" }, true) },
    icon("plus"), el("span", null, "Add condition"));
  const suggestHost = el("div", { class: "rule-suggestions" });

  function add(c, focus) {
    if (rows.length >= MAX_CONDITIONS) return;
    const r = conditionRow(c, lists, (rowEl) => {
      const i = rows.findIndex((x) => x.el === rowEl);
      if (i < 0) return;
      rows[i].dispose();
      rows.splice(i, 1);
      rowEl.remove();
      refresh();
      (rows[Math.min(i, rows.length - 1)] || { focus: () => addBtn.focus() }).focus();
    });
    rows.push(r);
    list.append(r.el);
    refresh();
    if (focus) r.focus();
  }

  // The transaction's facts not yet used, offered as conditions.
  const offers = [];
  if (prefill) {
    if (prefill.words) offers.push({ key: "description", c: { field: "description", operator: "contains", value: prefill.words } });
    if (prefill.payee) offers.push({ key: "payee", c: { field: "payee", operator: "equals", value: String(prefill.payee) } });
    if (prefill.account) offers.push({ key: "account", c: { field: "account", operator: "equals", value: String(prefill.account) } });
    if (prefill.amount !== null) offers.push({ key: "amount", c: { field: "amount", operator: "equals", value: String(prefill.amount) } });
  }
  const offerText = (o) => {
    const c = o.c;
    const words = operatorWords(c.field, c.operator, 0);
    const value = c.field === "description" ? `“${c.value}”` : c.field === "payee" ? payeeLabel(c.value) || "" :
      c.field === "account" ? accountLabel(c.value) || "" : formatMoney(centsOf(c.value));
    return `${FIELDS.find(([f]) => f === c.field)[1]} ${words} ${value}`;
  };
  const used = new Set();

  function refresh() {
    addBtn.disabled = rows.length >= MAX_CONDITIONS;
    const left = offers.filter((o) => !used.has(o.key));
    setChildren(suggestHost, left.length ? [
      el("span", { class: "rule-suggest-label" }, "Also from this transaction:"),
      left.map((o) => el("button", {
        type: "button", class: "rule-chip", dataset: { offer: o.key }, disabled: rows.length >= MAX_CONDITIONS,
        onclick: () => { used.add(o.key); add(o.c, false); },
      }, icon("plus"), el("span", null, offerText(o)))),
    ] : null);
  }

  if (rule) {
    for (const c of rule.conditions) add(c, false);
  } else if (prefill) {
    // Start from the description's words, else the payee, else the account.
    const first = offers.find((o) => o.key === "description") || offers.find((o) => o.key === "payee") ||
      offers.find((o) => o.key === "account");
    if (first) {
      used.add(first.key);
      add(first.c, false);
    }
  } else {
    add({ field: "description", operator: "contains" }, false);
  }
  refresh();

  // --- action ----------------------------------------------------------------
  const startCategory = rule ? (rule.action_type === "category" ? rule.account_id : null) : prefill ? prefill.category || null : null;
  const actionSel = selectInput("action_type", [["category", "Set category to"], ["payee", "Set payee to"]],
    rule ? rule.action_type : "category");
  actionSel.setAttribute("aria-label", "Action");
  const category = picker({
    name: "account_id", label: "Category", placeholder: "Choose a category",
    options: accountOptions(ctx.accounts, { types: CATEGORY_TYPES })
      .filter((o) => !/^uncat_/.test(ctx.accounts.find((a) => a.id === o.value)?.system_role || "")),
    value: startCategory,
  });
  const payee = picker({
    name: "name_id", label: "Payee", placeholder: "Choose a payee", options: lists.payees,
    value: rule && rule.action_type === "payee" ? rule.name_id : null,
  });
  const sign = selectInput("sign", SIGNS, rule ? rule.sign : prefill ? prefill.sign : "any");
  sign.setAttribute("aria-label", "Applies to");
  const targetHost = el("div", { class: "rule-target" });
  function renderAction() {
    const isPayee = actionSel.value === "payee";
    setChildren(targetHost, isPayee ? payee.el : category.el);
    sign.hidden = isPayee;
  }
  actionSel.addEventListener("change", () => {
    renderAction();
    (actionSel.value === "payee" ? payee : category).focus();
  });
  renderAction();

  const priority = textInput("priority", String(rule ? rule.priority : 0), { maxlength: 10 });
  priority.inputMode = "numeric";
  priority.classList.add("rule-priority");

  // --- saving ----------------------------------------------------------------
  async function save(dlg) {
    const conditions = [];
    for (const r of rows) {
      const c = r.read();
      if (c.error) {
        dlg.setError(c.error);
        c.focus && c.focus.focus();
        return false;
      }
      conditions.push(c);
    }
    const body = { action_type: actionSel.value, sign: sign.value, conditions };
    if (actionSel.value === "payee") {
      const v = payee.get();
      if (v === null || typeof v === "object") {
        dlg.setError("Choose the payee the rule sets.");
        payee.focus();
        return false;
      }
      body.name_id = v;
      body.sign = "any";
    } else {
      const v = category.get();
      if (v === null || typeof v === "object") {
        dlg.setError("Choose the category the rule sets.");
        category.focus();
        return false;
      }
      body.account_id = v;
    }
    const p = priority.value.trim();
    if (!/^-?\d{1,9}$/.test(p || "0")) {
      dlg.setError("The priority is a whole number.");
      priority.focus();
      return false;
    }
    body.priority = Number(p || "0");
    const created = await api("POST", "/rules", body);
    if (!created) return null;
    const id = parseId(created.id);
    if (rule) {
      // The new rule stands; the old one goes. A refusal here leaves both,
      // and the status bar says why.
      const gone = await api("DELETE", `/rules/${rule.id}`);
      if (gone) done(id, "Saved the rule.");
      else done(id, `Saved the new rule; the old one stays: ${lastApiError()?.message || "it could not be deleted"}.`, "error");
    } else {
      done(id, null);
    }
    return true;
  }

  let intro = null;
  if (fromTx) {
    const first = (fromTx.splits || [])[0];
    intro = el("div", { class: "rule-from" },
      el("span", { class: "rule-from-label" }, "From the transaction"),
      el("span", { class: "rule-from-date" }, formatDate(fromTx.date)),
      el("span", { class: "rule-from-memo" }, fromTx.memo || fromTx.name || "(no description)"),
      first ? el("span", { class: "rule-from-amount num" }, formatMoney(first.amount_cents)) : null,
      first ? el("span", { class: "rule-from-account" }, first.account_name) : null);
  } else if (rule) {
    intro = el("p", { class: "note" }, "Saving makes a new rule from these settings and deletes the old one.");
  }

  openDialog({
    id: "rule-dialog",
    title: rule ? "Change rule" : fromTx ? "New rule from a transaction" : "New rule",
    wide: true,
    body: [
      intro,
      el("section", { class: "rule-section" },
        el("h3", { class: "rule-section-title" }, "When a transaction matches all of these"),
        list,
        el("div", { class: "rule-condition-actions" }, addBtn, suggestHost),
        el("div", { class: "field-hint" }, "Amounts are compared without their sign; the account is the one the transaction is in.")),
      el("section", { class: "rule-section" },
        el("h3", { class: "rule-section-title" }, "Then"),
        el("div", { class: "rule-action" }, actionSel, targetHost, sign),
        el("div", { class: "rule-priority-row" },
          field("Priority", priority, { hint: "Among matching rules, the one with more conditions wins, then the higher priority, then the older rule." })),
        el("div", { class: "field-hint" }, "Rules only change transactions still open for review.")),
    ],
    actions: [{ label: rule ? "Save rule" : "Create rule", kind: "primary", run: save }, { label: "Cancel" }],
    onClose: () => {
      rows.forEach((r) => r.dispose());
      category.dispose();
      payee.dispose();
    },
  });
}
