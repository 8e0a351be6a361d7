// The earlier imports on the Import screen: when each came in, from which
// file and with which profile (or bank), how many transactions it made; and
// the removal of one import with all its transactions, after a dialog that
// shows what goes. Routes: GET /api/imports, DELETE /api/imports/{id}; the
// dialog reads the import's transactions from GET /api/review (those still
// waiting) and GET /api/transactions?import_id= (those accepted).
//
// Keys in the list: arrows move, Delete removes the selected import.

import { el, formatMoney, formatDate, today } from "../fields.js";
import { api } from "../backend.js";
import { createDataTable } from "../datatable.js";
import { openDialog } from "../components/dialog.js";
import { icon } from "../components/icons.js";

const SHOWN_IN_DIALOG = 8;
// The longest review queue read to find an import's waiting transactions.
export const REVIEW_READ_LIMIT = 5000;

const plural = (n, one, many) => `${n.toLocaleString("en-US")} ${n === 1 ? one : many}`;

// Unix seconds as the local date and time, "01/05/2026 2:07 PM".
export function formatInstant(seconds) {
  if (!Number.isFinite(seconds) || seconds <= 0) return "";
  const d = new Date(seconds * 1000);
  const time = d.toLocaleTimeString("en-US", { hour: "numeric", minute: "2-digit" });
  return `${formatDate(today(d))} ${time}`;
}

const sourceOf = (imp) => (imp.institution_name ? `Bank feed: ${imp.institution_name}` : imp.profile_name || "");

export function importHistory(app) {
  let busy = false;
  const count = el("span", { class: "panel-count", id: "import-history-count" });
  const removeBtn = el("button", {
    type: "button", class: "btn danger", id: "import-remove", title: "Remove the selected import and its transactions (Delete)",
    onclick: () => remove(),
  }, icon("trash"), el("span", null, "Remove import…"));
  const host = el("div", { class: "import-history-table" });
  const panelEl = el("section", { class: "panel import-history", id: "import-history" },
    el("header", { class: "panel-head import-history-head" },
      el("div", null, el("h2", null, "Earlier imports ", count),
        el("p", { class: "panel-desc" }, "Removing an import deletes every transaction it brought in, also those already accepted.")),
      removeBtn),
    el("div", { class: "panel-body" }, host));

  const table = createDataTable(host, {
    label: "Earlier imports",
    emptyText: "No statements imported yet.",
    sort: { key: "created_at", dir: -1 },
    columns: [
      { key: "created_at", label: "Imported", width: 190, render: (r) => formatInstant(r.created_at) },
      { key: "filename", label: "File", flex: true, render: (r) => r.filename || el("span", { class: "muted" }, "(no name)") },
      { key: "source", label: "Profile", width: 220, value: sourceOf, className: "muted-cell" },
      { key: "row_count", label: "Transactions", width: 120, align: "right", render: (r) => r.row_count.toLocaleString("en-US") },
    ],
    onSelect: () => update(),
    onKey: (e, row) => {
      if (e.key === "Delete" && !e.ctrlKey && !e.altKey && !e.metaKey) return remove(row), true;
      return false;
    },
  });

  function update() {
    removeBtn.disabled = busy || !table.selected();
  }

  async function load(selectId) {
    const list = await api("GET", "/imports");
    if (!list) return false;
    count.textContent = list.length ? `(${list.length.toLocaleString("en-US")})` : "";
    table.setRows(list);
    if (selectId) table.select(selectId);
    update();
    return true;
  }

  // What the import holds now: its transactions still in review and those
  // already accepted, the first few of each, with the totals.
  async function contents(imp) {
    const [queue, accepted] = await Promise.all([
      api("GET", "/review/count"),
      api("GET", `/transactions?import_id=${imp.id}&include_count=1&limit=${SHOWN_IN_DIALOG}`),
    ]);
    // The queue is read whole; a very long one is left unread and the count comes from the import.
    const review = queue && queue.count <= REVIEW_READ_LIMIT ? await api("GET", "/review") : null;
    const pending = review ? (review.rows || []).filter((r) => r.import_id === imp.id) : [];
    const items = pending.slice(0, SHOWN_IN_DIALOG).map((r) => ({ date: r.date, memo: r.memo, cents: r.amount_cents, where: "In review" }));
    const kept = accepted ? accepted.transactions || [] : [];
    for (const t of kept) {
      if (items.length >= SHOWN_IN_DIALOG) break;
      const first = (t.splits || [])[0];
      items.push({ date: t.date, memo: t.memo, cents: first ? first.amount_cents : null, where: "Accepted" });
    }
    return { items, pending: pending.length, accepted: accepted ? accepted.total : 0, known: !!(review && accepted) };
  }

  async function remove(imp = table.selected()) {
    if (!imp || busy) return;
    const what = await contents(imp);
    const name = imp.filename || "this import";
    const total = what.known ? what.pending + what.accepted : imp.row_count;
    const rest = total - what.items.length;
    const facts = el("dl", { class: "facts" },
      el("dt", null, "File"), el("dd", null, imp.filename || "(no name)"),
      el("dt", null, "Imported"), el("dd", null, formatInstant(imp.created_at)),
      sourceOf(imp) ? [el("dt", null, "Profile"), el("dd", null, sourceOf(imp))] : null,
      el("dt", null, "Transactions"), el("dd", { id: "import-remove-count" },
        `${plural(total, "transaction", "transactions")}${what.accepted ? ` (${what.accepted.toLocaleString("en-US")} already accepted)` : ""}`));
    const list = what.items.length ? el("div", { class: "scroll-box" }, el("table", { class: "plain-table import-remove-list" },
      el("thead", null, el("tr", null, el("th", null, "Date"), el("th", null, "Description"), el("th", { class: "num" }, "Amount"),
        el("th", null, ""))),
      el("tbody", null, what.items.map((t) => el("tr", null,
        el("td", null, formatDate(t.date)), el("td", { class: "import-desc" }, t.memo),
        el("td", { class: "num" }, t.cents === null ? "" : formatMoney(t.cents)), el("td", { class: "muted" }, t.where))),
      rest > 0 ? el("tr", null, el("td", { colspan: "4", class: "muted" }, `and ${plural(rest, "more", "more")}`)) : null))) : null;
    openDialog({
      id: "import-remove-dialog",
      title: "Remove this import?",
      wide: true,
      body: [
        el("p", { class: "dialog-message" }, total
          ? "These transactions will be deleted with the import. The removal is recorded in Activity, where it can be undone."
          : "This import brought in no transactions; only its record is removed."),
        facts, list,
      ],
      actions: [
        {
          label: "Remove import", kind: "danger",
          run: async () => {
            if (!(await api("DELETE", `/imports/${imp.id}`))) return null;
            app.status(total
              ? `Removed the import of “${name}” and its ${plural(total, "transaction", "transactions")}.`
              : `Removed the import of “${name}”.`, "ok");
            await load();
            table.el.focus();
            return true;
          },
        },
        { label: "Cancel" },
      ],
    });
  }

  return {
    el: panelEl,
    load,
    setBusy(on) {
      busy = on;
      update();
    },
  };
}
