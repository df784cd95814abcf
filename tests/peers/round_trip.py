#!/usr/bin/python3
"""Round trips with the tools engineers use beside the workbench, run by ctest:

  round_trip.py <kv-request> <peer>      peer: python-can | can-utils | scapy

The peer writes a small mixed log (every frame kind, every CAN FD length, two channels, both
directions, error and remote frames); the request driver imports it and every field of every
frame is compared with what the peer wrote, as far as the peer's format carries it. Then the
log is exported through the driver in our ASC dialect and read back by the peer (python-can's
ASC reader, can-utils' asc2log), and compared again.

Exit 0: all held. Exit 1: a difference, printed. Exit 77: the peer is not installed (a skip).
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
FD_LENGTHS = [0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64]
STEP_US = 15625  # 1/64 s: exact in every text format's decimals and in a float


def frames():
    """The frames every peer writes: dicts with us, ch (1-based), id, ext, dir ("Rx"/"Tx"),
    kind ("data", "remote", "error"), fd, brs, data (bytes) and dlc (remote frames)."""
    out = []

    def add(**kw):
        i = len(out)
        f = dict(us=i * STEP_US, ch=1 + i % 2, dir="Tx" if i % 3 == 0 else "Rx", ext=False,
                 fd=False, brs=False, data=b"", dlc=0, kind="data", id=0x100 + i)
        f.update(kw)
        out.append(f)

    for n in range(9):
        add(data=bytes((0x11 * n + k) & 0xFF for k in range(n)))
    add(id=0x18DAF110, ext=True, data=bytes(range(8)))
    add(id=0x7FF, data=b"\xFF")
    for n in range(9):
        add(kind="remote", id=0x200 + n, dlc=n)
    add(kind="remote", id=0x1ABCDE, ext=True, dlc=8)
    for k, n in enumerate(FD_LENGTHS):
        add(fd=True, brs=k % 2 == 0, id=0x300 + k if k % 3 else 0x18FF0000 + k, ext=k % 3 == 0,
            data=bytes((n + j) & 0xFF for j in range(n)))
    add(kind="error", ch=1)
    add(kind="error", ch=2)
    return out


# ---- the request driver ----

def driver(kv_request, requests):
    lines = "".join(json.dumps(r) + "\n" for r in requests)
    p = subprocess.run([kv_request], input=lines, capture_output=True, text=True, check=True)
    replies = [json.loads(line) for line in p.stdout.splitlines()]
    if len(replies) != len(requests):
        raise AssertionError(f"{len(requests)} requests, {len(replies)} replies: {p.stderr}")
    return replies


def import_frames(kv_request, path, count):
    """Imports `path` and answers every frame record as the driver reports it (detail): the
    first `count` and, from the page count, any beyond them."""
    reqs = [{"action": "import", "arg": {"path": path}},
            {"action": "page", "arg": {"start": 0, "size": 0, "filter": {}}}]
    reqs += [{"action": "detail", "arg": {"seq": i}} for i in range(count)]
    replies = driver(kv_request, reqs)
    if "error" in replies[0]:
        raise AssertionError(f"import {os.path.basename(path)}: {replies[0]['error']}")
    have = replies[1]["ok"]["count"]
    got = [r["ok"] for r in replies[2:2 + min(have, count)]]
    got += [None] * (have - len(got))  # more frames than written: counted as a difference
    return got, replies[0]["ok"]


def export(kv_request, source, target):
    replies = driver(kv_request, [{"action": "import", "arg": {"path": source}},
                                  {"action": "export", "arg": {"path": target}}])
    for r in replies:
        if "error" in r:
            raise AssertionError(f"export {target}: {r['error']}")


# ---- comparison ----

class Check:
    def __init__(self):
        self.faults = []

    def frames(self, what, want, got):
        """want: frame dicts as frames() makes them, already fitted to what the path keeps;
        got: dicts of the same keys."""
        if len(want) != len(got):
            self.faults.append(f"{what}: {len(got)} frames, expected {len(want)}")
        for n, (w, g) in enumerate(zip(want, got)):
            for key in ("us", "ch", "id", "ext", "dir", "kind", "fd", "brs", "data", "dlc"):
                if w[key] != g[key]:
                    self.faults.append(f"{what}: frame {n} {key}: {g[key]!r}, expected "
                                       f"{w[key]!r} ({w})")

    def ok(self):
        for f in self.faults[:40]:
            print(f)
        if len(self.faults) > 40:
            print(f"... {len(self.faults) - 40} more")
        return not self.faults


def from_record(rec):
    """A frame record of the driver's detail reply, as a dict of frames()."""
    if rec is None:
        return dict(us=None, ch=None, id=None, ext=None, dir=None, kind="beyond", fd=None,
                    brs=None, data=None, dlc=None)
    fr = rec["frame"]
    remote = fr.get("remote")
    return dict(us=fr["us"], ch=fr["key"]["channel"], id=fr["key"]["id"],
                ext=fr["key"]["extended"], dir=fr["dir"],
                kind="error" if fr["error"] else "remote" if remote is not None else "data",
                fd=fr["fd"], brs=fr["brs"], data=bytes(fr["data"]),
                dlc=remote if remote is not None else 0)


