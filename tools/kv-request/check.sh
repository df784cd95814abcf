#!/bin/sh
# Drives kv-request on a fresh start and compares every reply line with the expected lines.
# usage: check.sh <kv-request binary> <directory of this script>
set -eu
bin=$1
here=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$bin" < "$here/fresh.requests" > fresh.out
diff -u "$here/fresh.expected" fresh.out
"$bin" --fail 'init=外层|原因|根因' < "$here/failing.requests" > failing.out
diff -u "$here/failing.expected" failing.out
# Records the handlers require are refused when absent, not read as defaults.
"$bin" < "$here/arguments.requests" > arguments.out
diff -u "$here/arguments.expected" arguments.out
# The comparison on the motor demo and an exported segment of it, then signal discovery's refusals.
"$bin" < "$here/overlay.requests" > overlay.out
diff -u "$here/overlay.expected" overlay.out
# The bus protocols: the LIN reader and schedule run on the sample description and one-line
# mutations of it, and the analyses of an imported sample log. The first reply is the import,
# of which only the frame count is compared.
fixtures=$(cd "$here/../../tests/fixtures" && pwd)
python3 "$here/expand.py" "$fixtures" < "$here/protocols.requests" | "$bin" > protocols.out
head -n 1 protocols.out | grep -q '"count":26,'
tail -n +2 protocols.out | diff -u "$here/protocols.expected" -
# The connection runtime on a clock that stands still and moves only by the {"advance"} lines:
# connect and its refusals, the virtual clock, the motor scene, jobs, timing simulations with their
# lanes and bits, gap, mark, loss, disconnect and the simulated monitor.
"$bin" --manual-clock < "$here/bus.requests" > bus.out
diff -u "$here/bus.expected" bus.out
# A recording: its refusals, its counters once stopped, and the file read back.
"$bin" --manual-clock < "$here/record.requests" > record.out
diff -u "$here/record.expected" record.out
[ "$(head -n 2 rec.asc)" = "$(printf 'base hex  timestamps absolute\nno internal events logged')" ] ||
  { echo "rec.asc: header" >&2; exit 1; }
# The driver ends while recording: the file is complete, up to the disconnect event.
"$bin" --manual-clock < "$here/exit.requests" > exit.out
diff -u "$here/exit.expected" exit.out
[ "$(wc -l < exit.asc)" -eq 103 ] || { echo "exit.asc: $(wc -l < exit.asc) lines" >&2; exit 1; }
[ "$(tail -n 1 exit.asc)" = '// KV 80000 -1 6YCa6YGT5pat5byA' ] || { echo "exit.asc: last line" >&2; exit 1; }
# Test runs on private engines: plan runs (in time, late, in a gap, refused), motor cases, their
# records saved, opened again and kept in suites, and the evidence reviews with back. A refused
# save leaves no file.
"$bin" < "$here/tests.requests" > tests.out
diff -u "$here/tests.expected" tests.out
[ ! -e bad.json ] || { echo "bad.json: a refused suite left a file" >&2; exit 1; }
[ "$(head -c 3 plans.CSV | od -An -tx1 | tr -d ' ')" = efbbbf ] || { echo "plans.CSV: BOM" >&2; exit 1; }
# The same files edited or oversized are refused in a new session, and a refused suite records
# none of its cases (the plan opened last gets index 0).
python3 - <<'PY'
import json
s = open("plan0.json").read()
open("plan0-edited.json", "w").write(s.replace('"passed":true', '"passed":false', 1))
m = json.load(open("motor0.json"))
m["result"]["arrival"] = 6
open("motor0-edited.json", "w").write(json.dumps(m, ensure_ascii=False, indent=2))
p = json.load(open("plans.json"))
p["cases"][1]["evidence"]["run"]["passed"] = True
open("plans-edited.json", "w").write(json.dumps(p, ensure_ascii=False, separators=(",", ":")))
def big(name, mib):
    with open(name, "w") as f:
        f.write('{"channel":"')
        for _ in range(mib):
            f.write("a" * (1 << 20))
        f.write('"}')
big("big.json", 64)
big("huge.json", 256)
PY
"$bin" < "$here/edited.requests" > edited.out
diff -u "$here/edited.expected" edited.out
# The bench on loopback channels: connect and its refusals, send, stop and the stale generation,
# the counter script, emit refusals and an endless loop, a filtered, remapped and cycled replay
# of the current log and one stopped by bench_stop, the recording, report and file actions.
"$bin" --manual-clock < "$here/bench.requests" > bench.out
diff -u "$here/bench.expected" bench.out
[ "$(grep -c '^5.206000 2 1 [TR]x d 0 $' bench.asc)" -eq 2 ] || { echo "bench.asc: frames" >&2; exit 1; }
# The capture handed to the analysis view after more frames than its window: 200,000 kept and
# the dropped-frames mark (the last reply is the workspace, checked for those two).
"$bin" --manual-clock < "$here/capture.requests" > capture.out
head -n -1 capture.out | diff -u "$here/capture.expected" -
tail -n 1 capture.out | grep -q '"meta":{"channels":\[1,2\],"count":200000,' ||
  { echo "capture: count" >&2; exit 1; }
tail -n 1 capture.out | grep -q '内存滚动缓存已移除 15928 帧，完整数据请查看记录文件' ||
  { echo "capture: mark" >&2; exit 1; }
# Each demo's own log, left for a file and switched back to: it is filed embedded (its name names
# no file here), so it opens again.
"$bin" < "$here/demos.requests" > demos.out
diff -u "$here/demos.expected" demos.out
# A live log bounded at 1,000 frames on two 1 ms jobs: past the bound the oldest are dropped down
# to 875, the count and one dropped-frames mark follow every drop (the marks older than the first
# kept frame go with their frames, counted in it), the frozen table and the mark's
# anchor reach the same frames at their new indices, and the recording keeps every frame.
"$bin" --manual-clock --live-limit 1000 < "$here/live.requests" > live.out
diff -u "$here/live.expected" live.out
[ "$(grep -c ' Tx d 2 01 02$' live.asc)" -eq 1200 ] || { echo "live.asc: frames" >&2; exit 1; }
echo ok
