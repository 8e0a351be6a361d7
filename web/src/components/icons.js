// Line icons of the navigation and toolbars (16 × 16, drawn with the text
// colour). Constant markup only: nothing from outside goes in here.

const PATHS = {
  dashboard: '<path d="M2.5 7.5 8 3l5.5 4.5V13a.5.5 0 0 1-.5.5H9.5v-4h-3v4H3a.5.5 0 0 1-.5-.5z"/>',
  register: '<rect x="2.5" y="2.5" width="11" height="11" rx="1"/><path d="M2.5 6h11M2.5 9.5h11M6 6v7.5"/>',
  review: '<path d="M3 8.5 6.5 12 13 4.5"/>',
  import: '<path d="M8 2.5v7M5 7l3 3 3-3M3 11v2.5h10V11"/>',
  rules: '<path d="M3 4h10M3 8h6M3 12h8"/><circle cx="12" cy="8" r="1.3"/>',
  names: '<circle cx="8" cy="5.5" r="2.5"/><path d="M3 13.5c.6-2.6 2.6-4 5-4s4.4 1.4 5 4"/>',
  accounts: '<path d="M2.5 3.5h4l1.5 1.5h5.5v8h-11z"/><path d="M2.5 7h11"/>',
  invoices: '<path d="M4 2.5h6l2.5 2.5v8.5H4z"/><path d="M6 7h4.5M6 9.5h4.5M6 12h2.5"/>',
  estimates: '<path d="M4 2.5h8v11H4z"/><path d="M6 6h4M6 8.5h4"/>',
  products: '<path d="m8 2.5 5 2.5v6L8 13.5 3 11V5z"/><path d="M3 5l5 2.5L13 5M8 7.5v6"/>',
  bills: '<path d="M4 2.5h8v11l-2-1.2-2 1.2-2-1.2-2 1.2z"/><path d="M6 6h4M6 8.5h4"/>',
  reports: '<path d="M3 13.5V8M6.5 13.5V4M10 13.5V9.5M13.5 13.5V6"/>',
  banks: '<path d="M2.5 6 8 3l5.5 3M3.5 6.5v5M6.5 6.5v5M9.5 6.5v5M12.5 6.5v5M2.5 13h11"/>',
  cloud: '<path d="M4.5 12.5a3 3 0 0 1-.3-6A4 4 0 0 1 12 6.7a2.9 2.9 0 0 1 .2 5.8z"/>',
  history: '<circle cx="8" cy="8" r="5.5"/><path d="M8 5v3.2l2.2 1.4"/>',
  people: '<circle cx="6" cy="6" r="2.2"/><path d="M2 13c.4-2.2 1.9-3.4 4-3.4s3.6 1.2 4 3.4"/><path d="M10.5 4a2 2 0 1 1 0 4M12 9.7c1.2.5 1.8 1.6 2 3.3"/>',
  settings: '<circle cx="8" cy="8" r="2"/><path d="M8 1.8v1.7M8 12.5v1.7M1.8 8h1.7M12.5 8h1.7M3.6 3.6l1.2 1.2M11.2 11.2l1.2 1.2M3.6 12.4l1.2-1.2M11.2 4.8l1.2-1.2"/>',
  plus: '<path d="M8 3v10M3 8h10"/>',
  edit: '<path d="M3 13l.6-2.6 7-7 2 2-7 7zM9.5 4.5l2 2"/>',
  trash: '<path d="M3 4.5h10M6.5 4.5V3h3v1.5M4.5 4.5l.6 9h5.8l.6-9"/>',
  percent: '<path d="M3.5 12.5l9-9"/><circle cx="4.5" cy="4.5" r="1.5"/><circle cx="11.5" cy="11.5" r="1.5"/>',
  search: '<circle cx="7" cy="7" r="4"/><path d="m10 10 3.5 3.5"/>',
  collapse: '<path d="M10 3.5 5.5 8l4.5 4.5"/>',
  folder: '<path d="M2.5 4h4l1.5 1.5h5.5v7.5h-11z"/>',
  file: '<path d="M4 2.5h5.5L12 5v8.5H4z"/><path d="M9.5 2.5V5H12"/>',
  cloudfile: '<path d="M4.5 12.5a3 3 0 0 1-.3-6A4 4 0 0 1 12 6.7a2.9 2.9 0 0 1 .2 5.8z"/>',
  logout: '<path d="M6.5 3H3v10h3.5M10 5l3 3-3 3M13 8H6.5"/>',
};

export function icon(name, cls = "icon") {
  const span = document.createElement("span");
  span.className = cls;
  span.setAttribute("aria-hidden", "true");
  span.innerHTML = `<svg viewBox="0 0 16 16">${PATHS[name] || ""}</svg>`;
  return span;
}
