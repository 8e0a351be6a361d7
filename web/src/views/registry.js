// Every view of the company application, in navigation order, with the
// screen that shows it. A view without a screen (its routes are not built
// yet) stays out of the navigation and setView() refuses it: nothing is
// shown empty. To add a screen, write views/<name>.js exporting a view
// object (see accounts.js) and set `screen` below.
//
// A view object: { title, mount(root, app) → { reload?(), dispose?() } }.
// mount() builds the view into an empty element and loads its data;
// reload() loads the data again (after a change elsewhere).
//
// A `hidden` view has a screen that other views open with setView() but no
// entry of its own in the navigation; while it is shown the navigation
// keeps marking the view that opened it (`navAs` when there was none).

import accounts from "./accounts.js";
import activity from "./activity.js";
import importView from "./import.js";
import register from "./register.js";
import settings from "./settings.js";
import rules from "./rules.js";
import names from "./names.js";
import review from "./review.js";
import reconcile from "./reconcile.js";
import invoices from "./invoices.js";
import bills from "./bills.js";
import products from "./products.js";
import deposits from "./deposits.js";
import credits from "./credits.js";
import estimates from "./estimates.js";

// The Reports view lives in its own script (/reports.js, with Chart.js),
// which publishes it as window.KestaReports.view; it is read when the view
// is opened, so a page without that script just says so.
const reports = {
  title: "Reports",
  mount(root, app, params) {
    const view = window.KestaReports && window.KestaReports.view;
    if (!view) {
      root.textContent = "The reports could not be loaded.";
      return {};
    }
    return view.mount(root, app, params);
  },
};

export const VIEWS = [
  { name: "dashboard", label: "Home", icon: "dashboard" },
  { name: "register", label: "Register", icon: "register", screen: register },
  { name: "review", label: "Review", icon: "review", screen: review },
  { name: "import", label: "Import", icon: "import", screen: importView },
  { name: "rules", label: "Rules", icon: "rules", screen: rules },
  { name: "names", label: "Payees", icon: "names", screen: names },
  { name: "accounts", label: "Accounts", icon: "accounts", screen: accounts },
  { name: "reconcile", label: "Reconcile", icon: "accounts", screen: reconcile, hidden: true, navAs: "accounts" },
  { name: "invoices", label: "Invoices", icon: "invoices", screen: invoices },
  { name: "estimates", label: "Estimates", icon: "estimates", parent: "invoices", screen: estimates },
  { name: "products", label: "Products & Services", icon: "products", parent: "invoices", screen: products },
  { name: "deposits", label: "Payments to deposit", icon: "invoices", screen: deposits, hidden: true, navAs: "invoices" },
  { name: "credits", label: "Customer credits", icon: "invoices", screen: credits, hidden: true, navAs: "invoices" },
  { name: "bills", label: "Bills", icon: "bills", screen: bills },
  { name: "reports", label: "Reports", icon: "reports", screen: reports },
  { name: "banks", label: "Bank Feeds", icon: "banks" },
  { name: "cloud", label: "Kesta Cloud", icon: "cloud" },
  { name: "history", label: "Activity", icon: "history", screen: activity },
  { name: "people", label: "People", icon: "people", sharedOnly: true },
  { name: "settings", label: "Settings", icon: "settings", screen: settings, bottom: true },
];

export const DEFAULT_VIEW = "accounts";

export function findView(name) {
  return VIEWS.find((v) => v.name === name) || null;
}

// Shown in the navigation and reachable with setView().
export function viewAvailable(view, { shared = false } = {}) {
  if (!view || !view.screen) return false;
  if (view.sharedOnly && !shared) return false;
  return true;
}
