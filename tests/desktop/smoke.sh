#!/usr/bin/env bash
# Desktop smoke test, run under Xvfb (no window manager) by CTest:
#   xvfb-run -a tests/desktop/smoke.sh KESTA_BIN SCREENSHOT_BIN OUT_DIR
# Starts the real window on company files in a temporary folder and checks
# that the page reports ready, the title, the hand-off of the same file by
# another path (relative, symbolic link) to the first window, that a different
# file (also one whose name differs only in case) gets its own window, that
# closing writes "window.json" and that a restart restores the placement.
# Screenshots land in OUT_DIR.
set -euo pipefail
kesta=$(realpath "$1")
shot=$(realpath "$2")
out=$3
mkdir -p "$out"
out=$(realpath "$out")

tmp=$(mktemp -d /tmp/kesta-smoke-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  # The web view's helper processes may still write their caches for a moment.
  for _ in 1 2 3 4 5; do rm -rf "$tmp" 2>/dev/null && return 0; sleep 0.5; done
  echo "warning: could not remove $tmp" >&2
}
trap cleanup EXIT
export XDG_DATA_HOME=$tmp/data XDG_RUNTIME_DIR=$tmp/run XDG_CACHE_HOME=$tmp/cache XDG_CONFIG_HOME=$tmp/config
export KESTA_HOST_LOG=1
mkdir -p "$tmp/run" "$tmp/books" && chmod 700 "$tmp/run"
books=$tmp/books

fail() { echo "FAIL: $*" >&2; exit 1; }
pass() { echo "ok: $*"; }

