#!/usr/bin/python3
"""Writes a classic little-endian microsecond PCAP capture with the SocketCAN link type (227):
N records of 16-byte classic frames (five identifiers, 8-byte payloads, 1 ms apart), as a Linux
capture pads them: 32 bytes a record, about 32 MB for a million.
Usage: write_pcap.py FRAMES OUT
"""
import os
import struct
import sys


def main():
    frames, out = int(sys.argv[1]), sys.argv[2]
    ids = [0x100, 0x18DAF110 | 0x80000000, 0x7FF, 0x321, 0x0C0]
    with open(out + ".part", "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 227))
        chunk = []
        for i in range(frames):
            us = 1_000_000 + i * 1000
            payload = (i & 0xFFFFFFFFFFFFFFFF).to_bytes(8, "little")
            chunk.append(struct.pack("<IIII", us // 1_000_000, us % 1_000_000, 16, 16))
            chunk.append(struct.pack(">IBBxx", ids[i % 5], 8, 0) + payload)
            if len(chunk) >= 200_000:
                f.write(b"".join(chunk))
                chunk.clear()
        f.write(b"".join(chunk))
    os.replace(out + ".part", out)


if __name__ == "__main__":
    main()
