// Invoices: every invoice of the books, newest first (number, customer,
// dates, total, balance due, status), in the shared document list
// (doc-list.js). An invoice opens in its view (invoice-detail.js: lines,
// totals, payments, the link to its posting) and is written in the editor
// (invoice-editor.js). The toolbar leads to the payments waiting to be
// deposited, with their count, and to the customer credits. Routes: GET
// /invoices, /names, /accounts, /products, /tax-rates, /deposits/waiting;
// those of the editor and the view.
//
// params: { invoice: id } shows that invoice; { edit: id } opens it in the
// editor; { new: true } a new one.
//
// Keys in the list: N or Insert new, Enter open, E or F2 edit, Delete
// delete a draft, / search, arrows move.

import { el, formatMoney, formatDate } from "../fields.js";
import { api } from "../backend.js";
import { toolButton } from "../components/toolbar.js";
import { plural } from "./doc-model.js";
import { mountDocList } from "./doc-list.js";
import { INVOICE, shownStatus } from "./invoice-model.js";
import { openInvoiceEditor } from "./invoice-editor.js";
import { showInvoice, statusPill } from "./invoice-detail.js";

const mount = (root, app, params) => mountDocList(root, app, params, {
  kind: INVOICE,
  lookups: { names: "/names", accounts: "/accounts", products: "/products?archived=all", rates: "/tax-rates?archived=all" },
  nameGroup: "Customers",
  search: "Find an invoice",
  newTitle: "New invoice",
  openIcon: "invoices",
  emptyText: "No invoices yet. Press N to write one.",
  columns: (day) => [
    { key: "number", label: "Number", width: 110, firstDir: 1, render: (i) => el("span", { class: "inv-number" }, i.number) },
    { key: "customer_name", label: "Customer", flex: true },
    { key: "issue_date", label: "Date", width: 104, firstDir: -1, render: (i) => formatDate(i.issue_date) },
    { key: "due_date", label: "Due", width: 104, firstDir: -1, render: (i) => formatDate(i.due_date) },
    { key: "total_cents", label: "Total", width: 120, align: "right", firstDir: -1, render: (i) => formatMoney(i.total_cents) },
    {
      key: "remaining_cents", label: "Balance due", width: 120, align: "right", firstDir: -1,
      value: (i) => (i.status === "sent" ? i.remaining_cents : 0),
      render: (i) => (i.status === "sent" ? formatMoney(i.remaining_cents) : ""),
    },
    { key: "status", label: "Status", width: 130, value: (i) => shownStatus(i, day()), render: (i) => statusPill(i, day()) },
  ],
  count(rows) {
    const due = rows.reduce((s, i) => s + (i.status === "sent" && i.remaining_cents > 0 ? i.remaining_cents : 0), 0);
    return plural(rows.length, "invoice", "invoices") + (due ? ` · ${formatMoney(due)} due` : "");
  },
  editor: openInvoiceEditor,
  view: showInvoice,
  // The payments held for a later bank deposit, with how many wait.
  extras(s) {
    const waitingCount = el("span", { class: "btn-count", id: "inv-deposits-count" });
    const depositsBtn = toolButton("inv-deposits", "Payments to deposit", "folder", "Held payments waiting to be deposited",
      () => s.ctx.app.setView("deposits"));
    depositsBtn.append(waitingCount);
    const creditsBtn = toolButton("inv-credits", "Customer credits", "invoices", "Credit memos and credit kept for customers",
      () => s.ctx.app.setView("credits"));
    return {
      tools: [el("span", { class: "toolbar-sep" }), depositsBtn, creditsBtn],
      async loading() {
        const waiting = await api("GET", "/deposits/waiting");
        if (waiting) waitingCount.textContent = waiting.length ? waiting.length.toLocaleString("en-US") : "";
      },
    };
  },
});

export default { title: "Invoices", mount };
