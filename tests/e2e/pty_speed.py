#!/usr/bin/env python3
"""Speed and memory of the real editor in a pseudo-terminal at 80 x 24, beside its peers.

    pty_speed.py [--tabrin PATH] [--before PATH] [--rounds N] [--gap MS] [--only TEXT]

Drives the binary (default: build/release/src/tabrin of this checkout) on
workbook files, and beside it, in the same run, its peers on the same data:
Debian's `sc` on the full chain sheet (26 columns by 1000 rows: column A
holds 1..1000, every other cell is like B2 = A2*2+B1, so an edit of A1
changes all 25,000 formula values), loaded from an sc file of `let` lines,
and vim on the text of a 10 MB text sheet. With --before, a second tabrin
binary runs the same cases, its rounds alternating with the first's, so
before and after figures come from one run on one machine load.

Each key is timed from its bytes written to the last byte of the frame it
causes. The programs' output is followed on a model of the screen (their
frames send only the cells that changed); output is read until the screen
shows what the key must change (the typed value, the status, the cursor's
new cell) and then until no byte comes for a quiet gap (--gap, default
40 ms); the frame ends with the last byte before the gap, so the gap itself
is not counted. Each key is sent only after the frames before it have gone
quiet, except the `j` that is sent the moment an edit's frame shows. Beside
the wall time, each program's CPU time and its wait in the run queue (from
/proc/PID/task/*/schedstat) tell its work from the machine's load. Memory is
the peak resident size (VmHWM; ru_maxrss for a command run to its end).

The cases are the table CASES below. sc has no undo, so its figure beside an
"edit after an undo" is its plain edit. Not a test: the figures depend on the
machine and its load, and nothing here fails on time. Only the processes it
starts are stopped.
"""

import argparse
import collections
import fcntl
import os
import pty
import re
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unicodedata

COLS, ROWS = 80, 24
TIMEOUT = 60.0
ESCAPE = re.compile(rb"\x1b(?:\[([0-9;?<>=]*)[ -/]*([@-~])|\][^\x07\x1b]*(?:\x07|\x1b\\)|[()][0-9A-Za-z]|[=>78])")
VIM = ["vim", "-u", "NONE", "-i", "NONE", "-N", "-n"]  # no configuration, history or swap file

# A key's time (seconds) with the program's CPU time and run-queue wait meanwhile
# (None where unknown), and a peak memory in kB.
Sample = collections.namedtuple("Sample", "wall cpu queued")
Peak = collections.namedtuple("Peak", "kb")
# One binary or peer: label is its column ("before", "after", "tabrin", "sc", "vim").
Program = collections.namedtuple("Program", "label kind path")


class Screen:
    """The 80 x 24 screen as a program's output leaves it: enough of the
    terminal to follow diffing frames (cursor moves, skips, erases, repeats,
    wide characters), so an expected change can be looked for in the text
    shown rather than in the bytes, which leave out every cell that stayed
    the same."""

    def __init__(self):
        self.cells = [[" "] * COLS for _ in range(ROWS)]
        self.row = self.col = 0
        self.last = " "
        self.pending = b""

    def feed(self, data):
        data = self.pending + data
        self.pending = b""
        i = 0
        while i < len(data):
            b = data[i]
            if b == 0x1B:
                m = ESCAPE.match(data, i)
                if m is None:
                    if len(data) - i < 64:  # cut inside a sequence: wait for the rest
                        self.pending = data[i:]
                        return
                    i += 1
                    continue
                if m.group(2) is not None:
                    self.csi(m.group(1).decode(), m.group(2).decode())
                i = m.end()
                continue
            if b == 0x0D:
                self.col = 0
            elif b == 0x0A:
                self.row = min(ROWS - 1, self.row + 1)
            elif b == 0x08:
                self.col = max(0, self.col - 1)
            elif b >= 0x20:
                length = 1 if b < 0x80 else 2 if b >> 5 == 6 else 3 if b >> 4 == 14 else 4
                if i + length > len(data):
                    self.pending = data[i:]
                    return
                self.put(data[i:i + length].decode("utf-8", "replace"))
                i += length
                continue
            i += 1

    def put(self, ch):
        self.last = ch
        wide = unicodedata.east_asian_width(ch) in "WF"
        if self.row < ROWS and self.col < COLS:
            self.cells[self.row][self.col] = ch
            if wide and self.col + 1 < COLS:
                self.cells[self.row][self.col + 1] = ""
        self.col += 2 if wide else 1

    def csi(self, params, final):
        if params.startswith("?") or final in "mhlsur":
            return
        numbers = [int(p) if p.isdigit() else 0 for p in params.split(";")] if params else []
        n = numbers[0] if numbers and numbers[0] else 1
        mode = numbers[0] if numbers else 0
        if final in "Hf":
            self.row = (numbers[0] if numbers and numbers[0] else 1) - 1
            self.col = (numbers[1] if len(numbers) > 1 and numbers[1] else 1) - 1
        elif final == "C":
            self.col += n
        elif final == "D":
            self.col = max(0, self.col - n)
        elif final == "A":
            self.row = max(0, self.row - n)
        elif final == "B":
            self.row = min(ROWS - 1, self.row + n)
        elif final == "G":
            self.col = n - 1
        elif final == "d":
            self.row = n - 1
        elif final == "b":  # repeat the last character
            for _ in range(n):
                self.put(self.last)
        elif final == "X":
            self.erase(self.row, self.col, self.col + n)
        elif final == "K":
            start, end = {0: (self.col, COLS), 1: (0, self.col + 1)}.get(mode, (0, COLS))
            self.erase(self.row, start, end)
        elif final == "J":
            above, below = {0: (False, True), 1: (True, False)}.get(mode, (True, True))
            self.erase(self.row, *((0, self.col + 1) if above and not below else
                                   (self.col, COLS) if below and not above else (0, COLS)))
            for r in range(ROWS):
                if (r < self.row and above) or (r > self.row and below):
                    self.erase(r, 0, COLS)

    def erase(self, row, start, end):
        if row < ROWS:
            for c in range(max(0, start), min(COLS, end)):
                self.cells[row][c] = " "

    def text(self):
        return "\n".join("".join(line).rstrip() for line in self.cells)


