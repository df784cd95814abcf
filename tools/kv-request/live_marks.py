#!/usr/bin/env python3
"""A live capture of 60 s of bus time with one overload frame after every frame (so one mark per
frame), on the manual clock with --live-limit 1000: the live log's marks stay bounded, its notice
counts the frames and the marks dropped, every status reply stays small, and the recording keeps
every mark.

usage: live_marks.py <kv-request binary>
"""
import json
import os
import re
import subprocess
import sys
import tempfile

LIMIT = 1000
SECONDS = 60
# 1000 frames and their marks at about 60 bytes each, the bus state around them.
MAX_REPLY = 100_000


def requests(path):
    task = {"name": "过载源", "group": "", "key": {"channel": 1, "id": 256, "extended": False},
            "data": "01 02", "period": 1, "count": 1_000_000, "delay": 0, "trigger": None,
            "rule": None, "compute": None, "remote": None, "fd": False, "node": True}
    detail = {"fault": "none", "channel": 1, "count": 1, "retries": 0, "recover": True,
              "overload": 1, "overlap": 0, "sample": 80, "data_sample": 80, "ppm": 0, "sjw": 10}
    timing = {"nominal": 500, "data": 2000, "delay_us": 0, "stuffing": 0, "detail": detail}
    port = {"channel": 1, "mode": "virtual", "port": 0, "fd": False, "rate": 500,
            "data_rate": 2000}
    lines = [{"action": "new"}, {"action": "connect", "arg": {"port": port}},
             {"action": "simulate", "arg": {"config": None, "templates": [task], "timing": timing,
                                            "paused": False, "generation": 1}},
             {"action": "record", "arg": {"path": path}}]
    for _ in range(SECONDS * 2):
        lines += [{"advance": 500}, {"action": "status"}]
    lines += [{"action": "record"}]
    return "".join(json.dumps(l, ensure_ascii=False) + "\n" for l in lines)


def main():
    binary = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        asc = os.path.join(work, "overload.asc")
        out = subprocess.run([binary, "--manual-clock", "--live-limit", str(LIMIT)],
                             input=requests(asc), capture_output=True, text=True, check=True)
        replies = [l for l in out.stdout.splitlines() if l]
        statuses = [l for l in replies if l.startswith('{"ok":{"meta"')]
        assert len(statuses) == SECONDS * 2, f"{len(statuses)} status replies: {replies[:4]}"
        for l in statuses:
            size = len(l.encode())
            assert size < MAX_REPLY, f"a status reply of {size} bytes"
        meta = json.loads(statuses[-1])["ok"]["meta"]
        events = meta["events"]
        assert meta["count"] <= LIMIT, meta["count"]
        dropped = meta["dropped"]
        notices = [e for e in events if e["name"].startswith("内存滚动缓存已移除")]
        assert len(notices) == 1, notices
        found = re.fullmatch(r"内存滚动缓存已移除 (\d+) 帧、(\d+) 个事件，完整数据请查看记录文件",
                             notices[0]["name"])
        assert found, notices[0]["name"]
        frames_gone, marks_gone = int(found[1]), int(found[2])
        overloads = [e for e in events if e["name"] == "vCAN 1 · 过载帧 × 1"]
        # One mark per kept frame, the marks of dropped frames counted in the notice.
        assert frames_gone == dropped, (frames_gone, dropped)
        assert len(overloads) <= meta["count"], (len(overloads), meta["count"])
        assert len(events) <= LIMIT + 1, len(events)
        assert marks_gone + len(overloads) == SECONDS * 1000, (marks_gone, len(overloads))
        with open(asc, encoding="utf-8") as f:
            recorded = sum(1 for line in f if line.startswith("// KV ") and
                           not line.startswith("// KV_FRAME"))
        assert recorded == SECONDS * 1000, f"{recorded} marks recorded"
        print(f"status replies at most {max(len(l.encode()) for l in statuses)} bytes; "
              f"{len(events)} marks kept, {marks_gone} dropped, {recorded} recorded")


main()
