#!/usr/bin/env python3
"""Measures process start to the first drawn frame of the editor on a pty.

    first_frame.py TABRIN [RUNS]

Reports the median and the best of RUNS starts (default 20) on an empty
in-memory workbook and on a full sheet (26 columns by 1000 rows of formulas,
results not yet stored, so the first frame waits for a whole recalculation),
with the CPU time and the page faults up to the frame; and, as floors, the
same for `tabrin --version` and /bin/true run to their end. On virtual
machines a fresh page costs 12-25 us, so the faults explain most of the time.
Not a test: the figures depend on the machine and its load.
"""

import os
import pty
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import time


# Children are spawned (vfork and exec), not forked from this interpreter: a
# fork copies the interpreter's pages first, and that would be counted in
# every start measured.
def first_frame(argv, cwd):
    fd, slave = pty.openpty()
    start = time.perf_counter()
    child = subprocess.Popen(argv, cwd=cwd, stdin=slave, stdout=slave, stderr=slave,
                             start_new_session=True)
    pid = child.pid
    seen = b""
    while b"Formula" not in seen:
        ready, _, _ = select.select([fd], [], [], 30)
        if not ready:
            raise RuntimeError("no frame within 30 s")
        seen += os.read(fd, 65536)
    wall = time.perf_counter() - start
    os.kill(pid, signal.SIGSTOP)  # the CPU time spent up to the frame, not after it
    _, _, usage = os.wait4(pid, os.WUNTRACED)
    os.kill(pid, signal.SIGKILL)
    child.wait()
    os.close(fd)
    os.close(slave)
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_minflt


def whole_run(argv):
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL)
    _, _, usage = os.wait4(child.pid, 0)
    child.returncode = 0  # reaped above
    return time.perf_counter() - start, usage.ru_utime + usage.ru_stime, usage.ru_minflt


def full_sheet(tabrin, work):
    book = os.path.join(work, "full.tabrin")
    subprocess.run([tabrin, "eval", book, "A1"], capture_output=True)  # no file yet: refused
    # The editor makes the workbook; a pty run that is ended at once commits nothing, so
    # the schema comes from a run that writes it.
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(tabrin, [tabrin, book])
    seen = b""
    while b"Formula" not in seen:
        seen += os.read(fd, 65536)
    os.write(fd, b":w\r")
    time.sleep(0.5)
    os.write(fd, b":q\r")
    os.waitpid(pid, 0)
    os.close(fd)
    rows = []
    for r in range(1000):
        for c in range(26):
            col = chr(ord("A") + c)
            raw = str(r) if r == 0 else f"={col}{r}+1"
            rows.append(f"('Sheet1',{r},{c},'{raw}')")
    sql = "BEGIN;" + "".join(
        f"INSERT INTO cell (sheet_name,row,col,raw) VALUES {','.join(rows[i:i + 500])};"
        for i in range(0, len(rows), 500)) + "COMMIT;"
    subprocess.run(["sqlite3", book], input=sql.encode(), check=True)
    return book


def report(name, times):
    wall = [w * 1000 for w, _, _ in times]
    cpu = [c * 1000 for _, c, _ in times]
    faults = [f for _, _, f in times]
    print(f"{name}: wall median {statistics.median(wall):.1f} ms (best {min(wall):.1f}), "
          f"CPU median {statistics.median(cpu):.1f} ms (best {min(cpu):.1f}), "
          f"{statistics.median(faults):.0f} page faults, {len(times)} runs")


def main():
    tabrin = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    print(f"load average {os.getloadavg()[0]:.2f} on {os.cpu_count()} CPUs")
    report("/bin/true", [whole_run(["/bin/true"]) for _ in range(runs)])
    report("tabrin --version", [whole_run([tabrin, "--version"]) for _ in range(runs)])
    with tempfile.TemporaryDirectory() as work:
        report("empty in-memory", [first_frame([tabrin], work) for _ in range(runs)])
        book = full_sheet(tabrin, work)
        # Every start recalculates: an ended run rolls its write-back away.
        report("full sheet 26x1000", [first_frame([tabrin, book], work) for _ in range(runs)])


if __name__ == "__main__":
    main()