# wait_for SECONDS COMMAND...: polls every 0.1 s until COMMAND succeeds.
wait_for() {
  local limit=$(($1 * 10)); shift
  for ((i = 0; i < limit; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}
window_named() { xdotool search --name "^$1\$" | head -n 1 | grep -q .; }
window_id() { xdotool search --name "^$1\$" | head -n 1; }
focused_name() { xdotool getwindowfocus getwindowname 2>/dev/null; }
focused_is() { [[ "$(focused_name)" == "$1" ]]; }

# start NAME LOG ARGS...: starts kesta, sets $started to its pid.
start() {
  local log=$1; shift
  : >"$log"  # emptied here: the child's own redirection may come too late for ready_in
  "$kesta" "$@" 2>>"$log" &
  started=$!
  pids+=("$started")
}
ready_in() { grep -q "page ready" "$1"; }

# click_button WINDOW_ID N: the Nth title-bar button from the right (1 = close).
click_button() {
  eval "$(xdotool getwindowgeometry --shell "$1")"
  xdotool mousemove $((X + WIDTH - 46 * $2 + 23)) $((Y + 17)) click 1
}

# --- first window ----------------------------------------------------------------
start "$tmp/a.log" "$books/Acme.kesta" "Acme Ltd"
a=$started
wait_for 30 ready_in "$tmp/a.log" || fail "the page did not report ready: $(cat "$tmp/a.log")"
wait_for 10 window_named "Kesta — Acme Ltd" || fail "no window titled 'Kesta — Acme Ltd'"
pass "the page reports ready and the title is 'Kesta — Acme Ltd'"
[[ -f "$books/Acme.kesta" ]] || fail "the company file was not created"
wa=$(window_id "Kesta — Acme Ltd")
sleep 0.5
"$shot" "$out/1-company-light.png"

# --- a different file opens a second window ----------------------------------------
start "$tmp/b.log" "$books/Books.kesta"
b=$started
wait_for 30 ready_in "$tmp/b.log" || fail "the second window did not report ready"
wait_for 10 window_named "Kesta — Books" || fail "no window titled 'Kesta — Books'"
wait_for 5 focused_is "Kesta — Books" || fail "the new window is not in front"
pass "a different file opens a second window"

# --- the same file by another path goes to the first window --------------------------
(cd "$books" && timeout 15 "$kesta" Acme.kesta) || fail "a second kesta given a relative path did not exit 0"
wait_for 5 focused_is "Kesta — Acme Ltd" || fail "the first window did not come to the front (focus: $(focused_name))"
grep -q "hand-off of $books/Acme.kesta taken" "$tmp/a.log" || fail "the first window did not take the hand-off"
pass "a relative path is handed to the first window, which comes to the front"

xdotool windowfocus "$(window_id "Kesta — Books")"
wait_for 5 focused_is "Kesta — Books" || fail "could not focus the second window"
ln -s "$books/Acme.kesta" "$tmp/alias.kesta"
timeout 15 "$kesta" "$tmp/alias.kesta" || fail "a second kesta given a symbolic link did not exit 0"
wait_for 5 focused_is "Kesta — Acme Ltd" || fail "the first window did not come to the front for the link"
top=$(xwininfo -root -children | grep -m1 '"Kesta — ' || true)
[[ "$top" == *'"Kesta — Acme Ltd"'* ]] || fail "the first window is not on top: $top"
pass "a symbolic link is handed to the first window"

# A name that differs only in case is another file on Linux: its own window.
start "$tmp/c.log" "$books/acme.kesta"
c=$started
wait_for 30 ready_in "$tmp/c.log" || fail "acme.kesta did not open a window of its own"
wait_for 10 window_named "Kesta — acme" || fail "no window titled 'Kesta — acme'"
kill -TERM "$c"
wait "$c" || fail "closing the third window did not exit 0"
pass "a file whose name differs only in case opens its own window"

# --- the theme switch in the title bar reaches the host --------------------------------
click_button "$wa" 4
wait_for 5 grep -q '"dark_mode":1' "$XDG_DATA_HOME/Kesta/prefs.json" || fail "the dark theme was not saved"
sleep 0.5
"$shot" "$out/2-company-dark.png"
pass "the title bar's theme switch sends 'dark' and the host keeps it"

kill -TERM "$b"
wait "$b" || fail "the second window did not exit 0 on SIGTERM"

# --- closing writes window.json; a restart restores it ---------------------------------
xdotool windowmove "$wa" 100 120 windowsize "$wa" 1000 700
wait_for 5 bash -c "xdotool getwindowgeometry '$wa' | grep -q '1000x700'" || fail "the window did not take its new size"
sleep 0.3
click_button "$wa" 1
wait_for 10 bash -c "! kill -0 $a" || fail "the close button did not close the window"
wait "$a" || fail "the first window did not exit 0"
want='{"x":100,"y":120,"w":1000,"h":700,"maximized":0}'
[[ "$(cat "$XDG_DATA_HOME/Kesta/window.json")" == "$want" ]] ||
  fail "window.json is '$(cat "$XDG_DATA_HOME/Kesta/window.json")', not '$want'"
pass "the close button closes the window and window.json holds its placement"

start "$tmp/a2.log" "$books/Acme.kesta"
a2=$started
wait_for 30 ready_in "$tmp/a2.log" || fail "the restarted window did not report ready"
wa=$(window_id "Kesta — Acme Ltd")
eval "$(xdotool getwindowgeometry --shell "$wa")"
[[ "$X,$Y,$WIDTH,$HEIGHT" == "100,120,1000,700" ]] || fail "the placement was not restored: $X,$Y,$WIDTH,$HEIGHT"
pass "a restart restores the placement (and the company name stays in the title)"
sleep 0.5
"$shot" "$out/3-restored-dark.png"
kill -TERM "$a2"
wait "$a2" || fail "the restarted window did not exit 0"

# --- placements that are not used: too small, or on no monitor -------------------------
for bad in '{"x":100,"y":100,"w":300,"h":700}' '{"x":100,"y":100,"w":900,"h":200}' \
           '{"x":5000,"y":5000,"w":900,"h":700}'; do
  printf '%s\n' "$bad" >"$XDG_DATA_HOME/Kesta/window.json"
  start "$tmp/p.log" "$books/Acme.kesta"
  p=$started
  wait_for 30 ready_in "$tmp/p.log" || fail "the window did not report ready with window.json $bad"
  eval "$(xdotool getwindowgeometry --shell "$(window_id "Kesta — Acme Ltd")")"
  [[ "$WIDTH,$HEIGHT" == "1280,800" && $X -lt 1600 && $Y -lt 1000 ]] ||
    fail "window.json $bad was used: $X,$Y,$WIDTH,$HEIGHT"
  kill -TERM "$p"
  wait "$p" || fail "the window did not exit 0 ($?): $(cat "$tmp/p.log")"
done
pass "a window.json that is too small or on no monitor gives the default 1280 x 800"

# --- a file that cannot be opened: the main page on an in-memory company, and a message ---
start "$tmp/e.log" "$tmp/no/such/folder/Gone.kesta"
e=$started
wait_for 30 ready_in "$tmp/e.log" || fail "the page did not report ready after a failed open"
grep -q "^db_open: " "$tmp/e.log" || fail "the failed open was not reported on standard error"
wait_for 10 bash -c "xdotool search --onlyvisible --name '^Kesta\$' | grep -q ." || fail "no message box after a failed open"
sleep 0.3
"$shot" "$out/5-open-failed.png"
kill -TERM "$e"
wait_for 10 bash -c "! kill -0 $e" || fail "SIGTERM did not close the window while its message box was open"
wait "$e" || fail "the window with the message box did not exit 0"
pass "a failed open shows the main page with the message; SIGTERM still closes it in order"

# --- no company: the welcome page ----------------------------------------------------------
printf '{"dark_mode":0}\n' >"$XDG_DATA_HOME/Kesta/prefs.json"
start "$tmp/w.log"
w=$started
wait_for 30 ready_in "$tmp/w.log" || fail "the welcome page did not report ready"
wait_for 10 window_named "Kesta — Welcome" || fail "no window titled 'Kesta — Welcome'"
sleep 0.5
"$shot" "$out/4-welcome.png"
kill -TERM "$w"
wait "$w" || fail "the welcome window did not exit 0"
pass "without a company the welcome page opens, titled 'Kesta — Welcome'"
echo "screenshots in $out"
