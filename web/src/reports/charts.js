// The report charts, drawn by Chart.js (loaded before this script as the
// global `Chart`): income against expenses and the largest expenses of a
// P&L period; assets against liabilities and equity on the balance sheet.
// Colours come from the theme's CSS variables, so each chart is drawn again
// when the theme changes. Amounts stay integer cents; only the labels turn
// them into money text.

import { formatMoney } from "../fields.js";

const css = (name, fallback) => getComputedStyle(document.documentElement).getPropertyValue(name).trim() || fallback;

function palette() {
  return {
    text: css("--text", "#1f1f23"),
    muted: css("--text-muted", "#66666e"),
    grid: css("--border", "#e2e2e5"),
    surface: css("--surface", "#ffffff"),
    income: css("--chart-income", "#2e7d6e"),
    expense: css("--chart-expense", "#c2410c"),
    asset: css("--chart-asset", "#2e7d6e"),
    liability: css("--chart-liability", "#b45309"),
    equity: css("--chart-equity", "#4f46e5"),
    series: [1, 2, 3, 4, 5, 6, 7].map((i) => css(`--chart-${i}`, "#888")),
  };
}

// "$1,200" for axis ticks: whole dollars are enough there.
const tick = (v) => formatMoney(Math.round(v)).replace(/\.00$/, "");

function baseOptions(p) {
  return {
    animation: false,
    responsive: true,
    maintainAspectRatio: false,
    color: p.text,
    plugins: {
      legend: { labels: { color: p.text, boxWidth: 12 } },
      tooltip: { callbacks: { label: (c) => `${c.dataset.label || c.label}: ${formatMoney(Math.round(c.raw))}` } },
    },
  };
}

function barOptions(p, { stacked = false, horizontal = false } = {}) {
  const money = { ticks: { color: p.muted, callback: tick }, grid: { color: p.grid }, stacked, beginAtZero: true };
  const names = { ticks: { color: p.text }, grid: { display: false }, stacked };
  return {
    ...baseOptions(p),
    indexAxis: horizontal ? "y" : "x",
    scales: horizontal ? { x: money, y: names } : { x: names, y: money },
  };
}

// Each chart: { canvas, build(palette) → Chart config }. The set
// draws them all and redraws on a theme change until disposed.
export function createChartSet() {
  const charts = [];
  const observer = new MutationObserver(() => redraw());
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ["class"] });
  let specs = [];

  function clear() {
    while (charts.length) charts.pop().destroy();
  }

  function redraw() {
    clear();
    if (!window.Chart) return;
    const p = palette();
    for (const s of specs) charts.push(new window.Chart(s.canvas, s.build(p)));
  }

  return {
    // Replaces the charts with these specs.
    show(next) {
      specs = next;
      redraw();
    },
    available: () => !!window.Chart,
    dispose() {
      observer.disconnect();
      clear();
      specs = [];
    },
  };
}

// Income against expenses (cost of goods sold and other expenses count as
// expenses), one bar each.
export function incomeExpenseChart(canvas, pl) {
  return {
    canvas,
    build: (p) => ({
      type: "bar",
      data: {
        labels: ["Income", "Expenses"],
        datasets: [{
          label: "Amount",
          data: [pl.income_cents, pl.expense_cents],
          backgroundColor: [p.income, p.expense],
          borderRadius: 4,
          maxBarThickness: 64,
        }],
      },
      options: { ...barOptions(p), plugins: { ...baseOptions(p).plugins, legend: { display: false } } },
    }),
  };
}

// The largest expenses as a doughnut; `items` from largestExpenses().
export function largestExpensesChart(canvas, items) {
  return {
    canvas,
    build: (p) => ({
      type: "doughnut",
      data: {
        labels: items.map((i) => i.name),
        datasets: [{
          label: "Spent",
          data: items.map((i) => i.amount),
          backgroundColor: items.map((_, k) => p.series[k % p.series.length]),
          borderColor: p.surface,
          borderWidth: 2,
        }],
      },
      options: {
        ...baseOptions(p),
        cutout: "58%",
        plugins: {
          legend: { position: "right", labels: { color: p.text, boxWidth: 12 } },
          tooltip: { callbacks: { label: (c) => `${c.label}: ${formatMoney(Math.round(c.raw))}` } },
        },
      },
    }),
  };
}

// Assets in one bar; liabilities and equity stacked in the other, so the two
// bars stand equally tall when the books balance.
export function balanceChart(canvas, bs) {
  return {
    canvas,
    build: (p) => ({
      type: "bar",
      data: {
        labels: ["Assets", "Liabilities and equity"],
        datasets: [
          { label: "Assets", data: [bs.asset_cents, 0], backgroundColor: p.asset, borderRadius: 4, maxBarThickness: 72 },
          { label: "Liabilities", data: [0, bs.liability_cents], backgroundColor: p.liability, borderRadius: 4, maxBarThickness: 72 },
          { label: "Equity", data: [0, bs.equity_cents], backgroundColor: p.equity, borderRadius: 4, maxBarThickness: 72 },
        ],
      },
      options: barOptions(p, { stacked: true }),
    }),
  };
}
