#!/usr/bin/env python3
"""Checks what payroll-week.exe does with Windows itself, under wine, with
windows_probe.exe (tests/windows_probe.cpp) standing in for what Windows
would do. CHECK is one of:

  screen   at a console (wine's, at a terminal that script makes), the
           progress line is cleared through the console: the screen, read
           back, holds no escape sequence and no count, and each row and the
           summary start a line of their own
  held     a sheet that another program holds open is refused with status 2
           and the hint to close it there
  stuck    a payroll.exe that never ends is ended after --timeout, and its
           row fails
  killed   payroll-week.exe killed outright leaves no payroll.exe running:
           the job that holds them ends them

usage: check_windows_week.py CHECK WINDOWS_PROBE PAYROLL_WEEK PAYROLL -- EMULATOR...
"""

import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

EMPLOYEES = 300
TIMEOUT_SECONDS = 100


def sheet(path, employees):
    with open(path, "w", encoding="utf-8") as f:
        f.write("number,name,hours,rate\n")
        for n in range(1, employees + 1):
            f.write(f"{n},E{n},{'x' if n % 100 == 0 else 40},12.5\n")


def screen(top, probe, emulator, faults):
    if not shutil.which("script"):
        print("skipped: a console needs a terminal, made here by script (util-linux), "
              "which is not installed")
        return 77
    sheet(os.path.join(top, "week.csv"), EMPLOYEES)
    command = shlex.join(emulator + [probe, "screen", "screen.txt", "payroll-week.exe",
                                     "week.csv", "week"])
    result = subprocess.run(["script", "-qfec", command, "/dev/null"], cwd=top,
                            stdin=subprocess.DEVNULL, capture_output=True,
                            timeout=TIMEOUT_SECONDS)
    with open(os.path.join(top, "screen.txt"), encoding="utf-8") as f:
        shown = f.read()
    print(f"the screen, status {result.returncode}:\n{shown}")
    if result.returncode != 1:
        faults.append(f"payroll-week.exe ended with {result.returncode}, not 1")
    if "\x1b" in shown or "\u2190" in shown:
        faults.append("an escape sequence is on the screen")
    if f"of {EMPLOYEES}" in shown:
        faults.append("the progress line was left on the screen")
    for n in (100, 200, 300):
        if f"\nrow {n + 1}, {n} E{n}: refused:" not in "\n" + shown:
            faults.append(f"row {n + 1} does not start a line")
    if f"\n{EMPLOYEES} employees: {EMPLOYEES - 3} paid" not in "\n" + shown:
        faults.append("the summary does not start a line")
    return 0


def held(top, probe, emulator, faults):
    sheet(os.path.join(top, "week.csv"), 3)
    result = subprocess.run(emulator + [probe, "hold", "week.csv", "payroll-week.exe",
                                        "week.csv", "week"], cwd=top,
                            stdin=subprocess.DEVNULL, capture_output=True,
                            timeout=TIMEOUT_SECONDS)
    said = (result.stdout + result.stderr).decode("utf-8", "backslashreplace")
    print(f"status {result.returncode}: {said}")
    if result.returncode != 2:
        faults.append(f"payroll-week.exe ended with {result.returncode}, not 2")
    if "payroll-week: week.csv: " not in said or \
            "(if it is open in another program, close it)" not in said:
        faults.append("the message does not say to close the sheet in the other program")
    if os.path.exists(os.path.join(top, "week")):
        faults.append("the week's folder was made")
    return 0


def stuck(top, probe, emulator, faults):
    shutil.copy(probe, os.path.join(top, "payroll.exe"))
    sheet(os.path.join(top, "week.csv"), 1)
    result = subprocess.run(emulator + ["payroll-week.exe", "--timeout=1", "week.csv", "week"],
                            cwd=top, stdin=subprocess.DEVNULL, capture_output=True,
                            timeout=TIMEOUT_SECONDS)
    said = result.stdout.decode("utf-8", "backslashreplace").replace("\r\n", "\n")
    print(f"status {result.returncode}:\n{said}")
    if result.returncode != 1 or \
            "row 2, 1 E1: failed: payroll did not end within 1 s\n" not in said:
        faults.append("the payroll that never ends was not ended after 1 s")
    return 0


def killed(top, probe, emulator, faults):
    shutil.copy(probe, os.path.join(top, "payroll.exe"))
    sheet(os.path.join(top, "week.csv"), 1)
    beat = os.path.join(top, "payroll.beat")
    week = subprocess.Popen(emulator + ["payroll-week.exe", "week.csv", "week"], cwd=top,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    deadline = time.monotonic() + TIMEOUT_SECONDS
    while not os.path.exists(beat) and time.monotonic() < deadline:
        time.sleep(0.05)
    week.kill()
    week.wait()
    # A beat is a tenth of a second: a second with none is a payroll ended.
    time.sleep(1.5)
    with open(beat, encoding="utf-8") as f:
        before = f.read()
    time.sleep(1)
    with open(beat, encoding="utf-8") as f:
        after = f.read()
    print(f"payroll.exe's beats, a second apart after payroll-week.exe was killed: "
          f"{before.strip()}, {after.strip()}")
    if before != after:
        faults.append("payroll.exe runs on after payroll-week.exe was killed")
    return 0


def main():
    args = sys.argv[1:]
    emulator = args[args.index("--") + 1 :] if "--" in args else []
    args = args[: args.index("--")] if "--" in args else args
    checks = {"screen": screen, "held": held, "stuck": stuck, "killed": killed}
    if len(args) != 4 or args[0] not in checks:
        sys.exit(__doc__)
    probe, week, payroll = (os.path.abspath(arg) for arg in args[1:])
    faults = []
    with tempfile.TemporaryDirectory() as top:
        shutil.copy(week, os.path.join(top, "payroll-week.exe"))
        shutil.copy(payroll, os.path.join(top, "payroll.exe"))
        status = checks[args[0]](top, probe, emulator, faults)
    for fault in faults:
        print(f"check_windows_week.py: {fault}")
    return 1 if faults else status


if __name__ == "__main__":
    sys.exit(main())
