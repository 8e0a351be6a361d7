// The estimate editor (doc-editor.js draws it): customer, number (the next
// one prefilled), issue and expiry dates, bill-to from the customer's
// address (following the customer while it is what was filled in), memo;
// lines with products and taxable marks, the tax rate and totals, as an
// invoice's. An estimate is never on the books, so it is simply saved.
// Routes: those of doc-editor.js for /estimates.
//
// Keys: Alt+Up and Alt+Down move the line being edited, Ctrl+Enter saves,
// Escape leaves (asking first when something was typed).

import { el, dateField } from "../fields.js";
import { billToOf, editorTotals } from "./invoice-model.js";
import { headerProblem, saveBody } from "./estimate-model.js";
import { openDocEditor } from "./doc-editor.js";

export function openEstimateEditor(host, ctx, estimate) {
  const billTo = el("textarea", { name: "bill_to", rows: "4" });
  const expiry = dateField(el("input", { name: "expiry_date" }));
  let autoBillTo = "";               // the bill-to last filled from a customer

  return openDocEditor(host, ctx, estimate, {
    saveLabel: "Save", nameGroup: "Customers", nextNumber: true,
    nameRequired: "Choose the customer, or type a new customer's name.",
    memoPlaceholder: "Shown on the estimate",
    layout: (f) => ({
      left: [f.field("Customer", f.name.el, "inv-customer"), f.field("Bill to", billTo)],
      right: [f.field("Estimate number", f.number), f.field("Estimate date", f.date.el),
        f.field("Expiry date", expiry.el)],
      footLeft: f.field("Memo", f.memo),
      after: f.error,
      watch: [billTo, expiry.el],
    }),
    fill(est) {
      billTo.value = est ? est.bill_to || "" : "";
      const stored = est ? ctx.lookups.names.find((n) => String(n.id) === String(est.name_id)) : null;
      if (stored && billTo.value === billToOf(stored)) autoBillTo = billTo.value;
      expiry.set(est && est.expiry_date ? est.expiry_date : null);
    },
    nameChanged(n, v) {
      if (billTo.value.trim() === "" || billTo.value === autoBillTo) {
        autoBillTo = n ? billToOf(n) : v && typeof v === "object" ? v.text : "";
        billTo.value = autoBillTo;
      }
    },
    header: () => ({ bill_to: billTo.value, expiry_date: expiry.get() || 0 }),
    totals: editorTotals,
    headerProblem,
    saveBody,
  });
}
