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
echo ok
