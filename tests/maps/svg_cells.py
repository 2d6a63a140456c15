#!/usr/bin/env python3
"""Reads a sector map SVG as XML and prints what the tests compare.

One line for each panel's caption texts ("caption<TAB>PANEL<TAB>TEXT"), one
for each sector cell ("cell<TAB>PANEL<TAB>CLASSES<TAB>TITLE") and one for
anything that would reach outside the file ("external<TAB>WHAT").  A file
that is not well-formed XML fails here, with the parser's message.
"""
import sys
import xml.etree.ElementTree as ET

SVG = "{http://www.w3.org/2000/svg}"


def main(path):
    root = ET.parse(path).getroot()
    if root.tag != SVG + "svg":
        print("external\troot is " + root.tag)
    for el in root.iter():
        tag = el.tag.replace(SVG, "")
        if tag in ("script", "image", "foreignObject", "use", "a"):
            print("external\t" + tag)
        for name, value in el.attrib.items():
            if "href" in name or "http" in value and name != "xmlns":
                print("external\t%s=%s" % (name, value))
        if tag == "style" and ("@import" in (el.text or "") or "url(http" in (el.text or "")):
            print("external\tstyle")
    panels = [g for g in root.iter(SVG + "g") if g.get("class") == "panel"]
    for i, g in enumerate(panels):
        for t in g.findall(SVG + "text"):
            if t.get("font-size") is None:
                print("caption\t%d\t%s" % (i, "".join(t.itertext())))
        for r in g.iter(SVG + "rect"):
            classes = r.get("class", "").split()
            if "cell" not in classes:
                continue
            title = r.find(SVG + "title")
            print("cell\t%d\t%s\t%s" % (i, " ".join(c for c in classes if c != "cell"),
                                        title.text if title is not None else ""))


if __name__ == "__main__":
    main(sys.argv[1])