class Pty:
    """One program on its own pseudo-terminal; `quit` is the keys that end it
    (None: it is killed). `live` holds those not closed yet."""

    live = []

    def __init__(self, argv, env, cwd, quit=b":q!\r"):
        self.fd, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
        self.quit = quit
        self.started = time.perf_counter()
        # Spawned (vfork and exec), not forked from this interpreter, so the
        # start-up time is the program's own.
        self.child = subprocess.Popen(argv, cwd=cwd, env=env, stdin=slave, stdout=slave,
                                      stderr=slave, start_new_session=True)
        os.close(slave)
        self.screen = Screen()
        Pty.live.append(self)

    def shows(self, marker):
        return re.search(marker, self.screen.text(), re.MULTILINE) is not None

    def read_frame(self, since, marker, gap, needs_output=True, wait_gap=True):
        """Seconds from `since` to the last byte before a quiet gap, once some
        output has arrived and the screen shows `marker` (a regular
        expression, lines anchored by ^ and $); without `wait_gap`, to the
        byte that made the screen show it."""
        last = None if needs_output else since
        shown = marker is None
        deadline = time.perf_counter() + TIMEOUT
        while True:
            if shown and last is not None and not wait_gap:
                return last - since
            if last is None or not shown:
                timeout = deadline - time.perf_counter()
            else:
                timeout = last + gap - time.perf_counter()
            if timeout <= 0:
                if last is None or not shown:
                    raise RuntimeError(f"no frame showing {marker!r}; the screen shows:\n"
                                       f"{self.screen.text()}")
                return last - since
            ready, _, _ = select.select([self.fd], [], [], timeout)
            if not ready:
                continue
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                raise RuntimeError(f"{self.child.args[0]} ended; the screen shows:\n{self.screen.text()}")
            last = time.perf_counter()
            self.screen.feed(chunk)
            if not shown:
                shown = self.shows(marker)

    def first_frame(self, marker, gap):
        """Seconds from the process's start to the first frame's last byte,
        with its CPU time and run-queue wait up to then."""
        wall = self.read_frame(self.started, marker, gap)
        return Sample(wall, *self.scheduled())

    def key(self, data, marker, gap, wait_gap=True):
        """Writes `data` and answers the seconds to its frame's last byte, with
        the seconds the program spent on a CPU and waiting for one meanwhile."""
        run, wait = self.scheduled()
        written = time.perf_counter()
        os.write(self.fd, data)
        wall = self.read_frame(written, marker, gap, wait_gap=wait_gap)
        # Read after the gap, when the program is idle again.
        run_after, wait_after = self.scheduled()
        return Sample(wall, run_after - run, wait_after - wait)

    def keys(self, data, gap):
        """Untimed keys, one at a time, each waited out; a key that changes
        nothing on the screen sends nothing."""
        for b in data:
            os.write(self.fd, bytes([b]))
            self.read_frame(time.perf_counter(), None, gap, needs_output=False)

    def line(self, text, gap):
        """Untimed: a prompt's text, written at once, until the screen shows it."""
        os.write(self.fd, text)
        self.read_frame(time.perf_counter(), re.escape(text[1:].decode()), gap)

    def scheduled(self):
        """Seconds on a CPU and waiting in the run queue, over every thread."""
        run = wait = 0
        for task in os.listdir(f"/proc/{self.child.pid}/task"):
            with open(f"/proc/{self.child.pid}/task/{task}/schedstat") as f:
                fields = f.read().split()
            run += int(fields[0])
            wait += int(fields[1])
        return run / 1e9, wait / 1e9

    def peak(self):
        with open(f"/proc/{self.child.pid}/status") as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
        return Peak(int(fields["VmHWM"].split()[0]))

    def close(self):
        try:
            if self.quit is None:
                raise OSError
            os.write(self.fd, self.quit)
            self.child.wait(timeout=10)
        except (OSError, subprocess.TimeoutExpired):
            self.child.send_signal(signal.SIGKILL)
            self.child.wait()
        os.close(self.fd)
        Pty.live.remove(self)


