#!/usr/bin/env python3
"""Compares the rows korvalis-zeilen writes with the rows headless Chromium shows.

For each page: Chromium loads it from file:// with scripting off (the DevTools protocol over
--remote-debugging-pipe), and a script of ours, run through the protocol, reads every rendered
table's rows in document order: each cell's innerText, white space collapsed and trimmed as
korvalis-zeilen's rules say, spans laid out by the HTML standard's table model, rows and cells
with display: none left out, a nested table kept apart from its outer cell. Then korvalis-zeilen
runs on the page and its line layout is read into the same structure, and the differences are
printed per page with a summary of rows equal and rows differing. Where a cell's rowspan covers
other rows by the table model than in Chromium's painted table, a note says so.

    python3 tests/browser/compare.py ../shared/corpus tests/browser/probes
    python3 tests/browser/compare.py --write-rows tests/browser/cases/*.html

sweep.py and random_pages.py write further pages to compare. Needs python3 and Chromium (`chromium` on PATH, or the path in $CHROMIUM; Debian: apt-get install
chromium). Not part of `make test`: the browser is run by hand.
"""

import argparse
import difflib
import fcntl
import json
import os
import pathlib
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parent.parent
ROWS_HEADER = "# Chromium's rows, written by tests/browser/compare.py --write-rows"

# Runs in the page. Answers JSON: {"charset", "quirks", "tables", "layout"}; tables in document
# order, each {"holder": [table, row] or null, "rows": [[[tag, text], ...], ...]} (numbers from 1);
# layout lists the rowspans that Chromium paints over another number of rows.
EXTRACT = r"""
(() => {
  const xhtml = 'http://www.w3.org/1999/xhtml';
  const clean = s => s.replace(/[ \t\r\n\f\u00a0]+/g, ' ').replace(/^ | $/g, '');
  const shown = el => el.checkVisibility();
  const hiddenByStyle = el => getComputedStyle(el).display === 'none';
  const quirks = document.compatMode === 'BackCompat';
  const isHtml = (el, names) => el.namespaceURI === xhtml && names.includes(el.localName);

  // What a drop-down or list box draws for an option: a label attribute that is not empty, else its text.
  const label = o => o.getAttribute('label') || o.text;

  // A select shows its chosen option, a list box all its options; innerText gives every option.
  function selectText(s) {
    const listBox = s.multiple || s.size > 1;
    if (listBox)
      return Array.from(s.options).filter(o => !hiddenByStyle(o)).map(label).join(' ');
    const o = s.options[s.selectedIndex];
    return o ? label(o) : '';
  }

  // innerText of the cell on the live page (a detached clone has no layout), with its nested
  // tables taken out and form controls replaced by the text they show; everything is put back.
  function cellText(cell) {
    const undo = [];
    const swap = (el, by) => { el.replaceWith(by); undo.push([by, el]); };
    for (const t of Array.from(cell.getElementsByTagName('table'))) {
      if (!isHtml(t, ['table']) || !cell.contains(t) || !shown(t)) continue;
      swap(t, document.createElement('div'));   // a block: its bounds stay white space
    }
    for (const s of Array.from(cell.querySelectorAll('select, textarea'))) {
      if (!cell.contains(s) || !shown(s)) continue;
      // A control is a box of its own: what it shows stands apart from the text around it.
      const span = document.createElement('span');
      span.textContent = ' ' + (s.localName === 'select' ? selectText(s) : s.defaultValue) + ' ';
      swap(s, span);
    }
    const text = cell.innerText;
    for (let i = undo.length - 1; i >= 0; --i) undo[i][0].replaceWith(undo[i][1]);
    return clean(text);
  }

  // The row groups of a table in document order; rows straight in the table form groups too.
  function rowGroups(table) {
    const groups = [];
    let loose = null;
    for (const c of table.children) {
      if (isHtml(c, ['thead', 'tbody', 'tfoot'])) {
        loose = null;
        groups.push(Array.from(c.children).filter(r => isHtml(r, ['tr'])));
      } else if (isHtml(c, ['tr'])) {
        if (!loose) groups.push(loose = []);
        loose.push(c);
      }
    }
    return groups;
  }

  const tables = Array.from(document.getElementsByTagName('table'))
                      .filter(t => isHtml(t, ['table']) && shown(t));
  const index = new Map(tables.map((t, i) => [t, i]));
  const rowsOf = new Map();
  const result = [];
  const layout = [];
  for (const table of tables) {
    const out = [];
    const trs = [];
    for (const group of rowGroups(table)) {
      const rows = group.filter(shown);
      const grid = rows.map(() => []);
      rows.forEach((tr, y) => {
        let x = 0;
        for (const cell of tr.cells) {
          if (!shown(cell)) continue;
          while (grid[y][x]) ++x;
          let rs = cell.rowSpan;
          if (rs === 0) rs = quirks ? 1 : rows.length - y;
          rs = Math.min(rs, rows.length - y);
          const slot = [cell.localName, cellText(cell)];
          if (cell.rowSpan !== 1 && getComputedStyle(cell).display === 'table-cell' &&
              rows.every(r => r.getBoundingClientRect().height > 0)) {
            // The rows the painted cell really covers, against the table model's count (rows
            // drawn 0 high would stand at a cell's edge, whether it covers them or not).
            const box = cell.getBoundingClientRect();
            const drawn = rows.filter(r => {
              const b = r.getBoundingClientRect();
              return b.top >= box.top - 0.5 && b.top < box.bottom - 0.5;
            }).length;
            if (drawn !== rs)
              layout.push({table: result.length + 1, row: out.length + y + 1, text: slot[1],
                           rowspan: cell.getAttribute('rowspan'), model: rs, drawn});
          }
          for (let dy = 0; dy < rs; ++dy)
            for (let dx = 0; dx < cell.colSpan; ++dx)
              if (!grid[y + dy][x + dx]) grid[y + dy][x + dx] = slot;
          x += cell.colSpan;
        }
      });
      for (const row of grid) out.push(Array.from(row, s => s || ['td', '']));
      trs.push(...rows);
    }
    rowsOf.set(table, trs);
    result.push({holder: null, rows: out});
  }
  // A nested table is written before the row of its outer table that holds it.
  tables.forEach((t, i) => {
    let outer = t.parentElement && t.parentElement.closest('table');
    while (outer && !index.has(outer)) outer = outer.parentElement && outer.parentElement.closest('table');
    if (!outer) return;
    const before = rowsOf.get(outer).filter(
        tr => !tr.contains(t) && (tr.compareDocumentPosition(t) & Node.DOCUMENT_POSITION_FOLLOWING));
    result[i].holder = [index.get(outer) + 1, before.length + 1];
  });
  return JSON.stringify({charset: document.characterSet, quirks, tables: result, layout});
})()
"""


