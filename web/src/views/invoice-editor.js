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

// The bill-to box, filled from the customer's address and following the
// customer while it holds what was filled in last (credit memos use it too).
export function billToField(ctx) {
  const box = el("textarea", { name: "bill_to", rows: "4" });
  let auto = "";                     // the bill-to last filled from a customer
  return {
    el: box,
    fill(doc) {
      box.value = doc ? doc.bill_to || "" : "";
      // A stored bill-to that is the customer's address still follows the customer.
      const stored = doc ? ctx.lookups.names.find((n) => String(n.id) === String(doc.name_id)) : null;
      if (stored && box.value === billToOf(stored)) auto = box.value;
    },
    nameChanged(n, v) {
      if (box.value.trim() === "" || box.value === auto) {
        auto = n ? billToOf(n) : v && typeof v === "object" ? v.text : "";
        box.value = auto;
      }
    },
  };
}

export function openInvoiceEditor(host, ctx, invoice) {
  const billTo = billToField(ctx);
  const po = el("input", { type: "text", name: "po_number", autocomplete: "off" });

  return openDocEditor(host, ctx, invoice, {
    activateId: "issue", activateLabel: "Save and issue", nameGroup: "Customers", nextNumber: true,
    layout: (f) => ({
      left: [f.field("Customer", f.name.el, "inv-customer"), f.field("Bill to", billTo.el)],
      right: [f.field("Invoice number", f.number), f.field("Invoice date", f.date.el), f.field("Terms", f.terms),
        f.field("Due date", f.due.el), f.field("PO number", po)],
      footLeft: f.field("Memo", f.memo),
      after: f.error,
      watch: [billTo.el, po],
    }),
    fill(inv) {
      billTo.fill(inv);
      po.value = inv ? inv.po_number || "" : "";
    },
    nameChanged: (n, v) => billTo.nameChanged(n, v),
    header: () => ({ bill_to: billTo.el.value, po_number: po.value.trim() }),
    totals: editorTotals,
    headerProblem,
    saveBody,
  });
}
