#!/usr/bin/env python3
"""Reads back the catalogue forms that listing_test.cpp wrote, with Python's
own json, csv and xml.etree readers, and checks that each gives every name's
bytes back: names.hex holds the names (hexadecimal, one a line), names.tsv,
names.jsonl and names.csv one row per name with the single column "file",
names.xml an iFiction document with a story per name, the name as title."""
import csv
import io
import json
import re
import sys
import xml.etree.ElementTree as ET

NS = "{http://babel.ifarchive.org/protocol/iFiction/}"
ESCAPE = re.compile(rb"\\(x[0-9A-F]{2}|[tnr\\])")
SIMPLE = {b"t": b"\t", b"n": b"\n", b"r": b"\r", b"\\": b"\\"}


def unescape(data):
    return ESCAPE.sub(lambda m: SIMPLE.get(m.group(1)) or bytes([int(m.group(1)[1:], 16)]), data)


def main():
    names = [bytes.fromhex(line) for line in open("names.hex").read().split()]
    failures = []

    tsv = open("names.tsv", "rb").read().split(b"\n")
    assert tsv[0] == b"file" and tsv[-1] == b"", "TSV header or last line end"
    for name, line in zip(names, tsv[1:]):
        if any(c < 0x20 or c == 0x7F for c in line):
            failures.append(("TSV control byte", name, line))
        if unescape(line) != name:
            failures.append(("TSV", name, line))

    lines = open("names.jsonl", "rb").read().split(b"\n")
    for name, line in zip(names, lines):
        value = json.loads(line)["file"]
        got = value.encode("utf-8") if isinstance(value, str) else bytes(value)
        if got != name:
            failures.append(("JSON", name, line))

    text = open("names.csv", "rb").read()
    if not text.endswith(b"\r\n"):
        failures.append(("CSV line end", b"", text[-2:]))
    rows = list(csv.reader(io.StringIO(text.decode("latin-1"), newline="")))
    if rows[0] != ["file"]:
        failures.append(("CSV header", b"", repr(rows[0]).encode()))
    for name, row in zip(names, rows[1:]):
        if row != [name.decode("latin-1")]:
            failures.append(("CSV", name, repr(row).encode()))

    root = ET.parse("names.xml").getroot()
    assert root.tag == NS + "ifindex" and root.get("version") == "1.0", root.tag
    stories = root.findall(NS + "story")
    for name, story in zip(names, stories):
        ifid = story.find(NS + "identification/" + NS + "ifid").text
        fmt = story.find(NS + "identification/" + NS + "format").text
        title = story.find(NS + "bibliographic/" + NS + "title").text or ""
        if fmt != "zcode" or unescape(title.encode("utf-8")) != name or not ifid:
            failures.append(("XML", name, title.encode("utf-8", "backslashreplace")))

    counts = (len(tsv) - 2, len(lines) - 1, len(rows) - 1, len(stories))
    if counts != (len(names),) * 4:
        failures.append(("row counts", b"", repr(counts).encode()))
    for what, name, got in failures[:20]:
        print(what, name.hex(), got)
    return 1 if failures else 0


sys.exit(main())
