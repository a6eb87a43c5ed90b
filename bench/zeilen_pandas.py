"""Benchmark peer of the whole pipeline: pandas.read_html reads every table of the page, and
each is written as CSV rows separated by ";". usage: zeilen_pandas.py PAGE OUT"""
import sys

import pandas

with open(sys.argv[2], "w", encoding="utf-8") as out:
    for frame in pandas.read_html(sys.argv[1]):
        frame.to_csv(out, sep=";", index=False, header=True)
