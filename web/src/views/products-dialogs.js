// The dialogs of the Products & Services screen: a product (name, SKU,
// description, unit price, income account, taxable) and a sales-tax rate
// (name, percentage, company default), new or edited. A refusal keeps the
// dialog open with what was typed; its reason shows on the dialog and in
// the status bar.
// Routes: POST /api/products, /api/tax-rates; PUT /api/products/{id},
// /api/tax-rates/{id}.

import { el, moneyField } from "../fields.js";
import { api, parseId } from "../backend.js";
import { openDialog } from "../components/dialog.js";
import { field, textInput, textArea, switchInput, readForm } from "../components/form.js";
import { picker, accountOptions } from "../components/picker.js";
import { parseRatePercent, rateText } from "./products-model.js";

// Income accounts a product may default to: those Kesta does not keep for
// itself, plus the product's own so that it is shown rather than lost, by
// the name the product carries when the accounts could not be read.
function incomeOptions(accounts, product) {
  const current = product.income_account_id || null;
  const out = accountOptions(accounts, { types: ["income"] })
    .filter((o) => o.value === current || !accounts.find((a) => a.id === o.value)?.system_role);
  if (current && !out.some((o) => o.value === current)) {
    out.push({ value: current, label: product.income_account_name || `Account ${current}` });
  }
  return out;
}

// Shows a mistake found before sending: on the dialog and in the status bar.
function refuse(dlg, app, text) {
  dlg.setError(text);
  app.status(text, "error");
  return false;
}

// New product (no `product`) or edit. done(id, message) after saving.
export function productDialog(app, { product, accounts }, done) {
  const isNew = !product;
  const p = product || { name: "", sku: "", description: "", unit_price_e4: 0, income_account_id: null, taxable: 1 };
  const name = textInput("name", p.name, { maxlength: 200, autofocus: true });
  const sku = textInput("sku", p.sku, { maxlength: 64 });
  const description = textArea("description", p.description, { maxlength: 255, rows: 2,
    placeholder: "Copied onto new invoice lines" });
  const price = moneyField(el("input", { name: "unit_price" }), { allowNegative: false, decimals: 4 });
  price.set(p.unit_price_e4 || 0);
  const income = picker({
    name: "income_account", label: "Income account", placeholder: "None",
    options: incomeOptions(accounts, p), value: p.income_account_id || null,
  });
  const taxable = switchInput("taxable", !!p.taxable, "Taxable", "Sales tax is charged on invoice lines of this product.");

  async function save(dlg) {
    const v = readForm(dlg.form);
    // An empty price is no price: zero, as for a service priced per invoice.
    const unit = v.unit_price.trim() === "" ? 0 : price.get();
    if (unit === null) return refuse(dlg, app, "Enter the unit price as an amount, for example 12.50.");
    const body = {
      name: v.name, sku: v.sku, description: v.description, unit_price_e4: unit,
      income_account_id: income.get() || 0, taxable: !!v.taxable,
    };
    const label = v.name.trim();
    const saved = isNew ? await api("POST", "/products", body) : await api("PUT", `/products/${p.id}`, body);
    if (!saved) return null;
    done(isNew ? parseId(saved.id) : p.id, isNew ? `Created product “${label}”.` : `Saved product “${label}”.`);
    return true;
  }

  openDialog({
    id: "product-dialog",
    title: isNew ? "New product or service" : "Edit product or service",
    wide: true,
    body: [
      el("div", { class: "field-row" }, field("Name", name), el("div", { class: "product-sku" }, field("SKU", sku))),
      field("Description", description, { wide: true }),
      el("div", { class: "field-row" },
        el("div", { class: "product-price" }, field("Unit price", price.el)),
        field("Income account", income.el, { id: "product-income-field" })),
      el("div", { class: "switch-list" }, taxable),
    ],
    actions: [{ label: isNew ? "Create product" : "Save", kind: "primary", run: save }, { label: "Cancel" }],
    onClose: () => income.dispose(),
  });
}

// New tax rate (no `rate`) or edit. done(id, message) after saving.
export function rateDialog(app, { rate }, done) {
  const isNew = !rate;
  const r = rate || { name: "", rate_e4: null, is_default: false, archived_at: null };
  const archived = r.archived_at !== null && r.archived_at !== undefined;
  const name = textInput("name", r.name, { maxlength: 120, autofocus: true });
  const percent = textInput("rate", r.rate_e4 === null ? "" : rateText(r.rate_e4), { placeholder: "0.00" });
  percent.inputMode = "decimal";
  percent.classList.add("num-input");
  const isDefault = switchInput("is_default", !!r.is_default, "Company default",
    archived ? "An archived rate cannot be the default; restore it first."
      : "Preselected on new invoices for customers without a default rate of their own.");
  if (archived) isDefault.querySelector("input").disabled = true;

  async function save(dlg) {
    const v = readForm(dlg.form);
    const value = parseRatePercent(v.rate);
    if (value === null) return refuse(dlg, app, "Enter the rate as a percentage from 0 to 100, for example 8.25.");
    const body = { name: v.name, rate_e4: value };
    // On an edit an absent flag keeps the stored one: send it only when changed.
    if (isNew || !!v.is_default !== !!r.is_default) body.is_default = !!v.is_default;
    const label = v.name.trim();
    const saved = isNew ? await api("POST", "/tax-rates", body) : await api("PUT", `/tax-rates/${r.id}`, body);
    if (!saved) return null;
    done(isNew ? parseId(saved.id) : r.id, isNew ? `Created tax rate “${label}”.` : `Saved tax rate “${label}”.`);
    return true;
  }

  openDialog({
    id: "rate-dialog",
    title: isNew ? "New tax rate" : "Edit tax rate",
    body: [
      field("Name", name),
      el("div", { class: "rate-percent" }, field("Rate", el("div", { class: "input-suffix" }, percent, el("span", null, "%")))),
      el("div", { class: "switch-list" }, isDefault),
    ],
    actions: [{ label: isNew ? "Create tax rate" : "Save", kind: "primary", run: save }, { label: "Cancel" }],
  });
}
