// The bill editor (doc-editor.js draws it): vendor, the vendor's bill
// number, bill date, terms and due date, memo; lines on expense accounts
// with the total figured as the books round them. A typed name becomes a
// new vendor when saved; a bill needs its vendor.
// Routes: those of doc-editor.js for /bills.
//
// Keys: Alt+Up and Alt+Down move the line being edited, Ctrl+Enter saves,
// Escape leaves (asking first when something was typed).

import { billTotals, headerProblem, saveBody } from "./bill-model.js";
import { openDocEditor } from "./doc-editor.js";

export function openBillEditor(host, ctx, bill) {
  return openDocEditor(host, ctx, bill, {
    activateId: "post", activateLabel: "Save and post", nameGroup: "Vendors",
    numberPlaceholder: "Their invoice number",
    nameRequired: "Choose the vendor, or type a new vendor's name.",
    layout: (f) => ({
      left: [f.field("Vendor", f.name.el, "inv-customer bill-vendor"), f.field("Memo", f.memo)],
      right: [f.field("Vendor's bill number", f.number), f.field("Bill date", f.date.el), f.field("Terms", f.terms),
        f.field("Due date", f.due.el)],
      footLeft: f.error,
    }),
    totals: (lines) => billTotals(lines),
    headerProblem,
    saveBody,
  });
}
