#!/usr/bin/env python3
"""Writes five variants of every page of ../shared/corpus, each in the way pages of today differ
from the corpus: all on one line, tag names in upper case, no end tags of cells, rows, row groups,
paragraphs and list items, legacy references without ";", CR LF line ends with tabs for blanks.

    python3 tests/browser/mutate_corpus.py /tmp/mut && python3 tests/browser/compare.py /tmp/mut
"""
import pathlib
import re
import sys

CORPUS = pathlib.Path(__file__).resolve().parent.parent.parent.parent / "shared" / "corpus"
LEGACY = rb"nbsp|amp|lt|gt|auml|ouml|uuml|szlig|copy|quot|Auml|Ouml|Uuml"

VARIANTS = {
    "oneline": lambda b: re.sub(rb"[\r\n]+", b" ", b),
    "upper": lambda b: re.sub(rb"<(/?)([a-zA-Z][a-zA-Z0-9]*)",
                              lambda m: b"<" + m.group(1) + m.group(2).upper(), b),
    "noend": lambda b: re.sub(rb"</(td|th|tr|tbody|thead|p|li)\s*>", b"", b, flags=re.I),
    "nosemi": lambda b: re.sub(rb"&(" + LEGACY + rb");(?=[ <\r\n])", rb"&\1", b),
    "crlf": lambda b: re.sub(rb"\r?\n", b"\r\n", b).replace(b" ", b"\t"),
}


def main():
    folder = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "mut")
    if not CORPUS.is_dir():
        sys.exit("mutate_corpus.py: no %s" % CORPUS)
    folder.mkdir(parents=True, exist_ok=True)
    for page in sorted(CORPUS.iterdir()):
        if page.suffix.lower() in (".htm", ".html"):
            for name, change in VARIANTS.items():
                (folder / ("%s-%s.html" % (page.stem, name))).write_bytes(change(page.read_bytes()))


main()
