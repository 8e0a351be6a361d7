// The dialogs that put waiting payments into the bank: a new deposit into
// a bank account; the chosen payments matched to a transaction already in
// the register (or waiting in Review) of exactly their total; and, from a
// row of Review, that transaction matched to payments ticked until they add
// up to it. Each resolves the server's reply, or null when nothing was done.
// Routes: POST /deposits, /deposits/match; GET /accounts, /deposits/waiting,
// /transactions (amount filter: the candidates), /review (candidates not
// yet accepted).

import { el, formatMoney, formatDate, dateField, today } from "../fields.js";
import { api } from "../backend.js";
import { openDialog } from "../components/dialog.js";
import { field, textInput } from "../components/form.js";
import { depositAccounts } from "./invoice-payments.js";
import {
  plural, chosenPayments, matchState, matchStateText, isMatchCandidate, reviewRowMatchable, stagingSplit,
} from "./deposit-model.js";

const CANDIDATE_LIMIT = 1000;
// The longest description the books keep for a deposit (a typing aid: the
// server's refusal decides).
const MEMO_MAX = 2000;

const summary = (list, total) => `${plural(list.length, "payment")} · ${formatMoney(total)}`;

// The payments as a read-only list (what a dialog is about to deposit).
function paymentList(list) {
  return el("div", { class: "scroll-box dep-list-box" }, el("table", { class: "plain-table dep-list" },
    el("tbody", null, list.map((p) => el("tr", null,
      el("td", null, formatDate(p.date)), el("td", null, p.name || "—"), el("td", { class: "dep-memo" }, p.memo),
      el("td", { class: "num" }, formatMoney(p.amount_cents)))))));
}

// The payments with a tick box each; onChange() after every tick.
export function paymentChecklist(payments, chosen, onChange) {
  const rows = payments.map((p) => {
    const box = el("input", {
      type: "checkbox", checked: chosen.has(p.tx_id), "aria-label": `${p.name || p.memo} ${formatMoney(p.amount_cents)}`,
      onchange: () => {
        if (box.checked) chosen.add(p.tx_id);
        else chosen.delete(p.tx_id);
        tr.classList.toggle("chosen", box.checked);
        onChange();
      },
    });
    const tr = el("tr", { class: chosen.has(p.tx_id) ? "chosen" : null, dataset: { tx: String(p.tx_id) } },
      el("td", { class: "dep-check" }, box),
      el("td", null, el("label", { class: "dep-date" }, formatDate(p.date))),
      el("td", null, p.name || "—"),
      el("td", { class: "dep-memo", title: p.memo }, p.memo),
      el("td", { class: "num" }, formatMoney(p.amount_cents)));
    // A click anywhere on the row ticks it.
    tr.addEventListener("click", (e) => { if (e.target !== box) box.click(); });
    return tr;
  });
  return el("div", { class: "scroll-box dep-list-box" }, el("table", { class: "plain-table dep-list dep-checklist" },
    el("thead", null, el("tr", null, el("th", { class: "dep-check" }, ""), el("th", null, "Date"), el("th", null, "Received from"),
      el("th", null, "Description"), el("th", { class: "num" }, "Amount"))),
    el("tbody", null, rows)));
}

