"""A parser-based peer: every table row of the page as cell texts joined by ';'."""
import sys

import lxml.html

tree = lxml.html.parse(sys.argv[1])
with open(sys.argv[2], "w", encoding="latin-1", errors="replace") as out:
    for tr in tree.iter("tr"):
        out.write(";".join(" ".join(td.text_content().split()) for td in tr if td.tag in ("td", "th")) + "\n")
