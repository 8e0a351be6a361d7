// The invoice arithmetic of the web client against the table the books are
// tested with (tests/invoices/arithmetic_cases.json: every case), and what
// the Invoices screen works out without the page: statuses and filters,
// terms, bill-to, the starting tax rate, the rate the totals use, the lines
// a save sends.
//
//   node --test tests/web/invoice-math.test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { lineAmount, taxOn, invoiceTotals, formatRate } from "../../web/src/views/invoice-math.js";
import {
  shownStatus, filterInvoices, termsDays, dueFromTerms, billToOf, startingRateId, customerOptions, rateInEffect,
  moveLine, linesToSend, saveBody, headerProblem,
} from "../../web/src/views/invoice-model.js";

const cases = JSON.parse(readFileSync(new URL("../invoices/arithmetic_cases.json", import.meta.url), "utf8"));

test("line amounts: every case of the shared table", () => {
  assert.ok(cases.lines.length > 0);
  for (const c of cases.lines) {
    const want = c.error ? { error: c.error } : { amount_cents: c.amount_cents };
    assert.deepEqual(lineAmount(c.quantity_e4, c.unit_price_e4), want, c.case);
  }
});

test("sales tax: every case of the shared table", () => {
  assert.ok(cases.tax.length > 0);
  for (const c of cases.tax) {
    const want = c.error ? { error: c.error } : { tax_cents: c.tax_cents };
    assert.deepEqual(taxOn(c.base_cents, c.rate_e4), want, c.case);
  }
});

test("invoice totals: every case of the shared table", () => {
  assert.ok(cases.invoices.length > 0);
  for (const c of cases.invoices) {
    const got = invoiceTotals(c.lines, c.rate_e4);
    if (c.error) {
      assert.deepEqual(got, { error: c.error }, c.case);
      continue;
    }
    const { subtotal_cents, taxable_subtotal_cents, tax_cents, total_cents } = got;
    assert.deepEqual({ subtotal_cents, taxable_subtotal_cents, tax_cents, total_cents },
      { subtotal_cents: c.subtotal_cents, taxable_subtotal_cents: c.taxable_subtotal_cents,
        tax_cents: c.tax_cents, total_cents: c.total_cents }, c.case);
    assert.equal(got.amounts.length, c.lines.length, c.case);
  }
});

test("rates as percentages", () => {
  for (const [e4, text] of [[82500, "8.25%"], [1000000, "100%"], [0, "0%"], [75000, "7.5%"], [1, "0.0001%"]]) {
    assert.equal(formatRate(e4), text);
  }
});

const TODAY = 20250315;
const inv = (o) => ({ id: 1, number: "1000", name_id: 5, customer_name: "Acme", status: "sent", pay_status: "open",
                      due_date: 0, memo: "", total_cents: 10000, ...o });

test("the status shown, and which filters hold an invoice", () => {
  const table = [
    // invoice, status shown, filters that list it (besides All)
    [inv({ status: "draft", pay_status: "draft", due_date: 20250101 }), "draft", ["draft"]],
    [inv({ status: "void", pay_status: "void", due_date: 20250101 }), "void", ["void"]],
    [inv({ due_date: 20250401 }), "open", ["open"]],
    [inv({ due_date: 20250315 }), "open", ["open"]],                         // due today is not overdue
    [inv({ due_date: 20250314 }), "overdue", ["open", "overdue"]],
    [inv({ due_date: 0 }), "open", ["open"]],                                // no due date, never overdue
    [inv({ pay_status: "partially_paid", due_date: 20250301 }), "overdue", ["partially_paid", "overdue"]],
    [inv({ pay_status: "partially_paid", due_date: 20250401 }), "partially_paid", ["partially_paid"]],
    [inv({ pay_status: "paid", due_date: 20250101 }), "paid", ["paid"]],
  ];
  const keys = ["draft", "open", "partially_paid", "paid", "overdue", "void"];
  for (const [i, shown, under] of table) {
    assert.equal(shownStatus(i, TODAY), shown, JSON.stringify(i));
    const got = keys.filter((k) => filterInvoices([i], { status: k }, TODAY).length === 1);
    assert.deepEqual(got, under, JSON.stringify(i));
    assert.equal(filterInvoices([i], { status: "all" }, TODAY).length, 1);
  }
});

