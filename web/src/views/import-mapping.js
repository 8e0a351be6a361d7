// The column mapping of the Import screen and its preview: which columns
// hold the date, the description and the amount (one signed column, or
// money out and money in), the date format, the lines to skip, flipping the
// sign, and the file's separator; below, the first rows exactly as the
// import will read them (import-csv.js reads them by the import's rules),
// with the rows that cannot be read and why. The mapping has the shape of a
// profile; the separator is the file's, found again in every file.

import { el, setChildren, formatMoney, formatDate } from "../fields.js";
import { field, selectInput, switchInput } from "../components/form.js";
import { DATE_FORMATS, SEPARATORS, columnNames, readStatement, sameColumn, guessColumns, readRecord } from "./import-csv.js";

const PREVIEW_ROWS = 20;

const plural = (n, one, many) => `${n.toLocaleString("en-US")} ${n === 1 ? one : many}`;

// Cents from the reader (a BigInt) as money text.
function money(cents) {
  const n = Number(cents);
  if (Number.isSafeInteger(n)) return formatMoney(n);
  const neg = cents < 0n;
  const abs = neg ? -cents : cents;
  const whole = (abs / 100n).toString().replace(/\B(?=(\d{3})+(?!\d))/g, ",");
  return `${neg ? "-" : ""}$${whole}.${(abs % 100n).toString().padStart(2, "0")}`;
}

