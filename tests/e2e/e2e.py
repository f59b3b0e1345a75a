#!/usr/bin/env python3
"""End-to-end scenarios: the real tabrin binary in tmux at 80 x 24.

Each scenario gets its own tmux server (`tmux -L`), its own HOME and TMPDIR
and, for the clipboard, its own Xvfb display; keys go in through send-keys,
the screen is read back by polling capture-pane until the expected text shows
(never a fixed sleep), and the workbook is read afterwards through
`tabrin eval` or sqlite3. Only the processes started here are stopped.

    e2e.py --tabrin PATH --list        the scenario names, one a line
    e2e.py --tabrin PATH NAME...       runs the named scenarios

E2E_TIMEOUT (seconds, default 30) bounds every wait; raise it on a slow machine.
"""

import argparse
import csv
import html.parser
import io
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TIMEOUT = float(os.environ.get("E2E_TIMEOUT", "30"))
POLL = 0.05
COLS, ROWS = 80, 24


class Failure(Exception):
    pass


def sgr_mouse(button, x, y, release=False):
    """An SGR mouse report for the 0-based cell (x, y)."""
    return f"\x1b[<{button};{x + 1};{y + 1}{'m' if release else 'M'}"


class Session:
    """tabrin runs, each in a private tmux server of its own."""

    made = 0  # servers started by this process, so no two share a socket

    def __init__(self, tabrin, work, env):
        self.tabrin = tabrin
        self.work = work
        self.env = env
        self.socket = None
        self.socket_path = None
        self.started = False

    def tmux(self, *args, check=True):
        run = subprocess.run(["tmux", "-L", self.socket, *args], env=self.env,
                             capture_output=True, text=True)
        if check and run.returncode != 0:
            raise Failure(f"tmux {' '.join(args)}: {run.stderr.strip()}")
        return run.stdout

    def start(self, args, script='"$@"', ready=r"┌ Formula"):
        """tabrin with `args` under `sh -c script` (redirections go there),
        waiting for `ready` on the screen unless it is None."""
        self.launch(lambda status_file: ["sh", "-c", script + '; echo $? > "$0"', status_file,
                                         self.tabrin, *args])
        # Keys sent before the first frame would reach a terminal not yet raw.
        if ready:
            self.wait(ready)

    def start_shell(self):
        """An interactive shell with job control and no start-up files, where
        tabrin is typed as a user would."""
        self.launch(lambda _: ["env", "PS1=$ ", "bash", "--norc", "--noprofile", "-i"])
        self.wait(r"^\$")

    def launch(self, command):
        """A new tmux server running `command(status_file)` in its one pane."""
        Session.made += 1
        self.socket = f"tabrin-e2e-{os.getpid()}-{Session.made}"
        conf = os.path.join(self.work, "tmux.conf")
        with open(conf, "w") as f:
            # No status line, so the pane is the whole 80 x 24; a dead pane
            # stays so its exit status can be read.
            f.write("set -g status off\nset -g remain-on-exit on\n"
                    "set -g escape-time 0\nset -g history-limit 0\n")
        # The exit status goes to a file: tmux does not always record it.
        self.status_file = os.path.join(self.work, f"status-{Session.made}")
        self.tmux("-f", conf, "new-session", "-d", "-x", str(COLS), "-y", str(ROWS),
                  "-s", "e2e", "-c", self.work, "--",
                  "env", f"HOME={self.env['HOME']}", f"TMPDIR={self.env['TMPDIR']}",
                  f"DISPLAY={self.env.get('DISPLAY', '')}", *command(self.status_file))
        self.started = True
        # A killed server leaves its socket behind in tmux's own directory.
        self.socket_path = self.tmux("display-message", "-p", "#{socket_path}").strip()

    def stop(self):
        if self.started:
            self.tmux("kill-server", check=False)
            self.started = False
            if self.socket_path:
                try:
                    os.unlink(self.socket_path)
                except FileNotFoundError:
                    pass

    def screen(self, joined=False):
        """The pane's text; `joined` puts lines the pane wrapped together again."""
        return self.tmux("capture-pane", "-p", *(["-J"] if joined else []), "-t", "e2e")

    def pane(self, fmt):
        return self.tmux("display-message", "-p", "-t", "e2e", fmt).strip()

    def wait(self, pattern, timeout=TIMEOUT):
        """Polls until the screen matches the regular expression `pattern`."""
        deadline = time.monotonic() + timeout
        while True:
            text = self.screen()
            if re.search(pattern, text, re.MULTILINE):
                return text
            if self.pane("#{pane_dead}") == "1" or time.monotonic() > deadline:
                raise Failure(f"screen never showed {pattern!r}; it shows:\n{text}")
            time.sleep(POLL)

    def wait_pane(self, fmt, value, timeout=TIMEOUT):
        """Polls until the pane's format `fmt` reads `value`."""
        deadline = time.monotonic() + timeout
        while self.pane(fmt) != value:
            if time.monotonic() > deadline:
                raise Failure(f"{fmt} is {self.pane(fmt)}, expected {value}; the screen "
                              f"shows:\n{self.screen()}")
            time.sleep(POLL)

    def wait_exit(self, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            if os.path.exists(self.status_file) and self.pane("#{pane_dead}") == "1":
                with open(self.status_file) as f:
                    return int(f.read().strip() or "-1")
            if time.monotonic() > deadline:
                raise Failure(f"tabrin did not end; the screen shows:\n{self.screen()}")
            time.sleep(POLL)

    def type(self, text):
        self.tmux("send-keys", "-t", "e2e", "-l", text)

    def press(self, *keys):
        self.tmux("send-keys", "-t", "e2e", *keys)

    def raw(self, data):
        """Bytes as the terminal would send them (mouse reports and the like)."""
        self.tmux("send-keys", "-t", "e2e", "-H", *(f"{b:02x}" for b in data.encode()))

    def paste(self, text):
        """A paste as the terminal delivers it: bracketed when the program asked."""
        self.tmux("set-buffer", "-b", "e2e", "--", text)
        self.tmux("paste-buffer", "-p", "-d", "-b", "e2e", "-t", "e2e")


# The status after a confirmed edit, in a workbook file or in memory.
CHANGED = r"Changed(; :w saves| in memory; :w FILE\.csv exports)\s*$"


class Scenario:
    """What one table row can do, bound to its run."""

    def __init__(self, session, work, env):
        self.s = session
        self.work = work
        self.env = env

    def path(self, name):
        return os.path.join(self.work, name)

    def command(self, line, expect):
        """A `:` or `!` line and the status it must show."""
        self.s.type(line)
        self.s.press("Enter")
        self.s.wait(expect)

    def enter_cell(self, text):
        """Types `text` into the cursor cell and confirms it (the cursor moves down)."""
        self.s.type("s" + text)
        self.s.press("Enter")
        self.s.wait(CHANGED)

    def quit(self, line=":q", status=0):
        self.s.type(line)
        self.s.press("Enter")
        got = self.s.wait_exit()
        if got != status:
            raise Failure(f"exit status {got}, expected {status}:\n{self.s.screen()}")

    def run(self, *args, stdin=None):
        return subprocess.run(list(args), env=self.env, capture_output=True, input=stdin,
                              cwd=self.work, timeout=TIMEOUT)

    def eval(self, book, cell, expected):
        got = self.run(self.s.tabrin, "eval", self.path(book), cell)
        text = got.stdout.decode()
        if got.returncode != 0 or text != expected:
            raise Failure(f"eval {cell}: {text!r} (status {got.returncode}, "
                          f"{got.stderr.decode().strip()}), expected {expected!r}")

    def sql(self, book, query, expected):
        got = self.run("sqlite3", self.path(book), query)
        text = got.stdout.decode()
        if got.returncode != 0 or text != expected:
            raise Failure(f"sqlite3 {query}: {text!r}, expected {expected!r}")

    def file_bytes(self, name, expected):
        with open(self.path(name), "rb") as f:
            got = f.read()
        if got != expected:
            raise Failure(f"{name} holds {got!r}, expected {expected!r}")

    def click(self, x, y):
        self.s.raw(sgr_mouse(0, x, y) + sgr_mouse(0, x, y, release=True))

    def double_click(self, x, y):
        # One write, so a loaded machine cannot stretch the pair past the
        # double-click limit.
        one = sgr_mouse(0, x, y) + sgr_mouse(0, x, y, release=True)
        self.s.raw(one + one)


# ---- the scenarios ----
#
# Screen geometry at 80 x 24 with one sheet: the formula bar is rows 0-2 (its
# text on row 1), the grid box rows 3-22 with column letters on row 4 and
# sheet row 1 on row 5; columns are 13 wide from x 7 (A at 7, B at 20, C at
# 33); the status line is row 23.


def cell_xy(col, row):
    return 7 + 13 * col + 3, 5 + row


def start_screen(t):
    t.s.start([])
    t.s.wait(r":memory: \| Sheet1")
    t.s.wait(r"^\s*│\s+A\s+B\s+C\s+D\s+E")
    t.s.wait(r"-- NORMAL -- A1")
    t.quit()


def number_and_formula(t):
    t.s.start(["book.tabrin"])
    t.s.wait(r"book\.tabrin \| Sheet1")
    t.enter_cell("42")
    t.enter_cell("=A1*2+0.5")
    t.s.wait(r"^│\s+2\s+84\.5\b")
    t.command(":w", r"saved\s*$")
    t.quit()
    t.eval("book.tabrin", "A1", "42\n")
    t.eval("book.tabrin", "a2", "84.5\n")
    t.sql("book.tabrin", "SELECT raw FROM cell WHERE row = 1", "=A1*2+0.5\n")


def error_value(t):
    t.s.start([])
    t.enter_cell("=1/0")
    t.s.wait(r"^│\s+1\s+#DIV/0!")
    t.quit(":q!")


def spill(t):
    t.s.start([])
    t.enter_cell("=SEQUENCE(3)*10")
    t.s.wait(r"^│\s+1\s+10\b.*\n│\s+2\s+20\b.*\n│\s+3\s+30\b")
    t.quit(":q!")


def undo_redo(t):
    t.s.start([])
    t.enter_cell("5")
    t.s.press("k")
    t.enter_cell("7")
    t.s.wait(r"^│\s+1\s+7\b")
    t.s.type("u")
    t.s.wait(r"^│\s+1\s+5\b")
    t.s.wait(r"Undo\s*$")
    t.s.press("C-r")
    t.s.wait(r"^│\s+1\s+7\b")
    t.s.wait(r"Redo\s*$")
    t.quit(":q!")


def visual_statistics(t):
    t.s.start([])
    for value in ("1", "2", "4.5"):
        t.enter_cell(value)
    t.s.type("ggvjj")
    t.s.wait(r"Count: 3  Sum: 7\.5  Min: 1  Max: 4\.5  Mean: 2\.50")
    t.quit(":q!")


def write_and_quit_guard(t):
    t.s.start(["book.tabrin"])
    t.enter_cell("hello")
    t.s.wait(r"book\.tabrin \[\+\] \| Sheet1")
    t.s.type(":q")
    t.s.press("Enter")
    t.s.wait(r"No write since last change \(add ! to override\)")
    t.command(":w", r"saved\s*$")
    t.s.wait(r"book\.tabrin \| Sheet1")
    t.quit()
    t.eval("book.tabrin", "A1", "hello\n")


def memory_quit_guard(t):
    t.s.start([])
    t.enter_cell("1")
    t.s.type(":q")
    t.s.press("Enter")
    t.s.wait(r"In-memory session — changes will be lost \(add ! to override\)")
    t.quit(":q!")


def export_csv(t):
    t.s.start([])
    t.enter_cell("a,b")
    t.enter_cell('say "hi"')
    t.s.type("gg")
    t.s.press("l")
    t.enter_cell("=2^10")
    t.command(":w out.csv", r"Wrote out\.csv\s*$")
    t.file_bytes("out.csv", b'"a,b",1024\n"say ""hi""",\n')
    t.quit(":q!")


def sheets_added_and_switched(t):
    t.s.start([])
    t.enter_cell("first")
    t.command(":tabnew Two", r"Added sheet 'Two'")
    t.s.wait(r"Sheet1 │ Two|Sheet1 .*Two")
    t.enter_cell("second")
    t.s.type("gT")
    t.s.wait(r"Switched to 'Sheet1'")
    t.s.wait(r"^│\s+1\s+first")
    t.s.type("gt")
    t.s.wait(r"^│\s+1\s+second")
    t.quit(":q!")


def row_deletion_asks(t):
    t.s.start(["book.tabrin"])
    for value in ("r1", "r2", "r3"):
        t.enter_cell(value)
    t.s.type("gg")
    t.s.press("j")
    t.command(":row del", r"Delete row 2\? \(y/n\)")
    t.s.type("n")
    t.s.wait(r"^│\s+2\s+r2")
    t.command(":row del", r"Delete row 2\? \(y/n\)")
    t.s.type("y")
    t.s.wait(r"^│\s+2\s+r3")
    t.command(":w", r"saved\s*$")
    t.quit()
    t.eval("book.tabrin", "A2", "r3\n")


def saved_book_of_rows(t, rows):
    """book.tabrin made and saved by the editor, then given by sqlite3 `rows`
    rows of A holding 1, 2, ... and B =A*2, stored as the editor would."""
    t.s.start(["book.tabrin"])
    t.s.wait(r"-- NORMAL -- A1")
    t.command(":w", r"saved\s*$")
    t.quit()
    t.s.stop()
    t.sql("book.tabrin",
          f"WITH RECURSIVE n(r) AS (SELECT 0 UNION ALL SELECT r + 1 FROM n WHERE r < {rows - 1}) "
          "INSERT INTO cell (sheet_name, row, col, raw, computed) "
          "SELECT 'Sheet1', r, 0, r + 1, r + 1 FROM n UNION ALL "
          "SELECT 'Sheet1', r, 1, '=A' || (r + 1) || '*2', (r + 1) * 2 FROM n", "")


def row_insertion_saved(t):
    """A :w typed right behind a row insertion saves every moved row."""
    saved_book_of_rows(t, 900)
    t.s.start(["book.tabrin"])
    t.s.wait(r"^│\s+2\s+2\s+4\s")
    t.s.press("j")
    t.s.wait(r"-- NORMAL -- A2")
    t.s.type(":row ins above")
    t.s.press("Enter")
    t.s.type(":w")
    t.s.press("Enter")
    t.s.wait(r"saved\s*$")
    t.s.wait(r"^│\s+2\s*│\n│\s+3\s+2\s+4\s")
    t.quit()
    t.sql("book.tabrin", "PRAGMA integrity_check", "ok\n")
    t.sql("book.tabrin", "SELECT count(*), min(row), max(row) FROM cell WHERE row > 0",
          "1798|2|900\n")
    t.sql("book.tabrin", "SELECT raw, computed FROM cell WHERE row IN (2, 900) AND col = 1 "
          "ORDER BY row", "=A3*2|4\n=A901*2|1800\n")
    t.eval("book.tabrin", "B901", "1800\n")


def killed_after_row_deletion(t):
    """SIGKILL right after a row deletion, before any :w: the workbook opens
    as last saved, whole."""
    saved_book_of_rows(t, 900)
    t.s.start(["book.tabrin"])
    t.s.wait(r"^│\s+2\s+2\s+4\s")
    t.s.press("j")
    t.command(":row del", r"Delete row 2\? \(y/n\)")
    t.s.type("y")
    t.s.wait(r"Deleted row 2\s*$")
    os.kill(editor_pid(t), signal.SIGKILL)
    got = t.s.wait_exit()
    if got != 128 + signal.SIGKILL:
        raise Failure(f"exit status {got}, expected {128 + signal.SIGKILL}")
    t.s.stop()
    t.sql("book.tabrin", "PRAGMA integrity_check", "ok\n")
    t.sql("book.tabrin", "SELECT count(*), max(row), sum(raw = row + 1) FROM cell WHERE col = 0",
          "900|899|900\n")
    t.sql("book.tabrin", "SELECT raw, computed FROM cell WHERE row = 899 AND col = 1",
          "=A900*2|1800\n")
    t.eval("book.tabrin", "A2", "2\n")
    t.eval("book.tabrin", "B900", "1800\n")


def completion_popup(t):
    t.s.start([])
    t.s.type("=SU")
    t.s.wait(r"┌ 1 match ─+┐")
    t.s.wait(r"│  SUM fn\s+│")
    t.s.press("Tab")  # takes the candidate; the parameter help follows
    t.s.wait(r"^│A1: =SUM\(")
    t.s.wait(r"SUM\(\[value, …\]\)")
    t.s.press("Escape")
    t.s.wait(r"-- NORMAL --")  # an Esc read together with the next key is Alt
    t.quit(":q!")


def click_and_double_click(t):
    t.s.start(["book.tabrin"])
    t.s.wait(r"-- NORMAL -- A1")
    # Mouse capture starts with the first event after start-up.
    t.s.type("h")
    t.enter_cell("hi")
    t.s.type("gg")
    t.s.wait(r"-- NORMAL -- A1")
    x, y = cell_xy(2, 3)
    t.click(x, y)
    t.s.wait(r"-- NORMAL -- C4")
    x, y = cell_xy(0, 0)
    t.double_click(x, y)
    t.s.wait(r"EDIT")
    t.s.wait(r"^│A1: hi")
    t.s.type("!")
    t.s.press("Enter")
    t.s.wait(CHANGED)
    t.command(":w", r"saved\s*$")
    t.quit()
    t.eval("book.tabrin", "A1", "hi!\n")


def paste_changes_nothing(t):
    t.s.start(["book.tabrin"])
    t.s.wait(r"-- NORMAL -- A1")
    t.command(":w", r"saved\s*$")  # kept: a workbook never saved goes at the end
    t.s.type("h")  # a first event, though bracketed paste is on from the start
    t.s.paste(":q!\r:w\rihello\r")
    t.s.type(":")
    t.s.wait(r"^:\s*$")
    t.s.press("Escape")
    t.s.wait(r"-- NORMAL -- A1")
    t.quit()
    t.sql("book.tabrin", "SELECT count(*) FROM cell", "0\n")


ESCAPES = "\x1b]0;pwned\x07\x1b[2J\x1b[31mred\x1b[0m\rback\x08\x1b[?1049l"


def escapes_drawn_harmlessly(t):
    # The editor makes and saves the workbook; sqlite3 then puts the text in A1.
    t.s.start(["book.tabrin"])
    t.s.wait(r"-- NORMAL -- A1")
    t.command(":w", r"saved\s*$")
    t.quit()
    t.s.stop()
    text = ESCAPES.encode().hex()
    t.sql("book.tabrin", "INSERT INTO cell (sheet_name, row, col, raw, computed) VALUES "
          f"('Sheet1', 0, 0, CAST(X'{text}' AS TEXT), CAST(X'{text}' AS TEXT))", "")
    t.s.start(["book.tabrin"])
    t.s.wait(r"-- NORMAL -- A1")
    screen = t.s.wait(r"red")
    lines = screen.splitlines()
    if len(lines) < ROWS or not lines[3].startswith("┌ book.tabrin | Sheet1"):
        raise Failure(f"the frame was disturbed:\n{screen}")
    if not re.search(r"^│\s+2\s+│", screen, re.MULTILINE) and "   2" not in lines[6]:
        raise Failure(f"the grid was disturbed:\n{screen}")
    if t.s.pane("#{pane_title}") == "pwned" or t.s.pane("#{alternate_on}") != "1":
        raise Failure("a control sequence from a cell reached the terminal")
    t.quit()


class Display:
    """A private Xvfb server; the clipboard scenarios run on it."""

    def __enter__(self):
        read, write = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", "-screen", "0", "320x240x24"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            self.server.kill()
            raise Failure("Xvfb did not start")
        self.name = ":" + number
        return self

    def __exit__(self, *exc):
        self.server.terminate()
        self.server.wait(timeout=TIMEOUT)


def xclip_out(t, target):
    got = t.run("xclip", "-o", "-selection", "clipboard", "-t", target)
    if got.returncode != 0:
        raise Failure(f"xclip -o -t {target}: {got.stderr.decode().strip()}")
    return got.stdout.decode()


def wait_clipboard(t, target, good):
    deadline = time.monotonic() + TIMEOUT
    while True:
        got = t.run("xclip", "-o", "-selection", "clipboard", "-t", target).stdout.decode()
        if good(got):
            return got
        if time.monotonic() > deadline:
            raise Failure(f"the clipboard's {target} is {got[:200]!r}")
        time.sleep(POLL)


def xclip_serving(t, target, content):
    """xclip owning the clipboard with `content` until it is stopped."""
    owner = subprocess.Popen(["xclip", "-quiet", "-i", "-selection", "clipboard", "-t", target],
                             env=t.env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    owner.stdin.write(content.encode())
    owner.stdin.close()
    # Owned once another reader sees the content.
    deadline = time.monotonic() + TIMEOUT
    while t.run("xclip", "-o", "-selection", "clipboard", "-t", target).stdout.decode() != content:
        if time.monotonic() > deadline:
            owner.kill()
            raise Failure("xclip never took the clipboard")
        time.sleep(POLL)
    return owner


def paste_served(t, cell, text, target="UTF8_STRING"):
    """Ctrl-v at `cell` of `text`, served by xclip as `target`."""
    owner = xclip_serving(t, target, text)
    try:
        t.s.type(f":goto {cell}")
        t.s.press("Enter")
        t.s.wait(rf"-- NORMAL -- {cell}")
        t.s.press("C-v")
        t.s.wait(r"Pasted")
    finally:
        owner.terminate()
        owner.wait(timeout=TIMEOUT)


def clipboard_both_ways(t):
    with Display() as display:
        t.env["DISPLAY"] = display.name
        t.s.env["DISPLAY"] = display.name
        t.s.start(["book.tabrin"])
        t.enter_cell("1")
        t.enter_cell("=A1+1")
        t.s.type("ggvj")
        t.s.press("C-c")  # the selection's statistics hide its message
        wait_clipboard(t, "UTF8_STRING", lambda text: text.rstrip("\n") == "1\n2")
        html = xclip_out(t, "text/html")
        if "<table" not in html or 'data-sheets-formula="=A1+1"' not in html:
            raise Failure(f"HTML on the clipboard: {html!r}")
        # Another program's table comes in as cells.
        t.s.press("Escape")
        t.s.wait(r"-- NORMAL --")
        paste_served(t, "C1", "<table><tr><td>x</td><td>7</td></tr></table>", "text/html")
        # A text over 1 MB both ways: in as one cell, out again whole.
        big = "0123456789abcdef" * 70000
        paste_served(t, "E5", big)
        t.s.press("C-c")
        t.s.wait(r"Copied cell")
        if xclip_out(t, "UTF8_STRING").rstrip("\n") != big:
            raise Failure("the large cell did not come back whole")
        t.command(":w", r"saved\s*$")
        t.quit()
    t.eval("book.tabrin", "C1", "x\n")
    t.eval("book.tabrin", "D1", "7\n")
    t.sql("book.tabrin", "SELECT length(raw) FROM cell WHERE row = 4 AND col = 4",
          f"{len(big)}\n")


def csv_rows(text, dialect):
    return list(csv.reader(io.StringIO(text, newline=""), dialect))


def cells_read_by_other_programs(t):
    """Cells holding tabs, line breaks, carriage returns, quotes and a link
    leave through the exports and the clipboard as Python's csv module reads
    them back, one row per row."""
    with Display() as display:
        t.env["DISPLAY"] = display.name
        t.s.env["DISPLAY"] = display.name
        t.s.start([])
        # A table of tabrin's own keeps the tab and the carriage return
        # that white space rules would blank in another program's.
        table = ("<TABLE data-sheets-source-anchor=A1><TR><TD>x\ty<TD>l1<br>l2<TD>a&#13;b<TD>say &quot;hi&quot;"
                 "<TD data-sheets-formula='=HYPERLINK(\"https://e.org/x\",\"label\")'>?"
                 "<TR><TD COLSPAN=2>&#196;pfel<TD>&eacute;</TABLE>")
        owner = xclip_serving(t, "text/html", table)
        try:
            t.s.press("C-v")
            t.s.wait(r"Pasted 2x5 range")
        finally:
            owner.terminate()
            owner.wait(timeout=TIMEOUT)
        first = ["x\ty", "l1\nl2", "a\rb", 'say "hi"', "label"]
        second = ["\u00c4pfel", "", "\u00e9", "", ""]
        t.command(":w out.csv", r"Wrote out\.csv\s*$")
        t.command(":w out.tsv", r"Wrote out\.tsv\s*$")
        with open(t.path("out.csv"), newline="", encoding="utf-8") as f:
            text = f.read()
        sniffed = csv.Sniffer().sniff(text)
        for dialect in ("excel", sniffed):
            if csv_rows(text, dialect) != [first, second]:
                raise Failure(f"out.csv as {dialect}: {csv_rows(text, dialect)!r}")
        with open(t.path("out.tsv"), newline="", encoding="utf-8") as f:
            text = f.read()
        blanked = [c.replace("\t", " ").replace("\n", " ").replace("\r", " ") for c in first]
        if csv_rows(text, "excel-tab") != [blanked, second]:
            raise Failure(f"out.tsv: {csv_rows(text, 'excel-tab')!r}")
        t.s.type("vj4l")
        t.s.press("C-c")
        for target in ("UTF8_STRING", "text/plain"):
            wait_clipboard(t, target, lambda text: csv_rows(text, "excel-tab") == [first, second])
        targets = xclip_out(t, "TARGETS").split()
        if "text/plain" not in targets:
            raise Failure(f"TARGETS: {targets!r}")
        html = xclip_out(t, "text/html")
        if not html.startswith('<meta charset="utf-8">') or "\x1f" in html or \
                '<a href="https://e.org/x">label</a>' not in html:
            raise Failure(f"HTML on the clipboard: {html!r}")
        t.quit(":q!")


class TableCells(html.parser.HTMLParser):
    """The cells of an HTML table as a browser shows them: a <br> a line
    break, other white space one blank and none at a line's start; each
    with its attributes."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.rows, self.attrs, self.cell = [], [], None

    def handle_starttag(self, tag, attrs):
        if tag == "tr":
            self.rows.append([])
            self.attrs.append([])
        elif tag == "td":
            self.cell = ""
            self.attrs[-1].append(dict(attrs))
        elif tag == "br" and self.cell is not None:
            self.cell += "\n"

    def handle_endtag(self, tag):
        if tag == "td":
            self.rows[-1].append(self.cell)
            self.cell = None

    def handle_data(self, data):
        if self.cell is not None:
            data = re.sub(r"[ \t\n\r\f]+", " ", data)
            self.cell += data.lstrip(" ") if self.cell.endswith("\n") else data


def breaks_and_spills_leave_whole(t):
    """A copy gives other programs a cell's line breaks as <br> and every
    value of a spill, and tabrin's own paste of it still spills."""
    with Display() as display:
        t.env["DISPLAY"] = display.name
        t.s.env["DISPLAY"] = display.name
        t.s.start(["book.tabrin"])
        t.enter_cell("=SEQUENCE(2,2)")
        paste_served(t, "C1", "l1\nl2")
        t.s.type(":goto A1")
        t.s.press("Enter")
        t.s.wait(r"-- NORMAL -- A1")
        t.s.type("vjll")
        t.s.press("C-c")
        expected = [["1", "2", "l1\nl2"], ["3", "4", ""]]
        wait_clipboard(t, "UTF8_STRING", lambda text: csv_rows(text, "excel-tab") == expected)
        table = TableCells()
        table.feed(xclip_out(t, "text/html"))
        table.close()
        if table.rows != expected:
            raise Failure(f"the HTML's cells: {table.rows!r}")
        marked = [["data-tabrin-spilled" in a for a in row] for row in table.attrs]
        if marked != [[False, True, False], [True, True, False]]:
            raise Failure(f"spill marks: {table.attrs!r}")
        t.s.press("Escape")
        t.s.wait(r"-- NORMAL --")
        t.s.type(":goto E1")
        t.s.press("Enter")
        t.s.wait(r"-- NORMAL -- E1")
        t.s.press("C-v")
        t.s.wait(r"Pasted 2x3 range")
        t.command(":w", r"saved\s*$")
        t.quit()
    t.eval("book.tabrin", "F2", "4\n")
    t.sql("book.tabrin", "SELECT raw FROM cell WHERE row = 0 AND col = 4", "=SEQUENCE(2,2)\n")
    t.sql("book.tabrin", "SELECT count(*) FROM cell WHERE raw = '4'", "0\n")


def tutor_first_lesson(t):
    t.s.start(["tutor"])
    t.s.wait(r"Welcome to tabrin tutor — read column A and follow along\.")
    t.s.wait(r"tutor \| ")
    t.quit()


def shell_output_pasted(t):
    t.s.start([])
    t.s.type("!printf 'a\\tb\\n1\\t2\\n'")
    t.s.press("Enter")
    t.s.wait(r"!: pasted 2×2")
    t.s.wait(r"^│\s+1\s+a\s+b\b.*\n│\s+2\s+1\s+2\b")
    t.quit(":q!")


def sleeping(seconds):
    """Whether a `sleep <seconds>` process runs."""
    want = b"sleep\0" + seconds.encode() + b"\0"
    for pid in os.listdir("/proc"):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if f.read() == want:
                    return True
        except OSError:
            pass
    return False


def ctrl_c_ends_shell(t):
    t.s.start([])
    seconds = f"1000{os.getpid()}"  # names this run's sleep among the processes
    t.s.type(f"!sleep {seconds}")
    t.s.press("Enter")
    # Ctrl-C is sent once the command runs, so the editor's own read cannot take it.
    deadline = time.monotonic() + TIMEOUT
    while not sleeping(seconds):
        if time.monotonic() > deadline:
            raise Failure("the command never started")
        time.sleep(POLL)
    t.s.press("C-c")
    t.s.wait(r"!: killed by signal")
    t.quit(":q!")


def keys_during_shell(t):
    """Keys typed while a `!` command runs are handled, in order, once its
    output is pasted."""
    t.s.start(["book.tabrin"])
    seconds = f"0.5000{os.getpid()}"  # half a second, named among the processes
    t.s.type(f"!sleep {seconds}; seq 3")
    t.s.press("Enter")
    # Typed once the command runs, so only the wait for it can take them.
    deadline = time.monotonic() + TIMEOUT
    while not sleeping(seconds):
        if time.monotonic() > deadline:
            raise Failure("the command never started")
        time.sleep(0.005)
    t.s.type("jjjjj")
    t.s.type("s")
    t.s.type("junk")
    t.s.press("Enter")
    t.s.wait(r"^│\s+6\s+junk")
    t.s.wait(r"-- NORMAL -- A7")
    t.command(":w", r"saved\s*$")
    t.quit()
    t.eval("book.tabrin", "A4", "3\n")  # under the header the lines are given
    t.eval("book.tabrin", "A6", "junk\n")


def editor_pid(t):
    """The tabrin process of the pane (a child of the pane's shell)."""
    shell = t.s.pane("#{pane_pid}")
    for pid in os.listdir("/proc"):
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{pid}/comm") as f:
                name = f.read().strip()
        except OSError:
            continue
        if fields[1] == shell and name == "tabrin":
            return int(pid)
    raise Failure("no tabrin process in the pane")


def signal_during_shell(t, sig):
    """A termination signal while a `!` command runs ends the command and the
    editor, which leaves the alternate screen and exits with status 1."""
    t.s.start([])
    seconds = f"1000{os.getpid()}"
    t.s.type(f"!sleep {seconds}")
    t.s.press("Enter")
    deadline = time.monotonic() + TIMEOUT
    while not sleeping(seconds):
        if time.monotonic() > deadline:
            raise Failure("the command never started")
        time.sleep(POLL)
    os.kill(editor_pid(t), sig)
    got = t.s.wait_exit()
    if got != 1:
        raise Failure(f"exit status {got}, expected 1:\n{t.s.screen()}")
    screen = t.s.screen()
    if "┌ Formula" in screen:
        raise Failure(f"the alternate screen was not left:\n{screen}")
    if sleeping(seconds):
        raise Failure("the command outlived the editor")


def sigterm_ends_shell(t):
    signal_during_shell(t, signal.SIGTERM)


def sighup_ends_shell(t):
    signal_during_shell(t, signal.SIGHUP)


# Each mouse mode tmux tracks: clicks, drags and all moves (the latest of
# these three wins), any of them, and SGR reports.
MOUSE_MODES = ("#{mouse_standard_flag}#{mouse_button_flag}#{mouse_all_flag}#{mouse_any_flag}"
               "#{mouse_sgr_flag}")


def stop_and_continue(t):
    """SIGTSTP from outside hands the shell its terminal back (normal screen,
    no mouse reports, the cursor shown) and `fg` gives the editor its screen,
    modes and whole frame again; Ctrl-z typed is the editor's undo."""
    t.s.start_shell()
    t.s.type(f"{t.s.tabrin} book.tabrin")
    t.s.press("Enter")
    t.s.wait(r"┌ Formula")
    t.s.type("h")  # the first event switches mouse capture on
    t.s.wait_pane(MOUSE_MODES, "00111")
    t.s.press("C-z")
    t.s.wait(r"Nothing to undo\s*$")
    t.enter_cell("kept")
    os.kill(editor_pid(t), signal.SIGTSTP)
    t.s.wait(r"Stopped")
    t.s.wait_pane("#{alternate_on} " + MOUSE_MODES + " #{cursor_flag}", "0 00000 1")
    t.s.type("echo shell-$((6 * 7))")
    t.s.press("Enter")
    t.s.wait(r"^shell-42$")
    t.s.type("fg")
    t.s.press("Enter")
    t.s.wait(r"^│\s+1\s+kept")
    t.s.wait(r"-- NORMAL -- A2")
    t.s.wait_pane("#{alternate_on} " + MOUSE_MODES, "1 00111")
    t.command(":w", r"saved\s*$")
    t.s.type(":q")
    t.s.press("Enter")
    t.s.wait_pane("#{alternate_on}", "0")
    t.eval("book.tabrin", "A1", "kept\n")


def sanitized(tabrin):
    """Whether the binary runs under AddressSanitizer, whose own handler
    reports a SIGSEGV and exits with a status instead of the signal."""
    got = subprocess.run(["ldd", tabrin], capture_output=True, text=True)
    return "libasan" in got.stdout


def crash_restores_terminal(t):
    """SIGSEGV or SIGABRT: the terminal is handed back as on a normal exit
    (cooked modes, normal screen, no mouse reports, the cursor shown) and the
    signal still ends the editor."""
    # No core file in the test's directory; stty reads what the editor left,
    # and the pane stays alive, as tmux may hide the cursor of a dead one.
    script = ('ulimit -c 0; "$@"; echo $? > status.txt; stty -a > stty.txt; '
              'touch read.txt; sleep 60')
    for sig in (signal.SIGSEGV, signal.SIGABRT):
        t.s.start([], script=script)
        t.s.type("h")  # the first event switches mouse capture on
        t.s.wait_pane("#{alternate_on} " + MOUSE_MODES + " #{cursor_flag}", "1 00111 0")
        os.kill(editor_pid(t), sig)
        deadline = time.monotonic() + TIMEOUT
        while not os.path.exists(t.path("read.txt")):
            if time.monotonic() > deadline:
                raise Failure(f"{sig.name}: the editor did not end:\n{t.s.screen()}")
            time.sleep(POLL)
        with open(t.path("status.txt")) as f:
            got = int(f.read().strip())
        if got != 128 + sig and not (sanitized(t.s.tabrin) and got != 0):
            raise Failure(f"{sig.name}: exit status {got}, expected {128 + sig}")
        with open(t.path("stty.txt")) as f:
            modes = f.read().split()
        for mode in ("echo", "icanon", "isig", "icrnl", "opost"):
            if mode not in modes:
                raise Failure(f"{sig.name}: {mode} is off after the crash: {' '.join(modes)}")
        t.s.wait_pane("#{alternate_on} " + MOUSE_MODES + " #{cursor_flag}", "0 00000 1")
        t.s.stop()
        os.remove(t.path("read.txt"))


# When a pane dies tmux may scroll its top line away: the scenarios that
# read what tabrin left on the normal screen start it on the second line.
AFTER_A_LINE = 'echo; "$@"'


def normal_screen_lines(t):
    """The pane's lines that hold text, without tmux's own note on its end."""
    return [text.rstrip() for text in t.s.screen(joined=True).splitlines()
            if text.strip() and not text.startswith("Pane is dead")]


def signal_lines(t):
    """TERM, HUP and INT from outside end the editor with one line on the
    normal screen saying what was discarded; the workbook keeps only what
    `:w` wrote."""
    cases = [
        (signal.SIGTERM, ["book.tabrin"], "lost",
         "tabrin ended on SIGTERM: changes since the last :w were discarded"),
        (signal.SIGHUP, ["book.tabrin"], None,
         "tabrin ended on SIGHUP: nothing had changed since the last :w"),
        (signal.SIGINT, [], "lost", "tabrin ended on SIGINT: the in-memory workbook was discarded"),
    ]
    for sig, args, typed, line in cases:
        t.s.start(args, script=AFTER_A_LINE)
        if typed:
            t.enter_cell(typed)
        os.kill(editor_pid(t), sig)
        got = t.s.wait_exit()
        lines = normal_screen_lines(t)
        if got != 1 or lines != [line] or t.s.pane("#{alternate_on}") != "0":
            raise Failure(f"{sig.name}: status {got}, screen {lines!r}, expected 1, {[line]!r}")
        t.s.stop()
    # Each run created the workbook and never saved it: it left no file.
    if os.path.exists(t.path("book.tabrin")):
        raise Failure("a workbook no run saved was left behind")


def process_gone(pid):
    """Whether `pid` has ended (a zombie has too)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def terminal_closed_around_a_shell(t):
    """The terminal window closed while tabrin runs in an interactive shell in
    it: the shell and the editor get hang-ups, one after the other, and the
    terminal reads and writes fail. A workbook never saved is left nowhere."""
    for run, close in enumerate(["kill-session", "kill-server"] * 3):
        name = f"new{run}.tabrin"
        t.s.start_shell()
        t.s.type(f"{t.s.tabrin} {name}")
        t.s.press("Enter")
        t.s.wait(r"┌ Formula")
        t.enter_cell("typed")
        editor = editor_pid(t)
        if not os.path.exists(t.path(name)):
            raise Failure(f"{close}: the editor made no {name}")
        t.s.tmux(close, check=False)
        deadline = time.monotonic() + TIMEOUT
        while not process_gone(editor):
            if time.monotonic() > deadline:
                raise Failure(f"{close}: the editor outlived its terminal")
            time.sleep(POLL)
        t.s.stop()
        left = [f for f in os.listdir(t.work) if f.startswith(name)]
        if left:
            raise Failure(f"{close}: a workbook never saved was left behind: {left}")


def not_a_terminal(t):
    """Started with standard output or input elsewhere, the editor says it
    needs a terminal, writes nothing there, leaves the screen alone and the
    workbook as it was."""
    t.s.start(["book.tabrin"])
    t.enter_cell("kept")
    t.command(":w", r"saved\s*$")
    t.quit()
    t.s.stop()
    with open(t.path("book.tabrin"), "rb") as f:
        before = f.read()
    line = ("Error: the editor needs a terminal on standard input and output; "
            "for one cell's value run: tabrin eval DB CELL")
    for script in (AFTER_A_LINE + " > out.txt", AFTER_A_LINE + " < /dev/null"):
        t.s.start(["book.tabrin"], script=script, ready=None)
        got = t.s.wait_exit()
        lines = normal_screen_lines(t)
        if got != 1 or lines != [line] or t.s.pane("#{alternate_on}") != "0":
            raise Failure(f"{script}: status {got}, screen {lines!r}")
        t.s.stop()
    t.file_bytes("out.txt", b"")
    t.file_bytes("book.tabrin", before)
    t.eval("book.tabrin", "A1", "kept\n")


CTRL_COLON = "\x1b[58;5u"  # as a terminal with the extended keyboard protocol sends it


def ctrl_colon_by_mode(t):
    """Ctrl-: writes the date-time in normal mode and opens the `:` prompt in
    visual mode, as the README says."""
    t.s.start([])
    t.s.raw(CTRL_COLON)
    t.s.wait(r"^│A1: \d{4}-\d\d-\d\d")
    t.s.type("v")
    t.s.wait(r"-- VISUAL")
    t.s.raw(CTRL_COLON)
    t.s.wait(r"^:\s*$")
    t.s.press("Escape")
    t.s.wait(r"-- (NORMAL|VISUAL)")
    t.quit(":q!")


SCENARIOS = {f.__name__: f for f in [
    start_screen, number_and_formula, error_value, spill, undo_redo, visual_statistics,
    write_and_quit_guard, memory_quit_guard, export_csv, sheets_added_and_switched,
    row_deletion_asks, row_insertion_saved, killed_after_row_deletion, completion_popup, click_and_double_click, paste_changes_nothing,
    escapes_drawn_harmlessly, tutor_first_lesson, clipboard_both_ways,
    cells_read_by_other_programs, breaks_and_spills_leave_whole, shell_output_pasted,
    ctrl_c_ends_shell, keys_during_shell, sigterm_ends_shell, sighup_ends_shell, stop_and_continue,
    crash_restores_terminal, signal_lines, terminal_closed_around_a_shell,
    not_a_terminal, ctrl_colon_by_mode,
]}


def run_scenario(tabrin, name):
    with tempfile.TemporaryDirectory(prefix=f"tabrin-e2e-{name}-") as work:
        home = os.path.join(work, "home")
        tmp = os.path.join(work, "tmp")
        os.makedirs(home)
        os.makedirs(tmp)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "TMPDIR": tmp,
               "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "TERM": "xterm-256color"}
        # A sanitizer build keeps the options its test run was given.
        env.update({k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")})
        session = Session(tabrin, work, env)
        try:
            SCENARIOS[name](Scenario(session, work, env))
        finally:
            session.stop()
        if session.socket_path and os.path.lexists(session.socket_path):
            raise Failure(f"the tmux socket {session.socket_path} is left behind")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tabrin", required=True)
    parser.add_argument("--list", action="store_true")
    parser.add_argument("names", nargs="*")
    args = parser.parse_args()
    if args.list:
        print("\n".join(SCENARIOS))
        return 0
    for tool in ("tmux", "sqlite3", "Xvfb", "xclip"):
        if shutil.which(tool) is None:
            print(f"e2e: {tool} is not installed (scripts/install-deps installs it)",
                  file=sys.stderr)
            return 1
    failed = 0
    for name in args.names or list(SCENARIOS):
        try:
            run_scenario(os.path.abspath(args.tabrin), name)
            print(f"ok {name}")
        except Failure as failure:
            failed += 1
            print(f"FAILED {name}: {failure}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