// A new deposit of the chosen payments into a bank account.
export async function openDepositDialog(app, list, { lastAccount } = {}) {
  const accounts = depositAccounts(await api("GET", "/accounts"));
  if (!accounts.length) {
    app.status("Add a bank account first: a deposit goes into an asset or liability account of your own.", "error");
    return null;
  }
  const total = list.reduce((s, p) => s + p.amount_cents, 0);
  const select = el("select", { name: "account", id: "dep-account" },
    accounts.map((a) => el("option", { value: String(a.id) }, a.name)));
  if (lastAccount && accounts.some((a) => String(a.id) === String(lastAccount))) select.value = String(lastAccount);
  const date = dateField(el("input", { id: "dep-date", name: "date", "aria-label": "Deposit date" }), { max: 99991231 });
  date.set(today());
  const memo = textInput("memo", "", { maxlength: MEMO_MAX, placeholder: "Deposit" });
  memo.id = "dep-memo";
  let result = null;
  await new Promise((resolve) => {
    openDialog({
      title: "Deposit payments",
      id: "deposit-dialog",
      wide: true,
      body: [
        el("p", { class: "dialog-message" }, `Deposit ${summary(list, total)} into the bank account below. `,
          "The payments leave Payments to deposit as one bank entry."),
        paymentList(list),
        el("div", { class: "field-row dep-form" }, field("Bank account", select), field("Date", date.el)),
        el("div", { class: "field-row dep-form" }, field("Description", memo)),
      ],
      actions: [
        {
          label: `Deposit ${formatMoney(total)}`, id: "deposit-save", kind: "primary",
          run: async (dlg) => {
            const d = date.get();
            if (!d) {
              dlg.setError("Enter the date of the deposit.");
              return false;
            }
            const r = await api("POST", "/deposits", {
              account_id: Number(select.value), date: d, memo: memo.value.trim(), payments: list.map((p) => p.tx_id),
            });
            if (!r) return null;
            result = { ...r, account_id: Number(select.value), account: select.selectedOptions[0]?.textContent || "" };
            return true;
          },
        },
        { label: "Cancel" },
      ],
      onClose: resolve,
    });
  });
  return result;
}

// Transactions that could take payments of `total`: accepted ones from the
// register and, marked as such, rows still waiting in Review.
async function candidatesFor(total) {
  const [accounts, txs, review] = await Promise.all([
    api("GET", "/accounts"),
    api("GET", `/transactions?amt_min=${total}&amt_max=${total}&limit=${CANDIDATE_LIMIT}`),
    api("GET", "/review"),
  ]);
  if (!accounts || !txs) return null;
  const byId = new Map(accounts.map((a) => [String(a.id), a]));
  const accountOf = (id) => byId.get(String(id)) || null;
  const out = txs.filter((t) => isMatchCandidate(t, total, accountOf)).map((t) => {
    const s = stagingSplit(t);
    return { id: t.id, date: t.date, memo: t.memo, payee: t.name, account: accountOf(s.account_id)?.name || "", in_review: false };
  });
  for (const r of (review && review.rows) || []) {
    if (r.amount_cents === total && reviewRowMatchable(r, accountOf)) {
      out.push({ id: r.id, date: r.date, memo: r.memo, payee: r.payee, account: r.bank_account, in_review: true });
    }
  }
  return out.sort((a, b) => b.date - a.date || b.id - a.id);
}