def command(argv, env, cwd):
    """A command run to its end: wall seconds, CPU seconds, peak kB, stdout."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        child = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)  # reaped above
        out.seek(0)
        err.seek(0)
        if child.returncode != 0:
            raise RuntimeError(f"{' '.join(argv)}: exit {child.returncode}: {err.read().decode()}")
        return Sample(wall, usage.ru_utime + usage.ru_stime, None), Peak(usage.ru_maxrss), out.read().decode()


# ---- The sheets -------------------------------------------------------------------------

def chain(rows, first=1, factor=2, cols=26):
    """(row, col, raw) of the chain sheet: column A holds first.., B2 = A2*factor+B1."""
    for r in range(rows):
        yield r, 0, str(r + first)
        for c in range(1, cols):
            col, left = chr(ord("A") + c), chr(ord("A") + c - 1)
            yield r, c, f"={left}{r + 1}*{factor}" + (f"+{col}{r}" if r > 0 else "")


def sc_chain(rows):
    """The chain sheet as sc's `let` lines (sc counts rows from 0)."""
    lines = []
    for r, c, raw in chain(rows):
        lines.append(f"let {chr(ord('A') + c)}{r} = " +
                     re.sub(r"([A-Z])([0-9]+)", lambda m: f"{m[1]}{int(m[2]) - 1}", raw.lstrip("=")))
    return "\n".join(lines) + "\n"


def long_texts():
    """1000 texts of 10 kB (10 MB), of mixed widths so every cut meets multi-byte characters."""
    for r in range(1000):
        text = f"row {r + 1} "
        while len(text.encode()) < 10_000:
            text += "lorem ipsum dolor sit amet é ü 漢字 "
        yield text


def cell_sql(cells):
    values = [f"('Sheet1',{r},{c},'{raw.replace(chr(39), chr(39) * 2)}')" for r, c, raw in cells]
    return "BEGIN;" + "".join(
        f"INSERT INTO cell (sheet_name,row,col,raw) VALUES {','.join(values[i:i + 500])};"
        for i in range(0, len(values), 500)) + "COMMIT;"


def make_book(tabrin, run, path, cells, store=True):
    """A workbook file holding `cells`, with their values stored unless not `store`."""
    # The editor makes the workbook's schema and its Sheet1 when it saves.
    editor = Pty([tabrin, path], run.env, run.work)
    editor.first_frame(r"Formula", run.gap)
    editor.key(b":w\r", r"saved", run.gap)
    editor.close()
    cells = list(cells)
    subprocess.run(["sqlite3", path], input=cell_sql(cells).encode(), check=True)
    if store:
        # Opening recalculates; saving stores every value.
        editor = Pty([tabrin, path], run.env, run.work)
        editor.first_frame(r"Formula", run.gap)
        editor.key(b":w\r", r"saved", run.gap)
        editor.close()
        count = subprocess.run(["sqlite3", path, "SELECT count(*) FROM cell WHERE computed IS NOT NULL"],
                               capture_output=True, text=True, check=True).stdout.strip()
        if count != str(len(cells)):
            raise RuntimeError(f"{path}: {count} values stored, not {len(cells)}")
    return path


