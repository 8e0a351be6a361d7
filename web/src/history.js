// The activity (audit history) descriptions, served as /history.js and
// loaded by the application page after the shared scripts. Publishes
// window.KestaHistory for every screen that shows history entries:
//
//   KestaHistory.describe(entry)         one line for an item of GET /api/history
//   KestaHistory.describeEvent(event)    one line for an item of GET /api/history/{id}/events
//   KestaHistory.describeChange(change)  one line for one field change
//   KestaHistory.fieldLabel(type, field), formatValue(type, field, value),
//   entityTitle(type, id, changes)       a change as a before → after table shows it
//   KestaHistory.loadNames()             reads the account and payee names that
//                                        changes refer to by id (GET /api/accounts,
//                                        /api/names); later descriptions use them
//
// Each describe function takes an optional second argument that replaces
// the names read by loadNames() (see history/describe.js).

import { api, changeCounter } from "./backend.js";
import {
  describe, describeEvent, describeChange, fieldLabel, formatValue, formatWhen, sourceLabel, statusLabel,
  transactionLabel, entityNoun, entityTitle, same,
} from "./history/describe.js";

let known = { accounts: new Map(), payees: new Map() };
let knownAt = -1;
let loading = null;

// Reads the names again when a change was made since the last read.
async function loadNames() {
  const stamp = changeCounter();
  if (stamp === knownAt) return known;
  if (loading) return loading;
  loading = (async () => {
    const [accounts, names] = await Promise.all([api("GET", "/accounts"), api("GET", "/names")]);
    // Names read earlier stay for rows deleted since; current names win.
    const next = { accounts: new Map(known.accounts), payees: new Map(known.payees) };
    if (Array.isArray(accounts)) for (const a of accounts) next.accounts.set(a.id, { name: a.name, type: a.type });
    if (Array.isArray(names)) for (const n of names) next.payees.set(n.id, n.name);
    known = next;
    if (accounts && names) knownAt = stamp;
    return known;
  })();
  try {
    return await loading;
  } finally {
    loading = null;
  }
}

const withNames = (ctx) => (ctx ? { ...known, ...ctx } : known);

window.KestaHistory = {
  describe: (entry, ctx) => describe(entry, withNames(ctx)),
  describeEvent: (event, ctx) => describeEvent(event, withNames(ctx)),
  describeChange: (change, ctx) => describeChange(change, withNames(ctx)),
  fieldLabel,
  formatValue: (type, field, value, ctx) => formatValue(type, field, value, withNames(ctx)),
  formatWhen,
  sourceLabel,
  statusLabel,
  transactionLabel,
  entityNoun,
  entityTitle: (type, id, changes, ctx) => entityTitle(type, id, changes, withNames(ctx)),
  sameValue: same,
  loadNames,
};
