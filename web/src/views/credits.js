// Customer credits (under Invoices): every credit memo and every credit
// kept from money received, newest first (number, customer, date, amount,
// what is open, status), in the shared document list (doc-list.js), with
// what the credits shown still hold open in the title. The Open filter
// shows only credits with something left to use. A credit opens in its
// view (credit-detail.js: apply, refund, uses) and a memo is written in
// the editor (credit-editor.js).
// Routes: GET /credits, /credits/{id}, /names, /accounts, /products,
// /tax-rates; those of the editor and the view.
//
// params: { credit: id } shows that credit; { edit: id } opens it in the
// editor; { new: true } a new memo.
//
// Keys in the list: N or Insert new memo, Enter open, E or F2 edit, Delete
// delete a draft, / search, arrows move.

import { el, formatMoney, formatDate } from "../fields.js";
import { plural } from "./doc-model.js";
import { mountDocList } from "./doc-list.js";
import { CREDIT, isMemo } from "./credit-model.js";
import { openCreditEditor } from "./credit-editor.js";
import { showCredit, creditStatusPill } from "./credit-detail.js";

const mount = (root, app, params) => mountDocList(root, app, params, {
  kind: CREDIT,
  lookups: { names: "/names", accounts: "/accounts", products: "/products?archived=all", rates: "/tax-rates?archived=all" },
  nameGroup: "Customers",
  search: "Find a credit",
  newTitle: "New credit memo",
  openIcon: "invoices",
  emptyText: "No customer credits yet. Press N to write a credit memo.",
  columns: () => [
    { key: "number", label: "Number", width: 110, firstDir: 1, render: (c) => el("span", { class: "inv-number" }, c.number) },
    { key: "customer_name", label: "Customer", flex: true },
    { key: "kind", label: "Kind", width: 130, render: (c) => (isMemo(c) ? "Credit memo" : el("span", { class: "cred-kind-received" }, "Received")) },
    { key: "issue_date", label: "Date", width: 104, firstDir: -1, render: (c) => formatDate(c.issue_date) },
    { key: "amount_cents", label: "Amount", width: 120, align: "right", firstDir: -1, render: (c) => formatMoney(c.amount_cents) },
    {
      key: "open_cents", label: "Open", width: 120, align: "right", firstDir: -1,
      value: (c) => (c.status === "issued" ? c.open_cents : 0),
      render: (c) => (c.status === "issued" ? formatMoney(c.open_cents) : ""),
    },
    { key: "status", label: "Status", width: 110, value: (c) => CREDIT.shownStatus(c), render: (c) => creditStatusPill(c) },
  ],
  count(rows) {
    const open = rows.reduce((s, c) => s + (c.status === "issued" && c.open_cents > 0 ? c.open_cents : 0), 0);
    return plural(rows.length, "credit", "credits") + (open ? ` · ${formatMoney(open)} open` : "");
  },
  editor: openCreditEditor,
  view: showCredit,
});

export default { title: "Customer credits", mount };