def make_books(program, run):
    """Each tabrin binary's own workbooks (each editor holds its file's lock)."""
    folder = os.path.join(run.work, program.label)
    os.makedirs(folder)
    tabrin = program.path
    book = lambda name: os.path.join(folder, name)
    books = {
        "bare": make_book(tabrin, run, book("bare.tabrin"), chain(1000), store=False),
        "chain": make_book(tabrin, run, book("chain.tabrin"), chain(1000)),
        "chain999": make_book(tabrin, run, book("chain999.tabrin"), chain(999)),
        "chain100": make_book(tabrin, run, book("chain100.tabrin"), chain(100)),
        # Column Z empty, so a column can be inserted.
        "chain25": make_book(tabrin, run, book("chain25.tabrin"), chain(999, cols=25)),
        "empty": make_book(tabrin, run, book("empty.tabrin"), []),
        "two": make_book(tabrin, run, book("two.tabrin"), [(0, 0, "1"), (999, 25, "2")]),
        "texts": make_book(tabrin, run, book("texts.tabrin"),
                           ((r, 0, text) for r, text in enumerate(long_texts()))),
    }
    # The patch that turns the chain sheet into one where every cell changes.
    other = make_book(tabrin, run, book("other.tabrin"), chain(1000, first=2, factor=3))
    books["patch"] = book("full.kpatch")
    command([tabrin, "patch", "diff", books["chain"], other, books["patch"]], run.env, run.work)
    return books


def make_peer_files(run):
    files = {"sc_chain": os.path.join(run.work, "chain.sc"), "text": os.path.join(run.work, "texts.txt"),
             "csv": os.path.join(run.work, "grid.csv"), "sc_chain999": os.path.join(run.work, "chain999.sc"),
             "sc_chain100": os.path.join(run.work, "chain100.sc")}
    with open(files["sc_chain"], "w") as f:
        f.write(sc_chain(1000))
    with open(files["sc_chain999"], "w") as f:
        f.write(sc_chain(999))
    with open(files["sc_chain100"], "w") as f:
        f.write(sc_chain(100))
    with open(files["text"], "w") as f:
        f.write("".join(t + "\n" for t in long_texts()))
    with open(files["csv"], "w") as f:
        f.write("".join(",".join(str(r * 26 + c) for c in range(26)) + "\n" for r in range(1000)))
    return files


# ---- The cases: each yields, round by round, {row name: Sample or Peak} -------------------

def open_tabrin(program, run, book, marker=r"Formula"):
    editor = Pty([program.path, run.books[program.label][book]], run.env, run.work)
    editor.first_frame(marker, run.gap)
    return editor


def open_sc(run, sheet="sc_chain"):
    editor = Pty(["sc", run.files[sheet]], run.env, run.work, quit=None)
    editor.first_frame(r"^\s*0\s+1\.00\b", run.gap)
    return editor


def a_row(row, value):
    """Grid row `row` shows `value` in column A (tabrin)."""
    return rf"^│\s*{row}\s+{value}\b"


def sc_row(row, value):
    return rf"^\s*{row}\s+{value}\.00\b"


def tabrin_edit(editor, run, place, row, digit, wait_gap=True):
    """`place`, s and a digit untimed; the Enter that writes it timed."""
    editor.keys(place + b"s" + digit.encode(), run.gap)
    # Builds before the edit status told what keeps an edit said "Saved"; --before may be one.
    edited = r"(?s:.*)(?:Changed; :w saves|Saved)\s*$"
    return editor.key(b"\r", a_row(row, digit) + edited, run.gap, wait_gap)


def sc_edit(editor, run, place, row, digit, wait_gap=True):
    editor.keys(place + b"=" + digit.encode(), run.gap)
    return editor.key(b"\r", sc_row(row, digit), run.gap, wait_gap)


def digits(n):
    """2 and 3 by turns, so every edit changes the cell (it holds 1)."""
    return ("2" if i % 2 == 0 else "3" for i in range(n))


def edits(row, count, undo, peak=None):
    """`count` edits of A`row` on the full chain sheet, each followed by its undo when
    `undo` (sc has none), the first (which follows nothing) left out; then the peak
    memory, when `peak` names it."""
    name = f"edit A{row} after an undo" if undo else f"edit A{row} in a run of edits"

    def tabrin(program, run):
        editor = open_tabrin(program, run, "chain")
        for i, digit in enumerate(digits(count)):
            figures = {name: tabrin_edit(editor, run, b"gg" if row == 1 else b"G", row, digit)}
            if undo:
                figures[f"undo of the A{row} edit"] = editor.key(b"u", a_row(row, row) + r"(?s:.*)Undo\s*$",
                                                                 run.gap)
            yield figures if i else {}
        if peak:
            yield {peak: editor.peak()}
        editor.close()

    def sc(program, run):
        editor = open_sc(run)
        for i, digit in enumerate(digits(count)):
            edit = sc_edit(editor, run, b"\x01" if row == 1 else f"gA{row - 1}\r".encode(), row - 1, digit)
            yield {name: edit} if i else {}
        if peak:
            yield {peak: editor.peak()}
        editor.close()
    return tabrin, sc


