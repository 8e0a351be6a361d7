// Settings: the company name, the bookkeeping method and report basis with
// the conversion of cash books to accrual (preview first), the automation
// switches of the review queue, the presentation of invoices, this
// computer's preferences (theme, cents-first entry), and wiping the books.
// Routes: GET, PATCH /api/settings; GET, POST /api/company;
// GET, POST /api/invoice-settings; PUT /api/settings/basis;
// GET, POST /api/settings/convert; POST /api/reset.

import { el, setChildren, formatMoney, moneyField, autoDecimalOn } from "../fields.js";
import { api, KEYS, storageSet } from "../backend.js";
import { panel, field, textInput, textArea, selectInput, switchInput, radioCards, readForm } from "../components/form.js";
import { openDialog } from "../components/dialog.js";
import { setTheme, themeChoice, onThemeChange } from "../lib/theme.js";
import { BOOKKEEPING } from "./new-company.js";

const LOGO_MAX_BYTES = 512 * 1024;

function mount(root, app) {
  const header = el("header", { class: "view-head" },
    el("div", { class: "view-titles" }, el("h1", null, "Settings"), el("span", { class: "view-subtitle" }, "This company and this computer")));
  const body = el("div", { class: "view-body settings-body" });
  setChildren(root, header, body);

  // A panel's Save button: runs save(), shows the result, stays usable.
  function saveButton(id, label, save) {
    const b = el("button", { type: "submit", class: "btn primary", id }, label);
    return b;
  }

  function form(id, onsubmit, ...children) {
    return el("form", {
      class: "settings-form", id, novalidate: true,
      onsubmit: async (e) => {
        e.preventDefault();
        const f = e.currentTarget;
        const buttons = f.querySelectorAll("button[type=submit]");
        buttons.forEach((b) => (b.disabled = true));
        try {
          await onsubmit(f);
        } finally {
          buttons.forEach((b) => (b.disabled = false));
        }
      },
    }, children);
  }

  // --- company --------------------------------------------------------------
  const companyName = textInput("name", "", { maxlength: 255 });
  const company = panel("Company", "The name shown in the title bar, the recent list and reports.",
    form("company-form", async () => {
      const name = companyName.value.trim();
      if (await api("POST", "/company", { name })) {
        companyName.value = name;
        // The host retitles the window as well; the page does not wait for it.
        if (window.titlebarSetTitle && name) window.titlebarSetTitle(`Kesta — ${name}`);
        app.status(name ? `Company name changed to “${name}”.` : "Company name cleared.", "ok");
        app.refreshSystem();
      }
    },
    el("div", { class: "inline-form" }, field("Company name", companyName), saveButton("company-save", "Save name"))));

  // --- bookkeeping ------------------------------------------------------------
  const basisHost = el("div");
  const bookkeeping = panel("Bookkeeping", "How income and expenses are counted.", basisHost);

  function renderBasis(s) {
    const accrual = s.bookkeeping === "accrual";
    const choices = BOOKKEEPING.map((c) => ({ ...c, disabled: s.bookkeeping_locked && c.value !== s.bookkeeping }));
    const method = radioCards("bookkeeping", choices, s.bookkeeping);
    method.classList.add("pair");
    const report = selectInput("report_basis", [["accrual", "Accrual basis"], ["cash", "Cash basis"]], s.report_basis);
    const reportField = field("Reports of accrual books use", report, { id: "report-basis-field" });
    const sync = () => {
      const v = readForm(basisHost).bookkeeping;
      reportField.hidden = v !== "accrual";
    };
    method.addEventListener("change", sync);
    const children = [
      field("Method", method, { wide: true }),
      reportField,
      s.bookkeeping_locked && !accrual
        ? el("p", { class: "note" }, "Invoices or bills are already on the books, so the method can only change by converting the books to accrual.")
        : null,
      el("div", { class: "form-actions" },
        saveButton("basis-save", "Save method"),
        !accrual ? el("button", { type: "button", class: "btn", id: "convert-open", onclick: () => convertDialog() }, "Convert to accrual…") : null),
    ];
    setChildren(basisHost, form("basis-form", async (f) => {
      const v = readForm(f);
      const wanted = { bookkeeping: v.bookkeeping };
      if (v.bookkeeping === "accrual") wanted.report_basis = v.report_basis;
      const r = await api("PUT", "/settings/basis", wanted);
      if (!r) return;
      app.settings = r;
      renderBasis(r);
      app.refreshSystem();
      app.status(r.bookkeeping === "accrual"
        ? `Accrual books, reporting on ${r.report_basis === "cash" ? "a cash" : "an accrual"} basis.`
        : "Cash books.", "ok");
    }, children));
    sync();
  }

  async function convertDialog() {
    const preview = await api("GET", "/settings/convert");
    if (!preview) return;
    const n = (k, one, many) => (k === 1 ? `1 ${one}` : `${k} ${many}`);
    const rows = preview.differences || [];
    const monthText = (m) => `${String(m % 100).padStart(2, "0")}/${Math.floor(m / 100)}`;
    openDialog({
      id: "convert-dialog",
      title: "Convert to accrual books",
      wide: true,
      body: [
        el("p", { class: "dialog-message" }, "Converting posts every issued invoice and bill to receivables and payables and re-forms their payments. It is recorded in the history and can be undone there."),
        el("dl", { class: "facts" },
          el("dt", null, "Invoices to post"), el("dd", null, String(preview.invoices)),
          el("dt", null, "Bills to post"), el("dd", null, String(preview.bills)),
          el("dt", null, "Payments re-formed"), el("dd", null, String(preview.transactions)),
          el("dt", null, "Receivables after"), el("dd", null, formatMoney(preview.ar_cents)),
          el("dt", null, "Payables after"), el("dd", null, formatMoney(preview.ap_cents))),
        preview.cash_unchanged
          ? el("p", { class: "note ok" }, "Cash-basis reports stay exactly as they are.")
          : el("div", null,
              el("p", { class: "note" }, `Cash-basis reports would change in ${n(rows.length, "place", "places")}:`),
              el("div", { class: "scroll-box" }, el("table", { class: "plain-table" },
                el("thead", null, el("tr", null, el("th", null, "Account"), el("th", null, "Month"),
                  el("th", { class: "num" }, "Before"), el("th", { class: "num" }, "After"))),
                el("tbody", null, rows.map((d) => el("tr", null, el("td", null, d.account), el("td", null, monthText(d.month)),
                  el("td", { class: "num" }, formatMoney(d.before_cents)), el("td", { class: "num" }, formatMoney(d.after_cents)))))))),
      ],
      actions: [
        {
          label: "Convert the books", kind: "primary",
          run: async () => {
            const r = await api("POST", "/settings/convert");
            if (!r) return null;
            app.settings = r;
            renderBasis(r);
            app.refreshSystem();
            app.status("The books are now kept on an accrual basis.", "ok");
            return true;
          },
        },
        { label: "Cancel" },
      ],
    });
  }

  // --- automation -------------------------------------------------------------
  const AUTOMATION = [
    ["auto_create_payees", "Create missing payees", "Accepting an imported transaction adds its payee when it is new."],
    ["auto_create_accounts", "Create missing accounts", "Accepting adds the suggested category when no account has that name."],
    ["auto_save_payee_rules", "Remember payee categories", "Accepting saves a rule so the payee's next transactions get the same category."],
  ];
  const switches = el("div", { class: "switch-list" });
  const automation = panel("Automation", "What happens when you accept imported transactions in Review.", switches);

  function renderSwitches(s) {
    setChildren(switches, AUTOMATION.map(([key, label, desc]) => {
      const row = switchInput(key, s[key] === 1, label, desc);
      const input = row.querySelector("input");
      input.addEventListener("change", async () => {
        input.disabled = true;
        const r = await api("PATCH", "/settings", { [key]: input.checked });
        input.disabled = false;
        if (!r) {
          input.checked = !input.checked;
          return;
        }
        app.settings = r;
        app.status(`${label}: ${r[key] === 1 ? "on" : "off"}.`, "ok");
      });
      return row;
    }));
  }

  // --- invoice presentation ----------------------------------------------------
  const inv = {
    display_name: textInput("display_name", "", { maxlength: 120 }),
    addr: textArea("addr", "", { maxlength: 400, rows: 3 }),
    phone: textInput("phone", "", { maxlength: 40 }),
    email: textInput("email", "", { maxlength: 120, type: "email" }),
    website: textInput("website", "", { maxlength: 120 }),
  };
  let logo = "";
  let logoChanged = false;
  const logoPreview = el("div", { class: "logo-preview" });
  const logoFile = el("input", { type: "file", accept: "image/png,image/jpeg,image/gif,image/webp,image/svg+xml", class: "visually-hidden", id: "logo-file" });
  const logoRemove = el("button", { type: "button", class: "btn", onclick: () => { logo = ""; logoChanged = true; showLogo(); } }, "Remove");
  function showLogo() {
    setChildren(logoPreview, logo ? el("img", { src: logo, alt: "Logo" }) : el("span", { class: "muted" }, "No logo"));
    logoRemove.hidden = !logo;
  }
  logoFile.addEventListener("change", () => {
    const file = logoFile.files && logoFile.files[0];
    logoFile.value = "";
    if (!file) return;
    if (file.size > LOGO_MAX_BYTES) {
      app.status("Choose an image of 512 KB or less for the logo.", "error");
      return;
    }
    const reader = new FileReader();
    reader.onload = () => {
      logo = String(reader.result || "");
      logoChanged = true;
      showLogo();
    };
    reader.readAsDataURL(file);
  });
  const invoices = panel("Invoices and estimates", "Your business details as printed on documents.",
    form("invoice-form", async () => {
      const payload = {};
      for (const [k, input] of Object.entries(inv)) payload[k] = input.value;
      if (logoChanged) payload.logo = logo;
      if (await api("POST", "/invoice-settings", payload)) {
        logoChanged = false;
        app.status("Invoice details saved.", "ok");
      }
    },
    el("div", { class: "invoice-grid" },
      el("div", { class: "invoice-fields" },
        field("Business name", inv.display_name, { wide: true }),
        field("Address", inv.addr, { wide: true }),
        el("div", { class: "field-row" }, field("Phone", inv.phone), field("Email", inv.email)),
        field("Website", inv.website, { wide: true })),
      el("div", { class: "logo-field" },
        el("div", { class: "field-label" }, "Logo"),
        logoPreview,
        el("div", { class: "logo-actions" },
          el("label", { class: "btn", for: "logo-file", tabindex: "0",
                        onkeydown: (e) => { if (e.key === "Enter" || e.key === " ") { e.preventDefault(); logoFile.click(); } } }, "Choose image…"),
          logoRemove, logoFile))),
    el("div", { class: "form-actions" }, saveButton("invoice-save", "Save details"))));

  // --- this computer --------------------------------------------------------------
  const theme = radioCards("theme", [
    { value: "system", label: "System", description: "Follow the desktop." },
    { value: "light", label: "Light", description: "Dark text on light." },
    { value: "dark", label: "Dark", description: "Light text on dark." },
  ], themeChoice());
  theme.classList.add("compact");
  // The title bar switches the theme too; keep the choice shown in step.
  const stopThemeSync = onThemeChange(() => {
    const input = theme.querySelector(`input[value="${themeChoice()}"]`);
    if (input) input.checked = true;
  });
  theme.addEventListener("change", (e) => {
    const v = e.target.value;
    setTheme(v === "system" ? null : v);
    app.status(v === "system" ? "The theme follows the desktop." : `${v === "dark" ? "Dark" : "Light"} theme.`, "ok");
  });
  const centsFirst = switchInput("auto_decimal", autoDecimalOn(), "Type amounts in cents",
    "Typing 12345 in an amount enters 123.45; type a “.” to enter whole dollars.");
  centsFirst.querySelector("input").addEventListener("change", (e) => {
    storageSet(KEYS.autoDecimal, e.target.checked ? "1" : "0");
    app.status(e.target.checked ? "Amounts are typed in cents." : "Amounts are typed as written.", "ok");
  });
  const tryIt = moneyField(el("input", { "aria-label": "Try an amount", placeholder: "0.00", id: "try-amount" }));
  const computer = panel("This computer", "Kept in this program's profile, for every company.",
    field("Theme", theme, { wide: true }),
    el("div", { class: "inline-form" }, centsFirst, field("Try it", tryIt.el)));

  // --- reset ------------------------------------------------------------------------
  const reset = panel("Start over", null,
    el("div", { class: "danger-zone" },
      el("div", null,
        el("div", { class: "danger-title" }, "Erase the books"),
        el("div", { class: "muted" }, "Deletes every account, transaction, payee, rule, document and the history. The company name and settings stay. This cannot be undone.")),
      el("button", { type: "button", class: "btn danger", id: "reset-open", onclick: () => resetDialog() }, "Erase the books…")));

  function resetDialog() {
    const word = (app.system && app.system.company_name) || "ERASE";
    const confirmInput = textInput("confirm", "", { placeholder: word });
    openDialog({
      id: "reset-dialog",
      title: "Erase the books?",
      body: [
        el("p", { class: "dialog-message" }, "Every account, transaction, payee, rule, invoice, bill and the whole history will be deleted. Only the settings remain. Consider a backup first."),
        field(`Type “${word}” to confirm`, confirmInput, { wide: true }),
      ],
      actions: [
        {
          label: "Erase the books", kind: "danger",
          run: async (dlg) => {
            if (confirmInput.value.trim() !== word) {
              dlg.setError(`Type “${word}” exactly to confirm.`);
              confirmInput.focus();
              return false;
            }
            if (!(await api("POST", "/reset"))) return null;
            app.status("The books were erased.", "ok");
            app.refreshSystem();
            return true;
          },
        },
        { label: "Cancel" },
      ],
    });
  }

  setChildren(body, company, bookkeeping, automation, invoices, computer, reset);

  async function load() {
    const [settings, companyReply, invoiceSettings] = await Promise.all([
      api("GET", "/settings"), api("GET", "/company"), api("GET", "/invoice-settings")]);
    if (companyReply) companyName.value = companyReply.name || "";
    if (settings) {
      app.settings = settings;
      renderBasis(settings);
      renderSwitches(settings);
    }
    if (invoiceSettings) {
      for (const [k, input] of Object.entries(inv)) input.value = invoiceSettings[k] || "";
      logo = invoiceSettings.logo || "";
      logoChanged = false;
      showLogo();
    }
  }
  load();
  return { reload: load, dispose: stopThemeSync };
}

export default { title: "Settings", mount };
