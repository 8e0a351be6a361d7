// The editor of every document screen, in place of the list: the payee
// (those of the document's type first; a typed name becomes a new payee of
// that type when saved), number, date, terms that set the due date, memo,
// and whatever else the document's editor file adds; the lines, each on an
// account of the document's side (with a product that fills the line and
// a taxable mark on documents that carry them); the tax rate on documents
// with tax (a new document starts with none for a tax-exempt payee, else
// the payee's default, else the company's; a document whose rate changed
// since it was chosen offers the current one); totals figured as the books
// figure them. Save draft, save and put on the books, void, delete. A
// refused save keeps everything typed and says why. What differs comes
// from the document's `kind` (its model file) and `ed` (its editor file).
// Routes: GET {route}/next-number (when `ed.nextNumber`); POST {route},
// /names (a new payee); PUT {route}/{id}; those of doc-detail.js.
//
// Keys: Alt+Up and Alt+Down move the line being edited, Ctrl+Enter saves,
// Escape leaves (asking first when something was typed).

import { el, setChildren, formatMoney, formatE4, moneyField, dateField, today } from "../fields.js";
import { api, lastApiError, parseId } from "../backend.js";
import { picker, accountOptions } from "../components/picker.js";
import { confirmDialog } from "../components/dialog.js";
import { icon } from "../components/icons.js";
import { formatRate, lineAmount } from "./invoice-math.js";
import { TERMS, dueFromTerms, moveLine, docLinesToSend, payeeOptions, accountHead, capital } from "./doc-model.js";
import { startingRateId, rateInEffect } from "./invoice-model.js";
import { docStatusPill, voidDoc, deleteDoc, activateDoc, canDelete } from "./doc-detail.js";

let lineSeq = 0;

