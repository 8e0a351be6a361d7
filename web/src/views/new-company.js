// The new-company form: name, starting chart of accounts (template) and
// bookkeeping method. The launcher shows it inline and sends POST
// /api/setup; the application shows it as a dialog (File ▸ New company) and
// sends POST /api/new-company, where the host asks where to save the file.
// Either way the host opens the new company and reloads the page.

import { el } from "../fields.js";
import { api } from "../backend.js";
import { field, textInput, radioCards, readForm } from "../components/form.js";
import { openDialog } from "../components/dialog.js";
import { showOpeningOverlay, hideOpeningOverlay, openingLabel } from "../components/overlay.js";

export const TEMPLATES = [
  { value: "none", label: "Empty", description: "Only the accounts every company has." },
  { value: "personal", label: "Household", description: "Salary, rent, groceries, utilities and other personal spending." },
  { value: "freelance", label: "Freelancer", description: "Client income, software, travel, professional services." },
  { value: "small_biz", label: "Small business", description: "Sales, cost of goods, payroll, rent, marketing, fees." },
  { value: "product", label: "Product business", description: "Inventory and equipment, shipping, merchant fees, depreciation." },
];

export const BOOKKEEPING = [
  { value: "cash", label: "Cash", description: "Income and expenses count when money moves. Simplest for most." },
  { value: "accrual", label: "Accrual", description: "Invoices and bills count when issued; tracks receivables and payables." },
];

// The form's fields; values() reads { name, template, bookkeeping }.
export function newCompanyFields({ template = "small_biz", bookkeeping = "cash" } = {}) {
  const name = textInput("name", "", { maxlength: 255, placeholder: "e.g. Northwind Studio", autofocus: true });
  const root = el("div", { class: "new-company" },
    field("Company name", name),
    field("Start with these accounts", radioCards("template", TEMPLATES, template), { wide: true }),
    field("Bookkeeping", radioCards("bookkeeping", BOOKKEEPING, bookkeeping), {
      wide: true, hint: "Cash books can switch to accrual later in Settings.",
    }));
  return { el: root, name, values: () => readForm(root) };
}

// Sends the form to `path`; shows the opening overlay meanwhile. Returns
// the reply, or null (the overlay hidden again and the message shown).
export async function createCompany(path, values, extra = {}) {
  const name = String(values.name || "").trim();
  showOpeningOverlay(openingLabel(name));
  const reply = await api("POST", path, { name, template: values.template || "none", bookkeeping: values.bookkeeping || "cash", ...extra });
  if (!reply) hideOpeningOverlay();
  return reply;
}

export function showNewCompanyDialog() {
  if (document.getElementById("new-company-dialog")) return;
  const form = newCompanyFields();
  openDialog({
    id: "new-company-dialog",
    title: "New company",
    wide: true,
    body: form.el,
    actions: [
      { label: "Create company…", kind: "primary", run: () => createCompany("/new-company", form.values(), { choose_location: true }) },
      { label: "Cancel" },
    ],
  });
}
