// The Reconciliation screen's arithmetic and plans (views/reconcile-model.js):
// the session flattened to one row per split, the difference as ticks
// change, the cleared toggles a tick needs (two for a split stamped by the
// reconciliation being amended), the bulk bodies, and the window of rows a
// long list draws.
//
//   node --test tests/web/reconcile.test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  sessionRows, createSession, togglesFor, bulkBody, visibleRange, scrollToShow, newestId, defaultStatementDate,
} from "../../web/src/views/reconcile-model.js";

// A session as GET /accounts/{id}/reconcile answers it.
const session = {
  opening_balance_cents: 100000,
  session_cleared: -2500,
  splits: [
    { id: 7, date: 20250301, memo: "Rent", splits: [{ id: 11, amount_cents: -150000, cleared: 0 }] },
    { id: 8, date: 20250305, memo: "Deposit", splits: [{ id: 12, amount_cents: 40000, cleared: 0 }] },
    // Two splits of one transaction on this account.
    { id: 9, date: 20250310, memo: "", splits: [{ id: 13, amount_cents: -2000, cleared: 1 },
                                                  { id: 14, amount_cents: -500, cleared: 1 }] },
  ],
};

test("the session becomes one row per split, in the server's order", () => {
  const rows = sessionRows(session);
  assert.deepEqual(rows.map((r) => [r.split_id, r.tx_id, r.date, r.memo, r.amount_cents, r.cleared, r.part, r.parts]), [
    [11, 7, 20250301, "Rent", -150000, 0, 1, 1],
    [12, 8, 20250305, "Deposit", 40000, 0, 1, 1],
    [13, 9, 20250310, "", -2000, 1, 1, 2],
    [14, 9, 20250310, "", -500, 1, 2, 2],
  ]);
  for (const nothing of [null, {}, { splits: "x" }]) assert.deepEqual(sessionRows(nothing), []);
});

test("the difference is statement − (opening + cleared) and follows every tick", () => {
  const m = createSession(session);
  assert.equal(m.opening, 100000);
  assert.equal(m.clearedTotal(), -2500);           // what the server summed too
  assert.equal(m.clearedCount(), 2);
  assert.equal(m.difference(null), null);           // no statement balance typed: no difference
  // Statement: 1,000.00 − 1,500.00 + 400.00 − 25.00 = −125.00
  const statement = -12500;
  assert.equal(m.difference(statement), -12500 - 100000 + 2500);
  assert.ok(m.setCleared(11, true));
  assert.ok(m.setCleared(12, true));
  assert.equal(m.difference(statement), 0);
  assert.equal(m.setCleared(12, true), false, "ticking a ticked row changes nothing");
  assert.ok(m.setCleared(14, false));
  assert.equal(m.difference(statement), -500);
  assert.equal(m.clearedCount(), 3);
  assert.equal(m.setCleared(999, true), false, "an unknown split");

  // Sums beyond what a double holds exactly stay exact, and say so when the
  // result cannot be shown.
  const huge = createSession({ opening_balance_cents: 0, splits: [
    { id: 1, date: 20250101, memo: "", splits: [{ id: 1, amount_cents: Number.MAX_SAFE_INTEGER, cleared: 1 },
                                                { id: 2, amount_cents: Number.MAX_SAFE_INTEGER, cleared: 1 }] }] });
  assert.equal(huge.clearedTotal(), null);
  assert.equal(huge.difference(Number.MAX_SAFE_INTEGER), -Number.MAX_SAFE_INTEGER);
  assert.ok(huge.setCleared(2, false));
  assert.equal(huge.difference(Number.MAX_SAFE_INTEGER), 0);
});

test("a tick needs one cleared toggle, or two to untick a split stamped by the reconciliation amended", () => {
  const cases = [
    // [row cleared, stamped, wanted tick, toggles]
    [0, false, true, 1],
    [1, false, false, 1],
    [1, true, false, 2],   // the first toggle only takes the stamp off
    [0, true, true, 1],
    [1, false, true, 0],
    [0, false, false, 0],
  ];
  for (const [cleared, stamped, want, n] of cases) {
    assert.equal(togglesFor({ cleared }, stamped, want), n, `cleared ${cleared} stamped ${stamped} want ${want}`);
  }
  assert.equal(togglesFor(null, false, true), 0);

  const m = createSession(session, { stamped: [13] });
  assert.ok(m.isStamped(13) && !m.isStamped(14));
  m.unstamp(13);
  assert.equal(togglesFor(m.row(13), m.isStamped(13), false), 1, "once unstamped, one toggle unticks");
});

test("Mark all and Unmark all send only the rows whose tick changes", () => {
  const rows = sessionRows(session);
  assert.deepEqual(bulkBody(rows, 1), { cleared: 1, split_ids: [11, 12] });
  assert.deepEqual(bulkBody(rows, 0), { cleared: 0, split_ids: [13, 14] });
  assert.equal(bulkBody(rows.filter((r) => r.cleared), 1), null);
  assert.equal(bulkBody([], 0), null);
});

test("a long list draws the rows in view and a margin around them", () => {
  const cases = [
    // [scrollTop, height, count, expected]
    [0, 300, 100000, { start: 0, end: 18 }],
    [30000, 300, 100000, { start: 992, end: 1018 }],
    [2999700, 300, 100000, { start: 99982, end: 100000 }],
    [0, 300, 5, { start: 0, end: 5 }],
    [900, 300, 5, { start: 5, end: 5 }],   // scrolled past a list that shrank
    [0, 300, 0, { start: 0, end: 0 }],
    [-40, 300, 50, { start: 0, end: 18 }],
  ];
  for (const [scrollTop, height, count, expected] of cases) {
    assert.deepEqual(visibleRange({ scrollTop, height, rowHeight: 30, count }), expected, `${scrollTop}/${count}`);
  }
  // Moving the active row scrolls just enough to show it.
  assert.equal(scrollToShow({ index: 5, scrollTop: 0, height: 300, rowHeight: 30 }), 0);
  assert.equal(scrollToShow({ index: 10, scrollTop: 0, height: 300, rowHeight: 30 }), 30);
  assert.equal(scrollToShow({ index: 2, scrollTop: 150, height: 300, rowHeight: 30 }), 60);
});

test("past reconciliations: the newest may go; a new statement starts after it", () => {
  const past = [{ id: 9, statement_date: 20250331 }, { id: 4, statement_date: 20250228 }];
  assert.equal(newestId(past), 9);
  assert.equal(newestId([]), null);
  assert.equal(defaultStatementDate(past, 20250415), 20250415);
  assert.equal(defaultStatementDate(past, 20250301), 20250331);
  assert.equal(defaultStatementDate([], 20250415), 20250415);
});
