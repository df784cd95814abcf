#!/usr/bin/python3
"""Reads a whole log into a list with python3-can's reader for its file name and prints the
frame count; the import benchmark times this whole process, start to exit, beside the request
driver's: python_can_list.py <path>
"""
import sys

import can

print(len(list(can.LogReader(sys.argv[1]))))