// The chosen payments matched to a bank transaction of exactly their total.
export async function openMatchToTransaction(app, list) {
  const total = list.reduce((s, p) => s + p.amount_cents, 0);
  const candidates = await candidatesFor(total);
  if (!candidates) return null;
  let picked = candidates.length ? candidates[0].id : null;
  const options = candidates.length
    ? el("div", { class: "scroll-box dep-list-box" }, el("table", { class: "plain-table dep-list dep-candidates", id: "dep-candidates" },
      el("thead", null, el("tr", null, el("th", { class: "dep-check" }, ""), el("th", null, "Date"), el("th", null, "Bank account"),
        el("th", null, "Description"), el("th", { class: "num" }, "Amount"))),
      el("tbody", null, candidates.map((c, i) => {
        const radio = el("input", { type: "radio", name: "candidate", value: String(c.id), checked: i === 0,
                                    "aria-label": `${formatDate(c.date)} ${c.memo}`, onchange: () => { picked = c.id; } });
        const tr = el("tr", { dataset: { tx: String(c.id) } },
          el("td", { class: "dep-check" }, radio),
          el("td", null, formatDate(c.date)),
          el("td", null, c.account),
          el("td", { class: "dep-memo", title: c.memo }, c.payee && c.payee !== c.memo ? `${c.memo} · ${c.payee}` : c.memo,
            c.in_review ? el("span", { class: "pill" }, "In Review") : null),
          el("td", { class: "num" }, formatMoney(total)));
        tr.addEventListener("click", (e) => { if (e.target !== radio) { radio.checked = true; picked = c.id; } });
        return tr;
      }))))
    : el("p", { class: "dep-none", id: "dep-no-candidates" },
      `No transaction of exactly ${formatMoney(total)} coming into a bank account is free to match. `,
      "Import the bank statement first, or make a new deposit instead.");
  let result = null;
  await new Promise((resolve) => {
    openDialog({
      title: "Match to a bank transaction",
      id: "deposit-match-dialog",
      wide: true,
      body: [
        el("p", { class: "dialog-message" }, `The bank transaction that brought in ${summary(list, total)}: `,
          "it keeps its bank side and its other splits become the payments. Only transactions of exactly that amount are listed."),
        options,
      ],
      actions: candidates.length
        ? [{
            label: "Match", id: "deposit-match-save", kind: "primary",
            run: async () => {
              const r = await api("POST", "/deposits/match", { tx_id: picked, payments: list.map((p) => p.tx_id) });
              if (!r) return null;
              result = r;
              return true;
            },
          }, { label: "Cancel" }]
        : [{ label: "Close" }],
      onClose: resolve,
    });
  });
  return result;
}

// A bank transaction (a Review row: { id, date, memo, amount_cents,
// bank_account }) matched to waiting payments ticked until they add up to
// it; suggest(payments) gives the set of ids ticked first.
export async function openMatchPayments(app, tx, suggest = () => new Set()) {
  const payments = await api("GET", "/deposits/waiting");
  if (!payments) return null;
  const target = tx.amount_cents;
  const chosen = new Set([...suggest(payments)].filter((id) => payments.some((p) => p.tx_id === id)));
  const stateLine = el("p", { class: "dep-state", id: "dep-match-state", role: "status" });
  let saveBtn = null;
  function update() {
    const { total } = chosenPayments(payments, chosen);
    const state = matchState(total, target);
    stateLine.textContent = matchStateText(state, target);
    stateLine.className = "dep-state " + state.kind;
    if (saveBtn) saveBtn.disabled = state.kind !== "exact";
  }
  const body = payments.length
    ? [paymentChecklist(payments, chosen, update), stateLine]
    : [el("p", { class: "dep-none", id: "dep-no-payments" },
        "No payments are waiting in Payments to deposit. Record a payment on an invoice with “Hold for a later deposit” first.")];
  let result = null;
  await new Promise((resolve) => {
    const dlg = openDialog({
      title: "Match to payments",
      id: "deposit-match-payments",
      wide: true,
      body: [
        el("p", { class: "dialog-message" },
          `${formatDate(tx.date)} · ${tx.memo || "(no description)"} · ${tx.bank_account || ""} · `,
          el("strong", null, formatMoney(target))),
        el("p", { class: "field-hint" }, "Tick the held payments this bank deposit brought in. They must add up to its amount exactly."),
        ...body,
      ],
      actions: payments.length
        ? [{
            label: "Match", id: "deposit-match-save", kind: "primary",
            run: async () => {
              const list = chosenPayments(payments, chosen).list;
              if (matchState(list.reduce((s, p) => s + p.amount_cents, 0), target).kind !== "exact") return false;
              const r = await api("POST", "/deposits/match", { tx_id: tx.id, payments: list.map((p) => p.tx_id) });
              if (!r) return null;
              result = r;
              return true;
            },
          }, { label: "Cancel" }]
        : [{ label: "Close" }],
      onClose: resolve,
    });
    saveBtn = dlg.el.querySelector('button[data-action="deposit-match-save"]');
    update();
  });
  return result;
}

