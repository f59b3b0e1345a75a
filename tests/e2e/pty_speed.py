#!/usr/bin/env python3
"""Key to frame of the real editor in a pseudo-terminal at 80 x 24.

    pty_speed.py [--tabrin PATH] [--rounds N] [--gap MS]

Drives the binary (default: build/release/src/tabrin of this checkout) on a
workbook file holding the full chain sheet (26 columns by 1000 rows: column A
holds 1..1000, every other cell is like B2 = A2*2+B1, so an edit of A1
changes all 25,000 formula values) with its values stored, and times each
key from its bytes written to the last byte of the frame it causes. The
editor's output is followed on a model of the screen (its frames send only
the cells that changed), output is read until the screen shows what the key
must change (the typed value and "Saved", the old value and "Undo", the
cursor's new cell, the statistics) and then until no byte comes for a quiet
gap (--gap, default 40 ms); the frame ends with the last byte before the
gap, so the gap itself is not counted. Each key is sent only after the
frames before it have gone quiet. Beside the wall time, the editor's own CPU
time and its wait in the run queue (from /proc/PID/task/*/schedstat) tell
its work from the machine's load.

Reports median, 90th percentile, least and most for: an edit of A1 after an
undo and the undo of that edit (50 pairs, then the editor's peak memory,
VmHWM); edits of A1 in a run with no undo between; the same two for A1000;
motions; visual statistics over the 26,000 cells; a search; and the first
frame of the chain sheet without stored values, from process start.

Not a test: the figures depend on the machine and its load, and nothing here
fails on time. Only the processes it starts are stopped.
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

COLS, ROWS = 80, 24
TIMEOUT = 60.0
ESCAPE = re.compile(rb"\x1b(?:\[([0-9;?<>=]*)[ -/]*([@-~])|\][^\x07\x1b]*(?:\x07|\x1b\\)|[()][0-9A-Za-z]|[=>78])")


Sample = collections.namedtuple("Sample", "wall cpu queued")


class Screen:
    """The 80 x 24 screen as the editor's output leaves it: enough of the
    terminal to follow its diffing frames (cursor moves, skips, erases), so
    an expected change can be looked for in the text shown rather than in
    the bytes, which leave out every cell that stayed the same."""

    def __init__(self):
        self.cells = [[" "] * COLS for _ in range(ROWS)]
        self.row = self.col = 0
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
        if self.row < ROWS and self.col < COLS:
            self.cells[self.row][self.col] = ch
        self.col += 1

    def csi(self, params, final):
        if params.startswith("?") or final in "mhlsu":
            return
        numbers = [int(p) if p.isdigit() else 0 for p in params.split(";")] if params else []
        n = numbers[0] if numbers and numbers[0] else 1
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
        elif final == "K":
            mode = numbers[0] if numbers else 0
            start, end = {0: (self.col, COLS), 1: (0, self.col + 1)}.get(mode, (0, COLS))
            for c in range(max(0, start), min(COLS, end)):
                self.cells[self.row][c] = " "
        elif final == "J" and (numbers[0] if numbers else 0) == 2:
            self.cells = [[" "] * COLS for _ in range(ROWS)]

    def text(self):
        return "\n".join("".join(line).rstrip() for line in self.cells)


class Editor:
    """One tabrin process on its own pseudo-terminal."""

    def __init__(self, tabrin, args, env, cwd):
        self.fd, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
        self.started = time.perf_counter()
        # Spawned (vfork and exec), not forked from this interpreter, so the
        # start-up time is the program's own.
        self.child = subprocess.Popen([tabrin, *args], cwd=cwd, env=env, stdin=slave,
                                      stdout=slave, stderr=slave, start_new_session=True)
        os.close(slave)
        self.screen = Screen()

    def read_frame(self, since, marker=None, gap=0.04, needs_output=True):
        """Seconds from `since` to the last byte before a quiet gap, once some
        output has arrived and the screen shows `marker` (a regular
        expression, lines anchored by ^ and $)."""
        last = None if needs_output else since
        shown = marker is None
        deadline = time.perf_counter() + TIMEOUT
        while True:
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
                raise RuntimeError(f"tabrin ended; the screen shows:\n{self.screen.text()}")
            last = time.perf_counter()
            self.screen.feed(chunk)
            if not shown:
                shown = re.search(marker, self.screen.text(), re.MULTILINE) is not None

    def first_frame(self, gap):
        """Seconds from the process's start to the first frame's last byte,
        with its CPU time and run-queue wait up to then."""
        wall = self.read_frame(self.started, r"Formula", gap)
        return Sample(wall, *self.scheduled())

    def key(self, data, marker=None, gap=0.04):
        """Writes `data` and answers the seconds to its frame's last byte, with
        the seconds the editor spent on a CPU and waiting for one meanwhile."""
        run, wait = self.scheduled()
        written = time.perf_counter()
        os.write(self.fd, data)
        wall = self.read_frame(written, marker, gap)
        # Read after the gap, when the editor is idle again.
        run_after, wait_after = self.scheduled()
        return Sample(wall, run_after - run, wait_after - wait)

    def scheduled(self):
        """Seconds on a CPU and waiting in the run queue, over every thread."""
        run = wait = 0
        for task in os.listdir(f"/proc/{self.child.pid}/task"):
            with open(f"/proc/{self.child.pid}/task/{task}/schedstat") as f:
                fields = f.read().split()
            run += int(fields[0])
            wait += int(fields[1])
        return run / 1e9, wait / 1e9

    def keys(self, data, gap):
        """Untimed keys, one at a time, each waited out; a key that changes
        nothing on the screen sends nothing."""
        for b in data:
            os.write(self.fd, bytes([b]))
            self.read_frame(time.perf_counter(), None, gap, needs_output=False)

    def peak_kb(self):
        with open(f"/proc/{self.child.pid}/status") as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
        return int(fields["VmHWM"].split()[0]), int(fields["VmRSS"].split()[0])

    def close(self):
        try:
            os.write(self.fd, b":q!\r")
            self.child.wait(timeout=10)
        except (OSError, subprocess.TimeoutExpired):
            self.child.send_signal(signal.SIGKILL)
            self.child.wait()
        os.close(self.fd)


def chain_sql():
    rows = []
    for r in range(1000):
        for c in range(26):
            col = chr(ord("A") + c)
            if c == 0:
                raw = str(r + 1)
            else:
                raw = f"={chr(ord('A') + c - 1)}{r + 1}*2" + (f"+{col}{r}" if r > 0 else "")
            rows.append(f"('Sheet1',{r},{c},'{raw}')")
    return "BEGIN;" + "".join(
        f"INSERT INTO cell (sheet_name,row,col,raw) VALUES {','.join(rows[i:i + 500])};"
        for i in range(0, len(rows), 500)) + "COMMIT;"


def make_books(tabrin, env, work, gap):
    """The chain sheet twice: without stored values, and with them."""
    bare = os.path.join(work, "bare.tabrin")
    # The editor makes the workbook's schema and its Sheet1 when it saves.
    editor = Editor(tabrin, [bare], env, work)
    editor.first_frame(gap)
    editor.key(b":w\r", r"saved", gap)
    editor.close()
    subprocess.run(["sqlite3", bare], input=chain_sql().encode(), check=True)
    stored = os.path.join(work, "stored.tabrin")
    shutil.copyfile(bare, stored)
    # Opening recalculates; saving stores every value.
    editor = Editor(tabrin, [stored], env, work)
    editor.first_frame(gap)
    editor.key(b":w\r", r"saved", gap)
    editor.close()
    count = subprocess.run(["sqlite3", stored, "SELECT count(*) FROM cell WHERE computed IS NOT NULL"],
                           capture_output=True, text=True, check=True).stdout.strip()
    if count != "26000":
        raise RuntimeError(f"{count} values stored, not 26000")
    return bare, stored


def summary(name, samples):
    """Wall time of the samples, and the medians of the editor's CPU time and
    run-queue wait within it."""
    ms = sorted(s.wall * 1000 for s in samples)
    p90 = ms[min(len(ms) - 1, round(0.9 * (len(ms) - 1)))]
    line = (f"{name:<44} median {statistics.median(ms):7.2f} ms  p90 {p90:7.2f}  "
            f"min {ms[0]:7.2f}  max {ms[-1]:7.2f}  n={len(ms)}")
    line += (f"  CPU {statistics.median(s.cpu for s in samples) * 1000:.2f}  "
             f"queued {statistics.median(s.queued for s in samples) * 1000:.2f}")
    print(line)


def edit_rounds(editor, place, row, rounds, undo, gap):
    """`place`, then s, a digit and Enter (timed until row `row` shows the
    digit in A); then u (timed until it shows the first value again) when
    `undo`. The digits 2 and 3 take turns, so every edit changes the cell."""
    edits, undos = [], []
    for i in range(rounds):
        digit = "2" if i % 2 == 0 else "3"
        editor.keys(place + b"s" + digit.encode(), gap)
        edits.append(editor.key(b"\r", rf"^│\s*{row}\s+{digit}\b(?s:.*)Saved\s*$", gap))
        if undo:
            undos.append(editor.key(b"u", rf"^│\s*{row}\s+{row}\b(?s:.*)Undo\s*$", gap))
    return edits, undos


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "..", "build", "release", "src", "tabrin")
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tabrin", default=default)
    parser.add_argument("--rounds", type=int, default=30, help="samples per key (default 30)")
    parser.add_argument("--gap", type=float, default=40, help="quiet gap in ms (default 40)")
    args = parser.parse_args()
    tabrin = os.path.abspath(args.tabrin)
    gap = args.gap / 1000
    rounds = args.rounds
    if shutil.which("sqlite3") is None:
        print("pty_speed: sqlite3 is not installed", file=sys.stderr)
        return 1
    print(f"{tabrin}\nload average {os.getloadavg()[0]:.2f} on {os.cpu_count()} CPUs, "
          f"quiet gap {args.gap:.0f} ms")
    with tempfile.TemporaryDirectory(prefix="tabrin-pty-speed-") as work:
        home = os.path.join(work, "home")
        tmp = os.path.join(work, "tmp")
        os.makedirs(home)
        os.makedirs(tmp)
        # No DISPLAY: the clipboard stays out of the figures.
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "TMPDIR": tmp,
               "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "TERM": "xterm-256color"}
        bare, stored = make_books(tabrin, env, work, gap)

        # 50 edit + undo pairs in a fresh editor, then its peak memory. The
        # first pair is left out: its edit follows no undo.
        editor = Editor(tabrin, [stored], env, work)
        editor.first_frame(gap)
        edits, undos = edit_rounds(editor, b"gg", 1, 50, True, gap)
        peak, rss = editor.peak_kb()
        editor.close()
        summary("edit A1 after an undo", edits[1:])
        summary("undo of that edit", undos)

        editor = Editor(tabrin, [stored], env, work)
        editor.first_frame(gap)
        summary("edit A1 in a run of edits", edit_rounds(editor, b"gg", 1, rounds + 1, False, gap)[0][1:])
        edits, undos = edit_rounds(editor, b"G", 1000, rounds + 1, True, gap)
        summary("edit A1000 after an undo", edits[1:])
        summary("undo of the A1000 edit", undos)
        summary("edit A1000 in a run of edits", edit_rounds(editor, b"G", 1000, rounds, False, gap)[0])

        editor.keys(b"gg", gap)
        summary("motion j / k", [editor.key(b"j", r"NORMAL -- A2\b", gap) if i % 2 == 0
                                 else editor.key(b"k", r"NORMAL -- A1\b", gap)
                                 for i in range(2 * rounds)])
        summary("half page Ctrl-D / Ctrl-U", [editor.key(b"\x04" if i % 2 == 0 else b"\x15", None, gap)
                                              for i in range(2 * rounds)])
        stats = []
        for _ in range(rounds):
            editor.keys(b"gg0vG", gap)  # A1:A1000 selected
            stats.append(editor.key(b"$", r"Count: 26000", gap))  # A1:Z1000
            editor.keys(b"v", gap)
        summary("visual statistics over 26,000 cells", stats)
        found = []
        for _ in range(rounds):
            editor.keys(b"gg0/99999", gap)
            found.append(editor.key(b"\r", r"NORMAL -- [A-Z]+[0-9]+(?s:.*)/99999\s*$", gap))
        if os.environ.get("PTY_SPEED_SHOW"):
            print(editor.screen.text())
        summary("search /99999 (Enter)", found)
        editor.close()

        starts = []
        for _ in range(max(10, rounds // 2)):
            editor = Editor(tabrin, [bare], env, work)
            starts.append(editor.first_frame(gap))
            editor.close()
        summary("first frame, no stored values (from start)", starts)
        print(f"{'editor peak memory after 50 edit + undo pairs':<44} VmHWM {peak / 1024:.1f} MB "
              f"(VmRSS {rss / 1024:.1f} MB)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
