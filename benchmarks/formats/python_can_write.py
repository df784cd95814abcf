#!/usr/bin/python3
"""Writes a benchmark log with python3-can's own writer for its format, so the import benchmark
reads files that another tool made:  python_can_write.py <asc|blf|log|trc> <path> <frames> [fd]

Five standard identifiers in turn, one frame every 100 us from 1,700,000,000 s on, directions
alternating; 8-byte payloads that change with every frame, or 64-byte CAN FD payloads with "fd".
BLF containers are zlib-compressed at python3-can's default level.
"""
import sys

import can

kind, path, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
fd = len(sys.argv) > 4 and sys.argv[4] == "fd"
writer = {"asc": can.ASCWriter, "blf": can.BLFWriter, "log": can.CanutilsLogWriter, "trc": can.TRCWriter}[kind](path)
ids = (0x100, 0x181, 0x201, 0x2A0, 0x310)
size = 64 if fd else 8
for i in range(count):
    data = bytes((i + k) & 0xFF for k in range(size))
    writer.on_message_received(
        can.Message(
            timestamp=1_700_000_000 + i * 1e-4,
            arbitration_id=ids[i % 5],
            is_extended_id=False,
            is_rx=i % 2 == 0,
            is_fd=fd,
            bitrate_switch=fd,
            data=data,
            channel=0,
        )
    )
writer.stop()
