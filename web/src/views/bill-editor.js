// The bill editor, in place of the list: vendor (vendors first; a typed
// name becomes a new vendor when saved), the vendor's bill number, bill
// date, terms that set the due date, memo; the lines, each on an expense
// account, with amounts and the total figured as the books round them.
// Save draft, save and post, void, delete. A refused save keeps everything
// typed and says why.
// Routes: POST /bills, /bills/{id}/post, /names (a new vendor); PUT /bills/{id};
// those of bill-detail.js (void, delete).
//
// Keys: Alt+Up and Alt+Down move the line being edited, Ctrl+Enter saves,
// Escape leaves (asking first when something was typed).

import { el, setChildren, formatMoney, moneyField, dateField, today } from "../fields.js";
import { api, lastApiError } from "../backend.js";
import { picker, accountOptions } from "../components/picker.js";
import { confirmDialog } from "../components/dialog.js";
import { icon } from "../components/icons.js";
import { lineAmount } from "./invoice-math.js";
import { TERMS, dueFromTerms, moveLine } from "./invoice-model.js";
import { vendorOptions, linesToSend, billTotals, headerProblem, saveBody, billLabel } from "./bill-model.js";
import { billStatusPill, billTitle, voidBill, deleteBill } from "./bill-detail.js";

let lineSeq = 0;