class Browser:
    """Headless Chromium driven through the DevTools protocol on a pipe (fds 3 and 4)."""

    def __init__(self, binary, timeout):
        self.timeout = timeout
        self.profile = tempfile.mkdtemp(prefix="compare-chromium-")
        args = [binary, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + self.profile, "--remote-debugging-pipe",
                "--blink-settings=scriptEnabled=false"]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            args.append("--no-sandbox")   # Chromium will not start as root without it
        args.append("about:blank")
        # The pipe ends go above 9 first, so that putting them on 3 and 4 cannot overwrite them.
        high = lambda fd: (fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10), os.close(fd))[0]
        cmd_read, self.cmd_write = map(high, os.pipe())
        self.reply_read, reply_write = map(high, os.pipe())

        def child_fds():
            os.dup2(cmd_read, 3)
            os.dup2(reply_write, 4)

        self.log = open(os.path.join(self.profile, "stderr.log"), "wb")
        self.proc = subprocess.Popen(args, preexec_fn=child_fds, close_fds=False,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=self.log)
        os.close(cmd_read)
        os.close(reply_write)
        self.buffer = b""
        self.next_id = 0
        self.events = []

    def send(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.cmd_write, json.dumps(message).encode() + b"\0")
        return self.next_id

    def receive(self, deadline):
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.reply_read], [], [], left)
            if not ready:
                return None
            data = os.read(self.reply_read, 1 << 20)
            if not data:
                raise RuntimeError("Chromium ended; see " + self.log.name)
            self.buffer += data
        message, _, self.buffer = self.buffer.partition(b"\0")
        return json.loads(message)

    def call(self, method, params=None, session=None):
        wanted = self.send(method, params, session)
        deadline = time.monotonic() + self.timeout
        while True:
            message = self.receive(deadline)
            if message is None:
                raise RuntimeError(method + ": no answer from Chromium")
            if message.get("id") == wanted:
                if "error" in message:
                    raise RuntimeError(method + ": " + json.dumps(message["error"]))
                return message.get("result", {})
            self.events.append(message)

    def wait_event(self, name, session, deadline):
        while True:
            for i, message in enumerate(self.events):
                if message.get("method") == name and message.get("sessionId") == session:
                    del self.events[i]
                    return True
            message = self.receive(deadline)
            if message is None:
                return False
            self.events.append(message)

    def tables(self, page):
        """The rendered tables of a page, or raises."""
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.call("Target.attachToTarget",
                            {"targetId": target, "flatten": True})["sessionId"]
        try:
            self.call("Page.enable", {}, session)
            self.call("Emulation.setScriptExecutionDisabled", {"value": True}, session)
            self.events.clear()
            self.call("Page.navigate", {"url": pathlib.Path(page).resolve().as_uri()}, session)
            loaded = self.wait_event("Page.loadEventFired", session,
                                     time.monotonic() + self.timeout)
            if not loaded:
                print("warning: %s: not loaded within %ss; read as far as it came" %
                      (page, self.timeout), file=sys.stderr)
                self.call("Page.stopLoading", {}, session)
            answer = self.call("Runtime.evaluate", {"expression": EXTRACT, "returnByValue": True},
                               session)
            if "exceptionDetails" in answer:
                raise RuntimeError("extraction failed: " + json.dumps(answer["exceptionDetails"]))
            return json.loads(answer["result"]["value"])
        finally:
            self.call("Target.closeTarget", {"targetId": target})
            self.events.clear()

    def close(self):
        try:
            os.close(self.cmd_write)   # Chromium ends when its command pipe closes
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self.reply_read)
        self.log.close()
        shutil.rmtree(self.profile, ignore_errors=True)


