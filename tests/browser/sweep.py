#!/usr/bin/env python3
"""Writes pages that hold every two-byte sequence of the multi-byte charsets, one a cell, a row
per lead byte, so that compare.py can hold korvalis-zeilen's decoders against Chromium's.

    python3 tests/browser/sweep.py /tmp/sweep && python3 tests/browser/compare.py /tmp/sweep
"""
import pathlib
import sys

CHARSETS = {
    "big5": (range(0x81, 0xFF), list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF))),
    "shift_jis": (list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD)),
                  list(range(0x40, 0x7F)) + list(range(0x80, 0xFD))),
    "euc-kr": (range(0x81, 0xFF), range(0x41, 0xFF)),
    "gbk": (range(0x81, 0xFF), list(range(0x40, 0x7F)) + list(range(0x80, 0xFF))),
    "gb18030": (range(0x81, 0xFF), list(range(0x40, 0x7F)) + list(range(0x80, 0xFF))),
    "euc-jp": (list(range(0xA1, 0xFF)) + [0x8E], range(0xA1, 0xFF)),
}


def page(name, leads, trails, prefix=b""):
    out = [b'<!DOCTYPE html><meta charset="' + name.encode() + b'"><table>\n']
    for lead in leads:
        out.append(b"<tr>")
        for trail in trails:
            out.append(b"<td>" + prefix + bytes([lead, trail]))
        out.append(b"\n")
    out.append(b"</table>\n")
    return b"".join(out)


def main():
    folder = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "sweep")
    folder.mkdir(parents=True, exist_ok=True)
    for name, (leads, trails) in CHARSETS.items():
        (folder / ("sweep-" + name + ".html")).write_bytes(page(name, leads, trails))
    # EUC-JP's three-byte JIS X 0212 sequences.
    (folder / "sweep-euc-jp-0212.html").write_bytes(
        page("euc-jp", range(0xA1, 0xFF), range(0xA1, 0xFF), prefix=b"\x8f"))


main()
