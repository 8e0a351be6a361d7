// Estimates: every estimate of the books, newest first (number, customer,
// dates, total, what remains to invoice, the status set and how much was
// invoiced), in the shared document list (doc-list.js), filtered by status,
// invoicing state and customer. An estimate opens in its view
// (estimate-detail.js: lines, totals, the invoices made from it, marking
// and invoicing) and is written in the editor (estimate-editor.js).
// Routes: GET /estimates, /names, /accounts, /products, /tax-rates; those
// of the editor and the view.
//
// params: { estimate: id } shows that estimate; { edit: id } opens it in
// the editor; { new: true } a new one.
//
// Keys in the list: N or Insert new, Enter open, E or F2 edit, Delete
// delete, / search, arrows move.

import { el, formatMoney, formatDate } from "../fields.js";
import { plural } from "./doc-model.js";
import { mountDocList } from "./doc-list.js";
import { ESTIMATE, USER_STATUSES, acceptedRemaining } from "./estimate-model.js";
import { openEstimateEditor } from "./estimate-editor.js";
import { showEstimate, estimatePills } from "./estimate-detail.js";

const mount = (root, app, params) => mountDocList(root, app, params, {
  kind: ESTIMATE,
  lookups: { names: "/names", accounts: "/accounts", products: "/products?archived=all", rates: "/tax-rates?archived=all" },
  nameGroup: "Customers",
  search: "Find an estimate",
  newTitle: "New estimate",
  openIcon: "estimates",
  emptyText: "No estimates yet. Press N to write one.",
  columns: () => [
    { key: "number", label: "Number", width: 110, firstDir: 1, render: (e) => el("span", { class: "inv-number" }, e.number) },
    { key: "customer_name", label: "Customer", flex: true },
    { key: "issue_date", label: "Date", width: 104, firstDir: -1, render: (e) => formatDate(e.issue_date) },
    { key: "expiry_date", label: "Expires", width: 104, firstDir: -1, render: (e) => (e.expiry_date ? formatDate(e.expiry_date) : "") },
    { key: "total_cents", label: "Total", width: 120, align: "right", firstDir: -1, render: (e) => formatMoney(e.total_cents) },
    {
      key: "remaining_cents", label: "To invoice", width: 120, align: "right", firstDir: -1,
      render: (e) => (e.remaining_cents > 0 ? formatMoney(e.remaining_cents) : ""),
    },
    {
      key: "status", label: "Status", width: 210,
      // Sorted by the status set, then by how far the invoicing went.
      value: (e) => USER_STATUSES.indexOf(e.status) * 3 + ["partially_invoiced", "converted"].indexOf(e.display_status) + 1,
      render: (e) => estimatePills(e),
    },
  ],
  count(rows) {
    const open = acceptedRemaining(rows);
    return plural(rows.length, "estimate", "estimates") + (open ? ` · ${formatMoney(open)} accepted, not yet invoiced` : "");
  },
  editor: openEstimateEditor,
  view: showEstimate,
});

export default { title: "Estimates", mount };