def next_key(rounds):
    """`j` written the moment the edited frame shows, beside an idle `j`."""
    busy, idle = "j the moment an edit of A1 is drawn", "j on an idle editor"

    def tabrin(program, run):
        editor = open_tabrin(program, run, "chain")
        for digit in digits(rounds):
            tabrin_edit(editor, run, b"gg", 1, digit, wait_gap=False)  # the cursor goes to A2
            after_edit = editor.key(b"j", r"NORMAL -- A3\b", run.gap)
            editor.keys(b"gg", run.gap)
            yield {busy: after_edit, idle: editor.key(b"j", r"NORMAL -- A2\b", run.gap)}
        editor.close()

    def sc(program, run):
        editor = open_sc(run)
        for digit in digits(rounds):
            sc_edit(editor, run, b"\x01", 0, digit, wait_gap=False)
            after_edit = editor.key(b"j", r"\AA1 ", run.gap)
            editor.keys(b"\x01", run.gap)
            yield {busy: after_edit, idle: editor.key(b"j", r"\AA1 ", run.gap)}
        editor.close()
    return tabrin, sc


def motions(rounds):
    def tabrin(program, run):
        editor = open_tabrin(program, run, "chain")
        editor.keys(b"gg", run.gap)
        for _ in range(rounds):
            yield {"motion j / k": editor.key(b"j", r"NORMAL -- A2\b", run.gap)}
            yield {"motion j / k": editor.key(b"k", r"NORMAL -- A1\b", run.gap)}
        for i in range(2 * rounds):
            yield {"half page Ctrl-D / Ctrl-U": editor.key(b"\x04" if i % 2 == 0 else b"\x15", None, run.gap)}
        editor.close()

    def sc(program, run):
        editor = open_sc(run)
        for _ in range(rounds):
            yield {"motion j / k": editor.key(b"j", r"\AA1 ", run.gap)}
            yield {"motion j / k": editor.key(b"k", r"\AA0 ", run.gap)}
        editor.close()
    return tabrin, sc


def statistics_and_search(rounds):
    def tabrin(program, run):
        editor = open_tabrin(program, run, "chain")
        for _ in range(rounds):
            editor.keys(b"gg0vG", run.gap)  # A1:A1000 selected
            stats = editor.key(b"$", r"Count: 26000", run.gap)  # A1:Z1000
            editor.keys(b"v", run.gap)
            yield {"visual statistics over 26,000 cells": stats}
        for _ in range(rounds):
            editor.keys(b"gg0/99999", run.gap)
            found = editor.key(b"\r", r"NORMAL -- [A-Z]+[0-9]+(?s:.*)/99999\s*$", run.gap)
            yield {"search /99999 (Enter)": found}
        editor.close()
    return tabrin, None


def row_insert_delete(rounds, rows=999):
    """`:row ins above` at row 1 of the 26 x `rows` sheet, and `:row del` of the new
    row, which brings every cell and reference back (sc: `ir` and `dr` at row 0)."""
    inserted_name = f"`:row ins above` at row 1, 26 x {rows} sheet"
    deleted_name = "`:row del` of that row" + ("" if rows == 999 else f", 26 x {rows}")

    def tabrin(program, run):
        editor = open_tabrin(program, run, f"chain{rows}")
        for _ in range(rounds):
            editor.line(b":row ins above", run.gap)
            inserted = editor.key(b"\r", r"^│\s*1\s*│\n│\s*2\s+1\b(?s:.*)Inserted row\s*$", run.gap)
            editor.line(b":row del", run.gap)
            editor.key(b"\r", r"Delete row 1\? \(y/n\)", run.gap)
            deleted = editor.key(b"y", a_row(1, 1) + r"(?s:.*)Deleted row 1\s*$", run.gap)
            yield {inserted_name: inserted, deleted_name: deleted}
        editor.close()

    def sc(program, run):
        editor = open_sc(run, f"sc_chain{rows}")
        for _ in range(rounds):
            inserted = editor.key(b"ir", sc_row(1, 1), run.gap)
            yield {inserted_name: inserted, deleted_name: editor.key(b"dr", sc_row(0, 1), run.gap)}
        editor.close()
    return tabrin, sc


def after_row_insert(rounds):
    """A key and a save the moment `:row ins above` at row 1 of the 26 x 999 sheet is
    drawn: `j`, and `:w` (the rows the insertion moved go into the file with it); the
    row is deleted again, untimed, after each."""
    key_name, save_name = "j the moment `:row ins above` is drawn", "`:w` the moment `:row ins above` is drawn"

    def tabrin(program, run):
        editor = open_tabrin(program, run, "chain999")
        inserted = r"Inserted row\s*$"
        for _ in range(rounds):
            editor.line(b":row ins above", run.gap)
            editor.key(b"\r", inserted, run.gap, wait_gap=False)
            after = editor.key(b"j", r"NORMAL -- A2\b", run.gap)
            editor.keys(b"k", run.gap)
            editor.line(b":row del", run.gap)
            editor.key(b"\r", r"Delete row 1\? \(y/n\)", run.gap)
            editor.key(b"y", r"Deleted row 1\s*$", run.gap)
            editor.line(b":row ins above", run.gap)
            editor.key(b"\r", inserted, run.gap, wait_gap=False)
            saved = editor.key(b":w\r", r"saved", run.gap)
            editor.line(b":row del", run.gap)
            editor.key(b"\r", r"Delete row 1\? \(y/n\)", run.gap)
            editor.key(b"y", r"Deleted row 1\s*$", run.gap)
            yield {key_name: after, save_name: saved}
        editor.close()
    return tabrin, None