def unescape_line(line):
    # The layout writes a "<" that begins a line as "&lt;" and a Ctrl-Z as "&#26;", nothing else.
    if line.startswith("&lt;"):
        line = "<" + line[4:]
    return line.replace("&#26;", "\x1a")


def read_layout(text):
    """korvalis-zeilen's line layout as {"tables": [...]}, the browser's structure."""
    tables, stack, problems = [], [], []
    row = cell = None
    for number, line in enumerate(text.split("\n"), 1):
        if number == 1 and line.startswith("<meta charset="):
            continue
        if line == "<table>":
            holder = None
            if stack:
                outer = stack[-1]
                holder = [outer["number"], len(outer["rows"]) + 1]
                if row is not None:
                    problems.append("line %d: a table begins inside a row" % number)
            table = {"number": len(tables) + 1, "holder": holder, "rows": []}
            tables.append(table)
            stack.append(table)
        elif line == "</table>" and stack:
            stack.pop()
        elif line == "<tr>" and stack:
            row = []
        elif line == "</tr>" and stack and row is not None:
            stack[-1]["rows"].append(row)
            row = None
        elif line in ("<td>", "<th>") and row is not None:
            cell = [line[1:3], ""]
        elif line in ("</td>", "</th>") and cell is not None:
            row.append(cell)
            cell = None
        elif cell is not None:
            cell[1] += unescape_line(line)   # a long text's lines join without a separator
        elif line:
            problems.append("line %d: unexpected %r" % (number, line[:80]))
    for table in tables:
        del table["number"]
    return {"tables": tables, "problems": problems}


def single_byte_decoder(name):
    """The WHATWG index of a single-byte charset from ../shared/whatwg-encoding, as a table."""
    stem = {"iso-8859-8-i": "iso-8859-8"}.get(name.lower(), name.lower())
    path = SOURCE.parent / "shared" / "whatwg-encoding" / ("index-%s.txt" % stem)
    table = [chr(b) for b in range(128)] + ["\ufffd"] * 128
    for line in path.read_text(encoding="utf-8").splitlines():
        fields = line.split("\t")
        if line and not line.startswith("#") and len(fields) >= 2:
            table[0x80 + int(fields[0])] = chr(int(fields[1], 16))
    return table


