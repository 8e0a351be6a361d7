// Building markup safely: escape() for text put into HTML strings, el() for
// elements made in code (text always goes in as text, never as markup).

const ESCAPES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" };

export function escapeHtml(text) {
  return String(text ?? "").replace(/[&<>"]/g, (c) => ESCAPES[c]);
}

// el("button", { class: "btn", onclick: fn, dataset: { id: 3 } }, "Save", child…)
// Attributes: "class", "dataset", on* handlers, booleans (true sets, false
// omits), anything else as an attribute. Children: nodes, text, arrays, null.
export function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  if (attrs) {
    for (const [k, v] of Object.entries(attrs)) {
      if (v === null || v === undefined || v === false) continue;
      if (k === "class") node.className = v;
      else if (k === "dataset") Object.assign(node.dataset, v);
      else if (k === "style" && typeof v === "object") Object.assign(node.style, v);
      else if (k.startsWith("on") && typeof v === "function") node.addEventListener(k.slice(2), v);
      else if (k === "value" || k === "checked" || k === "selected" || k === "disabled") node[k] = v;
      else node.setAttribute(k, v === true ? "" : String(v));
    }
  }
  append(node, children);
  return node;
}

function append(node, children) {
  for (const c of children) {
    if (c === null || c === undefined || c === false) continue;
    if (Array.isArray(c)) append(node, c);
    else node.append(c instanceof Node ? c : document.createTextNode(String(c)));
  }
}

// Replaces a node's children.
export function setChildren(node, ...children) {
  node.textContent = "";
  append(node, children);
  return node;
}
