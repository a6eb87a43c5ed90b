"""Benchmark peer: lxml.html parses the whole page into a tree, then every table's rows and
cells are written in the line layout of korvalis-zeilen. usage: zeilen_lxml.py PAGE OUT"""
import sys

import lxml.html

tree = lxml.html.parse(sys.argv[1])
with open(sys.argv[2], "w", encoding="utf-8") as out:
    for table in tree.iter("table"):
        out.write("<table>\n")
        for tr in table.iter("tr"):
            out.write("<tr>\n")
            for cell in tr:
                if cell.tag in ("td", "th"):
                    text = " ".join(cell.text_content().split())
                    out.write(f"<{cell.tag}>\n" + (text + "\n" if text else "") + f"</{cell.tag}>\n")
            out.write("</tr>\n")
        out.write("</table>\n")
