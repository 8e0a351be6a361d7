// The invoice editor, in place of the list: customer (customers first; a
// typed name becomes a new customer when saved, as there is no customer
// screen), number (the next one prefilled), issue date, terms that set the
// due date, bill-to from the customer's address, PO and memo; the lines,
// where a product fills the description, price, account and taxable mark;
// the tax rate (a new invoice starts with none for a tax-exempt customer,
// else the customer's default, else the company's; an invoice whose rate
// changed since it was chosen offers the current one); totals figured as
// the books figure them. Save draft, save and issue, void, delete. A refused
// save keeps everything typed and says why.
// Routes: GET /invoices/next-number; POST /invoices, /invoices/{id}/send,
// /invoices/{id}/void, /names (a new customer); PUT, DELETE /invoices/{id}.
//
// Keys: Alt+Up and Alt+Down move the line being edited, Ctrl+Enter saves,
// Escape leaves (asking first when something was typed).

import { el, setChildren, formatMoney, formatE4, moneyField, dateField, today } from "../fields.js";
import { api, lastApiError, parseId } from "../backend.js";
import { picker, accountOptions } from "../components/picker.js";
import { confirmDialog } from "../components/dialog.js";
import { icon } from "../components/icons.js";
import { formatRate, lineAmount } from "./invoice-math.js";
import {
  TERMS, dueFromTerms, billToOf, startingRateId, customerOptions, rateInEffect, moveLine, linesToSend,
  editorTotals, saveBody, headerProblem,
} from "./invoice-model.js";
import { statusPill, voidInvoice, deleteInvoice } from "./invoice-detail.js";

let lineSeq = 0;

