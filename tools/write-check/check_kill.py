#!/usr/bin/env python3
"""Kills kv-request with SIGKILL at random moments while it writes files, and checks that every
target is always a whole file (the old one or the new one, byte for byte), that the temporary files
a killed write leaves never block a later write, and that the next write into the folder removes
them.

usage: check_kill.py <kv-request binary> [seconds]

The writes: `export` to ASC and BLF, a bundle `save` and `save_dbc`. Each target is first written
whole in two versions (from two logs, or two databases) as the references; then each round starts
a fresh process that loads one version, sends a burst of writes of it and is killed after a random
delay. The run stops after the given seconds (20 by default) or 60 rounds, whichever comes first.
"""
import json
import os
import random
import re
import subprocess
import sys
import tempfile
import time

BIN = sys.argv[1]
BUDGET = float(sys.argv[2]) if len(sys.argv) > 2 else 20.0
MAX_ROUNDS = 60
TEMP = re.compile(r"\.kv-[0-9a-f]{16}\.tmp$")
SMALL_DBC = ('VERSION ""\n\nNS_ :\n\nBS_:\n\nBU_: ECU\n\n'
             'BO_ 256 Status: 8 ECU\n SG_ Counter : 0|8@1+ (1,0) [0|255] "" ECU\n')


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def request(action, arg):
    return (json.dumps({"action": action, "arg": arg}, ensure_ascii=False) + "\n").encode()


def make_log(path, frames, id_base):
    lines = ["base hex  timestamps absolute\n", "no internal events logged\n"]
    for i in range(frames):
        us = 1000 + i * 250
        lines.append(f"{us // 1000000}.{us % 1000000:06d} 1 {id_base + i % 16:X} Rx d 8 "
                     f"{i & 255:02X} {(i >> 8) & 255:02X} 00 11 22 33 44 55\n")
    with open(path, "w") as f:
        f.writelines(lines)


# The requests that load a version: a database (a small file's, or the demo's), then a log.
def setup_requests(version, work):
    if version == "A":
        return [request("new", {}),
                request("dbc", {"path": os.path.join(work, "a.dbc"), "channel": 1}),
                request("import", {"path": os.path.join(work, "a.asc")})]
    return [request("demo", {}), request("import", {"path": os.path.join(work, "b.asc")})]


KINDS = {
    "asc": lambda p: request("export", {"path": p}),
    "blf": lambda p: request("export", {"path": p}),
    "kvp": lambda p: request("save", {"path": p, "ui": {}, "bundle": True}),
    "dbc": lambda p: request("save_dbc", {"path": p, "channel": 1}),
}


def start(work, version):
    proc = subprocess.Popen([BIN], stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd=work)
    setup = setup_requests(version, work)
    for r in setup:
        proc.stdin.write(r)
    proc.stdin.flush()
    for _ in setup:
        line = proc.stdout.readline()
        if not line.startswith(b'{"ok"'):
            fail(f"setup of {version}: {line!r}")
    return proc


def references(work):
    """Each target kind written whole in both versions."""
    refs = {}
    for version in ("A", "B"):
        proc = start(work, version)
        names = {k: os.path.join(work, f"ref_{version}.{k}") for k in KINDS}
        out, _ = proc.communicate(b"".join(KINDS[k](names[k]) for k in KINDS), timeout=60)
        for line in out.splitlines():
            if not line.startswith(b'{"ok"'):
                fail(f"reference write of {version}: {line!r}")
        for k, p in names.items():
            with open(p, "rb") as f:
                refs.setdefault(k, set()).add(f.read())
            os.remove(p)
    for k, versions in refs.items():
        if len(versions) != 2:
            fail(f"the two versions of {k} do not differ")
    return refs


def temps(work):
    return [p for p in os.listdir(work) if TEMP.search(p)]


def main():
    with tempfile.TemporaryDirectory() as work:
        make_log(os.path.join(work, "a.asc"), 60000, 0x100)
        with open(os.path.join(work, "a.dbc"), "w") as f:
            f.write(SMALL_DBC)
        make_log(os.path.join(work, "b.asc"), 90000, 0x200)
        refs = references(work)
        targets = {k: os.path.join(work, f"target.{k}") for k in KINDS}
        for k, p in targets.items():
            with open(p, "wb") as f:
                f.write(sorted(refs[k])[0])

        rng = random.Random(int(time.time()))
        deadline = time.monotonic() + BUDGET
        rounds = 0
        mid_write = 0
        while rounds < MAX_ROUNDS and time.monotonic() < deadline:
            version = rng.choice("AB")
            kinds = list(KINDS)
            rng.shuffle(kinds)
            proc = start(work, version)
            burst = b"".join(KINDS[k](targets[k]) for k in kinds for _ in range(3))
            proc.stdin.write(burst)
            proc.stdin.flush()
            time.sleep(rng.uniform(0.0, 0.4))
            proc.kill()
            proc.wait()
            rounds += 1
            for k, p in targets.items():
                with open(p, "rb") as f:
                    if f.read() not in refs[k]:
                        fail(f"round {rounds}: {os.path.basename(p)} is not a whole version")
            # Each write removes the leftovers before it: at most the killed write's own is here.
            left = len(temps(work))
            if left > 1:
                fail(f"round {rounds}: {left} temporary files: earlier leftovers were not removed")
            mid_write += left

        # The next write into the folder removes what the killed writes left.
        proc = start(work, "A")
        out, _ = proc.communicate(KINDS["asc"](targets["asc"]), timeout=60)
        if not out.startswith(b'{"ok"'):
            fail(f"write after the kills: {out!r}")
        if temps(work):
            fail(f"temporary files left after a later write: {temps(work)}")
        print(f"ok: {rounds} processes killed, {mid_write} of them inside a write; every target "
              "whole, every temporary file removed by the next write")


main()
