#!/usr/bin/env bash
# Starts the real program under Xvfb and checks start, a smoke run that fails on a page image,
# exit codes, the plot window, and the command refusals (the in-page part is program_probe.js),
# and the menus on the laid-out page and the transmit, simulation and settings views driven
# through the real back-end (views_probe.js), and the analysis view in a window resized to the
# minimum size (layout_probe.js, resize_window.py). The smoke runs that must pass are smoke_run.sh's.
#   program_test.sh <kelvoran> <program_probe.js> <views_probe.js> <layout_probe.js> <resize_window.py>
set -uo pipefail
program=$(realpath "$1")
probe=$(realpath "$2")
views=$(realpath "$3")
layout=$(realpath "$4")
resize=$(realpath "$5")

if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "SKIP: xvfb-run not found (install the xvfb and xauth packages to run the program test)"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1
# In the sanitizer build the toolkit's own allocations kept until exit would read as leaks.
export ASAN_OPTIONS="detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
failures=0
passes=0
pass() { echo "ok   $1"; passes=$((passes + 1)); }
fail() { echo "FAIL $1"; failures=$((failures + 1)); }

# Runs the program in its own directory under a fresh X server: run <dir> <probe end|views|layout|->
# args... ("views": the views probe, "layout": the layout probe in a window of 1050 × 680, "-": no
# hook).
run() {
  local dir=$1 end=$2
  shift 2
  mkdir -p "$dir"
  local hook=() start=("$program")
  if [ "$end" = "views" ]; then
    hook=(KELVORAN_SHELL_TEST="$views")
  elif [ "$end" = "layout" ]; then
    hook=(KELVORAN_SHELL_TEST="$layout")
    # The bare X server has no window manager: the resizer sets the size on the server.
    start=(bash -c '"$1" "${@:3}" & pid=$!; python3 "$2" Kelvoran 1050 680 $pid & wait $pid; rc=$?; wait; exit $rc'
      - "$program" "$resize")
  elif [ "$end" != "-" ]; then
    { echo "window.__KV_PROBE_END__ = '$end';"; cat "$probe"; } >"$dir/probe.js"
    hook=(KELVORAN_SHELL_TEST="$dir/probe.js")
  fi
  (cd "$dir" && env "${hook[@]}" timeout 120 xvfb-run -a -s "-screen 0 1920x1080x24" \
    "${start[@]}" "$@" >"$dir/out.log" 2>"$dir/err.log")
  echo $? >"$dir/rc"
}

png_ok() {  # a PNG of a real page: signature and a plausible size
  [ -f "$1" ] && [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] &&
    [ "$(stat -c %s "$1")" -gt 20000 ]
}

probe_ok() {  # every probe line passed and the probe reached its end (the console may go to either stream)
  local lines
  lines=$(cat "$1/out.log" "$1/err.log" | grep KVPROBE)
  grep -q "KVPROBE end" <<<"$lines" && ! grep -q "KVPROBE FAIL" <<<"$lines"
}

