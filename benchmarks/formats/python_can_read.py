#!/usr/bin/python3
"""Reads a log with python3-can's reader for its format and prints the frame count, the seconds
the read took (file opening included, interpreter start excluded) and the process's peak resident
memory in KiB, for the import benchmark's side-by-side figures:
python_can_read.py <asc|blf|log|trc> <path>
"""
import resource
import sys
import time

import can

kind, path = sys.argv[1], sys.argv[2]
reader = {"asc": can.ASCReader, "blf": can.BLFReader, "log": can.CanutilsLogReader, "trc": can.TRCReader}[kind]
start = time.perf_counter()
count = sum(1 for _ in reader(path))
print(count, time.perf_counter() - start, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