def column_insert_delete(rounds):
    """`:col ins left` at column A of the 25 x 999 sheet, and `:col del` of the new
    column, which brings every cell and reference back (sc: `ic` and `dc` at column A
    of its 26 x 999 sheet)."""
    inserted_name, deleted_name = "`:col ins left` at column A, 25 x 999 sheet", "`:col del` of that column"

    def tabrin(program, run):
        editor = open_tabrin(program, run, "chain25")
        for _ in range(rounds):
            editor.line(b":col ins left", run.gap)
            inserted = editor.key(b"\r", r"Inserted column\s*$", run.gap)
            editor.line(b":col del", run.gap)
            editor.key(b"\r", r"Delete column A\? \(y/n\)", run.gap)
            deleted = editor.key(b"y", a_row(1, 1) + r"(?s:.*)Deleted column\s*$", run.gap)
            yield {inserted_name: inserted, deleted_name: deleted}
        editor.close()

    def sc(program, run):
        editor = open_sc(run, "sc_chain999")
        for _ in range(rounds):
            # The row numbers widen when column A is empty.
            inserted = editor.key(b"ic", r"^\s*0 {12,}1\.00\b", run.gap)
            yield {inserted_name: inserted, deleted_name: editor.key(b"dc", r"^\s*0 {1,9}1\.00\b", run.gap)}
        editor.close()
    return tabrin, sc


def column_delete(rounds):
    """`:col del` of column A (26 x 999), each in a fresh editor that drops it again
    (sc: `dc`, every formula an error)."""
    name = "`:col del` of column A, 26 x 999 sheet"

    def tabrin(program, run):
        for _ in range(rounds):
            editor = open_tabrin(program, run, "chain999")
            editor.line(b":col del", run.gap)
            editor.key(b"\r", r"Delete column A\? \(y/n\)", run.gap)
            deleted = editor.key(b"y", r"^│\s*1\s+#REF!(?s:.*)Deleted column\s*$", run.gap)
            editor.close()
            yield {name: deleted}

    def sc(program, run):
        for _ in range(rounds):
            editor = open_sc(run, "sc_chain999")
            yield {name: editor.key(b"dc", r"^\s*0\s+ERROR\b", run.gap)}
            editor.close()
    return tabrin, sc


def shell_paste(rounds):
    """`!cat` of a 1000 x 26 CSV into an empty sheet, and its undo."""
    def tabrin(program, run):
        editor = open_tabrin(program, run, "empty")
        for _ in range(rounds):
            editor.keys(b"gg0", run.gap)
            editor.line(f"!cat {run.files['csv']}".encode(), run.gap)
            pasted = editor.key(b"\r", a_row(1, 0) + r"(?s:.*)!: pasted 1000×26\s*$", run.gap)
            undone = editor.key(b"u", r"^│\s*1\s*│$(?s:.*)Undo\s*$", run.gap)
            yield {"`!` paste of a 1000 x 26 CSV": pasted, "undo of that paste": undone}
        editor.close()
    return tabrin, None


def clear_two_cells(rounds):
    """Ctrl-a from an empty cell selects A1:Z1000 on a sheet holding A1 and Z1000; d, then u."""
    def tabrin(program, run):
        editor = open_tabrin(program, run, "two")
        for _ in range(rounds):
            editor.keys(b"gg0jl\x01", run.gap)
            # The view follows the selection to Z1000; the formula bar shows A1.
            cleared = editor.key(b"d", r"^│A1:\s*│$(?s:.*)Deleted 1000x26\s*$", run.gap)
            undone = editor.key(b"u", r"^│A1: 1\s*│$(?s:.*)Undo\s*$", run.gap)
            yield {"Ctrl-a d, a sheet holding 2 cells": cleared, "u of that clear": undone}
        editor.close()
    return tabrin, None


