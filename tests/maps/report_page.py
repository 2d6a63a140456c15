#!/usr/bin/env python3
"""Reads pelfry's report.html and prints what the tests compare.

  header<TAB>COLUMN...             the table's column headers
  row<TAB>FIELD...                 each row of the catalogue, as shown
  summary<TAB>ID<TAB>COUNT         the counts at the top
  cell<TAB>ROW<TAB>CLASSES<TAB>TITLE   each sector cell of a row's maps,
                                   unpacked (base64, gzip) and read as XML
  duplicate<TAB>TEXT               each group of duplicates
  external<TAB>WHAT                anything that would load from elsewhere
  unbalanced<TAB>TAG               an element closed out of order

The page must parse; its SVG must be well-formed XML.
"""
import base64
import gzip
import html.parser
import sys
import xml.etree.ElementTree as ET

SVG = "{http://www.w3.org/2000/svg}"
VOID = {"meta", "input", "br", "img", "link", "hr", "col", "area", "base", "source", "wbr"}


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []
        self.out = []
        self.cell = None
        self.row = None
        self.in_head = False
        self.header = []
        self.rows = 0
        self.summary_id = None
        self.li = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag not in VOID:
            self.stack.append(tag)
        if tag in ("img", "link", "iframe", "object", "embed", "audio", "video", "source"):
            self.out.append("external\t" + tag)
        for name, value in attrs:
            if name in ("src", "href", "action", "srcset") or (value and "http:" in value) or (value and "https:" in value):
                self.out.append("external\t%s=%s" % (name, value))
        if tag == "thead":
            self.in_head = True
        if tag == "tr" and "row" in a.get("class", "").split():
            self.row = []
        if tag in ("td", "th") and (self.row is not None or self.in_head):
            self.cell = ""
        if tag == "dd":
            self.summary_id = a.get("id")
            self.cell = ""
        if tag == "li":
            self.li = ""
        if tag == "div" and a.get("data-svg"):
            svg = gzip.decompress(base64.b64decode(a["data-svg"])).decode("utf-8")
            root = ET.fromstring(svg)
            for r in root.iter(SVG + "rect"):
                classes = r.get("class", "").split()
                if "cell" not in classes or r.find(SVG + "title") is None:
                    continue
                self.out.append("cell\t%d\t%s\t%s" % (self.rows - 1, " ".join(c for c in classes if c != "cell"),
                                                      r.find(SVG + "title").text))
            for el in root.iter():
                if el.tag.replace(SVG, "") in ("script", "image", "foreignObject", "use"):
                    self.out.append("external\tsvg " + el.tag)

    def handle_endtag(self, tag):
        if tag in VOID:
            return
        if not self.stack or self.stack[-1] != tag:
            self.out.append("unbalanced\t" + tag)
        else:
            self.stack.pop()
        if tag == "thead":
            self.in_head = False
            self.out.append("header\t" + "\t".join(self.header))
        if tag in ("td", "th") and self.cell is not None:
            if self.in_head:
                self.header.append(self.cell)
            elif self.row is not None:
                self.row.append(self.cell)
            self.cell = None
        if tag == "tr" and self.row is not None:
            self.out.append("row\t" + "\t".join(self.row))
            self.row = None
            self.rows += 1
        if tag == "dd":
            self.out.append("summary\t%s\t%s" % (self.summary_id, self.cell))
            self.cell = None
        if tag == "li" and self.li is not None:
            self.out.append("duplicate\t" + self.li)
            self.li = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data
        if self.li is not None:
            self.li += data


def main(path):
    p = Page()
    p.feed(open(path, encoding="utf-8").read())
    p.close()
    for tag in p.stack:
        p.out.append("unbalanced\t" + tag)
    print("\n".join(p.out))


if __name__ == "__main__":
    main(sys.argv[1])
