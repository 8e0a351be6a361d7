// Import: bank and card statements in delimited text. Choose the file (read
// in the page) and the account it belongs to, which brings the profile used
// for that account last time; map the columns with a preview of the rows
// exactly as the import will read them (import-mapping.js); keep mappings as
// profiles; import, and see what came in: rows imported, rows already
// imported and skipped, rows that could not be read, and the new rows that
// look like transactions already in the books. Below, the earlier imports,
// each removable with its transactions (import-history.js).
// Routes: GET, POST /api/profiles, PUT, DELETE /api/profiles/{id};
// GET /api/accounts/{id}/profile_pref; POST /api/import/detect-date-format;
// POST /api/import; GET /api/imports; DELETE /api/imports/{id}; reads
// GET /api/accounts and GET /api/review (the possible duplicates just made).

import { el, setChildren, formatMoney, formatDate } from "../fields.js";
import { api, lastApiError } from "../backend.js";
import { panel, field, textInput, radioCards, readForm } from "../components/form.js";
import { openDialog, confirmDialog } from "../components/dialog.js";
import { picker, accountOptions } from "../components/picker.js";
import { icon } from "../components/icons.js";
import { mappingPanel } from "./import-mapping.js";
import { importHistory, REVIEW_READ_LIMIT } from "./import-history.js";
import { fileTypeOf, looksBinary, guessSeparator, toCommaSeparated, dateSamples, sameColumn, cutUtf8 } from "./import-csv.js";

const FILE_TYPES = { ofx: "an OFX statement", qif: "a QIF statement" };
const plural = (n, one, many) => `${n.toLocaleString("en-US")} ${n === 1 ? one : many}`;

function fileSize(bytes) {
  if (bytes < 1024) return plural(bytes, "byte", "bytes");
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(bytes < 10240 ? 1 : 0)} KB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

// File bytes as text: UTF-8, or Windows-1252 for older bank exports that are
// not valid UTF-8 (a byte-order mark is dropped either way).
function decode(buffer) {
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(buffer);
  } catch {
    return new TextDecoder("windows-1252").decode(buffer);
  }
}

// True when the mapping is the profile's (column names compared as the import does).
function sameMapping(m, p) {
  if (!p) return false;
  const col = (a, b) => (a || "") === (b || "") || (!!a && !!b && sameColumn(a, b));
  return col(m.date_col, p.date_col) && col(m.desc_col, p.desc_col) && col(m.amount_col, p.amount_col) &&
    col(m.credit_col, p.credit_col) && m.date_format === p.date_format && m.skip_rows === p.skip_rows &&
    !!m.negate_amount === !!p.negate_amount;
}

