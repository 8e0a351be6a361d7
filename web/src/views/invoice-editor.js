// The invoice editor (doc-editor.js draws it): customer, number (the next
// one prefilled), issue date, terms and due date, bill-to from the
// customer's address (following the customer while it is what was filled
// in), PO and memo; lines with products and taxable marks, the tax rate
// and totals. A typed name becomes a new customer when saved, as there is
// no customer screen.
// Routes: those of doc-editor.js for /invoices.
//
// Keys: Alt+Up and Alt+Down move the line being edited, Ctrl+Enter saves,
// Escape leaves (asking first when something was typed).

import { el } from "../fields.js";
import { billToOf, editorTotals, saveBody, headerProblem } from "./invoice-model.js";
import { openDocEditor } from "./doc-editor.js";

export function openInvoiceEditor(host, ctx, invoice) {
  const billTo = el("textarea", { name: "bill_to", rows: "4" });
  const po = el("input", { type: "text", name: "po_number", autocomplete: "off" });
  let autoBillTo = "";               // the bill-to last filled from a customer

  return openDocEditor(host, ctx, invoice, {
    activateId: "issue", activateLabel: "Save and issue", nameGroup: "Customers", nextNumber: true,
    layout: (f) => ({
      left: [f.field("Customer", f.name.el, "inv-customer"), f.field("Bill to", billTo)],
      right: [f.field("Invoice number", f.number), f.field("Invoice date", f.date.el), f.field("Terms", f.terms),
        f.field("Due date", f.due.el), f.field("PO number", po)],
      footLeft: f.field("Memo", f.memo),
      after: f.error,
      watch: [billTo, po],
    }),
    fill(inv) {
      billTo.value = inv ? inv.bill_to || "" : "";
      // A stored bill-to that is the customer's address still follows the customer.
      const stored = inv ? ctx.lookups.names.find((n) => String(n.id) === String(inv.name_id)) : null;
      if (stored && billTo.value === billToOf(stored)) autoBillTo = billTo.value;
      po.value = inv ? inv.po_number || "" : "";
    },
    nameChanged(n, v) {
      // The bill-to follows the customer while it is what was filled in last.
      if (billTo.value.trim() === "" || billTo.value === autoBillTo) {
        autoBillTo = n ? billToOf(n) : v && typeof v === "object" ? v.text : "";
        billTo.value = autoBillTo;
      }
    },
    header: () => ({ bill_to: billTo.value, po_number: po.value.trim() }),
    totals: editorTotals,
    headerProblem,
    saveBody,
  });
}
