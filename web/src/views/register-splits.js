// The splits editor of one transaction: the register's side as a total
// (payment or deposit) and the other splits as lines of account, memo,
// payee and amount, with what remains to be assigned kept in view. Saving
// is possible once the lines add up to the total; it replaces every split
// of the transaction in one change (splits keep their identity, so their
// cleared marks and history stay).
// Routes: PUT /transactions/{id}/splits; POST /names (new payees).

import { el, moneyField, formatMoney, formatDate } from "../fields.js";
import { api } from "../backend.js";
import { openDialog } from "../components/dialog.js";
import { picker } from "../components/picker.js";
import { splitsModel, splitsBalance, splitsProblem, splitsBody } from "./register-model.js";
import { amountLabels, FAILED } from "./register-entry.js";

export function openSplitsEditor(tx, ctx, { accountId, onSaved }) {
  const model = splitsModel(tx, accountId, ctx.typeOf);
  if (!model.own) {
    ctx.app.status("This transaction has no splits to edit.", "error");
    return;
  }
  const ownAccount = model.own.account_id;
  const labels = amountLabels(ctx.typeOf(ownAccount));
  const disposers = [];
  let dlg = null;

  const direction = el("select", { name: "direction", "aria-label": "Direction" },
    el("option", { value: "payment" }, labels.out), el("option", { value: "deposit" }, labels.in));
  direction.value = model.direction;
  const total = moneyField(el("input", { name: "total", "aria-label": "Total" }), { allowNegative: false });
  total.set(model.total);

  const lines = [];
  const tbody = el("tbody");
  const assignedOut = el("span", { class: "num", id: "splits-assigned" });
  const remainderOut = el("span", { class: "num", id: "splits-remainder" });
  const problemOut = el("span", { class: "splits-problem" });

  function addLine(l = { splitId: 0, accountId: null, amount: null, memo: "", nameId: null, transfer: false, originalAccountId: null }) {
    const line = { ...l };
    const account = picker({ name: "account", placeholder: "Account", label: "Account", options: ctx.accountOptions(),
                             value: line.accountId, onChange: (v) => { line.accountId = v; changed(); } });
    const payee = picker({ name: "payee", placeholder: "Payee", label: "Payee", allowNew: true, options: ctx.payeeOptions(),
                           value: line.nameId, onChange: (v) => { line.nameId = v; } });
    disposers.push(account.dispose, payee.dispose);
    const memo = el("input", { type: "text", name: "memo", maxlength: "2000", value: line.memo, "aria-label": "Memo", autocomplete: "off",
                               oninput: () => { line.memo = memo.value; } });
    const amount = moneyField(el("input", { name: "amount", "aria-label": "Amount" }), { allowNegative: true });
    if (line.amount !== null) amount.set(line.amount);
    amount.el.addEventListener("input", () => { line.amount = amount.get(); changed(); });
    amount.el.addEventListener("blur", () => { line.amount = amount.get(); changed(); });
    const remove = el("button", { type: "button", class: "btn icon-btn", title: "Remove this line", "aria-label": "Remove this line",
                                  onclick: () => { lines.splice(lines.indexOf(line), 1); tr.remove(); changed(); } }, "×");
    const tr = el("tr", { class: "split-line" },
      el("td", null, account.el), el("td", null, memo), el("td", null, payee.el), el("td", { class: "num" }, amount.el), el("td", null, remove));
    line.fields = { account, amount };
    lines.push(line);
    tbody.append(tr);
    return line;
  }

  const state = () => ({ direction: direction.value, total: total.get() || 0, lines });

  function changed() {
    const { assigned, remainder } = splitsBalance(total.get() || 0, lines);
    assignedOut.textContent = formatMoney(assigned);
    remainderOut.textContent = formatMoney(remainder);
    remainderOut.classList.toggle("bad", remainder !== 0);
    remainderOut.classList.toggle("ok", remainder === 0);
    const problem = splitsProblem(total.get() || 0, lines);
    problemOut.textContent = problem;
    const save = dlg && dlg.el.querySelector("button[type=submit]");
    if (save) save.disabled = !!problem;
    // Always one empty line to type into.
    const last = lines[lines.length - 1];
    if (!last || last.accountId || last.amount) addLine();
  }

  // The remainder goes to the last line that has an account, or a new line.
  function fillRemainder() {
    const { remainder } = splitsBalance(total.get() || 0, lines);
    if (!remainder) return;
    const target = [...lines].reverse().find((l) => l.accountId) || lines[lines.length - 1] || addLine();
    target.amount = (target.amount || 0) + remainder;
    target.fields.amount.set(target.amount);
    changed();
    target.fields.amount.el.focus();
  }

  direction.addEventListener("change", changed);
  total.el.addEventListener("input", changed);
  total.el.addEventListener("blur", changed);

  const payeeName = tx.name || "";
  const body = [
    el("dl", { class: "facts splits-facts" },
      el("dt", null, "Date"), el("dd", null, formatDate(tx.date)),
      payeeName ? [el("dt", null, "Payee"), el("dd", null, payeeName)] : null,
      tx.memo ? [el("dt", null, "Description"), el("dd", null, tx.memo)] : null,
      el("dt", null, "Account"), el("dd", null, model.own.account_name)),
    el("div", { class: "splits-total" },
      el("label", { class: "field-label", for: "splits-total-input" }, "Total"), direction, total.el),
    el("div", { class: "scroll-box splits-box" },
      el("table", { class: "plain-table splits-table" },
        el("thead", null, el("tr", null, el("th", null, "Account"), el("th", null, "Memo"), el("th", null, "Payee"),
          el("th", { class: "num" }, "Amount"), el("th", null, ""))),
        tbody)),
    el("div", { class: "splits-summary" },
      el("button", { type: "button", class: "btn", id: "splits-add", onclick: () => { const l = addLine(); l.fields.account.focus(); } }, "Add line"),
      el("button", { type: "button", class: "btn", id: "splits-fill", title: "Put what remains on the last line", onclick: fillRemainder }, "Assign remainder"),
      el("span", { class: "toolbar-spacer" }),
      el("span", { class: "splits-figure" }, "Assigned ", assignedOut),
      el("span", { class: "splits-figure" }, "Remainder ", remainderOut)),
    problemOut,
  ];
  total.el.id = "splits-total-input";
  for (const l of model.lines) addLine(l);

  dlg = openDialog({
    title: "Split transaction",
    id: "splits-dialog",
    wide: true,
    body,
    actions: [
      { label: "Save splits", kind: "primary", run: () => save() },
      { label: "Cancel" },
    ],
    onClose: () => disposers.forEach((d) => d()),
  });
  dlg.el.classList.add("splits-dialog");
  changed();
  total.el.focus();
  total.el.select();

  async function save() {
    const s = state();
    const problem = splitsProblem(s.total, s.lines);
    if (problem) {
      dlg.setError(problem);
      return false;
    }
    for (const l of lines) {
      if (!l.accountId && !l.amount) continue;
      const id = await ctx.ensurePayee(l.nameId);
      if (id === FAILED) return null;
      l.nameId = id;
    }
    const ok = await api("PUT", `/transactions/${tx.id}/splits`, splitsBody(model, s, ctx.typeOf));
    if (!ok) return null;
    ctx.app.status("Splits saved.", "ok");
    if (onSaved) await onSaved(tx.id);
    return true;
  }
  return dlg;
}

// Lines of a transaction for read-only tables (details, confirmations).
export function splitRows(tx, ctx) {
  return (tx.splits || []).map((s) => el("tr", null,
    el("td", null, s.account_name),
    el("td", null, s.memo || ""),
    el("td", null, s.name_id ? ctx.nameOf(s.name_id) : ""),
    el("td", { class: "center" }, s.reconciliation_id ? "R" : s.cleared ? "C" : ""),
    el("td", { class: "num" }, formatMoney(s.amount_cents))));
}
