// Reports: the balance sheet and the trial balance as of a date (today
// first), the profit and loss over a period (presets or custom dates), on
// the cash or the accrual basis on accrual books (the company's report
// basis first), with account trees and their subtotals, charts beside the
// balance sheet and the P&L, the P&L's tax percent edited in place, and
// every account line opening the register behind it (Back returns to the
// report as it was). Routes: GET /reports/balance-sheet,
// /reports/trial-balance, /reports/pl, /settings; PUT /accounts/{id}/tax_pct.
//
// Keys: Left and Right move between the report tabs; Up and Down move
// between account lines; Enter opens an account's register; in a tax
// percent, Enter saves and Escape puts the stored value back.

import { el, setChildren, formatMoney, formatDate, dateField, today } from "../fields.js";
import { api, KEYS, storageGetJson, storageSetJson } from "../backend.js";
import {
  REPORTS, PRESETS, reportLabel, presetRange, balanceSheetModel, profitLossModel, largestExpenses,
  drillParams, readConfig,
} from "./model.js";
import { createChartSet, incomeExpenseChart, largestExpensesChart, balanceChart } from "./charts.js";

// The report last shown in this window, so that Back from a register
// finds it as it was.
let lastState = null;

const TB_TYPES = [["asset", "Assets"], ["liability", "Liabilities"], ["equity", "Equity"], ["income", "Income"], ["expense", "Expenses"]];

