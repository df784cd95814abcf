#!/usr/bin/env bash
# The program's own acceptance run under Xvfb, in a scratch folder, inside a time limit:
#   smoke_run.sh bench <kelvoran> <keys>                   kelvoran --bench-smoke
#   smoke_run.sh full <kelvoran> <kv-smoke-data> <pages> <keys>   kv-smoke-data ., kelvoran --smoke
# <pages>: the page names the run captures, blank-separated; <keys>: the other report keys it must
# leave. Checked: exit code 0, smoke.json compact with a positive hostPeakBytes, exactly those
# pages (each a 1440 × 900 entry and a 1440 × 900 PNG of a drawn page) and keys, no other image.
# KV_SMOKE_TIMEOUT (seconds, default 600) bounds the program; KV_KEEP_IMAGES=<dir> keeps the images.
set -uo pipefail
mode=$1
program=$(realpath "$2")
if [ "$mode" = full ]; then
  generator=$(realpath "$3")
  pages=($4)
  keys=($5)
else
  pages=()
  keys=($3)
fi

if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "SKIP: xvfb-run not found (install the xvfb and xauth packages to run the smoke run)"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
export WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1
export ASAN_OPTIONS="detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
failures=0
pass() { echo "ok   $1"; }
fail() { echo "FAIL $1"; failures=$((failures + 1)); }

if [ "$mode" = full ]; then
  "$generator" . || { echo "FAIL kv-smoke-data"; exit 1; }
  flag=--smoke
else
  flag=--bench-smoke
fi

start=$(date +%s%N)
timeout "${KV_SMOKE_TIMEOUT:-600}" xvfb-run -a -s "-screen 0 1920x1080x24" "$program" "$flag" \
  >out.log 2>err.log
rc=$?
echo "wall time: $((($(date +%s%N) - start) / 1000000)) ms"
[ "$rc" = 0 ] && pass "$flag exits 0" || { fail "$flag exits 0 (got $rc)"; cat smoke.json 2>/dev/null; echo; tail -20 err.log; }

# The report's own checks, in one place: python3 reads the JSON.
python3 - "${#pages[@]}" "${pages[@]}" "${keys[@]}" <<'PY' || failures=$((failures + 1))
import json, struct, sys, os
n = int(sys.argv[1])
pages, keys = sys.argv[2:2 + n], sys.argv[2 + n:]
bad = []
try:
    with open("smoke.json", encoding="utf-8") as f:
        text = f.read()
    report = json.loads(text)
except (OSError, ValueError) as e:
    print(f"FAIL smoke.json is JSON: {e}")
    sys.exit(1)
# Compact: one line, nothing around it (texts inside escape their line breaks).
if "\n" in text or text != text.strip():
    bad.append("smoke.json is not compact")
peak = report.get("hostPeakBytes")
if not (isinstance(peak, int) and peak > 0):
    bad.append(f"hostPeakBytes {peak!r}")
expected = set(pages) | set(keys) | {"hostPeakBytes"}
if set(report) != expected:
    bad.append(f"keys: missing {sorted(expected - set(report))}, extra {sorted(set(report) - expected)}")
for p in pages:
    entry = report.get(p)
    if not (isinstance(entry, dict) and entry.get("size") == [1440, 900]):
        bad.append(f"page entry {p}: {entry!r}")
    try:
        with open(f"{p}.png", "rb") as f:
            head = f.read(24)
        size = os.path.getsize(f"{p}.png")
    except OSError:
        bad.append(f"image {p}.png missing")
        continue
    if head[:8] != b"\x89PNG\r\n\x1a\n" or struct.unpack(">II", head[16:24]) != (1440, 900):
        bad.append(f"image {p}.png is no 1440 x 900 PNG")
    elif size < 20000:
        bad.append(f"image {p}.png looks blank ({size} bytes)")
extra = sorted(f[:-4] for f in os.listdir(".") if f.endswith(".png") and f[:-4] not in pages)
if extra:
    bad.append(f"images of no page: {extra}")
for b in bad:
    print("FAIL " + b)
if not bad:
    print(f"ok   smoke.json: {len(pages)} pages, keys {sorted(keys)}, hostPeakBytes {peak}")
if "benchmark" in report:
    print("benchmark " + json.dumps(report["benchmark"]))
sys.exit(1 if bad else 0)
PY
[ -n "${KV_KEEP_IMAGES:-}" ] && cp ./*.png smoke.json "$KV_KEEP_IMAGES/" 2>/dev/null
[ "$failures" = 0 ]
