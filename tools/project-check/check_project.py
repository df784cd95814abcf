#!/usr/bin/env python3
"""Drives kv-request through saving, reopening and switching a project.

usage: check_project.py <kv-request binary>

Each run() is one program start fed one request per line; replies are checked as JSON. Exits
non-zero with a message on the first mismatch.
"""
import json
import os
import subprocess
import sys
import tempfile

BIN = sys.argv[1]

SMALL_ASC = (
    "base hex  timestamps absolute\n"
    "no internal events logged\n"
    "0.001000 1 100 Rx d 2 01 02\n"
    "0.002000 1 200 Rx d 1 FF\n"
    "0.003000 1 100 Rx d 2 01 03\n"
    "0.004000 1 100 Rx d 2 01 04\n"
)


def run(requests, cwd):
    lines = "".join(json.dumps({"action": a, "arg": g}, ensure_ascii=False) + "\n" for a, g in requests)
    out = subprocess.run([BIN], input=lines.encode(), stdout=subprocess.PIPE, cwd=cwd, check=True).stdout
    replies = [json.loads(l) for l in out.decode().splitlines() if not l.startswith('{"event"')]
    if len(replies) != len(requests):
        fail(f"{len(requests)} requests, {len(replies)} replies")
    return replies


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def expect(cond, msg):
    if not cond:
        fail(msg)


def ok(reply, what):
    expect("ok" in reply, f"{what}: {reply.get('error')}")
    return reply["ok"]


def error(reply, text, what):
    expect(reply.get("error") == text, f"{what}: expected error {text!r}, got {reply}")


def main():
    with tempfile.TemporaryDirectory() as d:
        b_asc = os.path.join(d, "b.asc")
        with open(b_asc, "w") as f:
            f.write(SMALL_ASC)
        p = os.path.join(d, "p.kvp")
        demo_view = {"seq": 6173, "b": 7000, "left": 1, "right": 4, "filter": {"query": "181", "view": 2}}
        b_view = {"seq": 2, "b": 3, "left": 0, "right": 1, "filter": {"query": "100"}}

        r = run([
            ("logs_add", {"paths": [b_asc]}),
            ("mask", {"key": {"channel": 1, "id": 385}, "bits": [0, 1]}),
            ("logs_switch", {"index": 0, "ui": demo_view}),
            ("mask", {"key": {"channel": 1, "id": 256}, "bits": [8]}),
            ("save", {"path": p, "ui": b_view}),
            ("save", {"path": p, "bundle": True, "ui": {"includeLogs": [3]}}),
            ("save", {"path": b_asc, "ui": {}}),
        ], d)
        for i in range(5):
            ok(r[i], f"step {i}")
        expect(r[4]["ok"] == "p", "save answers the title")
        error(r[5], "日志清单已变化", "bundle with a stale log list")
        error(r[6], "请选择新文件，不能覆盖输入文件", "save over the current log")
        with open(b_asc) as f:
            expect(f.read() == SMALL_ASC, "the log file is untouched")

        text = open(p, encoding="utf-8").read()
        expect("\n" not in text, "the project file holds no line break")
        root = json.loads(text)
        expect(list(root) == ["asc", "assets", "db", "events", "log", "ui", "version"], f"keys {list(root)}")
        expect(root["log"] == "b.asc" and root["asc"] == "", "the current log is referenced relatively")
        expect(root["ui"]["masks"]["manual"][0][0]["id"] == 256, "the masks are stored in ui")

        # A fresh program: open, page, switch to the demo and back.
        r = run([
            ("open", {"path": p}),
            ("page", {"size": 1, "filter": {}}),
            ("logs_switch", {"index": 0, "ui": b_view}),
            ("page", {"size": 1, "filter": {"view": 2, "masked": True}}),
            ("logs_switch", {"index": 0, "ui": demo_view}),
        ], d)
        ws = ok(r[0], "open")
        expect(ws["title"] == "p" and ws["ui"]["seq"] == 2, "the reopened snapshot")
        expect(ok(r[1], "page")["hasMasks"] is True, "b.asc's masks came back")
        demo = ok(r[2], "switch to the demo")
        expect(demo["ui"]["seq"] == 6173 and demo["ui"]["filter"] == {"query": "181", "view": 2},
               f"the demo's view: {demo['ui']}")
        expect(demo["meta"]["count"] == 8997, "the demo log, from its embedded text")
        expect(ok(r[3], "page")["hasMasks"] is True, "the demo's masks came back")
        back = ok(r[4], "switch back")
        expect(back["ui"]["seq"] == 2 and back["ui"]["filter"] == {"query": "100"}, "b.asc's view")

        # The bundle: every log embedded, no file path.
        bundle = os.path.join(d, "bundle.kvp")
        r = run([("open", {"path": p}), ("save", {"path": bundle, "bundle": True, "ui": {"directory": d}})], d)
        ok(r[1], "bundle")
        root = json.load(open(bundle, encoding="utf-8"))
        expect(all(l["path"] == "" and l["asc"] for l in root["assets"]["logs"]), "bundled logs embedded")
        expect(root["ui"]["directory"] == "" and root["log"] == "" and root["asc"], "bundle holds no path")

        # Version texts and a version-1 file.
        files = {"noversion.kvp": {"db": {}}, "v3.kvp": {"version": 3}, "v1.kvp": {"version": 1, "bitRate": 3}}
        for name, content in files.items():
            with open(os.path.join(d, name), "w") as f:
                json.dump(content, f)
        r = run([("open", {"path": os.path.join(d, n)}) for n in files], d)
        error(r[0], "缺少版本", "no version")
        error(r[1], "不支持的工程版本", "version 3")
        v1 = ok(r[2], "version 1")
        expect(v1["ui"]["port"]["rate"] == 1000 and v1["ui"]["height"] == 26, "converted snapshot")

        # Baseline and compare on the motor demo.
        r = run([
            ("compare", {"from": 0, "to": 10, "filter": {}}),
            ("baseline", {"from": 100000, "to": 2400000, "filter": {}}),
            ("compare", {"from": 2400000, "to": 5000000, "filter": {}}),
        ], d)
        error(r[0], "请先在稳态区间建立基线", "compare before a baseline")
        expect(ok(r[1], "baseline") == [], "baseline answers []")
        rows = ok(r[2], "compare")
        expect(rows and all("bit" in x or "length" in x for x in rows), "change rows")
        expect({x["key"]["id"] for x in rows} >= {0x180, 0x181}, "command and speed bits changed")
    print("ok")


main()