def fitted(want, **rules):
    """Copies of `want` changed by the rules of a path (functions of one frame dict)."""
    out = []
    for w in want:
        w = dict(w)
        for rule in rules.values():
            rule(w)
        out.append(w)
    return out


def parse_candump(text):
    """candump log lines, as asc2log writes them, into frame dicts (times relative)."""
    out = []
    first = None
    for line in text.splitlines():
        parts = line.split()
        if not parts or not parts[0].startswith("("):
            continue
        stamp = round(float(parts[0][1:-1]) * 1e6)
        first = stamp if first is None else first
        ident, _, rest = parts[2].partition("#")
        word = int(ident, 16)
        f = dict(us=stamp - first, ch=int(parts[1][3:]) + 1, id=word & 0x1FFFFFFF,
                 ext=len(ident) > 3, dir={"R": "Rx", "T": "Tx"}.get(parts[-1], "?"),
                 kind="data", fd=False, brs=False, data=b"", dlc=0)
        if word & 0x20000000:
            f.update(kind="error", ext=False)
        if rest.startswith("#"):
            f.update(fd=True, brs=bool(int(rest[1], 16) & 1))
            rest = rest[2:]
        if rest[:1] in ("R", "r"):
            f.update(kind="remote", dlc=int(rest[1:] or 0))
        else:
            f["data"] = bytes.fromhex(rest)
        out.append(f)
    return out


# ---- the peers ----

