#!/usr/bin/env python3
"""Runs payroll-week.exe at a Windows console, under wine at a terminal of
its own (script), and reads back what the console's screen holds
(console_probe.exe): the progress line must be cleared through the
console, leaving no escape sequence and no count on the screen, and each
row and the summary must start a line of their own.

usage: check_console.py CONSOLE_PROBE PAYROLL_WEEK -- EMULATOR...
"""

import os
import shlex
import shutil
import subprocess
import sys
import tempfile

EMPLOYEES = 300
TIMEOUT_SECONDS = 100


def main():
    args = sys.argv[1:]
    emulator = args[args.index("--") + 1 :] if "--" in args else []
    args = args[: args.index("--")] if "--" in args else args
    if len(args) != 2:
        sys.exit(__doc__)
    probe, week = (os.path.abspath(arg) for arg in args)
    if not shutil.which("script"):
        print("skipped: a console needs a terminal, made here by script (util-linux), "
              "which is not installed")
        return 77
    with tempfile.TemporaryDirectory() as top:
        with open(os.path.join(top, "week.csv"), "w", encoding="utf-8") as f:
            f.write("number,name,hours,rate\n")
            for n in range(1, EMPLOYEES + 1):
                f.write(f"{n},E{n},{'x' if n % 100 == 0 else 40},12.5\n")
        command = shlex.join(emulator + [probe, "screen.txt", week, "week.csv", "week"])
        result = subprocess.run(["script", "-qfec", command, "/dev/null"], cwd=top,
                                stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=TIMEOUT_SECONDS)
        with open(os.path.join(top, "screen.txt"), encoding="utf-8") as f:
            screen = f.read()
    print(f"the screen, status {result.returncode}:\n{screen}")
    faults = []
    if result.returncode != 1:
        faults.append(f"payroll-week.exe ended with {result.returncode}, not 1")
    if "\x1b" in screen or "\u2190" in screen:
        faults.append("an escape sequence is on the screen")
    if f"of {EMPLOYEES}" in screen:
        faults.append("the progress line was left on the screen")
    for n in (100, 200, 300):
        if f"\nrow {n + 1}, {n} E{n}: refused:" not in "\n" + screen:
            faults.append(f"row {n + 1} does not start a line")
    if f"\n{EMPLOYEES} employees: {EMPLOYEES - 3} paid" not in "\n" + screen:
        faults.append("the summary does not start a line")
    for fault in faults:
        print(f"check_console.py: {fault}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