def bare_first_frame(rounds):
    """From process start to the first frame of the chain sheet without stored values
    (sc: loading its file, which it always recalculates)."""
    name = "first frame, no stored values (from start)"

    def tabrin(program, run):
        for _ in range(rounds):
            editor = Pty([program.path, run.books[program.label]["bare"]], run.env, run.work)
            yield {name: editor.first_frame(r"Formula", run.gap)}
            editor.close()

    def sc(program, run):
        for _ in range(rounds):
            editor = Pty(["sc", run.files["sc_chain"]], run.env, run.work, quit=None)
            yield {name: editor.first_frame(r"^\s*0\s+1\.00\b", run.gap)}
            editor.close()
    return tabrin, sc


def text_first_frame(rounds):
    """From process start to the first frame of the 10 MB text sheet, and the peak then
    (vim: the same texts, one a line)."""
    name, peak = "first frame of a 10 MB text sheet", "peak memory at that first frame"

    def tabrin(program, run):
        for _ in range(rounds):
            editor = Pty([program.path, run.books[program.label]["texts"]], run.env, run.work)
            first = editor.first_frame(r"^│A1: row 1 lorem(?s:.*)^│\s*17\s+row 17 lor", run.gap)
            yield {name: first, peak: editor.peak()}
            editor.close()

    def vim(program, run):
        for _ in range(rounds):
            editor = Pty(VIM + [run.files["text"]], run.env, run.work)
            first = editor.first_frame(r"\Arow 1 lorem(?s:.*)1000L", run.gap)
            yield {name: first, peak: editor.peak()}
            editor.close()
    return tabrin, vim


def patch_apply(rounds):
    """`tabrin patch apply` of the diff that changes every cell of the chain sheet."""
    def tabrin(program, run):
        books = run.books[program.label]
        target = os.path.join(run.work, program.label, "apply.tabrin")
        for _ in range(rounds):
            shutil.copyfile(books["chain"], target)
            sample, peak, out = command([program.path, "patch", "apply", target, books["patch"]],
                                        run.env, run.work)
            a1 = subprocess.run(["sqlite3", target, "SELECT raw FROM cell WHERE row=0 AND col=0"],
                                capture_output=True, text=True, check=True).stdout.strip()
            if not out.startswith("applied") or "conflict" in out or a1 != "2":
                raise RuntimeError(f"patch apply: {out!r}, A1 holds {a1!r}")
            yield {"`tabrin patch apply` of a full-sheet diff": sample, "peak memory of that apply": peak}
    return tabrin, None


# make(rounds) answers the generator of a tabrin binary's figures and the peer's (or None).
Case = collections.namedtuple("Case", "name peer make")

