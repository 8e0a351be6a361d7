// The journal entry form: a date, a payee and a description, then lines of
// account, debit, credit, memo and payee, with the debit and credit totals
// and their difference. It saves only when debits equal credits. Opened
// from the register for a new entry, or on an entry already recorded to
// change or delete it.
// Routes: POST /journal; PUT /transactions/{id}/splits (every line, with the
// date and description); PATCH /transactions/{id} (the entry's payee);
// DELETE /transactions/{id}; GET /transactions/{id}; POST /names.

import { el, moneyField, dateField, formatMoney, today } from "../fields.js";
import { api } from "../backend.js";
import { openDialog, confirmDialog } from "../components/dialog.js";
import { picker } from "../components/picker.js";
import { journalTotals, journalProblem, journalCreateBody, journalEditBody } from "./register-model.js";
import { FAILED } from "./register-entry.js";

const START_LINES = 4;

// openJournal(ctx, { tx, accountId, onSaved(id), onDeleted(id) }): with `tx`
// (a transaction row) the form edits it; otherwise it records a new entry,
// its first line on `accountId` when given.
export function openJournal(ctx, { tx = null, accountId = null, onSaved, onDeleted } = {}) {
  let savedId = tx ? tx.id : null;   // set once a new entry exists, so a retry edits it
  let savedNameId = tx ? tx.name_id || null : null;
  const disposers = [];
  let dlg = null;

  const date = dateField(el("input", { name: "date", id: "journal-date" }));
  date.set(tx ? tx.date : today());
  const payee = picker({ name: "payee", placeholder: "None", label: "Payee", allowNew: true, options: ctx.payeeOptions(),
                         value: tx ? tx.name_id || null : null });
  disposers.push(payee.dispose);
  const memo = el("input", { type: "text", name: "memo", id: "journal-memo", maxlength: "2000", autocomplete: "off",
                             value: tx ? tx.memo || "" : "" });

  const lines = [];
  const tbody = el("tbody");
  const debitOut = el("td", { class: "num", id: "journal-debits" });
  const creditOut = el("td", { class: "num", id: "journal-credits" });
  const differenceOut = el("span", { class: "num", id: "journal-difference" });
  const problemOut = el("span", { class: "splits-problem", id: "journal-problem" });

  function addLine(l = {}) {
    const line = { splitId: 0, accountId: null, debit: null, credit: null, memo: "", nameId: null, transfer: false, ...l };
    const account = picker({ name: "account", placeholder: "Account", label: "Account", options: ctx.accountOptions(),
                             value: line.accountId, onChange: (v) => { line.accountId = v; changed(); } });
    const linePayee = picker({ name: "line-payee", placeholder: "", label: "Line payee", allowNew: true,
                               options: ctx.payeeOptions(), value: line.nameId, onChange: (v) => { line.nameId = v; } });
    disposers.push(account.dispose, linePayee.dispose);
    const debit = moneyField(el("input", { name: "debit", "aria-label": "Debit" }), { allowNegative: false });
    const credit = moneyField(el("input", { name: "credit", "aria-label": "Credit" }), { allowNegative: false });
    if (line.debit) debit.set(line.debit);
    if (line.credit) credit.set(line.credit);
    const read = () => {
      line.debit = debit.get();
      line.credit = credit.get();
      changed();
    };
    debit.el.addEventListener("input", () => { if (debit.el.value) credit.set(null); read(); });
    credit.el.addEventListener("input", () => { if (credit.el.value) debit.set(null); read(); });
    const lineMemo = el("input", { type: "text", name: "line-memo", maxlength: "2000", value: line.memo, "aria-label": "Memo",
                                   autocomplete: "off", oninput: () => { line.memo = lineMemo.value; } });
    const remove = el("button", { type: "button", class: "btn icon-btn", title: "Remove this line", "aria-label": "Remove this line",
                                  onclick: () => { lines.splice(lines.indexOf(line), 1); tr.remove(); changed(); } }, "×");
    const tr = el("tr", { class: "journal-line" },
      el("td", null, account.el), el("td", { class: "num" }, debit.el), el("td", { class: "num" }, credit.el),
      el("td", null, lineMemo), el("td", null, linePayee.el), el("td", null, remove));
    line.fields = { account, debit, credit };
    lines.push(line);
    tbody.append(tr);
    return line;
  }

  function changed() {
    const t = journalTotals(lines);
    debitOut.textContent = formatMoney(t.debit);
    creditOut.textContent = formatMoney(t.credit);
    differenceOut.textContent = formatMoney(Math.abs(t.difference));
    differenceOut.classList.toggle("bad", t.difference !== 0);
    const problem = journalProblem(lines);
    differenceOut.classList.toggle("ok", !problem);
    problemOut.textContent = t.lines ? problem : "";
    const save = dlg && dlg.el.querySelector("button[type=submit]");
    if (save) save.disabled = !!problem;
    const last = lines[lines.length - 1];
    if (!last || last.accountId || last.debit || last.credit) addLine();
  }

  if (tx) {
    for (const s of [...(tx.splits || [])].sort((a, b) => a.id - b.id)) {
      addLine({ splitId: s.id, accountId: s.account_id, debit: s.amount_cents > 0 ? s.amount_cents : null,
                credit: s.amount_cents < 0 ? -s.amount_cents : null, memo: s.memo || "", nameId: s.name_id || null,
                transfer: !!s.is_transfer_split });
    }
  } else {
    addLine({ accountId: accountId || null });
    while (lines.length < START_LINES) addLine();
  }

  const body = [
    el("div", { class: "field-row journal-head" },
      el("div", { class: "field journal-date" }, el("label", { class: "field-label", for: "journal-date" }, "Date"), date.el),
      el("div", { class: "field" }, el("label", { class: "field-label" }, "Payee"), payee.el),
      el("div", { class: "field journal-memo" }, el("label", { class: "field-label", for: "journal-memo" }, "Description"), memo)),
    el("div", { class: "scroll-box journal-box" },
      el("table", { class: "plain-table journal-table" },
        el("colgroup", null, el("col", { class: "c-account" }), el("col", { class: "c-money" }), el("col", { class: "c-money" }),
          el("col", { class: "c-memo" }), el("col", { class: "c-payee" }), el("col", { class: "c-remove" })),
        el("thead", null, el("tr", null, el("th", null, "Account"), el("th", { class: "num" }, "Debit"), el("th", { class: "num" }, "Credit"),
          el("th", null, "Memo"), el("th", null, "Payee"), el("th", null, ""))),
        tbody,
        el("tfoot", null, el("tr", null, el("th", null, "Totals"), debitOut, creditOut, el("td", { colspan: "3" }))))),
    el("div", { class: "splits-summary" },
      el("button", { type: "button", class: "btn", id: "journal-add", onclick: () => { const l = addLine(); l.fields.account.focus(); } }, "Add line"),
      el("span", { class: "toolbar-spacer" }),
      problemOut,
      el("span", { class: "splits-figure" }, "Difference ", differenceOut)),
  ];

  const actions = [{ label: tx ? "Save entry" : "Record entry", kind: "primary", run: () => save() }];
  if (tx) actions.push({ label: "Delete entry", kind: "danger", id: "journal-delete", run: () => remove() });
  actions.push({ label: "Cancel" });
  dlg = openDialog({
    title: tx ? "Journal entry" : "New journal entry",
    id: "journal-dialog",
    wide: true,
    body,
    actions,
    onClose: () => disposers.forEach((d) => d()),
  });
  dlg.el.classList.add("journal-dialog");
  changed();
  date.el.focus();

  async function save() {
    const problem = journalProblem(lines);
    if (problem) {
      dlg.setError(problem);
      return false;
    }
    const d = date.get();
    if (!d) {
      dlg.setError("Enter the date of the entry.");
      date.el.focus();
      return false;
    }
    const nameId = await ctx.ensurePayee(payee.get());
    if (nameId === FAILED) return null;
    if (nameId) payee.set(nameId);
    for (const l of lines) {
      if (!l.nameId) continue;
      const id = await ctx.ensurePayee(l.nameId);
      if (id === FAILED) return null;
      l.nameId = id;
    }
    const entry = { date: d, memo: memo.value.trim(), nameId, lines };
    if (!savedId) {
      const created = await api("POST", "/journal", journalCreateBody(entry));
      if (!created) return null;
      savedId = created.id;
      savedNameId = nameId || null;
      // From here on the form edits the stored entry: its lines learn their split ids.
      const stored = await api("GET", `/transactions/${savedId}`);
      if (!stored) return null;
      const ids = [...stored.splits].sort((a, b) => a.id - b.id).map((s) => s.id);
      lines.filter((l) => l.accountId || l.debit || l.credit).forEach((l, i) => { l.splitId = ids[i] || 0; });
      // The creation takes no payees on lines; they follow as a change of the lines.
      if (lines.some((l) => (l.accountId || l.debit || l.credit) && l.nameId)) {
        if (!(await api("PUT", `/transactions/${savedId}/splits`, journalEditBody(entry)))) return null;
      }
      ctx.app.status("Journal entry recorded.", "ok");
    } else {
      if (String(nameId || null) !== String(savedNameId)) {
        if (!(await api("PATCH", `/transactions/${savedId}`, { name_id: nameId || null }))) return null;
        savedNameId = nameId || null;
      }
      if (!(await api("PUT", `/transactions/${savedId}/splits`, journalEditBody(entry)))) return null;
      ctx.app.status("Journal entry saved.", "ok");
    }
    if (onSaved) await onSaved(savedId);
    return true;
  }

  async function remove() {
    const ok = await confirmDialog({
      title: "Delete journal entry",
      message: "Delete this journal entry and all of its lines? Activity can undo it.",
      confirmLabel: "Delete", danger: true,
    });
    if (!ok) return false;
    if (!(await api("DELETE", `/transactions/${savedId}`))) return null;
    ctx.app.status("Journal entry deleted.", "ok");
    if (onDeleted) await onDeleted(savedId);
    return true;
  }
  return dlg;
}