test("the list's customer and search filters", () => {
  const list = [
    inv({ id: 1, number: "INV-1001", customer_name: "Acme Corp", name_id: 5, memo: "Spring catering", total_cents: 123456 }),
    inv({ id: 2, number: "INV-1002", customer_name: "Blue Door", name_id: 6, memo: "", total_cents: 5000 }),
  ];
  const ids = (f) => filterInvoices(list, f, TODAY).map((x) => x.id);
  assert.deepEqual(ids({ customer: 6 }), [2]);
  assert.deepEqual(ids({ customer: "5" }), [1]);
  assert.deepEqual(ids({ text: "acme spring" }), [1]);
  assert.deepEqual(ids({ text: "1002" }), [2]);
  assert.deepEqual(ids({ text: "$1,234.56" }), [1]);
  assert.deepEqual(ids({ text: "acme", customer: 6 }), []);
  assert.deepEqual(ids({ text: "  " }), [1, 2]);
});

test("terms and due dates", () => {
  const table = [
    ["Net 30", 20250115, 20250214],
    ["net30", 20250131, 20250302],
    ["Net 15", 20241220, 20250104],
    ["Due on receipt", 20250115, 20250115],
    ["Net 60", 20240101, 20240301],           // leap year
    ["Net 1", 20241231, 20250101],
    ["2/10 net 30", 20250115, null],           // not understood: the due date is left alone
    ["", 20250115, null],
  ];
  for (const [terms, issue, due] of table) assert.equal(dueFromTerms(terms, issue), due, terms);
  assert.equal(termsDays("NET 45"), 45);
});

test("bill-to from a customer's address", () => {
  assert.equal(billToOf({ name: "Acme Corp", address1: "12 Main St", address2: "Suite 4", city: "Portland", state: "OR", zip: "97201" }),
    "Acme Corp\n12 Main St\nSuite 4\nPortland, OR 97201");
  assert.equal(billToOf({ name: "Blue Door", address1: "", address2: "", city: "Salem", state: "", zip: "" }), "Blue Door\nSalem");
  assert.equal(billToOf({ name: "Cove", address1: " ", address2: "", city: "", state: "", zip: "97000" }), "Cove\n97000");
});

test("the rate a new invoice starts with", () => {
  const rates = [
    { id: 1, name: "State", rate_e4: 60000, is_default: true, archived_at: null },
    { id: 2, name: "City", rate_e4: 82500, is_default: false, archived_at: null },
    { id: 3, name: "Old", rate_e4: 50000, is_default: false, archived_at: 1700000000 },
  ];
  const table = [
    [null, 1],
    [{ tax_exempt: false, default_tax_rate_id: null }, 1],
    [{ tax_exempt: false, default_tax_rate_id: 2 }, 2],
    [{ tax_exempt: true, default_tax_rate_id: 2 }, null],     // exempt wins over its own default
    [{ tax_exempt: false, default_tax_rate_id: 3 }, 1],       // an archived default falls back
  ];
  for (const [customer, want] of table) assert.equal(startingRateId(customer, rates), want, JSON.stringify(customer));
  assert.equal(startingRateId(null, rates.slice(1)), null);
});

test("the rate the totals use, and when the current rate is offered", () => {
  const rates = [{ id: 1, name: "State", rate_e4: 70000 }, { id: 2, name: "City", rate_e4: 82500 }];
  const stored = { tax_rate_id: 1, tax_rate_name: "State", tax_rate_e4: 60000 };
  const pick = (o) => { const r = rateInEffect({ rates, ...o }); return [r.name, r.rate_e4, r.changed]; };
  assert.deepEqual(pick({ chosen: 1, stored, refresh: false }), ["State", 60000, true]);     // kept snapshot, offer
  assert.deepEqual(pick({ chosen: 1, stored, refresh: true }), ["State", 70000, false]);     // current taken
  assert.deepEqual(pick({ chosen: 2, stored, refresh: false }), ["City", 82500, false]);     // another rate: as it is now
  assert.deepEqual(pick({ chosen: null, stored, refresh: false }), ["", 0, false]);
  assert.deepEqual(pick({ chosen: 2, stored: null, refresh: false }), ["City", 82500, false]);
  // The same values under the same name: nothing to offer.
  assert.deepEqual(pick({ chosen: 2, stored: { tax_rate_id: 2, tax_rate_name: "City", tax_rate_e4: 82500 } }), ["City", 82500, false]);
  // A rate deleted since: the snapshot still holds.
  assert.deepEqual(pick({ chosen: 9, stored: { tax_rate_id: 9, tax_rate_name: "Gone", tax_rate_e4: 10000 } }), ["Gone", 10000, false]);
  // An archived rate cannot be applied again: the snapshot holds, nothing is offered.
  const archived = [{ id: 1, name: "State", rate_e4: 70000, archived_at: 1700000000 }];
  const r = rateInEffect({ rates: archived, chosen: 1, stored, refresh: true });
  assert.deepEqual([r.name, r.rate_e4, r.changed], ["State", 60000, false]);
});

