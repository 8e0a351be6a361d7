// The credit memo editor (doc-editor.js draws it): customer, bill-to from
// the customer's address, number (the next one prefilled), date and memo;
// lines on income accounts with products and taxable marks, the tax rate
// and totals, as on an invoice. A typed name becomes a new customer when
// saved. Credits kept from money received have no editor.
// Routes: those of doc-editor.js for /credits.
//
// Keys: Alt+Up and Alt+Down move the line being edited, Ctrl+Enter saves,
// Escape leaves (asking first when something was typed).

import { editorTotals } from "./invoice-model.js";
import { billToField } from "./invoice-editor.js";
import { headerProblem, saveBody } from "./credit-model.js";
import { openDocEditor } from "./doc-editor.js";

export function openCreditEditor(host, ctx, credit) {
  const billTo = billToField(ctx);
  return openDocEditor(host, ctx, credit, {
    activateId: "issue", activateLabel: "Save and issue", nameGroup: "Customers", nextNumber: true,
    nameRequired: "Choose the customer, or type a new customer's name.",
    memoPlaceholder: "Why the customer is credited; shown on the posting",
    layout: (f) => ({
      left: [f.field("Customer", f.name.el, "inv-customer"), f.field("Bill to", billTo.el)],
      right: [f.field("Credit memo number", f.number), f.field("Date", f.date.el)],
      footLeft: f.field("Memo", f.memo),
      after: f.error,
      watch: [billTo.el],
    }),
    fill: (c) => billTo.fill(c),
    nameChanged: (n, v) => billTo.nameChanged(n, v),
    header: () => ({ bill_to: billTo.el.value }),
    totals: editorTotals,
    headerProblem,
    saveBody,
  });
}
