// The page's side of the file dialogs in browser mode, where the host cannot
// show a dialog on the browser's machine (the protocol is described at the top
// of the browser host, src/main/serve_gtk.cpp). The host calls these from its
// event stream:
//   kestaDownload(url, name)   a saved file is ready: the browser downloads it
//   kestaChooseCompany(files)  the open-company dialog: pick one of the company
//                              files of the app-data folder, or upload one
// The desktop window never calls them.

const OPEN_PATH = "/__kesta/open";
const UPLOAD_PATH = "/__kesta/upload";

function download(url, name) {
  const a = document.createElement("a");
  a.href = url;
  a.download = name || "";
  a.style.display = "none";
  document.body.appendChild(a);
  a.click();
  a.remove();
}

async function send(path, body) {
  try {
    const r = await fetch(path, { method: "POST", body });
    if (!r.ok) {
      const answer = await r.json().catch(() => ({}));
      alert(answer.error || "The company could not be opened.");
    }
  } catch {
    alert("The company could not be opened.");
  }
}

function button(text, onClick) {
  const b = document.createElement("button");
  b.type = "button";
  b.textContent = text;
  b.addEventListener("click", onClick);
  return b;
}

function chooseCompany(files) {
  document.getElementById("kesta-open-company")?.remove();
  const dialog = document.createElement("dialog");
  dialog.id = "kesta-open-company";
  dialog.setAttribute("aria-label", "Open Company");
  const close = () => {
    dialog.close();
    dialog.remove();
  };
  const title = document.createElement("h2");
  title.textContent = "Open Company";
  dialog.appendChild(title);

  const list = document.createElement("ul");
  list.className = "kesta-open-list";
  for (const f of files || []) {
    const item = document.createElement("li");
    item.appendChild(button(f.name, () => {
      close();
      send(OPEN_PATH, f.name);
    }));
    list.appendChild(item);
  }
  if (!list.children.length) {
    const none = document.createElement("p");
    none.textContent = "No company files in Kesta's folder yet.";
    dialog.appendChild(none);
  } else {
    dialog.appendChild(list);
  }

  const input = document.createElement("input");
  input.type = "file";
  input.accept = ".kesta,.db";
  input.style.display = "none";
  input.addEventListener("change", () => {
    const file = input.files && input.files[0];
    if (!file) return;
    close();
    send(`${UPLOAD_PATH}?name=${encodeURIComponent(file.name)}`, file);
  });
  dialog.appendChild(input);

  const actions = document.createElement("div");
  actions.className = "kesta-open-actions";
  actions.appendChild(button("Upload a company file…", () => input.click()));
  actions.appendChild(button("Cancel", close));
  dialog.appendChild(actions);
  dialog.addEventListener("cancel", (e) => {
    e.preventDefault();
    close();
  });
  document.body.appendChild(dialog);
  dialog.showModal();
}

window.kestaDownload = download;
window.kestaChooseCompany = chooseCompany;