export function mappingPanel({ onChange, onDetect, onDateColumn, onSeparator }) {
  let text = "";          // the statement as the import will read it (comma-separated)
  let names = [];         // its column names for the current lines to skip
  let headerNames = null; // `names` when a header line gives them (compared ignoring case)
  let result = null;      // the last full read
  let timer = 0;

  const colSelect = (name) => el("select", { name, class: "import-col" });
  const dateCol = colSelect("date_col");
  const descCol = colSelect("desc_col");
  const amountCol = colSelect("amount_col");
  const creditCol = colSelect("credit_col");
  const mode = selectInput("amount_mode", [["one", "In one column"], ["split", "Money out and in apart"]], "one");
  const dateFormat = selectInput("date_format", DATE_FORMATS.map((f) => [f.value, `${f.label}   (${f.example})`]), "%Y-%m-%d");
  const detectBtn = el("button", { type: "button", class: "btn", id: "import-detect", title: "Find the format from the file's dates",
                                   onclick: () => onDetect() }, "Detect");
  const dateHint = el("div", { class: "field-hint", id: "import-date-hint" });
  const skip = el("input", { type: "number", name: "skip_rows", min: "0", max: "999", step: "1", value: "1", class: "import-skip",
                             inputmode: "numeric" });
  const negateRow = switchInput("negate_amount", false, "Flip the sign", "For statements that show purchases as positive amounts.");
  const negate = negateRow.querySelector("input");
  const sep = selectInput("separator", SEPARATORS.map((s) => [s.value === "\t" ? "tab" : s.value, s.label]), ",");

  const amountLabel = el("span");
  const amountField = field("Amount column", amountCol);
  amountField.querySelector(".field-label").replaceChildren(amountLabel);
  const creditField = field("Money in (credit)", creditCol);
  const formatField = field("Date format", el("div", { class: "import-inline" }, dateFormat, detectBtn));
  formatField.append(dateHint);

  const summary = el("div", { class: "import-summary", id: "import-summary", role: "status" });
  const previewBody = el("tbody");
  const previewTable = el("table", { class: "plain-table import-preview", id: "import-preview" },
    el("thead", null, el("tr", null, el("th", { class: "num import-rownum" }, "Row"), el("th", { class: "import-date" }, "Date"),
      el("th", null, "Description"), el("th", { class: "num import-amount" }, "Amount"))),
    previewBody);

  const grid = el("div", { class: "import-grid" },
    field("Date column", dateCol), formatField, field("Description column", descCol),
    field("Amounts", mode), amountField, creditField,
    field("Lines to skip", skip, { hint: "The first one names the columns; 0 when the file has no header line." }),
    field("Separator", sep, { hint: "Found in each file; profiles keep the columns." }),
    el("div", { class: "field import-switch" }, negateRow));

  const node = el("div", { class: "import-mapping", id: "import-columns" }, grid,
    el("div", { class: "import-preview-head" }, el("h3", null, "Preview"), summary),
    el("div", { class: "scroll-box import-preview-box" }, previewTable));

  const sepValue = () => (sep.value === "tab" ? "\t" : sep.value);
  const skipValue = () => {
    const v = Math.floor(Number(skip.value));
    return Number.isFinite(v) && v >= 0 ? Math.min(v, 999) : 0;
  };

  // The options of a column select: the file's columns, and the wanted name
  // marked as missing when the file has no such column.
  function fillColumn(select, wanted) {
    const options = [el("option", { value: "" }, "Choose a column")];
    const seen = new Set();
    names.forEach((n) => {
      if (seen.has(n)) return;
      seen.add(n);
      options.push(el("option", { value: n }, n === "" ? "(unnamed column)" : n));
    });
    let value = "";
    if (wanted) {
      // As the import matches a header: ASCII case ignored, the last match counts.
      const match = names.filter((n) => (names === headerNames ? sameColumn(n, wanted) : n === wanted)).pop();
      if (match !== undefined) value = match;
      else {
        options.push(el("option", { value: wanted, class: "import-missing" }, `${wanted} (not in this file)`));
        value = wanted;
      }
    }
    setChildren(select, options);
    select.value = value;
  }

  function refreshNames() {
    names = columnNames(text, skipValue());
    headerNames = skipValue() >= 1 ? names : null;
  }

  function syncMode() {
    const split = mode.value === "split";
    creditField.hidden = !split;
    amountLabel.textContent = split ? "Money out (debit)" : "Amount column";
  }

  function get() {
    return {
      date_col: dateCol.value, desc_col: descCol.value, amount_col: amountCol.value,
      credit_col: mode.value === "split" ? creditCol.value : "", date_format: dateFormat.value,
      skip_rows: skipValue(), negate_amount: negate.checked,
    };
  }

  function set(m) {
    skip.value = String(m.skip_rows ?? 1);
    negate.checked = !!m.negate_amount;
    dateFormat.value = DATE_FORMATS.some((f) => f.value === m.date_format) ? m.date_format : "%Y-%m-%d";
    mode.value = m.credit_col ? "split" : "one";
    refreshNames();
    fillColumn(dateCol, m.date_col);
    fillColumn(descCol, m.desc_col);
    fillColumn(amountCol, m.amount_col);
    fillColumn(creditCol, m.credit_col);
    syncMode();
  }

  // Keeps each chosen column by its position when the names change (a
  // header line turned into numbered columns, or back).
  function renameColumns() {
    const before = names;
    const picks = [dateCol, descCol, amountCol, creditCol].map((s) => before.indexOf(s.value));
    const values = [dateCol, descCol, amountCol, creditCol].map((s) => s.value);
    refreshNames();
    [dateCol, descCol, amountCol, creditCol].forEach((s, i) =>
      fillColumn(s, picks[i] >= 0 && picks[i] < names.length ? names[picks[i]] : values[i]));
  }

  function render() {
    const r = result;
    const m = get();
    if (!r) {
      setChildren(summary);
      setChildren(previewBody);
      return;
    }
    const missing = !m.date_col || !m.desc_col || !m.amount_col || (mode.value === "split" && !m.credit_col);
    summary.className = "import-summary";
    if (missing) {
      summary.textContent = "Choose the columns that hold the date, the description and the amount.";
    } else if (!r.total && r.firstError) {
      summary.classList.add("bad");
      summary.textContent = `Cannot read the file: ${r.firstError}.`;
    } else if (!r.total) {
      summary.classList.add("bad");
      summary.textContent = "No rows after the skipped lines.";
    } else {
      if (!r.good) summary.classList.add("bad");
      setChildren(summary, el("strong", null, plural(r.total, "row", "rows")), " after the skipped lines: ",
        `${r.good.toLocaleString("en-US")} will be read`,
        r.errors ? el("span", { class: "import-bad" }, `, ${r.errors.toLocaleString("en-US")} cannot be read`) : null, ".",
        r.total > r.rows.length ? el("span", { class: "muted" }, ` The first ${r.rows.length} are shown.`) : null);
    }
    setChildren(previewBody, (missing ? [] : r.rows).map((x) => x.error
      ? el("tr", { class: "import-row-bad" }, el("td", { class: "num import-rownum" }, String(x.row)),
          el("td", { colspan: "3" }, x.error))
      : el("tr", null, el("td", { class: "num import-rownum" }, String(x.row)), el("td", null, formatDate(x.date)),
          el("td", { class: "import-desc", title: x.description }, x.description),
          el("td", { class: "num" + (x.cents < 0n ? " import-out" : "") }, money(x.cents)))));
    if (!previewBody.children.length) {
      previewBody.append(el("tr", { class: "import-row-empty" }, el("td", { colspan: "4" },
        missing ? "The rows appear here once the columns are chosen." : "Nothing to show.")));
    }
  }

  function refresh() {
    clearTimeout(timer);
    result = text ? readStatement(text, get(), { sample: PREVIEW_ROWS }) : null;
    render();
  }

  function changed() {
    syncMode();
    clearTimeout(timer);
    // Large files are read again once typing pauses.
    timer = setTimeout(() => {
      refresh();
      onChange();
    }, text.length > 2e6 ? 250 : 60);
  }

  grid.addEventListener("change", (e) => {
    if (e.target === sep) return onSeparator(sepValue());
    if (e.target === skip) renameColumns();
    changed();
    if (e.target === dateCol && dateCol.value) onDateColumn();
  });
  skip.addEventListener("input", () => {
    renameColumns();
    changed();
  });

  return {
    el: node,
    get,
    set,
    // The statement text (comma-separated) and its separator; the mapping stays.
    setText(next, separator) {
      const m = get();
      text = next || "";
      sep.value = separator === "\t" ? "tab" : separator;
      set(m);
      refresh();
    },
    // First guesses for a file no profile maps: the columns by the header's words.
    guess() {
      const m = get();
      const state = { pos: 0 };
      const first = readRecord(text, state);
      const row = m.skip_rows >= 1 ? readRecord(text, state) : first;
      const g = guessColumns(names, row ? row.fields : [], m.skip_rows >= 1);
      set({ ...m, ...g });
      refresh();
    },
    setDateFormat(format) {
      dateFormat.value = format;
      refresh();
    },
    setDateHint(textHint) {
      dateHint.textContent = textHint || "";
    },
    dateColumnIndex: () => names.lastIndexOf(dateCol.value),
    complete() {
      const m = get();
      return !!(m.date_col && m.desc_col && m.amount_col && (mode.value !== "split" || m.credit_col));
    },
    result: () => result,
    refresh,
  };
}