def python_can(kv_request, tmp, check):
    try:
        import can
    except ImportError:
        return SKIP
    import logging
    logging.disable(logging.WARNING)  # the TRC writer warns for each frame kind it leaves out
    want = frames()
    base = 1000.0

    def message(f):
        kw = dict(timestamp=base + f["us"] / 1e6, channel=f["ch"] - 1, is_rx=f["dir"] == "Rx",
                  arbitration_id=f["id"], is_extended_id=f["ext"])
        if f["kind"] == "error":
            return can.Message(is_error_frame=True, **kw)
        if f["kind"] == "remote":
            return can.Message(is_remote_frame=True, dlc=f["dlc"], **kw)
        return can.Message(is_fd=f["fd"], bitrate_switch=f["brs"], data=f["data"], **kw)

    def write(writer):
        for f in want:
            writer.on_message_received(message(f))
        writer.stop()

    paths = {ext: os.path.join(tmp, "pycan." + ext) for ext in ("log", "asc", "trc")}
    write(can.CanutilsLogWriter(paths["log"]))
    write(can.ASCWriter(paths["asc"]))
    write(can.TRCWriter(paths["trc"]))

    def no_remote_dlc(w):  # python-can's candump writer writes "R" without the DLC
        if w["kind"] == "remote":
            w["dlc"] = 0

    def bus_error(w):  # it writes an error frame as the bus-error word, no direction
        if w["kind"] == "error":
            w.update(id=0x80, ext=False, dir="?", data=b"")

    got, _ = import_frames(kv_request, paths["log"], len(want))
    check.frames("python-can candump log", fitted(want, a=no_remote_dlc, b=bus_error),
                 [from_record(r) for r in got])

    def asc_error(w):  # its ASC writer puts error frames on its default channel 1
        if w["kind"] == "error":
            w.update(ch=1, id=0, ext=False, dir="?", data=b"")

    got, _ = import_frames(kv_request, paths["asc"], len(want))
    check.frames("python-can ASC", fitted(want, a=asc_error), [from_record(r) for r in got])

    classic = [f for f in want if f["kind"] == "data" and not f["fd"]]
    got, _ = import_frames(kv_request, paths["trc"], len(want))
    check.frames("python-can TRC (classic data frames only)", classic,
                 [from_record(r) for r in got])

    # Ours, read back by python-can: the candump log (every kind) exported in our ASC dialect.
    ours = os.path.join(tmp, "ours.asc")
    export(kv_request, paths["log"], ours)
    back = []
    t0 = None
    with can.ASCReader(ours) as reader:
        for m in reader:
            us = round(m.timestamp * 1e6)
            t0 = us if t0 is None else t0
            if m.is_error_frame:
                kind = "error"
            elif m.is_remote_frame and not (m.is_fd and m.dlc == 0):
                kind = "remote"
            else:
                kind = "data"  # python-can reads a CAN FD frame of 0 bytes as a remote frame
            back.append(dict(us=us - t0, ch=(m.channel or 0) + 1, id=m.arbitration_id,
                             ext=m.is_extended_id, dir="Rx" if m.is_rx else "Tx", kind=kind,
                             fd=m.is_fd, brs=m.bitrate_switch,
                             data=bytes(m.data) if kind == "data" else b"",
                             dlc=m.dlc if kind == "remote" else 0))

    def read_by_python_can(w):  # an ASC error-frame line holds its channel alone; python-can
        if w["kind"] == "error":  # gives such a frame its defaults (extended, received)
            w.update(id=0, ext=True, dir="Rx", data=b"")

    check.frames("ours (ASC) read by python-can",
                 fitted(want, a=no_remote_dlc, b=bus_error, c=read_by_python_can), back)
    return 0


def can_utils(kv_request, tmp, check):
    log2asc, asc2log = shutil.which("log2asc"), shutil.which("asc2log")
    if not log2asc or not asc2log:
        return SKIP
    want = frames()
    base_us = 1_000_000_000

    # A candump log (as candump -l writes it: no direction field) converted by log2asc.
    lines = []
    for f in want:
        stamp = base_us + f["us"]
        ident = "%08X" % f["id"] if f["ext"] else "%03X" % f["id"]
        if f["kind"] == "error":
            body = "20000080#" + "00" * 8
        elif f["kind"] == "remote":
            body = f"{ident}#R{f['dlc']}"
        elif f["fd"]:
            body = f"{ident}##{1 if f['brs'] else 0}{f['data'].hex().upper()}"
        else:
            body = f"{ident}#{f['data'].hex().upper()}"
        lines.append(f"({stamp // 1_000_000}.{stamp % 1_000_000:06}) can{f['ch'] - 1} {body}")
    log = os.path.join(tmp, "in.log")
    with open(log, "w") as out:
        out.write("\n".join(lines) + "\n")

    # Straight in, as candump -l wrote it: every frame "?", error frames as the bus-error word.
    def unknown_dir(w):
        w["dir"] = "?"

    def bus_error(w):
        if w["kind"] == "error":
            w.update(id=0x80, ext=False, data=bytes(8))

    got, _ = import_frames(kv_request, log, len(want))
    check.frames("candump -l log", fitted(want, a=unknown_dir, b=bus_error),
                 [from_record(r) for r in got])

    asc = os.path.join(tmp, "log2asc.asc")
    subprocess.run([log2asc, "-I", log, "-O", asc, "can0", "can1"], check=True)

    def log2asc_kept(w):  # log2asc writes every frame received; an error frame as ErrorFrame
        w["dir"] = "Rx"
        if w["kind"] == "error":
            w.update(id=0, ext=False, dir="?", data=b"")

    got, _ = import_frames(kv_request, asc, len(want))
    check.frames("log2asc ASC", fitted(want, a=log2asc_kept), [from_record(r) for r in got])

    # Every frame in the CANFD form (log2asc -f): a classic frame carries the flags field with
    # EDL clear, a remote frame a data length of 0 beside its DLC (and the remote flag).
    asc_f = os.path.join(tmp, "log2asc_f.asc")
    subprocess.run([log2asc, "-f", "-I", log, "-O", asc_f, "can0", "can1"], check=True)

    def log2asc_f_error(w):  # in this form log2asc writes the bus-error word as a data frame
        if w["kind"] == "error":
            w.update(kind="data", id=0x80, ext=False, dir="Rx", data=bytes(8))

    got, _ = import_frames(kv_request, asc_f, len(want))
    check.frames("log2asc -f ASC", fitted(want, a=log2asc_f_error, b=log2asc_kept),
                 [from_record(r) for r in got])

    # Ours, read back by asc2log: that ASC exported in our dialect.
    ours = os.path.join(tmp, "ours.asc")
    export(kv_request, asc, ours)
    p = subprocess.run([asc2log, "-I", ours], capture_output=True, text=True, check=True)
    back = parse_candump(p.stdout)

    def asc2log_error(w):  # asc2log writes an error frame as the bus-error word, 8 zero bytes
        if w["kind"] == "error":
            w.update(id=0x80, data=bytes(8))

    check.frames("ours (ASC) read by asc2log", fitted(want, a=log2asc_kept, b=asc2log_error),
                 back)
    # asc2log's own log of our file imports with the same frames (R and T give directions).
    again = os.path.join(tmp, "asc2log.log")
    with open(again, "w") as out:
        out.write(p.stdout)
    got, _ = import_frames(kv_request, again, len(want))
    check.frames("asc2log log of ours", fitted(want, a=log2asc_kept, b=asc2log_error),
                 [from_record(r) for r in got])
    return 0