# 1. The page's own smoke run without "million.asc", where one page image cannot be written (its
# file is a link to a full device): the run ends "failed" with exit 1 and the capture's error, that
# image leaves no file, the pages before it stay, and the benchmark stages never ran.
if [ -w /dev/full ]; then
  mkdir -p "$work/smoke"
  ln -s /dev/full "$work/smoke/merge.png"
  run "$work/smoke" - --smoke
  rc=$(cat "$work/smoke/rc")
  [ "$rc" = 1 ] && pass "a failed page image ends the run with exit 1" ||
    { fail "a failed page image ends the run with exit 1 (got $rc)"; tail -5 "$work/smoke/err.log"; }
  [ ! -e "$work/smoke/merge.png" ] && [ ! -L "$work/smoke/merge.png" ] && pass "the failed image leaves no file" ||
    fail "the failed image leaves no file"
  missing=()
  for p in analysis editor filters aligned resources comparison; do png_ok "$work/smoke/$p.png" || missing+=("$p"); done
  [ ${#missing[@]} = 0 ] && pass "the pages before it are kept" || fail "page images missing: ${missing[*]}"
  report=$(cat "$work/smoke/smoke.json" 2>/dev/null)
  if [[ "$report" =~ ^\{\"error\":\"[^\"]+\",\"hostPeakBytes\":[0-9]+,\"result\":\{ ]] &&
    [[ "$report" == *'"comparison":{"size":[1440,900]'* ]] && [[ "$report" != *'"drift"'* ]] &&
    [[ "$report" != *'"million"'* ]] && [ ! -e "$work/smoke/drift.png" ]; then
    pass "smoke.json: the error, the partial report, no benchmark stage"
  else
    fail "smoke.json: the error, the partial report, no benchmark stage: $report"
  fi
  [ -n "${KV_KEEP_IMAGES:-}" ] && cp "$work/smoke/"*.png "$KV_KEEP_IMAGES/"
else
  echo "skip a failed page image: no /dev/full"
fi

# 2. Smoke mode driven by the probe, ending with "failed": exit 1, the probe's checks all pass.
run "$work/failed" failed --smoke
rc=$(cat "$work/failed/rc")
grep -h KVPROBE "$work/failed/out.log" "$work/failed/err.log" | sed 's/^/     /'
[ "$rc" = 1 ] && pass "\"failed\" exits 1" || { fail "\"failed\" exits 1 (got $rc)"; tail -5 "$work/failed/err.log"; }
probe_ok "$work/failed" && pass "in-page checks in smoke mode" || fail "in-page checks in smoke mode"
grep -q '"probe":\[' "$work/failed/smoke.json" 2>/dev/null && pass "smoke.json holds the page's report" ||
  fail "smoke.json holds the page's report"

# 3. Without the flag: verify is refused; closing the window ends the process with 0.
run "$work/plain" close
rc=$(cat "$work/plain/rc")
grep -h KVPROBE "$work/plain/out.log" "$work/plain/err.log" | sed 's/^/     /'
[ "$rc" = 0 ] && pass "closing main exits 0" || { fail "closing main exits 0 (got $rc)"; tail -5 "$work/plain/err.log"; }
probe_ok "$work/plain" && pass "in-page checks without the flag" || fail "in-page checks without the flag"
[ ! -e "$work/plain/smoke.json" ] && pass "no smoke.json without the flag" || fail "no smoke.json without the flag"

# 4. The menus on the laid-out page (each entry is where the pointer meets it, and a click acts:
# the export menu's CSV entry writes the file that the probe's save dialog names), then the
# operation views through the real back-end: a task on vCAN 1 runs and stops from its row, the
# heartbeat example, the settings view's virtual bus and line loss; one image per view.
run "$work/views" views --smoke
rc=$(cat "$work/views/rc")
grep -h KVPROBE "$work/views/out.log" "$work/views/err.log" | sed 's/^/     /'
[ "$rc" = 0 ] && pass "views run exits 0" || { fail "views run exits 0 (got $rc)"; tail -5 "$work/views/err.log"; }
probe_ok "$work/views" && pass "menus, transmit, simulation and settings views" ||
  fail "menus, transmit, simulation and settings views"
[ "$(head -c 4 "$work/views/menu-export.csv" 2>/dev/null | wc -c)" = 4 ] &&
  [ "$(wc -l <"$work/views/menu-export.csv")" -gt 1000 ] && pass "the export menu wrote the log as CSV" ||
  fail "the export menu wrote the log as CSV"
missing=()
for p in transmit simulation nodes bitTiming bitError settings; do png_ok "$work/views/$p.png" || missing+=("$p"); done
[ ${#missing[@]} = 0 ] && pass "page images of the operation views" || fail "page images missing: ${missing[*]}"
[ -n "${KV_KEEP_IMAGES:-}" ] && cp "$work/views/"*.png "$KV_KEEP_IMAGES/"

# 5. The analysis view at the minimum window size, 1050 × 680: the panels at their defaults, a
# mark's name beside a time with microseconds, the inspector's bit 0 and buttons while it scrolls.
if command -v python3 >/dev/null 2>&1; then
  run "$work/layout" layout
  rc=$(cat "$work/layout/rc")
  grep -h KVPROBE "$work/layout/out.log" "$work/layout/err.log" | sed 's/^/     /'
  [ "$rc" = 0 ] && pass "layout run exits 0" || { fail "layout run exits 0 (got $rc)"; tail -5 "$work/layout/err.log"; }
  probe_ok "$work/layout" && pass "the analysis view at 1050 × 680" || fail "the analysis view at 1050 × 680"
else
  echo "skip the analysis view at 1050 × 680: no python3 to resize the window"
fi

# 6. No display at all: a clear message naming the headless recipe, and exit code 101.
(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 "$program" >/dev/null 2>"$work/nodisplay.log")
rc=$?
[ "$rc" = 101 ] && grep -q "Kelvoran 启动失败: " "$work/nodisplay.log" && pass "no display: 启动失败, exit 101" ||
  { fail "no display: 启动失败, exit 101 (got $rc)"; cat "$work/nodisplay.log"; }
grep -qF 'xvfb-run -a -s "-screen 0 1920x1080x24" 启动' "$work/nodisplay.log" &&
  pass "no display: the hint names a screen the window fits" ||
  { fail "no display: the hint names a screen the window fits"; cat "$work/nodisplay.log"; }

echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