function mount(root, app, params) {
  const config = readConfig(storageGetJson(KEYS.reportConfigs, null));
  const restoring = !!(params && params.restore && lastState);
  const state = restoring ? { ...lastState } : {
    report: params && REPORTS.some((r) => r.key === params.report) ? params.report : config.report,
    asOf: today(),
    preset: config.preset,
    start: config.start,
    end: config.end,
    basis: null,        // decided once the settings are read
    hideZero: config.hideZero,
  };
  if (!restoring && state.preset !== "custom") Object.assign(state, presetRange(state.preset, today()));
  // A custom period remembered without its dates starts on this year.
  if (!state.start || !state.end) Object.assign(state, { preset: "this_year" }, presetRange("this_year", today()));
  let pendingScroll = restoring && Number.isFinite(params.scroll) ? params.scroll : null;
  let accrualBooks = false;
  let data = null;        // { report, reply, query } of what is shown
  let seq = 0;
  let disposed = false;
  const charts = createChartSet();

  // --- header: tabs, period, basis ----------------------------------------------
  const subtitle = el("span", { class: "view-subtitle", id: "reports-subtitle" });
  const tabs = REPORTS.map((r) => el("button", {
    type: "button", class: "rpt-tab", role: "tab", id: `rpt-tab-${r.key}`, dataset: { report: r.key },
    onclick: () => choose({ report: r.key }),
  }, r.label));
  const tabList = el("div", { class: "rpt-tabs", role: "tablist", "aria-label": "Report" }, tabs);
  tabList.addEventListener("keydown", (e) => {
    if (e.key !== "ArrowLeft" && e.key !== "ArrowRight") return;
    e.preventDefault();
    const i = REPORTS.findIndex((r) => r.key === state.report);
    const next = REPORTS[(i + (e.key === "ArrowRight" ? 1 : REPORTS.length - 1)) % REPORTS.length];
    choose({ report: next.key }).then(() => document.getElementById(`rpt-tab-${next.key}`)?.focus());
  });

  const asOf = dateField(el("input", { id: "rpt-as-of", "aria-label": "As of" }));
  asOf.el.addEventListener("change", () => { const v = asOf.get(); if (v) choose({ asOf: v }); });
  const todayBtn = el("button", { type: "button", class: "btn", id: "rpt-today", onclick: () => choose({ asOf: today() }) }, "Today");
  const asOfField = el("div", { class: "rpt-field" }, el("label", { for: "rpt-as-of" }, "As of"), asOf.el, todayBtn);

  const presetSel = el("select", { id: "rpt-preset", "aria-label": "Period" },
    PRESETS.map((p) => el("option", { value: p.key }, p.label)));
  presetSel.addEventListener("change", () => {
    const range = presetRange(presetSel.value, today());
    choose({ preset: presetSel.value, ...(range || {}) });
  });
  const from = dateField(el("input", { id: "rpt-from", "aria-label": "From" }));
  const to = dateField(el("input", { id: "rpt-to", "aria-label": "To" }));
  for (const [f, key] of [[from, "start"], [to, "end"]]) {
    f.el.addEventListener("change", () => {
      const v = f.get();
      if (v) choose({ preset: "custom", [key]: v });
    });
  }
  const periodField = el("div", { class: "rpt-field" }, el("label", { for: "rpt-preset" }, "Period"), presetSel, from.el,
    el("span", { class: "muted" }, "to"), to.el);

  const basisRadio = (value, label) => {
    const input = el("input", { type: "radio", name: "rpt-basis", value, id: `rpt-basis-${value}`,
                                onchange: () => choose({ basis: value }) });
    return { input, el: el("label", { class: "rpt-seg", for: `rpt-basis-${value}` }, input, el("span", null, label)) };
  };
  const basisAccrual = basisRadio("accrual", "Accrual");
  const basisCash = basisRadio("cash", "Cash");
  const basisField = el("div", { class: "rpt-field", id: "rpt-basis", hidden: true },
    el("span", { class: "rpt-caption", id: "rpt-basis-caption" }, "Basis"),
    el("div", { class: "rpt-segs", role: "radiogroup", "aria-labelledby": "rpt-basis-caption" }, basisAccrual.el, basisCash.el));

  const zeroCheck = el("input", { type: "checkbox", id: "rpt-hide-zero", onchange: () => choose({ hideZero: zeroCheck.checked }, false) });
  const zeroField = el("label", { class: "rpt-check", for: "rpt-hide-zero" }, zeroCheck, "Hide zero balances");

  const header = el("header", { class: "view-head" },
    el("div", { class: "view-titles" }, el("h1", null, "Reports"), subtitle),
    tabList,
    el("div", { class: "toolbar rpt-controls" }, asOfField, periodField, basisField, el("span", { class: "toolbar-spacer" }), zeroField));

  // --- body: the report and its charts -------------------------------------------
  const sheetTitle = el("h2", { id: "rpt-title" });
  const sheetMeta = el("p", { class: "rpt-meta", id: "rpt-meta" });
  const tableHost = el("div", { class: "rpt-table-host" });
  const footnote = el("p", { class: "rpt-note", id: "rpt-note" });
  const sheet = el("section", { class: "rpt-sheet", "aria-labelledby": "rpt-title" },
    el("div", { class: "rpt-sheet-head" }, sheetTitle, sheetMeta), tableHost, footnote);
  const chartsHost = el("aside", { class: "rpt-charts", id: "rpt-charts", "aria-label": "Charts" });
  const body = el("div", { class: "view-body reports-body" }, el("div", { class: "rpt-layout" }, sheet, chartsHost));
  setChildren(root, header, body);

  tableHost.addEventListener("keydown", (e) => {
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    const cls = e.target.classList.contains("rpt-pct") ? ".rpt-pct" : e.target.classList.contains("rpt-drill") ? ".rpt-drill" : null;
    if (!cls) return;
    const all = [...tableHost.querySelectorAll(cls)];
    const next = all[all.indexOf(e.target) + (e.key === "ArrowDown" ? 1 : -1)];
    if (next) {
      e.preventDefault();
      next.focus();
    }
  });

  function syncControls() {
    for (const t of tabs) {
      const on = t.dataset.report === state.report;
      t.setAttribute("aria-selected", on ? "true" : "false");
      t.tabIndex = on ? 0 : -1;
    }
    const pl = state.report === "pl";
    asOfField.hidden = pl;
    periodField.hidden = !pl;
    asOf.set(state.asOf);
    presetSel.value = state.preset;
    from.set(state.start);
    to.set(state.end);
    basisField.hidden = !accrualBooks;
    basisAccrual.input.checked = state.basis === "accrual";
    basisCash.input.checked = state.basis === "cash";
    zeroCheck.checked = state.hideZero;
    zeroField.hidden = state.report === "trial-balance";
  }

  function remember() {
    storageSetJson(KEYS.reportConfigs, {
      report: state.report, preset: state.preset,
      start: state.preset === "custom" ? state.start : null, end: state.preset === "custom" ? state.end : null,
      hideZero: state.hideZero,
    });
  }

  // Applies a change of choices; `fetch` false only draws again.
  async function choose(change, fetch = true) {
    Object.assign(state, change);
    if (state.start && state.end && state.start > state.end) {
      if ("start" in change) state.end = state.start;
      else state.start = state.end;
    }
    remember();
    syncControls();
    if (!fetch && data && data.report === state.report) {
      data.state = { ...data.state, hideZero: state.hideZero };
      render();
      return true;
    }
    return load();
  }

  function query() {
    const q = new URLSearchParams();
    if (state.report === "pl") {
      q.set("start_date", String(state.start));
      q.set("end_date", String(state.end));
    } else {
      q.set("as_of", String(state.asOf));
    }
    if (accrualBooks) q.set("basis", state.basis);
    return q.toString();
  }

  async function load() {
    const mine = ++seq;
    const report = state.report;
    const q = query();
    const reply = await api("GET", `/reports/${report}?${q}`);
    if (mine !== seq || disposed) return false;
    if (!reply) return false; // keep what is shown
    data = { report, reply, state: { ...state } };
    render();
    return true;
  }

  // --- drawing ---------------------------------------------------------------------

  const money = (cents) => el("span", { class: "money" + (cents < 0 ? " neg" : "") }, formatMoney(cents));
  const basisWord = (b) => (b === "cash" ? "Cash basis" : "Accrual basis");

  function render() {
    const { report, reply, state: shown } = data;
    const scroll = pendingScroll !== null ? pendingScroll : body.scrollTop;
    sheetTitle.textContent = reportLabel(report);
    const when = report === "pl" ? `${formatDate(shown.start)} – ${formatDate(shown.end)}` : `As of ${formatDate(shown.asOf)}`;
    sheetMeta.textContent = `${when} · ${basisWord(reply.basis)}`;
    subtitle.textContent = accrualBooks ? "Accrual books" : "Cash books · every report on the cash basis";
    let table;
    if (report === "balance-sheet") table = balanceSheetTable(reply, shown);
    else if (report === "pl") table = profitLossTable(reply, shown);
    else table = trialBalanceTable(reply, shown);
    setChildren(tableHost, table);
    footnote.textContent = report === "pl"
      ? "Transfers between accounts are left out of the profit and loss; an account's register lists them too."
      : "";
    footnote.hidden = report !== "pl";
    drawCharts(report, reply);
    body.scrollTop = scroll;
    pendingScroll = null;
  }

  function headRow(...cells) {
    return el("thead", null, el("tr", null, cells.map(([label, cls]) => el("th", { class: cls || null, scope: "col" }, label))));
  }

  function drillButton(id, name, shown, type) {
    return el("button", {
      type: "button", class: "rpt-drill", dataset: { account: String(id) },
      title: `Open the register of ${name}`,
      onclick: () => drill(id, name, shown, type),
    }, name);
  }

  const nameCell = (depth, ...content) => el("td", { class: "rpt-name", style: { paddingLeft: 10 + depth * 18 + "px" } }, content);

  // Account lines of a tree; `extra(line)` gives the cells after the amount.
  function treeRows(lines, shown, extra = () => []) {
    return lines.map((l) => {
      const id = l.row.account_id ?? l.row.id;
      if (l.type === "subtotal") {
        return el("tr", { class: "rpt-subtotal", dataset: { account: String(id) } },
          nameCell(l.depth, `Total ${l.row.name}`), el("td", { class: "num" }, money(l.amount)), extra(l));
      }
      const blank = l.hasKids && l.amount === 0;
      return el("tr", { class: "rpt-account", dataset: { account: String(id) } },
        nameCell(l.depth, drillButton(id, l.row.name, shown, l.row.type)),
        el("td", { class: "num" }, blank ? "" : money(l.amount)), extra(l));
    });
  }

  const sectionHead = (title, cols) => el("tr", { class: "rpt-section" }, el("th", { colspan: String(cols), scope: "rowgroup" }, title));
  const totalRow = (cls, label, cents, cols, extraCells = []) => {
    const cells = [el("th", { scope: "row", class: "rpt-name" }, label), el("td", { class: "num" }, money(cents)), ...extraCells];
    while (cells.length < cols) cells.push(el("td"));
    return el("tr", { class: cls }, cells);
  };

  function balanceSheetTable(reply, shown) {
    const m = balanceSheetModel(reply, { hideZero: shown.hideZero });
    const rows = [];
    for (const s of m.sections) {
      rows.push(sectionHead(s.title, 2));
      const accountLines = s.lines.filter((l) => l.type !== "computed");
      rows.push(...treeRows(accountLines, shown));
      if (!accountLines.length && s.key !== "equity") rows.push(el("tr", { class: "rpt-empty" }, el("td", { colspan: "2" }, "None")));
      for (const c of s.lines.filter((l) => l.type === "computed")) {
        const content = c.key === "net_income" && c.amount !== 0
          ? el("button", { type: "button", class: "rpt-drill", id: "rpt-net-income", title: "Open the profit and loss of this year",
                           onclick: () => netIncomeDrill(reply, shown) }, c.name)
          : c.name;
        rows.push(el("tr", { class: "rpt-account rpt-computed", dataset: { line: c.key } }, nameCell(0, content), el("td", { class: "num" }, money(c.amount))));
      }
      rows.push(totalRow("rpt-total", s.totalLabel, s.total, 2));
    }
    rows.push(totalRow("rpt-grand", m.grand.name, m.grand.amount, 2));
    if (m.outOfBalance) {
      rows.push(el("tr", { class: "rpt-warning" }, el("td", { colspan: "2" },
        `Assets differ from liabilities and equity by ${formatMoney(m.outOfBalance)}.`)));
    }
    return el("table", { class: "rpt-table", id: "rpt-table", dataset: { report: "balance-sheet" } },
      headRow(["Account"], ["Balance", "num"]), el("tbody", null, rows));
  }

  function profitLossTable(reply, shown) {
    const blocks = profitLossModel(reply, { hideZero: shown.hideZero });
    const rows = [];
    const taxCells = (l) => {
      if (l.type !== "account") return [el("td"), el("td")];
      return [el("td", { class: "num rpt-pct-cell" }, pctInput(l)), el("td", { class: "num muted-cell" }, l.tax === null ? "" : formatMoney(l.tax))];
    };
    for (const b of blocks) {
      if (b.kind === "result") {
        rows.push(totalRow(b.key === "net_income" ? "rpt-grand" : "rpt-result", b.title, b.amount, 4, [el("td"), el("td")]));
        continue;
      }
      rows.push(el("tr", { class: "rpt-section", dataset: { section: b.key } }, el("th", { colspan: "4", scope: "rowgroup" }, b.title)));
      rows.push(...treeRows(b.lines, shown, taxCells));
      if (!b.lines.length) rows.push(el("tr", { class: "rpt-empty" }, el("td", { colspan: "4" }, "None")));
      rows.push(totalRow("rpt-total", b.totalLabel, b.total, 4,
        [el("td"), el("td", { class: "num muted-cell" }, b.tax === null ? "" : formatMoney(b.tax))]));
    }
    return el("table", { class: "rpt-table", id: "rpt-table", dataset: { report: "pl" } },
      headRow(["Account"], ["Amount", "num"], ["Tax %", "num rpt-pct-cell"], ["Tax share", "num"]), el("tbody", null, rows));
  }

  function trialBalanceTable(reply, shown) {
    const rows = [];
    for (const [type, title] of TB_TYPES) {
      const members = (reply.accounts || []).filter((a) => a.type === type);
      if (!members.length) continue;
      rows.push(sectionHead(title, 3));
      for (const a of members) {
        rows.push(el("tr", { class: "rpt-account", dataset: { account: String(a.id) } },
          nameCell(0, drillButton(a.id, a.name, shown, a.type)),
          el("td", { class: "num" }, a.debit_cents ? money(a.debit_cents) : ""),
          el("td", { class: "num" }, a.credit_cents ? money(a.credit_cents) : "")));
      }
    }
    if (!rows.length) rows.push(el("tr", { class: "rpt-empty" }, el("td", { colspan: "3" }, "No account has a balance on this date.")));
    rows.push(el("tr", { class: "rpt-grand" }, el("th", { scope: "row", class: "rpt-name" }, "Total"),
      el("td", { class: "num" }, money(reply.total_debit_cents)), el("td", { class: "num" }, money(reply.total_credit_cents))));
    return el("table", { class: "rpt-table", id: "rpt-table", dataset: { report: "trial-balance" } },
      headRow(["Account"], ["Debit", "num"], ["Credit", "num"]), el("tbody", null, rows));
  }

  // --- tax percent in place ----------------------------------------------------------

  function pctInput(line) {
    const a = line.row;
    const stored = a.tax_pct === null || a.tax_pct === undefined ? "" : String(a.tax_pct);
    // A blank percent takes the parent's: shown as the hint.
    const inherited = stored === "" && line.pct !== null ? String(line.pct) : "—";
    const input = el("input", {
      type: "text", class: "rpt-pct", inputmode: "numeric", maxlength: "3", value: stored, placeholder: inherited,
      "aria-label": `Tax percent of ${a.name}`, dataset: { account: String(a.id) },
    });
    let busy = false;
    const commit = async () => {
      if (busy) return;
      const text = input.value.trim();
      const v = text === "" ? null : /^\d{1,3}$/.test(text) && Number(text) <= 100 ? Number(text) : undefined;
      if (v === undefined) {
        app.status("The tax percent is a whole number from 0 to 100.", "error");
        input.value = stored;
        return;
      }
      if (v === (a.tax_pct ?? null)) return;
      busy = true;
      const ok = await api("PUT", `/accounts/${a.id}/tax_pct`, { tax_pct: v === null ? -1 : v });
      busy = false;
      if (!ok) {
        input.value = stored;
        return;
      }
      a.tax_pct = v;
      app.status(v === null ? `Cleared the tax percent of “${a.name}”.` : `Set the tax percent of “${a.name}” to ${v}%.`, "ok");
      const focused = document.activeElement === input;
      render();
      if (focused) tableHost.querySelector(`.rpt-pct[data-account="${a.id}"]`)?.focus();
    };
    input.addEventListener("keydown", (e) => {
      if (e.key === "Enter") {
        e.preventDefault();
        commit();
      } else if (e.key === "Escape") {
        e.preventDefault();
        input.value = stored;
      }
    });
    input.addEventListener("change", commit);
    return input;
  }

  // --- drilling down -------------------------------------------------------------------

  function backParams(id) {
    lastState = { ...data.state };
    return { view: "reports", label: `Back to ${reportLabel(data.report)}`, params: { restore: true, scroll: body.scrollTop, focus: id } };
  }

  function drill(id, name, shown, type) {
    const pl = data.report === "pl";
    const params = drillParams({
      accountId: id, from: pl ? shown.start : null, to: pl ? shown.end : shown.asOf,
      basis: data.reply.basis, accrualBooks,
    });
    const when = pl ? `${formatDate(shown.start)} – ${formatDate(shown.end)}` : `to ${formatDate(shown.asOf)}`;
    params.back = {
      ...backParams(id),
      caption: `${name} · ${when} · ${basisWord(data.reply.basis)}`,
      note: [
        pl && (type === "income" || type === "expense")
          ? "The register also lists transfers to or from this account, which the profit and loss leaves out." : "",
        accrualBooks && data.reply.basis === "cash"
          ? "On the cash basis a payment counts toward the accounts of the invoices and bills it pays; the register shows its splits as recorded." : "",
      ].filter(Boolean).join(" "),
    };
    app.setView("register", params);
  }

  // Net income on the balance sheet: the P&L of its year up to the date.
  function netIncomeDrill(reply, shown) {
    choose({ report: "pl", preset: "custom", start: reply.year_start, end: shown.asOf });
  }

  // --- charts ------------------------------------------------------------------------------

  function chartBox(id, title, canvasLabel) {
    const canvas = el("canvas", { id, role: "img", "aria-label": canvasLabel });
    return { canvas, el: el("figure", { class: "rpt-chart" }, el("figcaption", null, title), el("div", { class: "rpt-chart-box" }, canvas)) };
  }

  function drawCharts(report, reply) {
    if (report === "trial-balance" || !charts.available()) {
      charts.show([]);
      setChildren(chartsHost);
      chartsHost.hidden = true;
      return;
    }
    chartsHost.hidden = false;
    if (report === "balance-sheet") {
      const c = chartBox("rpt-chart-balance", "Assets against liabilities and equity", "Bar chart of assets, liabilities and equity");
      setChildren(chartsHost, c.el);
      charts.show([balanceChart(c.canvas, reply)]);
      return;
    }
    const a = chartBox("rpt-chart-income", "Income and expenses", "Bar chart of income against expenses");
    const items = largestExpenses(reply);
    const b = chartBox("rpt-chart-expenses", "Largest expenses", "Doughnut chart of the largest expenses");
    setChildren(chartsHost, a.el, items.length ? b.el
      : el("figure", { class: "rpt-chart" }, el("figcaption", null, "Largest expenses"), el("p", { class: "muted" }, "No expenses in this period.")));
    charts.show(items.length ? [incomeExpenseChart(a.canvas, reply), largestExpensesChart(b.canvas, items)] : [incomeExpenseChart(a.canvas, reply)]);
  }

  // --- start -------------------------------------------------------------------------------

  async function start() {
    const settings = (await api("GET", "/settings")) || app.settings || {};
    if (disposed) return;
    accrualBooks = settings.bookkeeping === "accrual";
    if (!accrualBooks) state.basis = "cash";
    else if (state.basis !== "cash" && state.basis !== "accrual") state.basis = settings.report_basis === "cash" ? "cash" : "accrual";
    syncControls();
    await load();
    if (disposed) return;
    const focus = restoring
      ? tableHost.querySelector(`.rpt-drill[data-account="${params.focus}"]`) || tableHost.querySelector(".rpt-drill")
      : document.getElementById(`rpt-tab-${state.report}`);
    focus?.focus({ preventScroll: true });
  }

  syncControls();
  start();

  return {
    reload(p) {
      if (p && REPORTS.some((r) => r.key === p.report)) return choose({ report: p.report });
      return load();
    },
    dispose() {
      disposed = true;
      charts.dispose();
    },
  };
}

export default { title: "Reports", mount };
