// What is done to an estimate from its view: marking it sent, accepted,
// declined or draft again, and making a draft invoice from it (the whole
// of it, a percentage, an amount, or the remainder), shown before tax
// before anything is made, asking first when the customer declined it.
// The new invoice opens in the Invoices screen.
// Routes: POST /estimates/{id}/status, /estimates/{id}/invoice.

import { el, formatMoney, moneyField, dateField, today } from "../fields.js";
import { api } from "../backend.js";
import { openDialog, confirmDialog } from "../components/dialog.js";
import { formatRate } from "./invoice-math.js";
import { ESTIMATE_LABELS, invoiceModes, invoiceAmount, invoiceOutcome, invoiceBody, readPercentage } from "./estimate-model.js";

// Sets the status; resolves true when it changed.
export async function markEstimate(ctx, est, status) {
  const r = await api("POST", `/estimates/${est.id}/status`, { status });
  if (r) ctx.app.status(`Marked estimate ${r.number} ${ESTIMATE_LABELS[status].toLowerCase()}.`, "ok");
  return !!r;
}

// Asks how much to invoice and makes the draft invoice; resolves the
// books' answer ({ invoice_id, amount_cents }) or null.
export async function makeInvoice(ctx, est) {
  const modes = invoiceModes(est);
  if (!modes.length) {
    ctx.app.status(est.subtotal_cents >= 1 ? "The whole estimate has been invoiced." : "The estimate has nothing to invoice.", "error");
    return null;
  }
  // Invoicing does not look at the status, so a declined estimate is asked about.
  if (est.status === "declined" && !(await confirmDialog({
    title: `Invoice declined estimate ${est.number}?`,
    message: `${est.customer_name} declined this estimate. Make an invoice from it anyway?`,
    confirmLabel: "Make invoice",
  }))) return null;

  return new Promise((resolve) => {
    let made = null;
    const radio = (mode) => el("input", { type: "radio", name: "est-invoice-mode", value: mode, id: `est-mode-${mode}` });
    const percent = el("input", { type: "text", name: "percentage", id: "est-percent", inputmode: "numeric", autocomplete: "off",
                                  "aria-label": "Percentage", value: "50" });
    const amount = moneyField(el("input", { name: "amount", id: "est-amount", "aria-label": "Amount" }), { allowNegative: false });
    const date = dateField(el("input", { name: "issue_date", id: "est-invoice-date" }));
    date.set(today());
    const outcome = el("div", { class: "est-outcome", id: "est-invoice-outcome", role: "status" });

    const choice = (mode, label, extra) => el("label", { class: "est-mode", dataset: { mode } },
      radio(mode), el("span", { class: "est-mode-label" }, label), extra || null);
    const rows = {
      all: () => choice("all", "The whole estimate", el("span", { class: "est-mode-amount" }, formatMoney(est.subtotal_cents))),
      percent: () => choice("percent", "A percentage", el("span", { class: "est-mode-input" }, percent, el("span", null, "%"))),
      amount: () => choice("amount", "An amount", el("span", { class: "est-mode-input" }, amount.el)),
      remaining: () => choice("remaining", "The remainder", el("span", { class: "est-mode-amount" }, formatMoney(est.remaining_cents))),
    };
    const choices = el("div", { class: "est-modes", role: "radiogroup", "aria-label": "How much to invoice" }, modes.map((m) => rows[m]()));
    const mode = () => choices.querySelector("input[type=radio]:checked")?.value || modes[0];
    const figure = () => invoiceAmount(est, { mode: mode(), percentage: readPercentage(percent.value), amount: amount.get() });
    const refresh = () => { outcome.textContent = invoiceOutcome(est, figure()); };
    const pick = (m) => { choices.querySelector(`#est-mode-${m}`).checked = true; refresh(); };
    choices.querySelector("input[type=radio]").checked = true;
    choices.addEventListener("change", refresh);
    percent.addEventListener("focus", () => pick("percent"));
    amount.el.addEventListener("focus", () => pick("amount"));
    percent.addEventListener("input", refresh);
    amount.el.addEventListener("input", refresh);
    refresh();

    const invoiced = est.invoiced_cents > 0
      ? `${formatMoney(est.invoiced_cents)} of its ${formatMoney(est.subtotal_cents)} is invoiced; ${formatMoney(est.remaining_cents)} remains.`
      : `Nothing of its ${formatMoney(est.subtotal_cents)} is invoiced yet.`;
    const tax = est.tax_rate_id ? ` ${est.tax_rate_name} (${formatRate(est.tax_rate_e4)}) is added on the taxable lines' part.` : "";
    openDialog({
      id: "est-invoice-dialog",
      title: `Make an invoice from estimate ${est.number}`,
      body: [
        el("p", { class: "dialog-message" }, `${invoiced} Amounts are before tax.${tax}`),
        choices,
        el("div", { class: "field est-invoice-date" }, el("label", { class: "field-label", for: "est-invoice-date" }, "Invoice date"), date.el),
        outcome,
      ],
      actions: [
        {
          label: "Make invoice", kind: "primary",
          run: async (dlg) => {
            const got = figure();
            if (got.error) return dlg.setError(got.error), false;
            if (!date.get()) return dlg.setError("Enter the invoice date."), false;
            const r = await api("POST", `/estimates/${est.id}/invoice`, invoiceBody({
              mode: mode(), percentage: readPercentage(percent.value), amount: amount.get(), issueDate: date.get(),
            }));
            if (!r) return null;
            made = r;
            ctx.app.status(`Made a draft invoice of ${formatMoney(r.amount_cents)} before tax from estimate ${est.number}.`, "ok");
            return true;
          },
        },
        { label: "Cancel" },
      ],
      onClose: () => resolve(made),
    });
  });
}