function mount(root, app, params) {
  let accounts = [];
  let profiles = [];
  let file = null;        // { name, size, raw, sep, text (comma-separated), type, binary, empty }
  let busy = false;
  let lastResult = null;
  let profileFromAccount = false;   // the chosen profile came with the account

  // --- the statement, the account, the profile -------------------------------------
  const fileInput = el("input", { type: "file", id: "import-file", class: "visually-hidden", accept: ".csv,.txt,.tsv,text/csv,text/plain" });
  const chooseBtn = el("label", {
    class: "btn", for: "import-file", tabindex: "0", id: "import-choose", title: "Choose the statement file your bank exported",
    onkeydown: (e) => { if (e.key === "Enter" || e.key === " ") { e.preventDefault(); if (!busy) fileInput.click(); } },
  }, icon("file"), el("span", null, "Choose file…"));
  const fileInfo = el("div", { class: "import-file-info", id: "import-file-info" });
  const fileNotice = el("p", { class: "note import-notice", id: "import-notice", hidden: true });

  const accountPicker = picker({
    name: "account", id: "import-account", placeholder: "Choose an account", label: "Import into",
    onChange: (id) => accountChanged(id),
  });
  const accountHint = el("div", { class: "field-hint", id: "import-account-hint" });

  const profileSelect = el("select", { name: "profile", id: "import-profile", onchange: () => profileChanged() });
  const saveProfileBtn = el("button", { type: "button", class: "btn", id: "import-profile-save", onclick: () => saveProfileDialog() },
    "Save profile…");
  const deleteProfileBtn = el("button", { type: "button", class: "btn", id: "import-profile-delete", title: "Delete the chosen profile",
    "aria-label": "Delete the chosen profile", onclick: () => deleteProfile() }, icon("trash"));
  const profileHint = el("div", { class: "field-hint", id: "import-profile-hint" });

  const accountField = field("Import into", accountPicker.el);
  accountField.append(accountHint);
  const profileField = field("Profile", el("div", { class: "import-inline" }, profileSelect, saveProfileBtn, deleteProfileBtn));
  profileField.append(profileHint);
  const source = panel("Statement", "A CSV file exported from your bank or card (choose it, or drop it here), and the account it belongs to.",
    el("div", { class: "import-source" },
      el("div", { class: "field import-file-field" }, el("span", { class: "field-label" }, "File"),
        el("div", { class: "import-inline" }, chooseBtn, fileInfo), fileInput),
      accountField, profileField));
  source.id = "import-source";

  // --- mapping, preview and the import button ----------------------------------------
  const mapping = mappingPanel({
    onChange: () => update(),
    onDetect: () => detectDateFormat(true),
    // A newly chosen date column of an unsaved mapping: find its format.
    onDateColumn: () => { if (!currentProfile()) detectDateFormat(false); },
    onSeparator: (sep) => {
      if (!file) return;
      file.sep = sep;
      file.text = toCommaSeparated(file.raw, sep);
      mapping.setText(file.text, sep);
      update();
    },
  });
  const importBtn = el("button", { type: "button", class: "btn primary import-go", id: "import-go", onclick: () => runImport() });
  const actionHint = el("div", { class: "import-action-hint", id: "import-action-hint" });
  const actionError = el("div", { class: "import-action-error", id: "import-error", role: "alert" });
  const mapPanel = panel("Columns", "Which column holds what. The preview shows the rows as they will be imported.",
    fileNotice, mapping.el,
    el("div", { class: "import-actions" }, importBtn, el("div", { class: "import-action-text" }, actionHint, actionError)));
  mapPanel.id = "import-mapping";
  mapPanel.hidden = true;
  const mapTitle = mapPanel.querySelector(".panel-head h2");
  const mapDesc = mapPanel.querySelector(".panel-desc");

  const resultPanel = el("section", { class: "panel import-result", id: "import-result", hidden: true });
  const history = importHistory(app);

  const steps = el("fieldset", { class: "import-steps" }, source, mapPanel);
  const header = el("header", { class: "view-head" },
    el("div", { class: "view-titles" }, el("h1", null, "Import"), el("span", { class: "view-subtitle" }, "Bank and card statements")));
  const body = el("div", { class: "view-body import-body" }, steps, resultPanel, history.el);
  setChildren(root, header, body);

  // Dropping a file on the screen chooses it. A dropped file is always
  // taken here, also while an import runs (then ignored): left to the web
  // view, it would open in place of the application.
  const carriesFiles = (e) => !!e.dataTransfer && [...e.dataTransfer.types].includes("Files");
  body.addEventListener("dragover", (e) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    body.classList.toggle("import-drop", !busy);
  });
  body.addEventListener("dragleave", (e) => { if (e.target === body) body.classList.remove("import-drop"); });
  body.addEventListener("drop", (e) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    body.classList.remove("import-drop");
    const f = e.dataTransfer.files[0];
    if (f && !busy) readFile(f);
  });
  fileInput.addEventListener("change", () => {
    const f = fileInput.files && fileInput.files[0];
    // Cleared so that choosing the same file again reads it again.
    fileInput.value = "";
    if (f) readFile(f);
  });

  // --- state ------------------------------------------------------------------------
  const currentProfile = () => profiles.find((p) => String(p.id) === profileSelect.value) || null;
  const accountName = (id) => accounts.find((a) => a.id === id)?.name || "";

  function renderFileInfo() {
    if (!file) {
      setChildren(fileInfo, el("span", { class: "muted" }, "No file chosen"));
      return;
    }
    setChildren(fileInfo, el("span", { class: "import-file-name", title: file.name }, file.name),
      el("span", { class: "muted" }, fileSize(file.size)));
  }

  function renderProfiles(selectId) {
    const keep = selectId !== undefined ? String(selectId ?? "") : profileSelect.value;
    setChildren(profileSelect, el("option", { value: "" }, "New mapping"),
      profiles.map((p) => el("option", { value: String(p.id) }, p.name)));
    profileSelect.value = profiles.some((p) => String(p.id) === keep) ? keep : "";
  }

  // What stands between the user and the import, or null when nothing does.
  function obstacle() {
    if (!file) return "Choose the statement file.";
    if (file.binary) return "This file holds binary data, not a bank statement.";
    if (file.empty) return "The file is empty.";
    if (!accountPicker.get()) return "Choose the account to import into.";
    if (file.type !== "csv") return null;
    if (!mapping.complete()) return "Choose the columns that hold the date, the description and the amount.";
    const r = mapping.result();
    if (r && !r.good) return r.firstError ? `No row can be read: ${r.firstError}.` : "No row can be read.";
    return null;
  }

  function update() {
    const p = currentProfile();
    const mapped = !!file && file.type === "csv" && !file.binary && !file.empty;
    const dirty = mapped && !sameMapping(mapping.get(), p);
    deleteProfileBtn.disabled = busy || !p;
    saveProfileBtn.textContent = p && dirty ? "Save changes…" : "Save profile…";
    saveProfileBtn.disabled = busy || !mapped || !mapping.complete() || (!!p && !dirty);
    profileHint.textContent = p ? (dirty ? `Changed from “${p.name}”; importing saves the changes first.` : "") : "";
    const why = obstacle();
    const r = mapping.result();
    importBtn.disabled = busy || !!why;
    if (!busy) {
      const n = file && file.type === "csv" && r ? r.good : 0;
      setChildren(importBtn, icon("import"), el("span", null, n ? `Import ${plural(n, "row", "rows")}` : "Import"));
    }
    actionHint.classList.toggle("bad", !!why && !!file);
    actionHint.textContent = why || (file.type !== "csv"
      ? "Sent as it is, without a profile."
      : dirty ? (p ? "The changed profile is saved first." : "The mapping is saved as a profile first, for next time.")
      : "Rows imported before are skipped; new rows wait in Review.");
    history.setBusy(busy);
  }

  function setBusy(on, label) {
    busy = on;
    steps.disabled = on;
    body.classList.toggle("import-working", on);
    body.setAttribute("aria-busy", on ? "true" : "false");
    if (on) setChildren(importBtn, el("span", { class: "spinner import-spinner", "aria-hidden": "true" }), el("span", null, label));
    update();
  }

  function showError(text) {
    actionError.textContent = text || "";
  }

  // --- loading --------------------------------------------------------------------------
  async function loadAccounts() {
    const list = await api("GET", "/accounts");
    if (!list) return;
    accounts = list;
    // Statements belong to bank, card and loan accounts; those Kesta keeps for documents stay out.
    accountPicker.setOptions(accountOptions(list.filter((a) => !a.system_role), { types: ["asset", "liability"] }));
  }

  async function loadProfiles(selectId) {
    const list = await api("GET", "/profiles");
    if (!list) return false;
    profiles = list;
    renderProfiles(selectId);
    return true;
  }

  async function accountChanged(id) {
    if (!id) {
      accountHint.textContent = "";
      update();
      return;
    }
    const pref = await api("GET", `/accounts/${id}/profile_pref?file_type=csv`);
    if (accountPicker.get() !== id) return;
    const p = pref && profiles.find((x) => x.id === pref.profile_id);
    if (p) {
      profileSelect.value = String(p.id);
      profileFromAccount = true;
      applyProfile(p);
      accountHint.textContent = `Uses the profile “${p.name}”, as last time.`;
    } else {
      accountHint.textContent = "";
      // The profile another account brought does not carry over.
      if (profileFromAccount && currentProfile()) {
        profileSelect.value = "";
        profileFromAccount = false;
        if (file && file.type === "csv") await guessMapping();
      }
    }
    update();
  }

  // First guesses for a file no profile maps: columns, then the date format.
  async function guessMapping() {
    mapping.guess();
    mapping.setDateHint("");
    await detectDateFormat(false);
  }

  function applyProfile(p) {
    if (!p) return;
    mapping.set(p);
    mapping.setDateHint("");
    mapping.refresh();
  }

  function profileChanged() {
    profileFromAccount = false;
    accountHint.textContent = "";
    const p = currentProfile();
    if (p) applyProfile(p);
    update();
  }

  async function readFile(f) {
    showError("");
    resultPanel.hidden = true;
    steps.hidden = false;
    setChildren(fileInfo, el("span", { class: "spinner import-spinner", "aria-hidden": "true" }),
      el("span", null, `Reading ${f.name}…`));
    let raw;
    try {
      raw = decode(await f.arrayBuffer());
    } catch {
      file = null;
      renderFileInfo();
      app.status(`Cannot read ${f.name}.`, "error");
      update();
      return;
    }
    const sep = guessSeparator(raw);
    file = { name: f.name, size: f.size, raw, sep, text: toCommaSeparated(raw, sep), type: fileTypeOf(raw), binary: looksBinary(raw),
             empty: !/[^\r\n]/.test(raw) };
    renderFileInfo();
    const csv = file.type === "csv" && !file.binary && !file.empty;
    fileNotice.hidden = csv;
    fileNotice.textContent = file.binary
      ? "This file holds binary data, not a bank statement. Export the statement from your bank as CSV and choose that file."
      : file.empty ? "The file is empty: it holds no lines to import."
      : csv ? "" : `This looks like ${FILE_TYPES[file.type]}, which needs no column mapping.`;
    // Files that need no mapping, or cannot be imported, keep the panel for the button and the reason.
    mapPanel.hidden = false;
    mapping.el.hidden = !csv;
    mapTitle.textContent = csv ? "Columns" : "Import";
    mapDesc.hidden = !csv;
    mapping.setText(file.text, sep);
    if (csv && !currentProfile()) await guessMapping();
    update();
    if (csv && !accountPicker.get()) accountPicker.focus();
  }

  // Asks the server which date format the file's dates are in.
  async function detectDateFormat(asked) {
    if (!file) return;
    const samples = dateSamples(file.text, mapping.dateColumnIndex(), mapping.get().skip_rows);
    if (!samples.length) {
      if (asked) mapping.setDateHint("Choose the date column first.");
      return;
    }
    const r = await api("POST", "/import/detect-date-format", { samples: samples.slice(0, 1) });
    if (!r) return;
    if (r.format) {
      mapping.setDateFormat(r.format);
      mapping.setDateHint(`Found from “${samples[0]}”.`);
    } else {
      mapping.setDateHint(`No format reads “${samples[0]}”.`);
    }
    update();
  }

  // --- profiles -------------------------------------------------------------------------
  // Saves the mapping as a profile (a new one, or the chosen one changed);
  // resolves the profile's id, or null when cancelled.
  function saveProfileDialog({ forImport = false } = {}) {
    return new Promise((resolve) => {
      const p = currentProfile();
      const m = mapping.get();
      const suggested = p ? p.name : (accountName(accountPicker.get()) || (file ? file.name.replace(/\.[^.]*$/, "") : "")).trim();
      const name = textInput("name", suggested, { maxlength: 127 });
      const how = p ? radioCards("how", [
        { value: "update", label: `Change “${p.name}”`, description: "Its next imports use these columns." },
        { value: "new", label: "Save as a new profile", description: `“${p.name}” stays as it is.` },
      ], "update") : null;
      if (how) how.classList.add("pair");
      let saved = null;
      openDialog({
        id: "import-profile-dialog",
        title: forImport ? "Save the mapping before importing" : "Save the mapping as a profile",
        body: [
          el("p", { class: "dialog-message" }, "A profile remembers the columns, the date format and the lines to skip, and is picked again for this account next time."),
          how ? field("Save", how, { wide: true }) : null,
          field("Profile name", name, { wide: true }),
        ],
        actions: [
          {
            label: forImport ? "Save and import" : "Save profile", kind: "primary",
            run: async (dlg) => {
              const profileName = name.value.trim();
              if (!profileName) {
                dlg.setError("Give the profile a name.");
                name.focus();
                return false;
              }
              const payload = { name: profileName, ...m };
              let id;
              if (p && (!how || readForm(how).how === "update")) {
                if (!(await api("PUT", `/profiles/${p.id}`, payload))) return null;
                id = p.id;
              } else {
                const created = await api("POST", "/profiles", payload);
                if (!created) return null;
                id = created.id;
              }
              await loadProfiles(id);
              saved = id;
              app.status(`Saved the profile “${profileName}”.`, "ok");
              update();
              return true;
            },
          },
          { label: "Cancel" },
        ],
        onClose: () => resolve(saved),
      });
    });
  }

  async function deleteProfile() {
    const p = currentProfile();
    if (!p) return;
    const ok = await confirmDialog({
      title: "Delete this profile?",
      message: `The profile “${p.name}” will be deleted. The columns stay chosen on this screen; accounts that used it will pick none.`,
      confirmLabel: "Delete profile", danger: true,
    });
    if (!ok) return;
    if (!(await api("DELETE", `/profiles/${p.id}`))) return;
    await loadProfiles("");
    app.status(`Deleted the profile “${p.name}”.`, "ok");
    update();
  }

  // --- importing ------------------------------------------------------------------------
  async function runImport() {
    if (busy || obstacle()) return;
    showError("");
    const account = accountPicker.get();
    const body = { staging_account_id: account, csv: file.text, filename: cutUtf8(file.name, 255) };
    if (file.type === "csv") {
      let id = currentProfile() && sameMapping(mapping.get(), currentProfile()) ? currentProfile().id : null;
      if (!id) id = await saveProfileDialog({ forImport: true });
      if (!id) return;
      body.profile_id = id;
    }
    const rows = mapping.result() ? mapping.result().total : 0;
    setBusy(true, rows > 1 ? `Importing ${plural(rows, "row", "rows")}…` : "Importing…");
    const reply = await api("POST", "/import", body);
    setBusy(false);
    if (!reply) {
      // Nothing was imported; the file and the mapping stay as they are.
      showError(lastApiError()?.message || "The import did not complete.");
      return;
    }
    lastResult = { reply, account, accountName: accountName(account), file: file.name };
    showResult();
    history.load(reply.import_id);
    app.status(reply.inserted ? `Imported ${plural(reply.inserted, "transaction", "transactions")} into ${lastResult.accountName}.`
      : "Nothing new was imported.", "ok");
  }

  function showResult() {
    const { reply: r, accountName: into, file: from, account } = lastResult;
    const fact = (label, value, id, cls) => [el("dt", null, label), el("dd", { id, class: cls || null }, value)];
    const duplicatesHost = el("div", { class: "import-flagged", id: "import-flagged" },
      el("span", { class: "spinner import-spinner", "aria-hidden": "true" }), el("span", { class: "muted" }, "Looking for possible duplicates…"));
    const reviewBtn = el("button", { type: "button", class: "btn" + (r.inserted ? " primary" : ""), id: "import-to-review",
      onclick: () => app.setView("review") }, icon("review"), el("span", null, "Review the new transactions"));
    const registerBtn = el("button", { type: "button", class: "btn", id: "import-to-register",
      onclick: () => app.setView("register", { account }) }, icon("register"), el("span", null, `Open the ${into} register`));
    const againBtn = el("button", { type: "button", class: "btn", id: "import-another", onclick: () => another() },
      icon("file"), el("span", null, "Import another file"));
    setChildren(resultPanel,
      el("header", { class: "panel-head" },
        el("h2", { id: "import-result-title" }, r.inserted ? `Imported ${plural(r.inserted, "transaction", "transactions")}`
          : r.duplicates ? "Nothing new in this file" : "Nothing was imported"),
        el("p", { class: "panel-desc" }, `From ${from} into ${into}.`)),
      el("div", { class: "panel-body" },
        el("dl", { class: "facts import-facts" },
          fact("Rows in the statement", r.total.toLocaleString("en-US"), "import-total"),
          fact("Imported", r.inserted.toLocaleString("en-US"), "import-inserted"),
          fact("Already imported, skipped", r.duplicates.toLocaleString("en-US"), "import-duplicates"),
          fact("Could not be read", r.errors.toLocaleString("en-US"), "import-errors", r.errors ? "import-bad" : null)),
        r.errors && r.first_error ? el("p", { class: "note import-first-error", id: "import-first-error" },
          `${r.errors === 1 ? "The row that could not be read" : "First row that could not be read"}: ${r.first_error}`) : null,
        r.inserted ? duplicatesHost : null,
        el("div", { class: "form-actions import-result-actions" }, r.inserted ? reviewBtn : null, registerBtn, againBtn)));
    steps.hidden = true;
    resultPanel.hidden = false;
    (r.inserted ? reviewBtn : againBtn).focus();
    if (r.inserted) showFlagged(duplicatesHost, r.import_id);
  }

  // The new rows that look like a transaction already in the books.
  async function showFlagged(host, importId) {
    const queue = await api("GET", "/review/count");
    const review = queue && queue.count <= REVIEW_READ_LIMIT ? await api("GET", "/review") : null;
    if (!host.isConnected) return;
    if (!review) {
      setChildren(host, el("p", { class: "muted" }, "New rows that look like transactions already in the books are marked in Review."));
      return;
    }
    const flagged = (review.rows || []).filter((x) => x.import_id === importId && x.possible_duplicate);
    if (!flagged.length) {
      setChildren(host, el("p", { class: "muted" }, "None of the new rows looks like a transaction already in the books."));
      return;
    }
    setChildren(host,
      el("p", { class: "import-flagged-title" }, `${plural(flagged.length, "new row looks", "new rows look")} like a transaction already in the books. `,
        el("span", { class: "muted" }, "They are marked in Review, where you keep or exclude them.")),
      el("div", { class: "scroll-box" }, el("table", { class: "plain-table import-flagged-table" },
        el("thead", null, el("tr", null, el("th", null, "Date"), el("th", null, "Description"), el("th", { class: "num" }, "Amount"),
          el("th", null, "Looks like"))),
        el("tbody", null, flagged.slice(0, 50).map((x) => el("tr", null,
          el("td", null, formatDate(x.date)), el("td", { class: "import-desc" }, x.memo),
          el("td", { class: "num" }, formatMoney(x.amount_cents)),
          el("td", { class: "muted import-desc" }, x.duplicate_of
            ? `${formatDate(x.duplicate_of.date)} ${x.duplicate_of.payee || x.duplicate_of.memo}` : "")))))));
  }

  function another() {
    file = null;
    lastResult = null;
    renderFileInfo();
    mapPanel.hidden = true;
    resultPanel.hidden = true;
    steps.hidden = false;
    mapping.setText("", ",");
    update();
    chooseBtn.focus();
  }

  async function load(p) {
    await Promise.all([loadAccounts(), loadProfiles(), history.load()]);
    const wanted = p && p.account;
    if (wanted && accounts.some((a) => String(a.id) === String(wanted)) && accountPicker.get() !== wanted) {
      accountPicker.set(Number(wanted));
      await accountChanged(Number(wanted));
    }
    update();
  }

  renderFileInfo();
  update();
  load(params).then(() => { if (!file) chooseBtn.focus(); });
  return { reload: (p) => load(p), dispose: () => accountPicker.dispose() };
}

export default { title: "Import", mount };
