#!/usr/bin/env python3
"""Writes small random pages of table markup, for compare.py to hold korvalis-zeilen against
Chromium where no probe was written by hand.

    python3 tests/browser/random_pages.py /tmp/random 300 1 && python3 tests/browser/compare.py /tmp/random
(folder, number of pages, seed, and "styles" for pages of random style sheet rules and styles). Pieces whose difference is a known deliberate rule (see
findings.md: svg, math, visibility, options outside a select (Chromium draws no element inside one), textarea, style sheets after a table) are left out.
"""
import pathlib
import random
import sys

PIECES = [
    "<table>", "<table>", "</table>", "<tr>", "<tr>", "</tr>", "<td>", "<td>", "<td>", "</td>",
    "<th>", "</th>", "<td colspan=2>", "<td rowspan=2>", "<td rowspan=0>", "<td colspan=3 rowspan=2>",
    "<tbody>", "</tbody>", "<thead>", "</thead>", "<tfoot>", "<caption>", "</caption>",
    "<colgroup><col>", "<p>", "</p>", "<div>", "</div>", "<br>", "<b>", "</b>", "<i>", "</i>",
    "<a href=x>", "</a>", "<select><option>o1<option selected>o2</select>",
    "<select multiple><option>m1<option>m2</select>", "<select>", "</select>",
    "<span hidden>h</span>", "<td hidden>", "<tr hidden>", "<tr style='display:none'>",
    "<td style='display:none'>", "<td class=z>", "<tr class=z>", "<span class=z>z</span>",
    "<!-- c -->", "<script>s<td></script>", "<li>", "<ul>", "</ul>", "<form>", "</form>",
    "<input type=hidden>", "&amp", "&nbsp;", "&lt;", "&copy", "&#150;",
    "<h1>", "</h1>", "<pre>", "</pre>", "<button>", "</button>", "<template>", "</template>",
    "<noscript>", "</noscript>", "<title>t</title>", "<center>", "</center>", "<dl><dt>", "<dd>",
    "<font>", "</font>", "<nobr>", "<table><tr><td>", "</td></tr></table>", "</body>", "</html>",
    "<tr><td>", "<td>&nbsp;</td>", "\n", " ", "\t",
]
WORDS = ["a", "b", "c", "Preis", "x y", "1", "2,50", "<", "&", "ä"]


def page(rng):
    parts = ["<!DOCTYPE html>" if rng.random() < 0.7 else "",
             "<style>.z{display:none}</style>" if rng.random() < 0.5 else ""]
    for _ in range(rng.randint(5, 40)):
        if rng.random() < 0.35:
            parts.append(rng.choice(WORDS).replace("<", "&lt;").replace("&", "&amp;", 0))
        else:
            parts.append(rng.choice(PIECES))
    return "".join(parts)


SELECTORS = ["td", "tr", "table", "tbody", "span", ".a", ".b", "#i", "#k", "td.a", "tr.b", ".a.b",
             "td#i.a", "td, .b", "TD", "span.a", "#i.b", "th", "td.a.b", ".b, #k"]
# revert gives an element its own display back, so that only what hides differs.
DISPLAYS = ["none", "none", "none !important", "revert", "revert !important", "NONE",
            "none;display:revert", "revert;display:none", "none ! important", "none /* x */"]
ATTRS = ['', '', ' class=a', ' class=b', ' class="a b"', ' id=i', ' id=k', ' id=i class=a',
         ' style="display:none"', ' style="display:revert"', ' style="display:none !important"',
         ' class=b style="display:revert"']


def styled_page(rng):
    rules = "".join("%s{display:%s}" % (rng.choice(SELECTORS), rng.choice(DISPLAYS))
                    for _ in range(rng.randint(1, 6)))
    doctype = "<!DOCTYPE html>" if rng.random() < 0.8 else ""
    rows = []
    for r in range(rng.randint(1, 4)):
        cells = "".join("<td%s%s>c%d%d<span%s>s</span>" % (
            rng.choice(ATTRS), " rowspan=2" if rng.random() < 0.15 else "", r, c, rng.choice(ATTRS))
            for c in range(rng.randint(1, 4)))
        rows.append("<tr%s>%s" % (rng.choice(ATTRS), cells))
    return "%s<style>%s</style><table%s>%s</table>" % (doctype, rules, rng.choice(ATTRS[:8]),
                                                       "".join(rows))


def main():
    folder = pathlib.Path(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    folder.mkdir(parents=True, exist_ok=True)
    make = styled_page if len(sys.argv) > 4 and sys.argv[4] == "styles" else page
    for i in range(count):
        (folder / ("random-%04d.html" % i)).write_text(make(rng), encoding="utf-8")


main()
