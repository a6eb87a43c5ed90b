#!/usr/bin/env python3
"""Writes the #data of every html5lib tree-construction case that holds a table as a page of its
own (file-case.html, UTF-8), for compare.py to hold korvalis-zeilen against Chromium on them.
Cases for scripting on and fragment cases are left out. ../shared is read in place.

    python3 tests/browser/html5lib_pages.py /tmp/html5lib && python3 tests/browser/compare.py /tmp/html5lib
"""
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
TESTS = HERE.parent.parent.parent / "shared" / "html5lib-tests" / "tree-construction"


def cases(text):
    """(data, headers) of each case of a .dat file."""
    for block in ("\n" + text).split("\n#data\n")[1:]:
        lines = block.split("\n")
        data = []
        for line in lines:
            if line.startswith("#"):
                break
            data.append(line)
        headers = {line for line in lines if line.startswith("#")}
        yield "\n".join(data), headers


def main():
    folder = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "html5lib")
    if not TESTS.is_dir():
        sys.exit("html5lib_pages.py: no %s" % TESTS)
    folder.mkdir(parents=True, exist_ok=True)
    written = 0
    for dat in sorted(TESTS.glob("*.dat")):
        for number, (data, headers) in enumerate(cases(dat.read_text(encoding="utf-8")), 1):
            if "<table" not in data.lower() or "#script-on" in headers or \
               "#document-fragment" in headers:
                continue
            # A charset the page does not declare: the bytes are UTF-8, as the .dat file is.
            page = folder / ("%s-%03d.html" % (dat.stem, number))
            page.write_bytes(b"\xef\xbb\xbf" + data.encode("utf-8", "surrogatepass"))
            written += 1
    print("%d pages in %s" % (written, folder))


main()