CASES = [
    Case("edit + undo pairs at A1, then the peak", "sc",
         lambda n: edits(1, 51, True, "peak memory after 50 edit + undo pairs")),
    Case("edits of A1", "sc", lambda n: edits(1, n + 1, False)),
    Case("edit + undo pairs at A1000", "sc", lambda n: edits(1000, n + 1, True)),
    Case("edits of A1000", "sc", lambda n: edits(1000, n + 1, False)),
    Case("next key after an edit", "sc", next_key),
    Case("motions", "sc", motions),
    Case("statistics and search", None, statistics_and_search),
    Case("row insert and delete", "sc", row_insert_delete),
    Case("row insert and delete, 26 x 100", "sc", lambda n: row_insert_delete(n, 100)),
    Case("column insert and delete", "sc", column_insert_delete),
    Case("keys after a row insert", None, after_row_insert),
    Case("column delete", "sc", column_delete),
    Case("shell paste", None, shell_paste),
    Case("clear of two cells", None, clear_two_cells),
    Case("first frame without stored values", "sc", lambda n: bare_first_frame(max(10, n // 2))),
    Case("first frame of the text sheet", "vim", lambda n: text_first_frame(max(5, n // 2))),
    Case("patch apply", None, lambda n: patch_apply(max(5, n // 2))),
]


# ---- Running and reporting ---------------------------------------------------------------

def interleave(generators):
    """Steps every program's generator by turns until all are done: {row: {label: [figures]}}."""
    figures = {}
    live = list(generators)
    while live:
        for label, gen in list(live):
            try:
                step = next(gen)
            except StopIteration:
                live.remove((label, gen))
                continue
            for row, figure in step.items():
                figures.setdefault(row, {}).setdefault(label, []).append(figure)
    return figures


def run_case(case, programs, run):
    """{row: {label: [figures]}}, the peer's under the label "peer"."""
    tabrin, peer = case.make(run.rounds)
    generators = [(program.label, tabrin(program, run)) for program in programs]
    if peer is not None:
        generators.append(("peer", peer(Program("peer", case.peer, shutil.which(case.peer)), run)))
    try:
        return interleave(generators)
    finally:
        for editor in list(Pty.live):  # the programs of a case cut short
            editor.quit = None
            editor.close()


def median_p90(figures):
    """The median and 90th percentile in ms, or the median peak in MB and None."""
    if isinstance(figures[0], Peak):
        return statistics.median(p.kb for p in figures) / 1024, None
    ms = sorted(s.wall * 1000 for s in figures)
    return statistics.median(ms), ms[min(len(ms) - 1, round(0.9 * (len(ms) - 1)))]


def shown(figures):
    if not figures:
        return ""
    median, p90 = median_p90(figures)
    return f"{median:.1f} MB" if p90 is None else f"{median:.2f} ({p90:.2f})"


def ratio(over, under):
    if not over or not under:
        return ""
    return f"{median_p90(over)[0] / median_p90(under)[0]:.2f}"


def work(figures):
    """Medians of the CPU time and the run-queue wait in ms."""
    if not figures:
        return ""
    cpu = statistics.median(s.cpu for s in figures) * 1000
    queued = [s.queued for s in figures if s.queued is not None]
    return f"{cpu:.2f} / {statistics.median(queued) * 1000:.2f}" if queued else f"{cpu:.2f} / -"


def table(header, lines):
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for line in lines:
        print("| " + " | ".join(line) + " |")


def report(rows, labels):
    """Median (p90) ms or peak MB of each binary and of the peer, with the ratios of the
    medians; then where the time went."""
    mine = labels[-1]
    ratios = ["after / before"] * ("before" in labels) + [f"{mine} / peer"]
    lines = []
    for row, (peer, figures) in rows.items():
        line = [row] + [shown(figures.get(label)) for label in labels]
        line.append(f"{peer} {shown(figures.get('peer'))}" if "peer" in figures else "")
        if "before" in labels:
            line.append(ratio(figures.get("after"), figures.get("before")))
        line.append(ratio(figures.get(mine), figures.get("peer")))
        line.append(str(len(figures.get(mine, []))))
        lines.append(line)
    table(["measure", *labels, "peer", *ratios, "n"], lines)
    print("\nCPU / run-queue wait, medians in ms (the CPU time includes the work after a frame):\n")
    table(["measure", *labels, "peer"],
          [[row] + [work(figures.get(label)) for label in [*labels, "peer"]]
           for row, (peer, figures) in rows.items() if not isinstance(next(iter(figures.values()))[0], Peak)])


def machine_load():
    with open("/proc/loadavg") as f:
        load = f.read().split()
    return f"load average {' '.join(load[:3])}, runnable/threads {load[3]}, {os.cpu_count()} CPUs"


class Run:
    """What every case reads: the folder, environment, gap, rounds, files."""

    def __init__(self, work, gap, rounds):
        self.work, self.gap, self.rounds = work, gap, rounds
        home, tmp = os.path.join(work, "home"), os.path.join(work, "tmp")
        os.makedirs(home)
        os.makedirs(tmp)
        # No DISPLAY: the clipboard stays out of the figures.
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "TMPDIR": tmp,
                    "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "TERM": "xterm-256color"}
        self.books, self.files = {}, {}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "..", "build", "release", "src", "tabrin")
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tabrin", default=default, help="the binary measured (the 'after' column)")
    parser.add_argument("--before", help="a second binary, its rounds alternating with the first's")
    parser.add_argument("--rounds", type=int, default=20, help="samples per key (default 20)")
    parser.add_argument("--gap", type=float, default=40, help="quiet gap in ms (default 40)")
    parser.add_argument("--only", help="run only the cases whose name holds this text")
    args = parser.parse_args()
    for tool in ("sqlite3", "sc", "vim"):
        if shutil.which(tool) is None:
            print(f"pty_speed: {tool} is not installed (scripts/install-deps installs it)", file=sys.stderr)
            return 1
    programs = [Program("after" if args.before else "tabrin", "tabrin", os.path.abspath(args.tabrin))]
    if args.before:
        programs.insert(0, Program("before", "tabrin", os.path.abspath(args.before)))
    for program in programs:
        print(f"{program.label}: {program.path}")
    print(f"{machine_load()}; quiet gap {args.gap:.0f} ms, {args.rounds} rounds\n")
    rows = {}
    with tempfile.TemporaryDirectory(prefix="tabrin-pty-speed-") as work:
        run = Run(work, args.gap / 1000, args.rounds)
        for program in programs:
            run.books[program.label] = make_books(program, run)
        run.files = make_peer_files(run)
        for case in CASES:
            if args.only is None or args.only in case.name:
                for row, figures in run_case(case, programs, run).items():
                    rows[row] = case.peer, figures
    report(rows, [program.label for program in programs])
    print(f"\n{machine_load()} at the end")
    return 0


if __name__ == "__main__":
    sys.exit(main())