def decode_output(data, page_charset):
    """The layout's bytes as text: UTF-8, or with page_charset the charset its meta line names,
    numeric references (which the layout writes for what that charset cannot hold) decoded."""
    if not page_charset:
        return data.decode("utf-8", "backslashreplace")
    first = data.split(b"\n", 1)[0].decode("ascii", "replace")
    name = first[len('<meta charset="'):-2] if first.startswith('<meta charset="') else "UTF-8"
    if name.upper() == "UTF-8":
        text = data.decode("utf-8", "backslashreplace")
    else:
        table = single_byte_decoder(name)
        text = "".join(table[b] for b in data)
    # "&#26;" stays for read_layout, which reads it as the escaped Ctrl-Z.
    return re.sub(r"&#(\d+);", lambda m: m.group(0) if m.group(1) == "26" or int(m.group(1)) > 0x10FFFF
                  else chr(int(m.group(1))), text)


def run_zeilen(binary, page, page_charset=False):
    command = [binary, str(page)] if page_charset else [binary, "-c", "utf-8", str(page)]
    proc = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    layout = read_layout(decode_output(proc.stdout, page_charset))
    layout["status"] = proc.returncode
    layout["stderr"] = proc.stderr.decode("utf-8", "backslashreplace").strip()
    return layout


def rows_text(result):
    """The .rows file format: a "table" line per table, a "tr" line per row, tab-separated cells."""
    lines = [ROWS_HEADER]
    for number, table in enumerate(result["tables"], 1):
        holder = table["holder"]
        lines.append("table %d" % number + (" in %d %d" % tuple(holder) if holder else ""))
        for row in table["rows"]:
            lines.append("\t".join(["tr"] + ["%s %s" % (tag, text) for tag, text in row]))
    return "\n".join(lines) + "\n"


def show(text, limit=160):
    shown = json.dumps(text, ensure_ascii=False)
    return shown if len(shown) <= limit else shown[:limit - 4] + '..."'


def row_key(row):
    return tuple((tag, text) for tag, text in row)


def compare_rows(number, want, have, report):
    """Aligns two tables' rows; answers (equal, differing) and reports each difference."""
    equal = differing = 0
    matcher = difflib.SequenceMatcher(None, [row_key(r) for r in want], [row_key(r) for r in have],
                                      autojunk=False)
    for op, a0, a1, b0, b1 in matcher.get_opcodes():
        if op == "equal":
            equal += a1 - a0
            continue
        pairs = max(a1 - a0, b1 - b0)
        differing += pairs
        for k in range(pairs):
            a, b = a0 + k, b0 + k
            if a >= a1:
                report("table %d row %d: only ours: %s" % (number, b + 1,
                       show(" | ".join(t for _, t in have[b]))))
                continue
            if b >= b1:
                report("table %d row %d: only the browser's: %s" % (number, a + 1,
                       show(" | ".join(t for _, t in want[a]))))
                continue
            w, h = want[a], have[b]
            where = "table %d row %d" % (number, a + 1) + ("" if a == b else " (ours %d)" % (b + 1))
            for c in range(max(len(w), len(h))):
                wc = w[c] if c < len(w) else None
                hc = h[c] if c < len(h) else None
                if wc == hc:
                    continue
                fmt = lambda cell: "(none)" if cell is None else (
                    show(cell[1]) + ("" if cell[0] == "td" else " <th>"))
                report("%s cell %d: browser %s | ours %s" % (where, c + 1, fmt(wc), fmt(hc)))
    return equal, differing


