// The dialogs of the Payees screen: new and edit (name, type, contact and
// address, tax ID, 1099 and tax exemption, the default sales-tax rate of a
// customer's invoices, and the default expense and income categories that
// categorize the payee's new transactions), and delete with what becomes of
// the payee's transactions and rules.
// Routes: POST /api/names; PUT, DELETE /api/names/{id};
// GET /api/transactions/count?name=, /api/tax-rates/{id} (an archived
// default rate, to show it by name).

import { el } from "../fields.js";
import { api, lastApiError, parseId } from "../backend.js";
import { openDialog } from "../components/dialog.js";
import { field, textInput, selectInput, switchInput, readForm } from "../components/form.js";
import { picker, accountOptions } from "../components/picker.js";
import { rateChoices } from "./products-model.js";

export const NAME_TYPES = [
  ["other", "Other"],
  ["customer", "Customer"],
  ["vendor", "Vendor"],
  ["employee", "Employee"],
];

export const typeLabel = (t) => (NAME_TYPES.find(([v]) => v === t) || [null, t ? t : "None"])[1];

// Text members in the order the form shows them, with the server's limits.
const TEXTS = [
  ["contact_name", 200], ["ssn", 64], ["email", 320], ["phone", 64],
  ["address1", 500], ["address2", 500], ["city", 200], ["state", 100], ["zip", 32],
];

// A default category's choices: accounts of `type` that Kesta does not keep
// for itself, plus the current choice whatever its type, so that an
// existing default is shown rather than lost.
function categoryOptions(accounts, type, current) {
  const keep = new Set(accounts.filter((a) => (a.type === type && !a.system_role) || a.id === current).map((a) => a.id));
  const out = accountOptions(accounts, { types: ["asset", "liability", "equity", "income", "expense"] })
    .filter((o) => keep.has(o.value));
  return out;
}

// The default tax rate's choices: the active rates (`rates`, null when they
// could not be read) and the payee's own rate, read by id when it is not
// among them (archived since it was chosen).
async function taxRateSelect(rates, currentId) {
  let current = null;
  if (currentId && !(rates || []).some((r) => String(r.id) === String(currentId))) {
    current = await api("GET", `/tax-rates/${currentId}`, undefined, { quiet: ["tax rate not found", "not found"] });
  }
  return selectInput("default_tax_rate", rateChoices(rates, currentId, current), currentId || 0);
}

