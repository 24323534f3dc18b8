#!/usr/bin/env python3
"""Presses Ctrl+C, as a terminal does, part-way through a week of payroll-week:
SIGINT to its whole process group, the payroll runs in flight among it. The
runs in flight must finish and be paid, the rest be "not run", the summary
must say how many and give the command that completes the week, and the
tool must end as an interrupted run: on Linux killed by SIGINT, on Windows
with status 130. On Linux the command it gives is then run, as a clerk
would paste it, and must complete the week.

usage: check_week_interrupt.py linux|windows PAYROLL_WEEK PAYROLL
                               [--binfmt NAME] [-- WRAPPER...]

PAYROLL is put beside a copy of PAYROLL_WEEK, as run_week_case.py puts it,
--binfmt as it reads it; WRAPPER (an emulator, valgrind) runs payroll-week.
"""

import csv
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from run_week_case import install_programs

EMPLOYEES = 400
TIMEOUT_SECONDS = 90
NOT_RUN = "not run: payroll-week was interrupted"


def main():
    args = sys.argv[1:]
    wrapper = args[args.index("--") + 1 :] if "--" in args else []
    args = args[: args.index("--")] if "--" in args else args
    binfmt = args[args.index("--binfmt") + 1] if "--binfmt" in args else None
    args = args[: args.index("--binfmt")] if "--binfmt" in args else args
    if len(args) != 3 or args[0] not in ("linux", "windows"):
        sys.exit(__doc__)
    system = args[0]
    faults = []
    with tempfile.TemporaryDirectory() as top:
        bin_dir = os.path.join(top, "bin")
        os.makedirs(bin_dir)
        install_programs(bin_dir, args[1], args[2], binfmt)
        week = os.path.join(bin_dir, "payroll-week" + (".exe" if args[1].endswith(".exe") else ""))
        sheet = os.path.join(top, "week.csv")
        with open(sheet, "w", encoding="utf-8") as f:
            f.write("number,name,hours,rate\n")
            f.writelines(f"{n},Employee {n},40,12.5\n" for n in range(1, EMPLOYEES + 1))
        # A folder name with a space: the command given must quote it.
        folder = "week one"
        process = subprocess.Popen(wrapper + [week, "--jobs=4", "week.csv", folder], cwd=top,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   start_new_session=True)
        deadline = time.monotonic() + TIMEOUT_SECONDS
        reports = lambda: [name for name in os.listdir(os.path.join(top, folder))
                           if name.endswith(".txt")] if os.path.isdir(
                               os.path.join(top, folder)) else []
        while len(reports()) < 20 and process.poll() is None and time.monotonic() < deadline:
            time.sleep(0.005)
        os.killpg(process.pid, signal.SIGINT)
        try:
            out, err = process.communicate(timeout=TIMEOUT_SECONDS)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            out, err = process.communicate()
            faults.append(f"payroll-week did not end within {TIMEOUT_SECONDS} s of Ctrl+C")
        expected = -signal.SIGINT if system == "linux" else 130
        if process.returncode != expected:
            faults.append(f"it ended with {process.returncode}, not {expected}")
        text = out.decode("utf-8", "backslashreplace").replace("\r\n", "\n")
        with open(os.path.join(top, folder, "register.csv"), encoding="utf-8-sig") as f:
            rows = list(csv.DictReader(f))
        paid = sum(row["status"] == "paid" for row in rows)
        not_run = sum(row["reason"] == NOT_RUN for row in rows)
        others = [row for row in rows if row["status"] != "paid" and row["reason"] != NOT_RUN]
        print(f"Ctrl+C part-way: {paid} paid, {not_run} not run, {len(others)} otherwise, "
              f"status {process.returncode}")
        if len(rows) != EMPLOYEES:
            faults.append(f"the register has {len(rows)} rows, not {EMPLOYEES}")
        if others:
            faults.append(f"rows in flight were not paid: {others[:3]}")
        if not not_run:
            faults.append("every row was run: the interrupt came too late to test anything")
        lines = text.splitlines()
        given = [i for i, line in enumerate(lines) if line.startswith(f"{not_run} employees not run")]
        if not given or given[0] + 1 >= len(lines):
            faults.append(f"no line tells how many were not run, and how to go on:\n{text}")
        elif system == "linux":
            command = lines[given[0] + 1].strip()
            print(f"completing the week with: {command}")
            # payroll-week as the clerk types it, run as the check runs it.
            typed = os.path.join(top, "typed")
            os.makedirs(typed)
            with open(os.path.join(typed, "payroll-week"), "w", encoding="utf-8") as f:
                f.write(f'#!/bin/sh\nexec {shlex.join(wrapper + [week])} "$@"\n')
            os.chmod(os.path.join(typed, "payroll-week"), 0o755)
            env = dict(os.environ, PATH=typed + os.pathsep + os.environ["PATH"])
            shell = shutil.which("sh")
            done = subprocess.run([shell, "-c", command], cwd=top, env=env,
                                  capture_output=True, timeout=TIMEOUT_SECONDS)
            if done.returncode != 0:
                faults.append(f"the command given ended with {done.returncode}: "
                              f"{done.stdout.decode()}{done.stderr.decode()}")
        if len(text.splitlines()) > 10:
            faults.append(f"Ctrl+C printed {len(lines)} lines, not a few")
        if err:
            faults.append(f"standard error: {err!r}")
    for fault in faults:
        print(f"check_week_interrupt.py: {fault}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
