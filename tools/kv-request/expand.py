#!/usr/bin/env python3
"""Expands a request template for kv-request, so that fixtures are sent as they are on disk.

usage: expand.py <fixtures directory> < template > requests

"@FIXTURES@" becomes the fixtures directory. A JSON string "@text:<file>@" becomes the text of
<file> (under the fixtures directory) as a JSON string; "@text:<file>|<from>|<to>@" the same text
with <from>, which must occur exactly once, replaced by <to>.
"""
import json
import os
import re
import sys

FIXTURES = sys.argv[1]
TOKEN = re.compile(r'"@text:([^|@]+)(?:\|([^|]*)\|([^|]*))?@"')


def text(match):
    with open(os.path.join(FIXTURES, match.group(1)), encoding="utf-8") as f:
        body = f.read()
    if match.group(2) is not None:
        old, new = match.group(2), match.group(3)
        if body.count(old) != 1:
            sys.exit(f"expand.py: {old!r} occurs {body.count(old)} times in {match.group(1)}")
        body = body.replace(old, new)
    return json.dumps(body, ensure_ascii=False)


for line in sys.stdin:
    sys.stdout.write(TOKEN.sub(text, line.replace("@FIXTURES@", FIXTURES)))