// `ed`: activateLabel and activateId ("Save and issue", "issue"; none when
// the document goes on the books another way); numberPlaceholder;
// nameGroup (the picker's first group) and nameRequired (the refusal when no
// payee is given, or none); nextNumber; memoPlaceholder; saveLabel (the
// save button's one label, for documents never put on the books);
// layout(f) → { left, right, footLeft, after, watch } from the shared
// fields `f` (field(), name, number, date, terms, due, memo, error), `watch` the added
// controls whose input makes the editor dirty; fill(doc) (the added
// fields), header() (their values to save), nameChanged(payee row or
// null, picked value); totals(lines, rateE4); headerProblem(header);
// saveBody(header, lines, { refresh }).
export function openDocEditor(host, ctx, doc, ed) {
  const { app, lookups, kind } = ctx;
  const p = kind.idp;
  let saved = doc;                   // the document as last saved (null until the first save)
  let stored = saved && kind.tax ? { tax_rate_id: saved.tax_rate_id, tax_rate_name: saved.tax_rate_name, tax_rate_e4: saved.tax_rate_e4 } : null;
  let refresh = false;               // the user took the current rate
  let rateTouched = !!saved;         // an existing document keeps its rate until the user changes it
  let dirty = false;
  let working = false;
  let lines = [];
  const Name = capital(kind.nameType);
  const nameOptions = () => payeeOptions(lookups.names, kind.nameType, ed.nameGroup);

  // --- header ---------------------------------------------------------------
  const title = el("h1", null, saved ? kind.heading(saved) : kind.newHeading || `New ${kind.word}`);
  const pill = el("span", { class: "inv-title-pill" }, saved ? docStatusPill(kind, saved) : null);
  const button = (id, cls, onclick, ...label) => el("button", { type: "button", class: cls, id, onclick }, ...label);
  const saveBtn = button(`${p}-save`, "btn", () => save(false), "Save draft");
  saveBtn.title = "Save (Ctrl+Enter)";
  const activateBtn = button(ed.activateId ? `${p}-save-${ed.activateId}` : null, "btn primary", () => save(true), ed.activateLabel);
  const cancelBtn = button(`${p}-cancel`, "btn", () => leave(), "Cancel");
  const voidBtn = button(`${p}-void`, "btn danger", () => doVoid(), "Void");
  const deleteBtn = button(`${p}-delete`, "btn danger", () => doDelete(), icon("trash"), el("span", null, "Delete"));

  const name = picker({
    name: kind.nameType, placeholder: `${Name} name`, label: Name, allowNew: true, allowEmpty: true,
    options: nameOptions(), value: saved ? saved.name_id : null,
    onChange: (v) => nameChanged(v),
  });
  const number = el("input", { type: "text", name: kind.numberKey, autocomplete: "off", placeholder: ed.numberPlaceholder || null });
  const date = dateField(el("input", { name: kind.dateKey }));
  const due = dateField(el("input", { name: "due_date" }));
  const terms = el("input", { type: "text", name: "terms", list: `${p}-terms-list`, autocomplete: "off", placeholder: "e.g. Net 30" });
  const termsList = el("datalist", { id: `${p}-terms-list` }, TERMS.map((t) => el("option", { value: t.label })));
  const memo = el("textarea", { name: "memo", rows: "2", placeholder: ed.memoPlaceholder || `Shown on the ${kind.word} and on its posting` });
  const error = el("div", { class: "inv-error", id: `${p}-error`, role: "alert" });

  const field = (label, control, cls = "") => el("label", { class: "inv-field " + cls },
    el("span", { class: "field-label" }, label), control);

  // Lines: products and the taxable mark only on documents that carry them.
  const cols = ["num", ...(kind.products ? ["product"] : []), "desc", "account", "qty", "price", ...(kind.products ? ["tax"] : []), "amount", "tools"];
  const linesBody = el("tbody");
  const linesTable = el("table", { class: "inv-lines-table", id: `${p}-lines` },
    el("colgroup", null, cols.map((c) => el("col", { class: `${p}-col-${c}` }))),
    el("thead", null, el("tr", null,
      el("th", { class: "inv-c-num" }, "#"), kind.products ? el("th", null, "Product or service") : null, el("th", null, "Description"),
      el("th", null, accountHead(kind)), el("th", { class: "num" }, "Qty"), el("th", { class: "num" }, "Price"),
      kind.products ? el("th", { class: "center", title: "Taxable" }, "Tax") : null, el("th", { class: "num" }, "Amount"), el("th"))),
    linesBody);
  const addBtn = button(`${p}-add-line`, "btn", () => addLine(true), icon("plus"), el("span", null, "Add line"));

  // Totals, with the tax rate on documents with tax.
  const rateSelect = el("select", { name: "tax_rate_id", id: `${p}-tax-rate`, "aria-label": "Sales tax rate" });
  const currentBtn = el("button", { type: "button", class: "btn small", id: `${p}-use-current`, hidden: true,
                                    onclick: () => { refresh = true; dirty = true; recalc(); } }, "Use the current rate");
  const rateNote = el("div", { class: "inv-rate-note", id: `${p}-rate-note` });
  const totals = {
    subtotal: el("span", { id: `${p}-subtotal` }), tax: el("span", { id: `${p}-tax` }), total: el("span", { id: `${p}-total` }),
    paid: el("span", { id: `${p}-paid` }), owing: el("span", { id: `${p}-${kind.owingId}` }),
  };
  const totalRow = (label, value, cls = "") => el("div", { class: "inv-total-row " + cls }, label, value);
  const paidRows = el("div", { class: "inv-paid-rows", hidden: true },
    totalRow(el("span", null, "Paid"), totals.paid),
    totalRow(el("span", null, kind.owing), totals.owing, "strong"));
  const totalsBox = el("div", { class: "inv-totals", id: `${p}-totals` },
    kind.tax ? [
      totalRow(el("span", null, "Subtotal"), totals.subtotal),
      totalRow(el("span", { class: "inv-tax-pick" }, rateSelect), totals.tax, "inv-tax-row"),
      el("div", { class: "inv-rate-offer" }, rateNote, currentBtn),
    ] : null,
    totalRow(el("span", null, "Total"), totals.total, "grand"),
    kind.payments ? paidRows : null);

  const parts = ed.layout({ field, name, number, date, terms: el("div", null, terms, termsList), due, memo, error });
  const head = el("header", { class: "view-head inv-page-head" },
    el("div", { class: "view-titles" }, title, pill),
    el("div", { class: "toolbar" }, saveBtn, activateBtn, cancelBtn, el("span", { class: "toolbar-spacer" }), voidBtn, deleteBtn));
  const form = el("div", { class: "view-body inv-editor", id: `${p}-editor` },
    el("section", { class: "inv-sheet" },
      el("div", { class: "inv-head-grid" },
        el("div", { class: "inv-head-left" }, parts.left),
        el("div", { class: "inv-head-right" }, parts.right)),
      el("div", { class: "inv-lines-box" }, linesTable,
        el("div", { class: "inv-lines-foot" }, addBtn,
          el("span", { class: "inv-hint" }, "Alt+↑ and Alt+↓ move the line you are in."))),
      el("div", { class: "inv-foot-grid" }, el("div", { class: "inv-foot-left" }, parts.footLeft), totalsBox),
      parts.after || null));
  setChildren(host, head, form);

  // --- the payee and the rate ------------------------------------------------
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

  function nameChanged(v) {
    dirty = true;
    const n = v !== null && typeof v !== "object" ? lookups.names.find((x) => String(x.id) === String(v)) || null : null;
    if (ed.nameChanged) ed.nameChanged(n, v);
    if (kind.tax && !rateTouched) {
      rateSelect.value = String(startingRateId(n, lookups.rates) ?? "");
      recalc();
    }
  }

  // --- lines -------------------------------------------------------------
  const productOptions = (keepId) => lookups.products
    .filter((x) => !x.archived_at || String(x.id) === String(keepId))
    .map((x) => ({ value: x.id, label: x.name, hint: x.unit_price_e4 ? "$" + formatE4(x.unit_price_e4, 2) : "" }));
  const lineAccounts = () => accountOptions(lookups.accounts, { types: [kind.account] });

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
    const product = kind.products ? picker({
      name: "product", placeholder: "Product", label: "Product or service", allowEmpty: true,
      options: productOptions(l.product_id), value: l.product_id,
      onChange: (v) => productPicked(l, v),
    }) : null;
    const desc = el("input", { type: "text", name: "description", autocomplete: "off", value: l.description,
                               "aria-label": "Description", oninput: () => { l.description = desc.value; dirty = true; } });
    const account = picker({
      name: "account", placeholder: accountHead(kind), label: accountHead(kind), allowEmpty: true,
      options: lineAccounts(), value: l.account_id,
      onChange: (v) => { l.account_id = v === null ? null : v; dirty = true; },
    });
    const qty = moneyField(el("input", { name: "quantity", "aria-label": "Quantity" }), { decimals: 4 });
    const price = moneyField(el("input", { name: "unit_price", "aria-label": "Price" }), { decimals: 4 });
    qty.set(l.quantity_e4);
    if (src) price.set(l.unit_price_e4);
    const taxable = kind.products ? el("input", { type: "checkbox", name: "taxable", checked: l.taxable, "aria-label": "Taxable",
                                                  onchange: () => { l.taxable = taxable.checked; dirty = true; recalc(); } }) : null;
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
    const tool = (label, text, cls, onclick, title = label) =>
      el("button", { type: "button", class: "inv-line-btn" + cls, title, "aria-label": label, onclick }, text);
    const up = tool("Move line up", "↑", "", () => move(l, -1), "Move up (Alt+↑)");
    const down = tool("Move line down", "↓", "", () => move(l, 1), "Move down (Alt+↓)");
    up.tabIndex = down.tabIndex = -1;
    const remove = tool("Remove line", "×", " danger", () => removeLine(l));
    setChildren(row, numCell, product ? el("td", null, product.el) : null, el("td", null, desc), el("td", null, account.el),
      el("td", null, qty.el), el("td", null, price.el), taxable ? el("td", { class: "center" }, taxable) : null, amount,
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
    const pr = v === null ? null : lookups.products.find((x) => String(x.id) === String(v));
    if (!pr) return;
    l.description = pr.description || pr.name;
    l.ui.desc.value = l.description;
    l.unit_price_e4 = pr.unit_price_e4;
    l.ui.price.set(pr.unit_price_e4);
    l.priceText = l.ui.price.el.value;
    if (pr.income_account_id) {
      l.account_id = pr.income_account_id;
      l.ui.account.set(pr.income_account_id);
    }
    l.taxable = !!pr.taxable;
    l.ui.taxable.checked = l.taxable;
    if (l.quantity_e4 === null || !l.ui.qty.el.value.trim()) {
      l.quantity_e4 = 10000;
      l.ui.qty.set(10000);
    }
    recalc();
  }

  const disposeLine = (l) => {
    if (l.ui.product) l.ui.product.dispose();
    l.ui.account.dispose();
  };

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
    if (focus) (l.ui.product || l.ui.desc).focus();
    return l;
  }

  function move(l, delta, focusEl) {
    const next = moveLine(lines, lines.indexOf(l), delta);
    if (next === lines) return;
    lines = next;
    dirty = true;
    renderLines();
    recalc();
    (focusEl || l.ui.desc).focus();
  }

  function removeLine(l) {
    disposeLine(l);
    lines = lines.filter((x) => x !== l);
    dirty = true;
    if (!lines.length) addLine(false);
    renderLines();
    recalc();
  }

  // --- totals ------------------------------------------------------------
  function recalc() {
    const rate = kind.tax ? rateInEffect({ chosen: chosenRate(), stored, refresh, rates: lookups.rates }) : null;
    const t = ed.totals(lines, rate ? rate.rate_e4 : 0);
    for (const l of lines) {
      const a = l.quantity_e4 === null || l.unit_price_e4 === null ? null : lineAmount(l.quantity_e4, l.unit_price_e4);
      l.ui.amount.textContent = !a ? "" : a.error ? "too large" : formatMoney(a.amount_cents);
      l.ui.amount.classList.toggle("negative", !!a && !a.error && a.amount_cents < 0);
      l.ui.row.classList.toggle("unreadable", !a || !!a.error);
      l.ui.qty.el.classList.toggle("invalid", l.quantity_e4 === null);
      l.ui.price.el.classList.toggle("invalid", l.unit_price_e4 === null);
    }
    totalsBox.classList.toggle("has-error", !!t.error);
    totals.subtotal.textContent = t.error ? "" : formatMoney(t.subtotal_cents);
    totals.tax.textContent = t.error ? "" : formatMoney(t.tax_cents);
    totals.total.textContent = t.error ? t.error : formatMoney(t.total_cents);
    totalsBox.dataset.totalCents = t.error ? "" : String(t.total_cents);
    const paid = saved && saved.status === kind.active ? saved.paid_cents || 0 : 0;
    paidRows.hidden = !paid;
    if (paid) {
      totals.paid.textContent = formatMoney(paid);
      totals.owing.textContent = t.error ? "" : formatMoney(t.total_cents - paid);
    }
    if (rate) showRate(rate);
  }

  function showRate(rate) {
    // The stored rate's choice reads as the document holds it until the current one is taken.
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
      rateNote.textContent = `This ${kind.word} keeps ${stored.tax_rate_name} at ${formatRate(stored.tax_rate_e4)} from when it was chosen; ` +
        `the rate is now ${cur.name} at ${formatRate(cur.rate_e4)}.`;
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

  // Terms set the due date; a new document date moves it along.
  const termsToDue = () => {
    const d = dueFromTerms(terms.value, date.get());
    if (d !== null) due.set(d);
  };
  terms.addEventListener("input", () => { dirty = true; termsToDue(); });
  date.el.addEventListener("change", () => { dirty = true; termsToDue(); });
  for (const c of [number, due.el, memo, ...(parts.watch || [])]) c.addEventListener("input", () => { dirty = true; });

  // --- saving ------------------------------------------------------------
  function showError(text) {
    error.textContent = text || "";
    if (text) app.status(text, "error");
  }

  function setWorking(on) {
    working = on;
    for (const b of [saveBtn, activateBtn, cancelBtn, voidBtn, deleteBtn]) b.disabled = on;
    if (!on) updateButtons();
  }

  // A typed payee name: the payee of that name, or a new one of the document's type.
  async function nameId() {
    const v = name.get();
    if (v === null || v === undefined) return 0;
    if (typeof v !== "object") return v;
    const text = String(v.text || "").trim();
    if (!text) return 0;
    const existing = lookups.names.find((n) => n.name.toLowerCase() === text.toLowerCase());
    if (existing) return existing.id;
    const created = await api("POST", "/names", { name: text, type: kind.nameType });
    if (!created || !created.id) return null;
    lookups.names.push(created);
    name.setOptions(nameOptions());
    name.set(created.id);
    return created.id;
  }

  async function save(andActivate) {
    if (working) return;
    showError("");
    const checked = docLinesToSend(lines, kind);
    if (checked.error) {
      showError(checked.error);
      const l = lines[checked.line];
      ({ qty: l.ui.qty.el, price: l.ui.price.el, account: l.ui.account.input })[checked.field]?.focus();
      return;
    }
    const header = {
      [kind.numberKey]: number.value.trim(), [kind.dateKey]: date.get() || 0, due_date: due.get() || 0,
      terms: terms.value.trim(), memo: memo.value, ...(ed.header ? ed.header() : {}),
    };
    if (kind.tax) header.tax_rate_id = chosenRate();
    const problem = ed.headerProblem(header);
    if (problem) return showError(problem);
    setWorking(true);
    let leaving = false;
    try {
      const id = await nameId();
      if (id === null) return showError(lastApiError()?.message || "");
      if (!id && ed.nameRequired) {
        name.focus();
        return showError(ed.nameRequired);
      }
      header.name_id = id;
      const body = ed.saveBody(header, checked.lines, { refresh });
      const r = saved ? await api("PUT", `${kind.route}/${saved.id}`, body) : await api("POST", kind.route, body);
      if (!r) return showError(lastApiError()?.message || "");
      const wasNew = !saved;
      adopt(r);
      if (!andActivate) {
        app.status(wasNew ? `Saved draft ${kind.label(r)}.` : `Saved ${kind.label(r)}.`, "ok");
        leaving = true;
        return await ctx.show(r.id);
      }
      const done = await activateDoc(ctx, r);
      // The draft is saved; the editor stays on it to put right what was refused.
      if (!done) return showError(lastApiError()?.message || "");
      leaving = true;
      return await ctx.show(done.id);
    } finally {
      // Leaving for the saved document keeps the buttons off: no second save meanwhile.
      if (host.isConnected && !leaving) setWorking(false);
    }
  }

  // The editor now edits the document as saved.
  function adopt(r) {
    saved = r;
    if (kind.tax) stored = { tax_rate_id: r.tax_rate_id, tax_rate_name: r.tax_rate_name, tax_rate_e4: r.tax_rate_e4 };
    refresh = false;
    rateTouched = true;
    dirty = false;
    title.textContent = kind.heading(r);
    setChildren(pill, docStatusPill(kind, r));
    number.value = r[kind.numberKey] || "";
    if (kind.tax) rateOptions(r.tax_rate_id);
    updateButtons();
    recalc();
  }

  function updateButtons() {
    const status = saved ? saved.status : "draft";
    activateBtn.hidden = !ed.activateLabel || status !== "draft";
    saveBtn.textContent = ed.saveLabel || (status === kind.active ? "Save" : "Save draft");
    saveBtn.classList.toggle("primary", !!ed.saveLabel || status === kind.active);
    voidBtn.hidden = !saved || kind.voidable === false;
    deleteBtn.hidden = !saved || !canDelete(kind, saved);
  }

  async function leave() {
    if (dirty && !(await confirmDialog({ title: `Leave the ${kind.word}?`, message: "What you typed since the last save will be lost.",
                                          confirmLabel: "Leave", danger: true }))) return;
    if (saved) ctx.show(saved.id);
    else ctx.back();
  }

  async function doVoid() {
    if (saved && (await voidDoc(ctx, saved))) ctx.show(saved.id);
  }

  async function doDelete() {
    if (saved && (await deleteDoc(ctx, saved))) ctx.back();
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
  number.value = saved ? saved[kind.numberKey] || "" : "";
  date.set(saved ? saved[kind.dateKey] : today());
  due.set(saved && saved.due_date ? saved.due_date : null);
  terms.value = saved ? saved.terms || "" : "";
  memo.value = saved ? saved.memo || "" : "";
  if (ed.fill) ed.fill(saved);
  if (kind.tax) rateOptions(saved ? saved.tax_rate_id : null);
  for (const src of saved ? saved.lines || [] : []) lines.push(makeLine(src));
  if (!lines.length) lines.push(makeLine(null));
  if (!saved && kind.tax) rateSelect.value = String(startingRateId(null, lookups.rates) ?? "");
  if (!saved && ed.nextNumber) {
    api("GET", `${kind.route}/next-number`).then((r) => {
      if (r && !saved && !number.value) number.value = r.number;
    });
  }
  renderLines();
  updateButtons();
  recalc();
  (saved ? number : name.input).focus();

  return {
    dirty: () => dirty,
    dispose() {
      host.removeEventListener("keydown", onEscape);
      for (const l of lines) disposeLine(l);
    },
  };
}