// New payee (no `name`) or edit. `rates` are the active tax rates.
// done(id, message) after saving.
export async function editNameDialog({ name, accounts, rates = [], defaults = {} }, done) {
  const isNew = !name;
  const n = name || { id: 0, name: defaults.name || "", type: "other", eligible_1099: 0, tax_exempt: false,
                      default_expense_account_id: 0, default_income_account_id: 0, default_tax_rate_id: null };
  const currentRate = n.default_tax_rate_id || 0;
  const taxRate = await taxRateSelect(rates, currentRate);
  const nameInput = textInput("name", n.name, { maxlength: 200, autofocus: true });
  const types = NAME_TYPES.slice();
  // A type stored empty stays empty unless the user picks one.
  if (n.type === "") types.push(["", "None"]);
  const type = selectInput("type", types, n.type);
  const text = Object.fromEntries(TEXTS.map(([k, max]) => [k, textInput(k, n[k] || "", { maxlength: max })]));
  text.email.type = "email";
  const expense = picker({
    name: "default_expense", label: "Default expense category", placeholder: "None",
    options: categoryOptions(accounts, "expense", n.default_expense_account_id), value: n.default_expense_account_id || null,
  });
  const income = picker({
    name: "default_income", label: "Default income category", placeholder: "None",
    options: categoryOptions(accounts, "income", n.default_income_account_id), value: n.default_income_account_id || null,
  });
  const eligible = switchInput("eligible_1099", !!n.eligible_1099, "Eligible for 1099", "Counted on the 1099 report of payments to contractors.");
  const exempt = switchInput("tax_exempt", !!n.tax_exempt, "Tax exempt", "Sales tax is not charged on this customer's invoices.");

  async function save(dlg) {
    const v = readForm(dlg.form);
    const body = { name: v.name, type: v.type };
    for (const [k] of TEXTS) body[k] = v[k];
    body.eligible_1099 = v.eligible_1099 ? 1 : 0;
    body.tax_exempt = !!v.tax_exempt;
    // Defaults go only when changed: an unchanged one is left as it is.
    const exp = expense.get() || 0, inc = income.get() || 0;
    if (exp !== (n.default_expense_account_id || 0)) body.default_expense_account_id = exp;
    if (inc !== (n.default_income_account_id || 0)) body.default_income_account_id = inc;
    const rate = parseId(v.default_tax_rate) || 0;
    if (String(rate) !== String(currentRate)) body.default_tax_rate_id = rate;
    const label = v.name.trim();
    if (isNew) {
      const created = await api("POST", "/names", body);
      if (!created) return null;
      done(parseId(created.id), `Created payee “${label}”.`);
    } else {
      if (!(await api("PUT", `/names/${n.id}`, body))) return null;
      done(n.id, `Saved payee “${label}”.`);
    }
    return true;
  }

  const hint = "Transactions with this payee that are still open for review are categorized here; "
    + "a customer's tax rate is preselected on its new invoices unless it is tax exempt.";
  openDialog({
    id: "name-dialog",
    title: isNew ? "New payee" : "Edit payee",
    wide: true,
    body: [
      el("div", { class: "field-row" }, field("Name", nameInput), el("div", { class: "name-type" }, field("Type", type))),
      el("div", { class: "field-row" }, field("Contact name", text.contact_name), field("Tax ID", text.ssn)),
      el("div", { class: "field-row" }, field("Email", text.email), field("Phone", text.phone)),
      field("Address line 1", text.address1, { wide: true }),
      field("Address line 2", text.address2, { wide: true }),
      el("div", { class: "field-row" }, field("City", text.city),
        el("div", { class: "name-state" }, field("State", text.state)), el("div", { class: "name-zip" }, field("ZIP", text.zip))),
      el("fieldset", { class: "name-defaults" },
        el("legend", null, "Defaults"),
        el("div", { class: "field-row" },
          field("Money out category", expense.el, { id: "default-expense-field" }),
          field("Money in category", income.el, { id: "default-income-field" }),
          field("Sales tax rate", taxRate, { id: "default-tax-rate-field" })),
        el("div", { class: "field-hint" }, hint)),
      el("div", { class: "switch-list name-switches" }, eligible, exempt),
    ],
    actions: [{ label: isNew ? "Create payee" : "Save", kind: "primary", run: save }, { label: "Cancel" }],
    onClose: () => { expense.dispose(); income.dispose(); },
  });
}

// Deletes a payee after saying what happens to its transactions and rules.
// The server's refusal (a payee on invoices or bills) stays on the dialog
// and in the status bar. done(message, kind) after.
export async function deleteName(n, done) {
  const counted = await api("GET", `/transactions/count?name=${n.id}`);
  const k = counted ? Number(counted.total) || 0 : null;
  const message = k === null ? "Its transactions stay and lose the payee."
    : k === 0 ? "It is on no transactions."
    : k === 1 ? "Its one transaction stays and loses the payee."
    : `Its ${k} transactions stay and lose the payee.`;
  openDialog({
    id: "name-delete-dialog",
    title: `Delete “${n.name}”?`,
    body: [
      el("p", { class: "dialog-message" }, message),
      el("p", { class: "dialog-message" }, "Its default categories and every rule about this payee are deleted with it."),
    ],
    actions: [
      {
        label: "Delete payee", kind: "danger",
        run: async (dlg) => {
          if (await api("DELETE", `/names/${n.id}`, undefined, { quiet: ["not found"] })) {
            done(`Deleted payee “${n.name}”.`);
            return true;
          }
          // Gone already (deleted elsewhere): say so and show the list as it is.
          if (lastApiError()?.status === 404) {
            dlg.close();
            done(`“${n.name}” was already deleted.`, "error");
            return true;
          }
          return null;
        },
      },
      { label: "Cancel" },
    ],
  });
}
