// What the Reconciliation screen computes without the page: the session's
// transactions flattened into one row per split, the running cleared total
// and the difference against the statement, which calls a tick or "Mark
// all" needs, and which rows of a long list are in view. Amounts are summed
// as BigInt so a long list of large amounts cannot lose cents.

// GET /accounts/{id}/reconcile → rows in the server's order (date,
// transaction, split). A transaction with several splits on the account
// gives several rows; `part` and `parts` number them.
export function sessionRows(session) {
  const rows = [];
  const txs = session && Array.isArray(session.splits) ? session.splits : [];
  for (const tx of txs) {
    const splits = Array.isArray(tx.splits) ? tx.splits : [];
    splits.forEach((s, i) => {
      rows.push({
        split_id: s.id,
        tx_id: tx.id,
        date: tx.date,
        memo: tx.memo || "",
        amount_cents: s.amount_cents,
        cleared: s.cleared ? 1 : 0,
        part: i + 1,
        parts: splits.length,
      });
    });
  }
  return rows;
}

const big = (n) => (Number.isSafeInteger(n) ? BigInt(n) : 0n);
const safe = (b) => (b >= BigInt(Number.MIN_SAFE_INTEGER) && b <= BigInt(Number.MAX_SAFE_INTEGER) ? Number(b) : null);

// The state of one session: its rows, which are ticked, which are stamped by
// the reconciliation being amended, and the cleared total kept as ticks
// change (no pass over 100,000 rows per tick).
export function createSession(session, { stamped = [] } = {}) {
  const rows = sessionRows(session);
  const byId = new Map(rows.map((r, i) => [r.split_id, i]));
  const stampedIds = new Set(stamped);
  let cleared = 0n;
  for (const r of rows) if (r.cleared) cleared += big(r.amount_cents);
  const opening = Number.isSafeInteger(session && session.opening_balance_cents) ? session.opening_balance_cents : 0;

  const model = {
    rows,
    opening,
    row: (splitId) => (byId.has(splitId) ? rows[byId.get(splitId)] : null),
    indexOf: (splitId) => (byId.has(splitId) ? byId.get(splitId) : -1),
    isStamped: (splitId) => stampedIds.has(splitId),
    // Σ of the ticked rows (null beyond what the page holds exactly).
    clearedTotal: () => safe(cleared),
    clearedCount: () => rows.reduce((n, r) => n + r.cleared, 0),
    // statement − (opening + cleared); null without a statement balance.
    difference(statement) {
      if (!Number.isSafeInteger(statement)) return null;
      return safe(BigInt(statement) - BigInt(opening) - cleared);
    },
    // The tick of one row as the screen sets it (after the server agreed).
    setCleared(splitId, on) {
      const r = model.row(splitId);
      if (!r) return false;
      const v = on ? 1 : 0;
      if (r.cleared === v) return false;
      r.cleared = v;
      cleared += v ? big(r.amount_cents) : -big(r.amount_cents);
      return true;
    },
    // The first toggle of a stamped split removes its stamp and leaves it cleared.
    unstamp(splitId) {
      stampedIds.delete(splitId);
    },
  };
  return model;
}

// The cleared toggles (PATCH /splits/{id}/cleared) that take a row to the
// wanted tick. A split stamped by the reconciliation being amended loses
// only its stamp on the first toggle and stays cleared, so un-ticking it
// needs a second toggle before it leaves the total.
export function togglesFor(row, stamped, want) {
  const on = want ? 1 : 0;
  if (!row || row.cleared === on) return 0;
  if (!on && stamped) return 2;
  return 1;
}

// The body of PATCH /splits/cleared-bulk for "Mark all" (cleared 1) or
// "Unmark all" (cleared 0): only the rows whose tick changes; null when
// there is nothing to send.
export function bulkBody(rows, cleared) {
  const on = cleared ? 1 : 0;
  const ids = rows.filter((r) => r.cleared !== on).map((r) => r.split_id);
  return ids.length ? { cleared: on, split_ids: ids } : null;
}

// The rows a virtual list draws: those within the scrolled window plus
// `overscan` on each side. Returns { start, end } (end exclusive).
export function visibleRange({ scrollTop, height, rowHeight, count, overscan = 8 }) {
  if (!(count > 0) || !(rowHeight > 0)) return { start: 0, end: 0 };
  const top = Math.max(0, Math.floor(Math.max(0, scrollTop) / rowHeight) - overscan);
  const bottom = Math.ceil((Math.max(0, scrollTop) + Math.max(0, height)) / rowHeight) + overscan;
  const start = Math.min(top, count);
  return { start, end: Math.min(count, Math.max(start, bottom)) };
}

// The scroll position that shows row `index` whole (unchanged when it is).
export function scrollToShow({ index, scrollTop, height, rowHeight }) {
  const top = index * rowHeight;
  if (top < scrollTop) return top;
  if (top + rowHeight > scrollTop + height) return Math.max(0, top + rowHeight - height);
  return scrollTop;
}

// GET /accounts/{id}/reconciliations gives the newest first; only that one
// can be removed.
export function newestId(list) {
  return Array.isArray(list) && list.length ? list[0].id : null;
}

// Where a new session's statement date starts: after the latest
// reconciliation (kept when that is later than today), else today.
export function defaultStatementDate(list, today) {
  const latest = Array.isArray(list) && list.length ? list[0].statement_date : 0;
  return latest > today ? latest : today;
}