def compare_page(page, want, have, limit):
    lines = []

    def report(line):
        lines.append(line)

    wt, ht = want["tables"], have["tables"]
    equal = differing = 0
    matcher = difflib.SequenceMatcher(None, [json.dumps(t) for t in wt], [json.dumps(t) for t in ht],
                                      autojunk=False)
    for op, a0, a1, b0, b1 in matcher.get_opcodes():
        if op == "equal":
            equal += sum(len(t["rows"]) for t in wt[a0:a1])
            continue
        for k in range(max(a1 - a0, b1 - b0)):
            a, b = a0 + k, b0 + k
            if a >= a1:
                report("table %d (ours): only ours, %d rows" % (b + 1, len(ht[b]["rows"])))
                differing += len(ht[b]["rows"])
            elif b >= b1:
                report("table %d: only the browser's, %d rows" % (a + 1, len(wt[a]["rows"])))
                differing += len(wt[a]["rows"])
            else:
                if wt[a]["holder"] != ht[b]["holder"]:
                    report("table %d: nested in %s in the browser, in %s in ours" %
                           (a + 1, wt[a]["holder"], ht[b]["holder"]))
                e, d = compare_rows(a + 1, wt[a]["rows"], ht[b]["rows"], report)
                equal += e
                differing += d
    for note in want.get("layout", []):
        report("table %d row %d: the cell %s (rowspan=%s) covers %d rows by the table model, %d as "
               "Chromium draws it" % (note["table"], note["row"], show(note["text"], 40),
                                      note["rowspan"], note["model"], note["drawn"]))
    for problem in have["problems"]:
        report("layout: " + problem)
    if have["status"] != 0:
        report("korvalis-zeilen ended with status %d" % have["status"])
    print("== %s: %d tables in the browser (%s%s), %d in ours; rows equal %d / differing %d" %
          (page, len(wt), want["charset"], ", quirks" if want["quirks"] else "", len(ht), equal,
           differing))
    for line in lines[:limit]:
        print("  " + line)
    if len(lines) > limit:
        print("  ... %d more" % (len(lines) - limit))
    if have["stderr"]:
        for line in have["stderr"].splitlines()[:5]:
            print("  stderr: " + line)
    return equal, differing


def pages_of(arguments):
    for argument in arguments:
        path = pathlib.Path(argument)
        if path.is_dir():
            yield from sorted(p for p in path.iterdir()
                              if p.suffix.lower() in (".html", ".htm") and p.is_file())
        else:
            yield path


def find_chromium(given):
    for candidate in (given, os.environ.get("CHROMIUM"), shutil.which("chromium"),
                      shutil.which("chromium-browser")):
        if candidate:
            return candidate
    sys.exit("compare.py: no Chromium: put chromium on PATH or its path in $CHROMIUM")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("pages", nargs="+", help="HTML pages, or folders of them")
    parser.add_argument("--zeilen", default=os.environ.get(
        "ZEILEN", str(SOURCE / "build" / "korvalis-zeilen")), help="the korvalis-zeilen binary")
    parser.add_argument("--chromium", help="the Chromium binary (default: $CHROMIUM, PATH)")
    parser.add_argument("--timeout", type=float, default=30, help="seconds for a page to load")
    parser.add_argument("--limit", type=int, default=40, help="differences shown per page")
    parser.add_argument("--write-rows", action="store_true",
                        help="write the browser's rows beside each page as NAME.rows, no compare")
    parser.add_argument("--dump", action="store_true", help="print the browser's rows")
    parser.add_argument("--page-charset", action="store_true",
                        help="let korvalis-zeilen write in the page's charset (no -c utf-8)")
    args = parser.parse_args()
    sys.stdout.reconfigure(errors="backslashreplace")   # a page's text may hold lone surrogates

    pages = list(pages_of(args.pages))
    if not (args.write_rows or args.dump) and not os.access(args.zeilen, os.X_OK):
        sys.exit("compare.py: no korvalis-zeilen at %s: run make, or give --zeilen" % args.zeilen)
    chromium = find_chromium(args.chromium)
    if not shutil.which(chromium):
        sys.exit("compare.py: cannot run Chromium %s" % chromium)
    browser = Browser(chromium, args.timeout)
    total_equal = total_differing = failed = 0
    try:
        for page in pages:
            try:
                want = browser.tables(page)
            except RuntimeError as error:
                print("== %s: browser: %s" % (page, error))
                failed += 1
                continue
            if args.write_rows:
                page.with_suffix(".rows").write_text(rows_text(want), encoding="utf-8")
                print("wrote " + str(page.with_suffix(".rows")))
                continue
            if args.dump:
                sys.stdout.write(rows_text(want))
                continue
            have = run_zeilen(args.zeilen, page, args.page_charset)
            equal, differing = compare_page(page, want, have, args.limit)
            total_equal += equal
            total_differing += differing
    finally:
        browser.close()
    if not args.write_rows and not args.dump:
        print("summary: %d pages, rows equal %d / rows differing %d%s" %
              (len(pages), total_equal, total_differing,
               ", %d pages the browser could not read" % failed if failed else ""))
    return 1 if total_differing or failed else 0


if __name__ == "__main__":
    sys.exit(main())