export function openBillEditor(host, ctx, bill) {
  const { app, lookups } = ctx;
  let saved = bill;                  // the bill as last saved (null until the first save)
  let dirty = false;
  let lines = [];

  const title = el("h1", null, saved ? billTitle(saved) : "New bill");
  const pill = el("span", { class: "inv-title-pill" }, saved ? billStatusPill(saved) : null);
  const saveBtn = el("button", { type: "button", class: "btn", id: "bill-save", title: "Save (Ctrl+Enter)", onclick: () => save(false) }, "Save draft");
  const postBtn = el("button", { type: "button", class: "btn primary", id: "bill-save-post", onclick: () => save(true) }, "Save and post");
  const cancelBtn = el("button", { type: "button", class: "btn", id: "bill-cancel", onclick: () => leave() }, "Cancel");
  const voidBtn = el("button", { type: "button", class: "btn danger", id: "bill-void", onclick: () => doVoid() }, "Void");
  const deleteBtn = el("button", { type: "button", class: "btn danger", id: "bill-delete", onclick: () => doDelete() }, icon("trash"), el("span", null, "Delete"));

  const vendor = picker({
    name: "vendor", placeholder: "Vendor name", label: "Vendor", allowNew: true, allowEmpty: true,
    options: vendorOptions(lookups.names), value: saved ? saved.name_id : null,
    onChange: () => { dirty = true; },
  });
  const ref = el("input", { type: "text", name: "ref", autocomplete: "off", placeholder: "Their invoice number" });
  const billDate = dateField(el("input", { name: "bill_date" }));
  const due = dateField(el("input", { name: "due_date" }));
  const terms = el("input", { type: "text", name: "terms", list: "bill-terms-list", autocomplete: "off", placeholder: "e.g. Net 30" });
  const termsList = el("datalist", { id: "bill-terms-list" }, TERMS.map((t) => el("option", { value: t.label })));
  const memo = el("textarea", { name: "memo", rows: "2", placeholder: "Shown on the bill and on its posting" });
  const error = el("div", { class: "inv-error", id: "bill-error", role: "alert" });

  const field = (label, control, cls = "") => el("label", { class: "inv-field " + cls },
    el("span", { class: "field-label" }, label), control);

  const linesBody = el("tbody");
  const linesTable = el("table", { class: "inv-lines-table", id: "bill-lines" },
    el("colgroup", null, ["num", "desc", "account", "qty", "price", "amount", "tools"].map((c) => el("col", { class: `bill-col-${c}` }))),
    el("thead", null, el("tr", null,
      el("th", { class: "inv-c-num" }, "#"), el("th", null, "Description"), el("th", null, "Expense account"),
      el("th", { class: "num" }, "Qty"), el("th", { class: "num" }, "Price"), el("th", { class: "num" }, "Amount"), el("th"))),
    linesBody);
  const addBtn = el("button", { type: "button", class: "btn", id: "bill-add-line", onclick: () => addLine(true) }, icon("plus"), el("span", null, "Add line"));

  const totalEl = el("span", { id: "bill-total" });
  const paidEl = el("span", { id: "bill-paid" });
  const owingEl = el("span", { id: "bill-owing" });
  const paidRows = el("div", { class: "inv-paid-rows", hidden: true },
    el("div", { class: "inv-total-row" }, el("span", null, "Paid"), paidEl),
    el("div", { class: "inv-total-row strong" }, el("span", null, "Still owing"), owingEl));
  const totalsBox = el("div", { class: "inv-totals", id: "bill-totals" },
    el("div", { class: "inv-total-row grand" }, el("span", null, "Total"), totalEl), paidRows);

  const head = el("header", { class: "view-head inv-page-head" },
    el("div", { class: "view-titles" }, title, pill),
    el("div", { class: "toolbar" }, saveBtn, postBtn, cancelBtn, el("span", { class: "toolbar-spacer" }), voidBtn, deleteBtn));
  const form = el("div", { class: "view-body inv-editor", id: "bill-editor" },
    el("section", { class: "inv-sheet" },
      el("div", { class: "inv-head-grid" },
        el("div", { class: "inv-head-left" },
          field("Vendor", vendor.el, "inv-customer bill-vendor"),
          field("Memo", memo)),
        el("div", { class: "inv-head-right" },
          field("Vendor's bill number", ref),
          field("Bill date", billDate.el),
          field("Terms", el("div", null, terms, termsList)),
          field("Due date", due.el))),
      el("div", { class: "inv-lines-box" }, linesTable,
        el("div", { class: "inv-lines-foot" }, addBtn,
          el("span", { class: "inv-hint" }, "Alt+↑ and Alt+↓ move the line you are in."))),
      el("div", { class: "inv-foot-grid" }, el("div", { class: "inv-foot-left" }, error), totalsBox)));
  setChildren(host, head, form);

  // --- lines -------------------------------------------------------------
  const expenseOptions = () => accountOptions(lookups.accounts, { types: ["expense"] });

  function makeLine(src) {
    const l = {
      key: ++lineSeq,
      account_id: src ? src.account_id || null : null,
      description: src ? src.description || "" : "",
      quantity_e4: src ? src.quantity_e4 : 10000,
      unit_price_e4: src ? src.unit_price_e4 : 0,
      qtyText: "", priceText: "",
    };
    const row = el("tr", { class: "inv-line", dataset: { key: String(l.key) } });
    const numCell = el("td", { class: "inv-c-num" });
    const desc = el("input", { type: "text", name: "description", autocomplete: "off", value: l.description,
                               "aria-label": "Description", oninput: () => { l.description = desc.value; dirty = true; } });
    const account = picker({
      name: "account", placeholder: "Expense account", label: "Expense account", allowEmpty: true,
      options: expenseOptions(), value: l.account_id,
      onChange: (v) => { l.account_id = v === null ? null : v; dirty = true; },
    });
    const qty = moneyField(el("input", { name: "quantity", "aria-label": "Quantity" }), { decimals: 4 });
    const price = moneyField(el("input", { name: "unit_price", "aria-label": "Price" }), { decimals: 4 });
    qty.set(l.quantity_e4);
    if (src) price.set(l.unit_price_e4);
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
    row.append(numCell, el("td", null, desc), el("td", null, account.el), el("td", null, qty.el), el("td", null, price.el), amount,
      el("td", { class: "inv-line-tools" }, up, down, remove));
    // Alt+arrows move the line; caught before a picker takes the arrows.
    row.addEventListener("keydown", (e) => {
      if (!e.altKey || (e.key !== "ArrowUp" && e.key !== "ArrowDown")) return;
      e.preventDefault();
      e.stopPropagation();
      move(l, e.key === "ArrowUp" ? -1 : 1, e.target);
    }, true);
    l.ui = { row, numCell, desc, account, qty, price, amount };
    return l;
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
    if (focus) l.ui.desc.focus();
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
    l.ui.account.dispose();
    lines = lines.filter((x) => x !== l);
    dirty = true;
    if (!lines.length) addLine(false);
    renderLines();
    recalc();
  }

  function recalc() {
    for (const l of lines) {
      const a = l.quantity_e4 === null || l.unit_price_e4 === null ? null : lineAmount(l.quantity_e4, l.unit_price_e4);
      l.ui.amount.textContent = !a ? "" : a.error ? "too large" : formatMoney(a.amount_cents);
      l.ui.amount.classList.toggle("negative", !!a && !a.error && a.amount_cents < 0);
      l.ui.qty.el.classList.toggle("invalid", l.quantity_e4 === null);
      l.ui.price.el.classList.toggle("invalid", l.unit_price_e4 === null);
    }
    const t = billTotals(lines);
    totalsBox.classList.toggle("has-error", !!t.error);
    totalEl.textContent = t.error ? t.error : formatMoney(t.total_cents);
    totalsBox.dataset.totalCents = t.error ? "" : String(t.total_cents);
    const paid = saved && saved.status === "posted" ? saved.paid_cents || 0 : 0;
    paidRows.hidden = !paid;
    if (paid) {
      paidEl.textContent = formatMoney(paid);
      owingEl.textContent = t.error ? "" : formatMoney(t.total_cents - paid);
    }
  }

  // Terms set the due date; a new bill date moves it along.
  const termsToDue = () => {
    const d = dueFromTerms(terms.value, billDate.get());
    if (d !== null) due.set(d);
  };
  terms.addEventListener("input", () => { dirty = true; termsToDue(); });
  billDate.el.addEventListener("change", () => { dirty = true; termsToDue(); });
  for (const c of [ref, due.el, memo]) c.addEventListener("input", () => { dirty = true; });

  // --- saving ------------------------------------------------------------
  function showError(text) {
    error.textContent = text || "";
    if (text) app.status(text, "error");
  }

  let working = false;
  function setWorking(on) {
    working = on;
    for (const b of [saveBtn, postBtn, cancelBtn, voidBtn, deleteBtn]) b.disabled = on;
  }

  // A typed vendor name: the payee of that name, or a new vendor.
  async function vendorId() {
    const v = vendor.get();
    if (v === null || v === undefined) return 0;
    if (typeof v !== "object") return v;
    const text = String(v.text || "").trim();
    if (!text) return 0;
    const existing = lookups.names.find((n) => n.name.toLowerCase() === text.toLowerCase());
    if (existing) return existing.id;
    const created = await api("POST", "/names", { name: text, type: "vendor" });
    if (!created || !created.id) return null;
    lookups.names.push(created);
    vendor.setOptions(vendorOptions(lookups.names));
    vendor.set(created.id);
    return created.id;
  }

  async function save(andPost) {
    if (working) return;
    showError("");
    const checked = linesToSend(lines);
    if (checked.error) {
      showError(checked.error);
      const l = lines[checked.line];
      ({ qty: l.ui.qty.el, price: l.ui.price.el, account: l.ui.account.input })[checked.field]?.focus();
      return;
    }
    const header = { ref: ref.value.trim(), bill_date: billDate.get() || 0, due_date: due.get() || 0,
                     terms: terms.value.trim(), memo: memo.value };
    const problem = headerProblem(header);
    if (problem) return showError(problem);
    setWorking(true);
    let leaving = false;
    try {
      const nameId = await vendorId();
      if (nameId === null) return showError(lastApiError()?.message || "");
      if (!nameId) {
        vendor.focus();
        return showError("Choose the vendor, or type a new vendor's name.");
      }
      header.name_id = nameId;
      const body = saveBody(header, checked.lines);
      const r = saved ? await api("PUT", `/bills/${saved.id}`, body) : await api("POST", "/bills", body);
      if (!r) return showError(lastApiError()?.message || "");
      const wasNew = !saved;
      adopt(r);
      if (!andPost) {
        app.status(wasNew ? `Saved draft ${billLabel(r)}.` : `Saved ${billLabel(r)}.`, "ok");
        leaving = true;
        return await ctx.show(r.id);
      }
      const posted = await api("POST", `/bills/${r.id}/post`);
      // The draft is saved; the editor stays on it to put right what posting refused.
      if (!posted) return showError(lastApiError()?.message || "");
      app.status(`Posted ${billLabel(posted)}.`, "ok");
      leaving = true;
      return await ctx.show(posted.id);
    } finally {
      if (host.isConnected && !leaving) setWorking(false);
    }
  }

  function adopt(r) {
    saved = r;
    dirty = false;
    title.textContent = billTitle(r);
    setChildren(pill, billStatusPill(r));
    updateButtons();
    recalc();
  }

  function updateButtons() {
    const status = saved ? saved.status : "draft";
    postBtn.hidden = status !== "draft";
    saveBtn.textContent = status === "posted" ? "Save" : "Save draft";
    saveBtn.classList.toggle("primary", status === "posted");
    voidBtn.hidden = !saved;
    deleteBtn.hidden = !saved || status !== "draft";
  }

  async function leave() {
    if (dirty && !(await confirmDialog({ title: "Leave the bill?", message: "What you typed since the last save will be lost.",
                                          confirmLabel: "Leave", danger: true }))) return;
    if (saved) ctx.show(saved.id);
    else ctx.back();
  }

  async function doVoid() {
    if (saved && (await voidBill(ctx, saved))) ctx.show(saved.id);
  }

  async function doDelete() {
    if (saved && (await deleteBill(ctx, saved))) ctx.back();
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
  ref.value = saved ? saved.ref || "" : "";
  billDate.set(saved ? saved.bill_date : today());
  due.set(saved && saved.due_date ? saved.due_date : null);
  terms.value = saved ? saved.terms || "" : "";
  memo.value = saved ? saved.memo || "" : "";
  for (const src of saved ? saved.lines || [] : []) lines.push(makeLine(src));
  if (!lines.length) lines.push(makeLine(null));
  renderLines();
  updateButtons();
  recalc();
  (saved ? ref : vendor.input).focus();

  return {
    dirty: () => dirty,
    dispose() {
      host.removeEventListener("keydown", onEscape);
      for (const l of lines) l.ui.account.dispose();
    },
  };
}