test("the header is checked before anything is sent, with the server's texts", () => {
  const ok = { number: "1001", issue_date: 20250101, terms: "", memo: "", bill_to: "", po_number: "" };
  const cases = [
    [{}, ""],
    [{ number: "\u{1F600}".repeat(64) }, ""],  // characters, not UTF-16 units
    [{ number: "x".repeat(65) }, "invoice numbers must be 64 characters or fewer"],
    [{ terms: "t".repeat(65) }, "terms must be 64 characters or fewer"],
    [{ memo: "m".repeat(256) }, "memos must be 255 characters or fewer"],
    [{ bill_to: "b".repeat(1001) }, "bill-to addresses must be 1000 characters or fewer"],
    [{ po_number: "p".repeat(65) }, "PO numbers must be 64 characters or fewer"],
    [{ issue_date: 0 }, "issue_date required"],
  ];
  for (const [change, text] of cases) assert.equal(headerProblem({ ...ok, ...change }), text, JSON.stringify(change));
});

test("customers first in the picker", () => {
  const opts = customerOptions([
    { id: 1, name: "zeta supplies", type: "vendor" }, { id: 2, name: "Beta", type: "customer" },
    { id: 3, name: "alpha", type: "customer" }, { id: 4, name: "Gamma", type: "other" },
  ]);
  assert.deepEqual(opts.map((o) => [o.label, o.group]),
    [["alpha", "Customers"], ["Beta", "Customers"], ["Gamma", "Other payees"], ["zeta supplies", "Other payees"]]);
});

test("moving lines", () => {
  const l = ["a", "b", "c"];
  assert.deepEqual(moveLine(l, 0, 1), ["b", "a", "c"]);
  assert.deepEqual(moveLine(l, 2, -1), ["a", "c", "b"]);
  assert.equal(moveLine(l, 0, -1), l);
  assert.equal(moveLine(l, 2, 1), l);
});

test("the lines a save sends: untouched lines left out, unreadable ones refused", () => {
  const line = (o) => ({ product_id: null, account_id: 40, description: "Work", quantity_e4: 10000, unit_price_e4: 5000,
                         taxable: true, qtyText: "1", priceText: "0.50", ...o });
  const blank = { product_id: null, account_id: null, description: "", quantity_e4: 10000, unit_price_e4: null, taxable: false, qtyText: "", priceText: "" };
  assert.deepEqual(linesToSend([line({ product_id: 7 }), blank, line({ taxable: false, quantity_e4: -20000 })]), {
    lines: [
      { account_id: 40, product_id: 7, quantity_e4: 10000, unit_price_e4: 5000, sort_order: 0, taxable: true, description: "Work" },
      { account_id: 40, product_id: 0, quantity_e4: -20000, unit_price_e4: 5000, sort_order: 1, taxable: false, description: "Work" },
    ],
  });
  const refusals = [
    [line({ account_id: null }), "Line 2: choose an income account."],
    [line({ quantity_e4: null, qtyText: "abc" }), "Line 2: the quantity is not a number."],
    [line({ unit_price_e4: null, priceText: "x" }), "Line 2: the price is not a number."],
  ];
  for (const [bad, error] of refusals) assert.equal(linesToSend([line(), bad]).error, error);
  assert.deepEqual(saveBody({ name_id: 5, number: "1001", issue_date: 20250101, due_date: null, tax_rate_id: 2 }, [], { refresh: true }), {
    name_id: 5, number: "1001", issue_date: 20250101, due_date: 0, terms: "", memo: "", bill_to: "", po_number: "",
    tax_rate_id: 2, lines: [], refresh_tax_rate: true,
  });
  assert.equal(saveBody({ name_id: 5, tax_rate_id: null }, [], { refresh: true }).tax_rate_id, null);
  assert.ok(!("refresh_tax_rate" in saveBody({ name_id: 5, tax_rate_id: null }, [], { refresh: true })));
});
