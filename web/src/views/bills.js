// Bills: every bill of the books, newest first (ref, vendor, dates, total,
// what is still owed, status with overdue marked), in the shared document
// list (doc-list.js), with what the bills shown still owe (and how much of
// it is overdue) in the title. A bill opens in its view (bill-detail.js)
// and is written in the editor (bill-editor.js); several bills are paid at
// once from one account (bill-payments.js).
// Routes: GET /bills, /bills/{id}, /names, /accounts; those of the editor,
// the view and the payment dialogs.
//
// params: { bill: id } shows that bill; { edit: id } opens it in the
// editor; { new: true } a new one.
//
// Keys in the list: N or Insert new, Enter open, E or F2 edit, P pay bills,
// Delete delete a draft, / search, arrows move.

import { el, formatMoney, formatDate } from "../fields.js";
import { toolButton } from "../components/toolbar.js";
import { plural } from "./doc-model.js";
import { mountDocList } from "./doc-list.js";
import { BILL, shownStatus, isOverdue, owedTotals, payableBills } from "./bill-model.js";
import { openBillEditor } from "./bill-editor.js";
import { showBill, billStatusPill } from "./bill-detail.js";
import { openPayManyDialog } from "./bill-payments.js";

const mount = (root, app, params) => mountDocList(root, app, params, {
  kind: BILL,
  lookups: { names: "/names", accounts: "/accounts" },
  nameGroup: "Vendors",
  search: "Find a bill",
  newTitle: "New bill",
  openIcon: "bills",
  emptyText: "No bills yet. Press N to enter one.",
  rowClass: (b, day) => (isOverdue(b, day) ? "bill-overdue" : ""),
  columns: (day) => [
    { key: "ref", label: "Bill no.", width: 110, firstDir: 1, render: (b) => el("span", { class: "inv-number" }, b.ref) },
    { key: "vendor_name", label: "Vendor", flex: true },
    { key: "bill_date", label: "Date", width: 104, firstDir: -1, render: (b) => formatDate(b.bill_date) },
    {
      key: "due_date", label: "Due", width: 104, firstDir: -1,
      render: (b) => el("span", { class: isOverdue(b, day()) ? "bill-due-late" : null }, formatDate(b.due_date)),
    },
    { key: "total_cents", label: "Total", width: 120, align: "right", firstDir: -1, render: (b) => formatMoney(b.total_cents) },
    {
      key: "remaining_cents", label: "Owing", width: 120, align: "right", firstDir: -1,
      value: (b) => (b.status === "posted" ? b.remaining_cents : 0),
      render: (b) => (b.status === "posted" ? formatMoney(b.remaining_cents) : ""),
    },
    { key: "status", label: "Status", width: 130, value: (b) => shownStatus(b, day()), render: (b) => billStatusPill(b, day()) },
  ],
  count(rows, day) {
    const { owed, overdue } = owedTotals(rows, day);
    return [plural(rows.length, "bill", "bills"),
      owed ? el("span", { id: "bill-owed" }, ` · ${formatMoney(owed)} owed`) : null,
      overdue ? el("span", { class: "bill-overdue-total", id: "bill-overdue" }, ` · ${formatMoney(overdue)} overdue`) : null];
  },
  editor: openBillEditor,
  view: showBill,
  extras(s) {
    const payBtn = toolButton("bill-pay-many", "Pay bills…", "bills", "Pay several bills from one account (P)", () => payMany());
    // The bills that owe something, under the vendor chosen in the list if
    // any; the selected bill is ticked to begin with.
    async function payMany() {
      const vendor = s.payee();
      const offered = payableBills(s.docs()).filter((b) => vendor === null || vendor === undefined || String(b.name_id) === String(vendor));
      if (!offered.length) {
        s.ctx.app.status("No posted bill owes anything.", "error");
        return;
      }
      if (!s.ctx.lookups.accounts.length) await s.loadLookups();
      const sel = s.table().selected();
      const paid = await openPayManyDialog(s.ctx, offered, sel ? [sel.id] : []);
      await s.loadList(sel?.id);
      if (!paid) s.table().focus();
    }
    return {
      tools: payBtn,
      key: (e) => (e.key === "p" || e.key === "P") && (payMany(), true),
      update: () => { payBtn.disabled = !s.docs().some((x) => x.status === "posted" && x.remaining_cents > 0); },
    };
  },
});

export default { title: "Bills", mount };
