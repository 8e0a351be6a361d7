// What the Estimates screen works out before anything is sent, as tables:
// the filters an estimate falls under (the status set, and the invoicing
// state the books derive), the ways it can be invoiced now, and what
// "Make invoice" comes to before tax, rounded and cut to the remainder as
// the books do it.
//
//   node --test tests/web/estimates.test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  ESTIMATE_FILTERS, matchesFilter, invoiceModes, invoiceAmount, invoiceOutcome, invoiceBody, readPercentage, saveBody,
  headerProblem, acceptedRemaining,
} from "../../web/src/views/estimate-model.js";

const est = (over) => ({ id: 1, number: "EST-1000", status: "sent", display_status: "sent", subtotal_cents: 15000,
  invoiced_cents: 0, remaining_cents: 15000, ...over });
const partial = est({ status: "accepted", display_status: "partially_invoiced", invoiced_cents: 7500, remaining_cents: 7500 });
const converted = est({ status: "accepted", display_status: "converted", invoiced_cents: 15000, remaining_cents: 0 });

test("filters: the status set, and how far the invoicing went", () => {
  const cases = [
    [est({ status: "draft", display_status: "draft" }), ["draft"]],
    [est({}), ["sent"]],
    [est({ status: "declined", display_status: "declined" }), ["declined"]],
    [partial, ["accepted", "partially_invoiced"]],
    [converted, ["accepted", "converted"]],
  ];
  for (const [e, keys] of cases) {
    const got = ESTIMATE_FILTERS.map((f) => f.key).filter((k) => k !== "all" && matchesFilter(e, k));
    assert.deepEqual(got, keys, `${e.status}/${e.display_status}`);
    assert.ok(matchesFilter(e, "all"));
  }
  assert.equal(acceptedRemaining([est({}), partial, converted, est({ status: "accepted", display_status: "accepted" })]), 7500 + 15000);
});

test("ways to invoice: the whole only before any part, the remainder only after", () => {
  assert.deepEqual(invoiceModes(est({})), ["all", "percent", "amount"]);
  assert.deepEqual(invoiceModes(partial), ["percent", "amount", "remaining"]);
  assert.deepEqual(invoiceModes(converted), []);
  assert.deepEqual(invoiceModes(est({ subtotal_cents: 0, remaining_cents: 0 })), []);
  // Lines that net below zero leave nothing to invoice, whatever remains says.
  assert.deepEqual(invoiceModes(est({ subtotal_cents: -500, remaining_cents: -500 })), []);
});

test("what an invoice comes to before tax", () => {
  const big = est({ subtotal_cents: 2 ** 52, remaining_cents: 2 ** 52 });
  const cases = [
    // estimate, request, answer
    [est({}), { mode: "all" }, { amount: 15000, capped: false }],
    [est({}), { mode: "percent", percentage: 50 }, { amount: 7500, capped: false }],
    [est({ subtotal_cents: 10000, remaining_cents: 10000 }), { mode: "percent", percentage: 33 }, { amount: 3300, capped: false }],
    // Half a cent rounds up: 33 % of 1.50 is 0.495.
    [est({ subtotal_cents: 150, remaining_cents: 150 }), { mode: "percent", percentage: 33 }, { amount: 50, capped: false }],
    // A percentage of the whole, cut to what remains.
    [partial, { mode: "percent", percentage: 60 }, { amount: 7500, capped: true }],
    [partial, { mode: "amount", amount: 9000 }, { amount: 7500, capped: true }],
    [partial, { mode: "amount", amount: 100 }, { amount: 100, capped: false }],
    [partial, { mode: "remaining" }, { amount: 7500, capped: false }],
    // Products past 2^53 are still exact.
    [big, { mode: "percent", percentage: 99 }, { amount: Number((2n ** 52n * 99n + 50n) / 100n), capped: false }],
    [partial, { mode: "all" }, { error: "Part of the estimate has been invoiced; invoice the remainder instead." }],
    [converted, { mode: "remaining" }, { error: "The whole estimate has been invoiced." }],
    [est({ subtotal_cents: 0, remaining_cents: 0 }), { mode: "all" }, { error: "The estimate has nothing to invoice." }],
    [est({}), { mode: "percent", percentage: null }, { error: "Enter a whole percentage from 1 to 100." }],
    [est({ subtotal_cents: 1, remaining_cents: 1 }), { mode: "percent", percentage: 1 }, { error: "That percentage comes to less than a cent." }],
    [est({}), { mode: "amount", amount: null }, { error: "Enter the amount to invoice." }],
    [est({}), { mode: "amount", amount: 0 }, { error: "Enter an amount above zero." }],
    [est({}), { mode: "" }, { error: "Choose how much to invoice." }],
  ];
  for (const [e, req, want] of cases) assert.deepEqual(invoiceAmount(e, req), want, JSON.stringify(req));

  assert.equal(invoiceOutcome(partial, { amount: 2500, capped: false }),
    "The invoice comes to $25.00 before tax. $50.00 of the estimate remains to invoice after it.");
  assert.equal(invoiceOutcome(partial, { amount: 7500, capped: true }),
    "The invoice comes to $75.00 before tax, cut to what remains. Nothing remains to invoice after it.");
});

test("percentages as typed, and the bodies sent", () => {
  const cases = [["50", 50], [" 7 % ", 7], ["100", 100], ["1", 1], ["0", null], ["101", null], ["2.5", null], ["", null], ["x", null]];
  for (const [text, want] of cases) assert.equal(readPercentage(text), want, text);

  assert.deepEqual(invoiceBody({ mode: "percent", percentage: 50, amount: 9, issueDate: 20260105 }),
    { mode: "percent", percentage: 50, issue_date: 20260105 });
  assert.deepEqual(invoiceBody({ mode: "amount", percentage: 50, amount: 900, issueDate: null }), { mode: "amount", amount_cents: 900 });
  assert.deepEqual(invoiceBody({ mode: "remaining", percentage: 50, amount: 900 }), { mode: "remaining" });

  const h = { name_id: 4, number: "EST-1000", issue_date: 20260105, expiry_date: 0, memo: "m", bill_to: "b", tax_rate_id: 3 };
  assert.deepEqual(saveBody(h, [], { refresh: true }),
    { name_id: 4, number: "EST-1000", issue_date: 20260105, expiry_date: 0, memo: "m", bill_to: "b", tax_rate_id: 3, lines: [],
      refresh_tax_rate: true });
  assert.equal(headerProblem({ ...h, number: "x".repeat(65) }), "estimate numbers must be 64 characters or fewer");
  assert.equal(headerProblem({ ...h, issue_date: 0 }), "issue_date required");
  assert.equal(headerProblem(h), "");
});
