// Builds the web client's served files and the C++ asset table that embeds
// them: bundles each entry of web/src with esbuild (the shared scripts as
// globals the others read, see below), copies the pages, the style sheet,
// the icon and the two third-party scripts, then writes every file byte for
// byte into a generated source file.
//
//   node scripts/build-web.mjs OUT_DIR GENERATED_CPP
import { build } from "esbuild";
import { mkdirSync, readFileSync, writeFileSync, copyFileSync, existsSync, readdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const [outDir, generated] = process.argv.slice(2);
if (!outDir || !generated) {
  console.error("usage: build-web.mjs OUT_DIR GENERATED_CPP");
  process.exit(2);
}

const html = "text/html; charset=utf-8";
const js = "application/javascript; charset=utf-8";
// The served table, in its fixed order: URL path, file in OUT_DIR, content type.
const table = [
  ["/index.html", "index.html", html],
  ["/", "index.html", html],
  ["/welcome.html", "welcome.html", html],
  ["/app.js", "app.js", js],
  ["/welcome.js", "welcome.js", js],
  ["/style.css", "style.css", "text/css; charset=utf-8"],
  ["/datatable.js", "datatable.js", js],
  ["/backend.js", "backend.js", js],
  ["/history.js", "history.js", js],
  ["/fields.js", "fields.js", js],
  ["/notices.js", "notices.js", js],
  ["/chart.umd.min.js", "chart.umd.min.js", js],
  ["/qrcode.js", "qrcode.js", js],
  ["/reports.js", "reports.js", js],
  ["/icon.ico", "icon.ico", "image/x-icon"],
];

mkdirSync(outDir, { recursive: true });
mkdirSync(dirname(generated), { recursive: true });

// Scripts that several pages load and the other scripts use: each is built
// on its own and published as window.KestaShared.<name>; an import of one of
// them from another script becomes a read of that global, so a document
// holds one copy of each module (one api(), one change counter).
const shared = ["backend", "fields", "datatable"];
const others = ["app", "welcome", "history", "notices", "reports"];
// What each document loads, in order; a module bundled into two scripts of
// one document would run twice with two states, so that fails the build.
const documents = {
  "index.html": ["backend", "fields", "datatable", "history", "reports", "app"],
  "welcome.html": ["backend", "fields", "welcome"],
};
const srcDir = join(root, "web/src");
const sharedPath = (name) => join(srcDir, `${name}.js`);

function sharedGlobals(self) {
  return {
    name: "kesta-shared",
    setup(b) {
      b.onResolve({ filter: /\.js$/ }, (args) => {
        if (args.kind === "entry-point") return undefined;
        const full = resolve(args.resolveDir, args.path);
        const name = shared.find((n) => sharedPath(n) === full);
        if (!name || name === self) return undefined;
        return { path: name, namespace: "kesta-shared" };
      });
      b.onLoad({ filter: /.*/, namespace: "kesta-shared" }, (args) => ({
        contents: `module.exports = window.KestaShared.${args.path};`,
        loader: "js",
      }));
    },
  };
}

const common = { bundle: true, format: "iife", target: ["es2020"], charset: "utf8", legalComments: "none",
                 logLevel: "warning", metafile: true };
const inputs = {};
for (const name of [...shared, ...others]) {
  const result = await build({
    ...common,
    entryPoints: [join(srcDir, `${name}.js`)],
    outfile: join(outDir, `${name}.js`),
    globalName: shared.includes(name) ? `KestaShared.${name}` : undefined,
    plugins: [sharedGlobals(name)],
  });
  inputs[name] = Object.keys(result.metafile.inputs).filter((f) => !f.startsWith("kesta-shared:"));
}
for (const [doc, scripts] of Object.entries(documents)) {
  const owner = new Map();
  for (const script of scripts) {
    for (const f of inputs[script]) {
      if (owner.has(f)) {
        console.error(`${doc}: ${f} is bundled into both ${owner.get(f)}.js and ${script}.js; ` +
                      `import it through ${owner.get(f)}.js`);
        process.exit(1);
      }
      owner.set(f, script);
    }
  }
}
for (const f of ["index.html", "welcome.html", "icon.ico"]) copyFileSync(join(root, "web", f), join(outDir, f));
// One served style sheet: the base, then each screen's own sheet from
// web/styles/ in name order.
const screenSheets = existsSync(join(root, "web/styles"))
  ? readdirSync(join(root, "web/styles")).filter((f) => f.endsWith(".css")).sort() : [];
writeFileSync(join(outDir, "style.css"), [join(root, "web/style.css"), ...screenSheets.map((f) => join(root, "web/styles", f))]
  .map((f) => readFileSync(f, "utf8").replace(/\n*$/, "\n")).join("\n"));
copyFileSync(join(root, "node_modules/chart.js/dist/chart.umd.min.js"), join(outDir, "chart.umd.min.js"));
copyFileSync(join(root, "node_modules/qrcode-generator/dist/qrcode.js"), join(outDir, "qrcode.js"));

// One byte array per distinct file; "/" shares the bytes of "/index.html".
const files = [...new Set(table.map((t) => t[1]))];
const ident = (f) => "k_" + f.replace(/[^A-Za-z0-9]/g, "_");
let cpp = "// Generated by scripts/build-web.mjs from web/ at build time. Do not edit.\n";
cpp += '#include "main/assets.h"\n\nnamespace kesta {\nnamespace {\n\n';
for (const f of files) {
  const bytes = readFileSync(join(outDir, f));
  const rows = [];
  for (let i = 0; i < bytes.length; i += 24) rows.push(Array.from(bytes.subarray(i, i + 24)).join(","));
  // One extra 0 so an empty file still makes a valid array; the size excludes it.
  cpp += `const unsigned char ${ident(f)}[] = {\n${rows.join(",\n")}${rows.length ? "," : ""}0};\n`;
  cpp += `constexpr uint64_t ${ident(f)}_size = ${bytes.length};\n\n`;
}
cpp += "}  // namespace\n\nconst AssetEntry g_assets[kAssetCount] = {\n";
for (const [path, f, type] of table) cpp += `    {"${path}", ${ident(f)}, ${ident(f)}_size, "${type}"},\n`;
cpp += "};\n\n}  // namespace kesta\n";

// Leave the file alone when nothing changed, so nothing recompiles.
let old = "";
try { old = readFileSync(generated, "utf8"); } catch {}
if (old !== cpp) writeFileSync(generated, cpp);
