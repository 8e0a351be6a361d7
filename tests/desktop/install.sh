#!/usr/bin/env bash
# Installs the build into a temporary folder (DESTDIR) and checks that the
# program, the desktop entry, the icon and the MIME type land where desktops
# look, and that the desktop entry and MIME type are well formed.
set -euo pipefail
build=$1
dest=$(mktemp -d /tmp/kesta-install-XXXXXX)
trap 'rm -rf "$dest"' EXIT
DESTDIR=$dest cmake --install "$build" --prefix /usr/local >/dev/null
root=$dest/usr/local
for f in bin/kesta share/applications/kesta.desktop share/mime/packages/kesta.xml \
         share/icons/hicolor/scalable/apps/kesta.svg share/icons/hicolor/48x48/apps/kesta.png \
         share/icons/hicolor/256x256/apps/kesta.png; do
  [[ -e "$root/$f" ]] || { echo "FAIL: $f not installed" >&2; exit 1; }
done
[[ -x "$root/bin/kesta" ]] || { echo "FAIL: kesta is not executable" >&2; exit 1; }
grep -qx 'MimeType=application/x-kesta;' "$root/share/applications/kesta.desktop"
grep -qx 'Exec=kesta %f' "$root/share/applications/kesta.desktop"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$root/share/applications/kesta.desktop"; fi
if command -v update-mime-database >/dev/null; then
  # The database built from our package names *.kesta files application/x-kesta.
  update-mime-database "$root/share/mime" >/dev/null 2>&1
  grep -q 'application/x-kesta:\*\.kesta' "$root/share/mime/globs" || { echo "FAIL: no *.kesta glob" >&2; exit 1; }
fi
echo "ok: make install puts kesta, its desktop entry, icon and MIME type in place"