def scapy(kv_request, tmp, check):
    try:
        import logging
        logging.getLogger("scapy.runtime").setLevel(logging.ERROR)
        from scapy.layers.can import CAN, CANFD
        from scapy.utils import PcapWriter
    except ImportError:
        return SKIP
    want = frames()
    # Eight FD bytes fill the 16 bytes of a classic record, unpadded; frames() has them with BRS.
    want.append(dict(us=len(want) * STEP_US, ch=1, dir="Rx", ext=False, fd=True, brs=False,
                     data=bytes(range(0x40, 0x48)), dlc=0, kind="data", id=0x3FE))
    for endian, nano in (("<", False), (">", True)):
        path = os.path.join(tmp, f"scapy{endian == '>'}{nano}.pcap")
        w = PcapWriter(path, linktype=227, endianness=endian, nano=nano, sync=True)
        for f in want:
            flags = 0
            if f["kind"] == "error":
                flags |= 1
            if f["kind"] == "remote":
                flags |= 2
            if f["ext"]:
                flags |= 4
            ident = 0x80 if f["kind"] == "error" else f["id"]
            if f["fd"]:
                p = CANFD(flags=flags, identifier=ident, fd_flags=0x04 | (1 if f["brs"] else 0),
                          data=f["data"])
            elif f["kind"] == "remote":
                p = CAN(flags=flags, identifier=ident, length=f["dlc"], data=b"")
            else:
                p = CAN(flags=flags, identifier=ident,
                        data=bytes(8) if f["kind"] == "error" else f["data"])
            p.time = 100 + f["us"] / 1e6
            w.write(p)
        w.close()

        def socketcan(w):  # no channel or direction in a SocketCAN record
            w.update(ch=1, dir="?")
            if w["kind"] == "error":
                w.update(id=0x80, data=bytes(8))

        got, reply = import_frames(kv_request, path, len(want))
        check.frames(f"scapy PCAP {endian} {'ns' if nano else 'us'}", fitted(want, a=socketcan),
                     [from_record(r) for r in got])
    return 0


PEERS = {"python-can": python_can, "can-utils": can_utils, "scapy": scapy}


def main():
    kv_request, peer = sys.argv[1], sys.argv[2]
    check = Check()
    with tempfile.TemporaryDirectory() as tmp:
        rc = PEERS[peer](kv_request, tmp, check)
    if rc == SKIP:
        print(f"{peer} is not installed (scripts/install-deps installs it): skipped")
        return SKIP
    return 0 if check.ok() else 1


if __name__ == "__main__":
    sys.exit(main())
