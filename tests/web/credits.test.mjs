// What the Customer credits screen works out before anything is sent, as
// tables: the status shown and the filters, which credits can be edited,
// voided or removed, the rows of applying a credit to invoices and credits
// to an invoice (filled oldest first, only the customer's own), the checks
// that stop an application or a refund the books would cut silently, and
// the body of an application.
//
//   node --test tests/web/credits.test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  CREDIT, shownStatus, invoiceRows, creditRows, applyCheck, applyBody, refundProblem, asDoc,
} from "../../web/src/views/credit-model.js";
import { filterDocs } from "../../web/src/views/doc-model.js";

const credit = (over) => ({ id: 1, kind: "memo", number: "CM-1000", name_id: 7, customer_name: "Acme", status: "issued",
  issue_date: 20260105, memo: "", amount_cents: 2160, used_cents: 0, open_cents: 2160, ...over });
const invoice = (over) => ({ id: 10, number: "1001", name_id: 7, customer_name: "Acme", status: "sent", issue_date: 20260101,
  due_date: 20260131, remaining_cents: 1000, ...over });

test("status shown, filters, and what each credit allows", () => {
  const cases = [
    // credit, shown, edit refusal, voidable, deletable
    [credit({ status: "draft", open_cents: 0 }), "draft", "", true, true],
    [credit({}), "open", "", true, false],
    [credit({ used_cents: 2160, open_cents: 0 }), "used", "the credit has been used; remove where it was applied first", true, false],
    [credit({ status: "void", open_cents: 0 }), "void", "", true, false],
    [credit({ kind: "overpayment", number: "" }), "open", "A credit kept from money received has no lines to edit.", false, true],
  ];
  for (const [c, shown, refusal, voidable, deletable] of cases) {
    assert.equal(shownStatus(c), shown, JSON.stringify(c));
    assert.equal(CREDIT.editRefusal(c), refusal, shown);
    assert.equal(CREDIT.voidable(c), voidable, shown);
    assert.equal(CREDIT.deletable(c), deletable, shown);
    for (const f of CREDIT.filters) assert.equal(CREDIT.matchesFilter(c, f.key), f.key === shown, `${shown} under ${f.key}`);
  }
  // The list's words find a credit by its amount, which a credit keeps under its own name.
  const list = [credit({}), credit({ id: 2, number: "CM-1001", amount_cents: 500, open_cents: 500 })];
  assert.deepEqual(filterDocs(CREDIT, list, { text: "21.60" }).map((c) => c.id), [1]);
  assert.deepEqual(filterDocs(CREDIT, list, { status: "open", name: 7, text: "cm-1001" }).map((c) => c.id), [2]);
  // The shared view reads an issued credit's open amount as what it still owes.
  assert.deepEqual([asDoc(credit({})).total_cents, asDoc(credit({})).remaining_cents], [2160, 2160]);
  assert.equal(asDoc(credit({ status: "void", open_cents: 0 })).remaining_cents, 0);
});

test("applying a credit: the customer's open invoices, oldest first, filled up to what is open", () => {
  const invoices = [
    invoice({ id: 12, number: "1003", issue_date: 20260120, remaining_cents: 5000 }),
    invoice({ id: 10 }),
    invoice({ id: 11, number: "1002", issue_date: 20260110, remaining_cents: 0 }),      // paid
    invoice({ id: 13, number: "1004", name_id: 8, customer_name: "Birch" }),           // another customer
    invoice({ id: 14, number: "1005", status: "draft" }),
  ];
  const rows = invoiceRows(credit({}), invoices);
  assert.deepEqual(rows.map((r) => [r.invoice_id, r.label, r.max, r.amount]), [[10, "Invoice 1001", 1000, 1000], [12, "Invoice 1003", 5000, 1160]]);
  assert.deepEqual(applyBody(rows, { credit_id: 1 }, 20260201),
    { applications: [{ credit_id: 1, invoice_id: 10, amount_cents: 1000 }, { credit_id: 1, invoice_id: 12, amount_cents: 1160 }], date: 20260201 });

  // From an invoice: the customer's open credits, oldest first, up to what the invoice owes.
  const credits = [credit({ id: 3, issue_date: 20260110, open_cents: 300 }), credit({ id: 2, kind: "overpayment", number: "", issue_date: 20260102, open_cents: 600 }),
    credit({ id: 4, name_id: 8 }), credit({ id: 5, open_cents: 0 })];
  const back = creditRows(invoice({}), credits);
  assert.deepEqual(back.map((r) => [r.credit_id, r.label, r.amount]), [[2, "Customer credit", 600], [3, "Credit memo CM-1000", 300]]);
  assert.deepEqual(applyBody(back, { invoice_id: 10 }, 20260201).applications,
    [{ credit_id: 2, invoice_id: 10, amount_cents: 600 }, { credit_id: 3, invoice_id: 10, amount_cents: 300 }]);
});

test("an application the books would cut is refused first", () => {
  const row = (amount, max = 1000) => ({ label: "Invoice 1001", max, amount });
  const cases = [
    [[row(400), row(600)], 1000, ""],
    [[row(null)], 1000, "Invoice 1001: the amount is not a number."],
    [[row(-1)], 1000, "Invoice 1001: the amount can't be negative."],
    [[row(1001)], 5000, "Invoice 1001 can take at most $10.00."],
    [[row(800), row(300)], 1000, "The amounts add up to $11.00; the credit has only $10.00."],
    [[row(0)], 1000, "Enter an amount for at least one row."],
  ];
  for (const [rows, limit, error] of cases) assert.equal(applyCheck(rows, limit, "the credit has").error, error, JSON.stringify(rows));

  const refunds = [
    [{ accountId: "4", amount: 2160, date: 20260201, open: 2160 }, ""],
    [{ accountId: "", amount: 100, date: 20260201, open: 2160 }, "Choose the account the refund is paid from."],
    [{ accountId: "4", amount: 100, date: null, open: 2160 }, "Enter the refund date."],
    [{ accountId: "4", amount: 0, date: 20260201, open: 2160 }, "Enter an amount above zero."],
    [{ accountId: "4", amount: 2161, date: 20260201, open: 2160 }, "Only $21.60 of the credit is left to refund."],
  ];
  for (const [r, error] of refunds) assert.equal(refundProblem(r), error, JSON.stringify(r));
});
