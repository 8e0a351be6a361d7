// The browser storage keys of the web client, in one place. Everything lives
// in the profile's local storage except the opening label, which must
// survive only the document change of one company switch (session storage).
// Reads and writes never throw: a profile without storage just forgets.

export const KEYS = {
  openingLabel: "kesta-opening-label", // session storage
  regColumns: "kesta-reg-columns",
  navExpanded: "kesta-nav-expanded",
  sidebarCollapsed: "kesta-sidebar-collapsed",
  newTxWidths: "kesta-newtx-widths",
  namesColumns: "kesta-names-columns",
  savedSearches: "kesta-saved-searches",
  theme: "kesta-theme",
  userPresets: "kesta-user-presets",
  syncFromChoice: "kesta-syncfrom-choice",
  autoDecimal: "kesta-auto-decimal",
  reportConfigs: "kesta-report-configs",
  scatFlat: "kesta_scat_flat",
  dismissedNotices: "kesta_dismissed_notices_v1",
  showAnnouncements: "kesta_show_announcements_v1",
};

function area(session) {
  try {
    return session ? window.sessionStorage : window.localStorage;
  } catch {
    return null;
  }
}

export function storageGet(key, session = false) {
  try {
    return area(session)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function storageSet(key, value, session = false) {
  try {
    if (value === null || value === undefined) area(session)?.removeItem(key);
    else area(session)?.setItem(key, String(value));
  } catch {}
}

// JSON values; a missing or unreadable entry gives `fallback`.
export function storageGetJson(key, fallback) {
  const text = storageGet(key);
  if (text === null) return fallback;
  try {
    return JSON.parse(text);
  } catch {
    return fallback;
  }
}

export function storageSetJson(key, value) {
  storageSet(key, JSON.stringify(value));
}