export function openInvoiceEditor(host, ctx, invoice) {
  const { app, lookups } = ctx;
  let inv = invoice;                 // the invoice as last saved (null until the first save)
  let stored = inv ? { tax_rate_id: inv.tax_rate_id, tax_rate_name: inv.tax_rate_name, tax_rate_e4: inv.tax_rate_e4 } : null;
  let refresh = false;               // the user took the current rate
  let rateTouched = !!inv;           // an existing invoice keeps its rate until the user changes it
  let autoBillTo = "";               // the bill-to last filled from a customer
  let dirty = false;
  let working = false;
  let lines = [];
  const nameById = () => new Map(lookups.names.map((n) => [String(n.id), n]));

  // --- header ---------------------------------------------------------------
  const title = el("h1", null, inv ? `Invoice ${inv.number}` : "New invoice");
  const pill = el("span", { class: "inv-title-pill" }, inv ? statusPill(inv) : null);
  const saveBtn = el("button", { type: "button", class: "btn" + (inv && inv.status === "sent" ? " primary" : ""), id: "inv-save",
                                 title: "Save (Ctrl+Enter)", onclick: () => save(false) }, inv && inv.status === "sent" ? "Save" : "Save draft");
  const issueBtn = el("button", { type: "button", class: "btn primary", id: "inv-save-issue", onclick: () => save(true) }, "Save and issue");
  const cancelBtn = el("button", { type: "button", class: "btn", id: "inv-cancel", onclick: () => leave() }, "Cancel");
  const voidBtn = el("button", { type: "button", class: "btn danger", id: "inv-void", onclick: () => doVoid() }, "Void");
  const deleteBtn = el("button", { type: "button", class: "btn danger", id: "inv-delete", onclick: () => doDelete() }, icon("trash"), el("span", null, "Delete"));

  const customer = picker({
    name: "customer", placeholder: "Customer name", label: "Customer", allowNew: true, allowEmpty: true,
    options: customerOptions(lookups.names), value: inv ? inv.name_id : null,
    onChange: (v) => customerChanged(v),
  });
  const number = el("input", { type: "text", name: "number", autocomplete: "off", value: inv ? inv.number : "" });
  const issue = dateField(el("input", { name: "issue_date" }));
  const due = dateField(el("input", { name: "due_date" }));
  const terms = el("input", { type: "text", name: "terms", list: "inv-terms-list", autocomplete: "off",
                              placeholder: "e.g. Net 30" });
  const termsList = el("datalist", { id: "inv-terms-list" }, TERMS.map((t) => el("option", { value: t.label })));
  const billTo = el("textarea", { name: "bill_to", rows: "4" });
  const po = el("input", { type: "text", name: "po_number", autocomplete: "off" });
  const memo = el("textarea", { name: "memo", rows: "2", placeholder: "Shown on the invoice and on its posting" });
  const rateSelect = el("select", { name: "tax_rate_id", id: "inv-tax-rate", "aria-label": "Sales tax rate" });
  const currentBtn = el("button", { type: "button", class: "btn small", id: "inv-use-current", hidden: true,
                                    onclick: () => { refresh = true; dirty = true; recalc(); } }, "Use the current rate");
  const rateNote = el("div", { class: "inv-rate-note", id: "inv-rate-note" });
  const error = el("div", { class: "inv-error", id: "inv-error", role: "alert" });

  const field = (label, control, cls = "") => el("label", { class: "inv-field " + cls },
    el("span", { class: "field-label" }, label), control);

  const linesBody = el("tbody");
  const linesTable = el("table", { class: "inv-lines-table", id: "inv-lines" },
    el("colgroup", null, ["num", "product", "desc", "account", "qty", "price", "tax", "amount", "tools"]
      .map((c) => el("col", { class: `inv-col-${c}` }))),
    el("thead", null, el("tr", null,
      el("th", { class: "inv-c-num" }, "#"), el("th", null, "Product or service"), el("th", null, "Description"),
      el("th", null, "Income account"), el("th", { class: "num" }, "Qty"), el("th", { class: "num" }, "Price"),
      el("th", { class: "center", title: "Taxable" }, "Tax"), el("th", { class: "num" }, "Amount"), el("th"))),
    linesBody);
  const addBtn = el("button", { type: "button", class: "btn", id: "inv-add-line", onclick: () => addLine(true) }, icon("plus"), el("span", null, "Add line"));

  const totals = {
    subtotal: el("span", { id: "inv-subtotal" }), tax: el("span", { id: "inv-tax" }), total: el("span", { id: "inv-total" }),
    taxLabel: el("span", { class: "inv-tax-label" }), paid: el("span", { id: "inv-paid" }), balance: el("span", { id: "inv-balance" }),
  };
  const paidRows = el("div", { class: "inv-paid-rows", hidden: true },
    el("div", { class: "inv-total-row" }, el("span", null, "Paid"), totals.paid),
    el("div", { class: "inv-total-row strong" }, el("span", null, "Balance due"), totals.balance));
  const totalsBox = el("div", { class: "inv-totals", id: "inv-totals" },
    el("div", { class: "inv-total-row" }, el("span", null, "Subtotal"), totals.subtotal),
    el("div", { class: "inv-total-row inv-tax-row" }, el("span", { class: "inv-tax-pick" }, rateSelect), totals.tax),
    el("div", { class: "inv-rate-offer" }, rateNote, currentBtn),
    el("div", { class: "inv-total-row grand" }, el("span", null, "Total"), totals.total),
    paidRows);

  const head = el("header", { class: "view-head inv-page-head" },
    el("div", { class: "view-titles" }, title, pill),
    el("div", { class: "toolbar" }, saveBtn, issueBtn, cancelBtn, el("span", { class: "toolbar-spacer" }), voidBtn, deleteBtn));
  const form = el("div", { class: "view-body inv-editor", id: "inv-editor" },
    el("section", { class: "inv-sheet" },
      el("div", { class: "inv-head-grid" },
        el("div", { class: "inv-head-left" },
          field("Customer", customer.el, "inv-customer"),
          field("Bill to", billTo)),
        el("div", { class: "inv-head-right" },
          field("Invoice number", number),
          field("Invoice date", issue.el),
          field("Terms", el("div", null, terms, termsList)),
          field("Due date", due.el),
          field("PO number", po))),
      el("div", { class: "inv-lines-box" }, linesTable,
        el("div", { class: "inv-lines-foot" }, addBtn,
          el("span", { class: "inv-hint" }, "Alt+↑ and Alt+↓ move the line you are in."))),
      el("div", { class: "inv-foot-grid" },
        el("div", { class: "inv-foot-left" }, field("Memo", memo)),
        totalsBox),
      error));
  setChildren(host, head, form);

  // --- values ------------------------------------------------------------
  function fillHeader() {
    number.value = inv ? inv.number : number.value;
    issue.set(inv ? inv.issue_date : today());
    due.set(inv && inv.due_date ? inv.due_date : null);
    terms.value = inv ? inv.terms || "" : "";
    billTo.value = inv ? inv.bill_to || "" : "";
    // A stored bill-to that is the customer's address still follows the customer.
    const stored = inv ? lookups.names.find((n) => String(n.id) === String(inv.name_id)) : null;
    if (stored && billTo.value === billToOf(stored)) autoBillTo = billTo.value;
    po.value = inv ? inv.po_number || "" : "";
    memo.value = inv ? inv.memo || "" : "";
  }

  function rateOptions(selected) {
    const active = lookups.rates.filter((r) => !r.archived_at);
    const opts = [el("option", { value: "" }, "No sales tax")];
    for (const r of active) opts.push(el("option", { value: String(r.id) }, `${r.name} (${formatRate(r.rate_e4)})`));
    // A rate archived or deleted since it was chosen still shows as chosen.
    if (stored && stored.tax_rate_id && !active.some((r) => String(r.id) === String(stored.tax_rate_id))) {
      opts.push(el("option", { value: String(stored.tax_rate_id) }, `${stored.tax_rate_name} (${formatRate(stored.tax_rate_e4)})`));
    }
    setChildren(rateSelect, opts);
    rateSelect.value = selected === null || selected === undefined ? "" : String(selected);
  }

  const chosenRate = () => (rateSelect.value ? parseId(rateSelect.value) : null);

  function customerChanged(v) {
    dirty = true;
    const n = v !== null && typeof v !== "object" ? nameById().get(String(v)) : null;
    // The bill-to follows the customer while it is what was filled in last.
    if (billTo.value.trim() === "" || billTo.value === autoBillTo) {
      autoBillTo = n ? billToOf(n) : v && typeof v === "object" ? v.text : "";
      billTo.value = autoBillTo;
    }
    if (!rateTouched) {
      rateSelect.value = String(startingRateId(n, lookups.rates) ?? "");
      recalc();
    }
  }

  // --- lines -------------------------------------------------------------
  const productOptions = (keepId) => lookups.products
    .filter((p) => !p.archived_at || String(p.id) === String(keepId))
    .map((p) => ({ value: p.id, label: p.name, hint: p.unit_price_e4 ? "$" + formatE4(p.unit_price_e4, 2) : "" }));
  const incomeOptions = () => accountOptions(lookups.accounts, { types: ["income"] });

  function makeLine(src) {
    const l = {
      key: ++lineSeq,
      product_id: src ? src.product_id || null : null,
      account_id: src ? src.account_id || null : null,
      description: src ? src.description || "" : "",
      quantity_e4: src ? src.quantity_e4 : 10000,
      unit_price_e4: src ? src.unit_price_e4 : 0,
      taxable: src ? !!src.taxable : true,
      qtyText: "", priceText: "",
    };
    const row = el("tr", { class: "inv-line", dataset: { key: String(l.key) } });
    const numCell = el("td", { class: "inv-c-num" });
    const product = picker({
      name: "product", placeholder: "Product", label: "Product or service", allowEmpty: true,
      options: productOptions(l.product_id), value: l.product_id,
      onChange: (v) => productPicked(l, v),
    });
    const desc = el("input", { type: "text", name: "description", autocomplete: "off", value: l.description,
                               "aria-label": "Description", oninput: () => { l.description = desc.value; dirty = true; } });
    const account = picker({
      name: "account", placeholder: "Income account", label: "Income account", allowEmpty: true,
      options: incomeOptions(), value: l.account_id,
      onChange: (v) => { l.account_id = v === null ? null : v; dirty = true; },
    });
    const qty = moneyField(el("input", { name: "quantity", "aria-label": "Quantity" }), { decimals: 4 });
    const price = moneyField(el("input", { name: "unit_price", "aria-label": "Price" }), { decimals: 4 });
    qty.set(l.quantity_e4);
    if (src) price.set(l.unit_price_e4);
    const taxable = el("input", { type: "checkbox", name: "taxable", checked: l.taxable, "aria-label": "Taxable",
                                  onchange: () => { l.taxable = taxable.checked; dirty = true; recalc(); } });
    const amount = el("td", { class: "num inv-amount" });
    const readNumbers = () => {
      l.qtyText = qty.el.value.trim();
      l.priceText = price.el.value.trim();
      // An empty quantity is one, as the books take it.
      l.quantity_e4 = l.qtyText === "" ? 10000 : qty.get();
      l.unit_price_e4 = l.priceText === "" ? 0 : price.get();
      dirty = true;
      recalc();
    };
    qty.el.addEventListener("input", readNumbers);
    price.el.addEventListener("input", readNumbers);
    const up = el("button", { type: "button", class: "inv-line-btn", title: "Move up (Alt+↑)", "aria-label": "Move line up", tabindex: "-1",
                              onclick: () => move(l, -1) }, "↑");
    const down = el("button", { type: "button", class: "inv-line-btn", title: "Move down (Alt+↓)", "aria-label": "Move line down", tabindex: "-1",
                                onclick: () => move(l, 1) }, "↓");
    const remove = el("button", { type: "button", class: "inv-line-btn danger", title: "Remove line", "aria-label": "Remove line",
                                  onclick: () => removeLine(l) }, "×");
    row.append(numCell, el("td", null, product.el), el("td", null, desc), el("td", null, account.el),
      el("td", null, qty.el), el("td", null, price.el), el("td", { class: "center" }, taxable), amount,
      el("td", { class: "inv-line-tools" }, up, down, remove));
    // Alt+arrows move the line; caught before a picker takes the arrows.
    row.addEventListener("keydown", (e) => {
      if (!e.altKey || (e.key !== "ArrowUp" && e.key !== "ArrowDown")) return;
      e.preventDefault();
      e.stopPropagation();
      move(l, e.key === "ArrowUp" ? -1 : 1, e.target);
    }, true);
    l.ui = { row, numCell, product, desc, account, qty, price, taxable, amount };
    return l;
  }

  function productPicked(l, v) {
    dirty = true;
    l.product_id = v === null ? null : v;
    const p = v === null ? null : lookups.products.find((x) => String(x.id) === String(v));
    if (!p) return;
    l.description = p.description || p.name;
    l.ui.desc.value = l.description;
    l.unit_price_e4 = p.unit_price_e4;
    l.ui.price.set(p.unit_price_e4);
    l.priceText = l.ui.price.el.value;
    if (p.income_account_id) {
      l.account_id = p.income_account_id;
      l.ui.account.set(p.income_account_id);
    }
    l.taxable = !!p.taxable;
    l.ui.taxable.checked = l.taxable;
    if (l.quantity_e4 === null || !l.ui.qty.el.value.trim()) {
      l.quantity_e4 = 10000;
      l.ui.qty.set(10000);
    }
    recalc();
  }

  function renderLines() {
    setChildren(linesBody, lines.map((l, i) => {
      l.ui.numCell.textContent = String(i + 1);
      return l.ui.row;
    }));
  }

  function addLine(focus) {
    const l = makeLine(null);
    lines.push(l);
    renderLines();
    recalc();
    if (focus) l.ui.product.focus();
    return l;
  }

  function move(l, delta, focusEl) {
    const i = lines.indexOf(l);
    const next = moveLine(lines, i, delta);
    if (next === lines) return;
    lines = next;
    dirty = true;
    renderLines();
    recalc();
    (focusEl || l.ui.desc).focus();
  }

  function removeLine(l) {
    l.ui.product.dispose();
    l.ui.account.dispose();
    lines = lines.filter((x) => x !== l);
    dirty = true;
    if (!lines.length) addLine(false);
    renderLines();
    recalc();
  }

  // --- totals ------------------------------------------------------------
  function effectiveRate() {
    return rateInEffect({ chosen: chosenRate(), stored, refresh, rates: lookups.rates });
  }

  function recalc() {
    const rate = effectiveRate();
    const t = editorTotals(lines, rate.rate_e4);
    for (const l of lines) {
      const a = l.quantity_e4 === null || l.unit_price_e4 === null ? null : lineAmount(l.quantity_e4, l.unit_price_e4);
      l.ui.amount.textContent = !a ? "" : a.error ? "too large" : formatMoney(a.amount_cents);
      l.ui.amount.classList.toggle("negative", !!a && !a.error && a.amount_cents < 0);
      l.ui.row.classList.toggle("unreadable", !a || !!a.error);
      l.ui.qty.el.classList.toggle("invalid", l.quantity_e4 === null);
      l.ui.price.el.classList.toggle("invalid", l.unit_price_e4 === null);
    }
    totalsBox.classList.toggle("has-error", !!t.error);
    if (t.error) {
      totals.subtotal.textContent = "";
      totals.tax.textContent = "";
      totals.total.textContent = t.error;
    } else {
      totals.subtotal.textContent = formatMoney(t.subtotal_cents);
      totals.tax.textContent = formatMoney(t.tax_cents);
      totals.total.textContent = formatMoney(t.total_cents);
    }
    totalsBox.dataset.totalCents = t.error ? "" : String(t.total_cents);
    const paid = inv && inv.status === "sent" ? inv.paid_cents || 0 : 0;
    paidRows.hidden = !paid;
    if (paid) {
      totals.paid.textContent = formatMoney(paid);
      totals.balance.textContent = t.error ? "" : formatMoney(t.total_cents - paid);
    }
    // The stored rate's choice reads as the invoice holds it until the current one is taken.
    if (stored && stored.tax_rate_id) {
      const opt = [...rateSelect.options].find((o) => o.value === String(stored.tax_rate_id));
      const cur = lookups.rates.find((r) => String(r.id) === String(stored.tax_rate_id));
      const shown = refresh && cur ? cur : { name: stored.tax_rate_name, rate_e4: stored.tax_rate_e4 };
      if (opt) opt.textContent = `${shown.name} (${formatRate(shown.rate_e4)})`;
    }
    // The current rate is offered while the snapshot differs from it.
    currentBtn.hidden = !rate.changed;
    if (rate.changed) {
      const cur = lookups.rates.find((r) => String(r.id) === String(rate.id));
      rateNote.textContent = `This invoice keeps ${stored.tax_rate_name} at ${formatRate(stored.tax_rate_e4)} from when it was chosen; the rate is now ${cur.name} at ${formatRate(cur.rate_e4)}.`;
    } else if (rate.refreshed) {
      rateNote.textContent = `The current rate, ${rate.name} at ${formatRate(rate.rate_e4)}, is taken when you save.`;
    } else {
      rateNote.textContent = "";
    }
  }

  rateSelect.addEventListener("change", () => {
    rateTouched = true;
    refresh = false;
    dirty = true;
    recalc();
  });

  // Terms set the due date; a new issue date moves it along.
  const termsToDue = () => {
    const d = dueFromTerms(terms.value, issue.get());
    if (d !== null) due.set(d);
  };
  terms.addEventListener("input", () => { dirty = true; termsToDue(); });
  issue.el.addEventListener("change", () => { dirty = true; termsToDue(); });
  for (const c of [number, due.el, billTo, po, memo]) c.addEventListener("input", () => { dirty = true; });

  // --- saving ------------------------------------------------------------
  function showError(text) {
    error.textContent = text || "";
    if (text) app.status(text, "error");
  }

  function setWorking(on) {
    working = on;
    for (const b of [saveBtn, issueBtn, cancelBtn, voidBtn, deleteBtn]) b.disabled = on;
    if (!on) updateButtons();
  }

  // A typed customer name: the payee of that name, or a new customer.
  async function customerId() {
    const v = customer.get();
    if (v === null || v === undefined) return 0;
    if (typeof v !== "object") return v;
    const text = String(v.text || "").trim();
    if (!text) return 0;
    const existing = lookups.names.find((n) => n.name.toLowerCase() === text.toLowerCase());
    if (existing) return existing.id;
    const created = await api("POST", "/names", { name: text, type: "customer" });
    if (!created || !created.id) return null;
    lookups.names.push(created);
    customer.setOptions(customerOptions(lookups.names));
    customer.set(created.id);
    return created.id;
  }

  async function save(andIssue) {
    if (working) return;
    showError("");
    const checked = linesToSend(lines);
    if (checked.error) {
      showError(checked.error);
      const l = lines[checked.line];
      ({ qty: l.ui.qty.el, price: l.ui.price.el, account: l.ui.account.input })[checked.field]?.focus();
      return;
    }
    const header = {
      number: number.value.trim(), issue_date: issue.get() || 0, due_date: due.get() || 0,
      terms: terms.value.trim(), memo: memo.value, bill_to: billTo.value, po_number: po.value.trim(), tax_rate_id: chosenRate(),
    };
    const problem = headerProblem(header);
    if (problem) return showError(problem);
    setWorking(true);
    let leaving = false;
    try {
      const nameId = await customerId();
      if (nameId === null) return showError(lastApiError()?.message || "");
      header.name_id = nameId;
      const body = saveBody(header, checked.lines, { refresh });
      const saved = inv ? await api("PUT", `/invoices/${inv.id}`, body) : await api("POST", "/invoices", body);
      if (!saved) return showError(lastApiError()?.message || "");
      const wasNew = !inv;
      adopt(saved);
      if (!andIssue) {
        app.status(wasNew ? `Saved draft invoice ${saved.number}.` : `Saved invoice ${saved.number}.`, "ok");
        leaving = true;
        return await ctx.show(saved.id);
      }
      const issued = await api("POST", `/invoices/${saved.id}/send`);
      if (!issued) {
        // The draft is saved; the editor stays on it to put right what the issue refused.
        return showError(lastApiError()?.message || "");
      }
      app.status(`Issued invoice ${issued.number}.`, "ok");
      leaving = true;
      return await ctx.show(issued.id);
    } finally {
      // Leaving for the saved invoice keeps the buttons off: no second save meanwhile.
      if (host.isConnected && !leaving) setWorking(false);
    }
  }

  // The editor now edits the invoice as saved.
  function adopt(saved) {
    inv = saved;
    stored = { tax_rate_id: saved.tax_rate_id, tax_rate_name: saved.tax_rate_name, tax_rate_e4: saved.tax_rate_e4 };
    refresh = false;
    rateTouched = true;
    dirty = false;
    title.textContent = `Invoice ${saved.number}`;
    setChildren(pill, statusPill(saved));
    number.value = saved.number;
    rateOptions(saved.tax_rate_id);
    updateButtons();
    recalc();
  }

  function updateButtons() {
    const status = inv ? inv.status : "draft";
    issueBtn.hidden = status !== "draft";
    saveBtn.textContent = status === "sent" ? "Save" : "Save draft";
    saveBtn.classList.toggle("primary", status === "sent");
    voidBtn.hidden = !inv;
    deleteBtn.hidden = !inv || status !== "draft";
  }

  async function leave() {
    if (dirty && !(await confirmDialog({ title: "Leave the invoice?", message: "What you typed since the last save will be lost.",
                                          confirmLabel: "Leave", danger: true }))) return;
    if (inv) ctx.show(inv.id);
    else ctx.back();
  }

  async function doVoid() {
    if (!inv) return;
    const done = await voidInvoice(ctx, inv);
    if (done) ctx.show(inv.id);
  }

  async function doDelete() {
    if (!inv) return;
    if (await deleteInvoice(ctx, inv)) ctx.back();
  }

  form.addEventListener("keydown", (e) => {
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      save(false);
    }
  });
  const onEscape = (e) => {
    if (e.key === "Escape" && !e.defaultPrevented && !document.querySelector("dialog[open]")) {
      e.preventDefault();
      leave();
    }
  };
  host.addEventListener("keydown", onEscape);

  // --- start -------------------------------------------------------------
  fillHeader();
  rateOptions(inv ? inv.tax_rate_id : null);
  if (inv) {
    for (const src of inv.lines || []) lines.push(makeLine(src));
    if (!lines.length) lines.push(makeLine(null));
  } else {
    lines.push(makeLine(null));
    rateSelect.value = String(startingRateId(null, lookups.rates) ?? "");
    api("GET", "/invoices/next-number").then((r) => {
      if (r && !inv && !number.value) number.value = r.number;
    });
  }
  renderLines();
  updateButtons();
  recalc();
  (inv ? number : customer.input).focus();

  return {
    dirty: () => dirty,
    dispose() {
      host.removeEventListener("keydown", onEscape);
      for (const l of lines) {
        l.ui.product.dispose();
        l.ui.account.dispose();
      }
    },
  };
}

