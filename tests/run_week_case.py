#!/usr/bin/env python3
"""Runs one case of payroll-week in a folder of its own and compares the
transcript of what it did with the case's, byte for byte.

usage: run_week_case.py CASE_DIR --week PROGRAM --payroll PROGRAM
                        --version VERSION [--crlf] [--native] [--binfmt NAME]
                        [-- WRAPPER...]

payroll-week and payroll are copied into a folder bin/ of their own, so
that payroll-week finds that payroll beside it; WRAPPER (an emulator,
valgrind) runs payroll-week. A case folder holds:
  steps     the runs, one a line, as a user types them: "payroll-week" is
            the program, words before it run it (prlimit, say), a line
            without it is a command run between runs (chmod, say), and names
            are those of the case's files, copied into the folder that the
            runs start in; a file NAME.expr is a Python expression that
            makes the bytes of NAME; a command after "second-user" runs as
            nobody, who plants what another user of a shared folder could,
            so a suite not run as root skips the case, saying why
  payroll   optional: a shell script that stands in for payroll beside
            payroll-week; it finds the real one in $PAYROLL and may write
            append a line to $STARTS (>>"$STARTS") at each start, which
            each step's transcript then counts
  on-path/  optional: programs put first on PATH, which payroll-week must
            not run
  only      optional: linux or windows, the one system whose program the
            case is for
  unprivileged
            optional: the case needs a user whom permissions stop, so
            root skips it, saying why
  privileged
            optional: the case needs root, unshare and mount, to mount a
            file system, so another user, or a system without them, skips
            it, saying why
  unsanitized
            optional: the case takes away what a sanitizer's runtime or a
            wrapper needs (/proc), so a program built with a sanitizer or
            run under a wrapper (valgrind) skips it, saying why
  expected  the transcript: each step, what it wrote on standard output and
            ("! " in front) on standard error, and how it ended; then every
            file that the runs left (a link as NAME -> TARGET), and each
            register.csv, its byte order mark shown as <BOM> and its CR LF
            as LF; the release's version,
            VERSION, where payroll-week --version names it, so that a
            release changes no case; a run of 100 or more of one character
            as [COUNT × 'C'], so that no line is too long to read
--crlf expects every line that the program writes on its streams to end in
CR LF, as the Windows C runtime writes them. --binfmt NAME names the
emulator that runs the programs: where the kernel cannot start NAME's
programs itself (binfmt_misc), the payroll beside payroll-week is a
two-line script that runs the real one under NAME, as the driver then
says, and $PAYROLL_WEEK runs payroll-week for a stand-in. Only with
--native does PAYROLL_UPDATE_CASES=1 write the transcript into the case
instead of comparing it.
"""

import difflib
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile

TIMEOUT_SECONDS = 300
SKIPPED = 77
SECOND_USER = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


def lines_of(data, crlf, what, faults):
    text = data.decode("utf-8", "backslashreplace")
    if crlf:
        if text.replace("\r\n", "").count("\n"):
            faults.append(f"{what} has a line that does not end in CR LF")
        text = text.replace("\r\n", "\n")
    return text


def transcript(case_dir, work, command, crlf, faults):
    out = []
    starts = os.path.join(work, "..", "starts")
    # A stand-in that counts its starts: each step says how many it made.
    stand_in = os.path.join(case_dir, "payroll")
    counts = os.path.exists(stand_in) and '>>"$STARTS"' in open(stand_in, encoding="utf-8").read()
    with open(os.path.join(case_dir, "steps"), encoding="utf-8") as f:
        steps = [line.rstrip("\n") for line in f if line.strip()]
    for step in steps:
        words = shlex.split(step)
        if words[0] == "second-user":
            words = SECOND_USER + words[1:]
        # A step without payroll-week changes the folder between runs.
        at = words.index("payroll-week") if "payroll-week" in words else None
        argv = words if at is None else words[:at] + command + words[at + 1 :]
        open(starts, "w").close()
        result = subprocess.run(argv, cwd=work, capture_output=True, timeout=TIMEOUT_SECONDS,
                                env=dict(os.environ, STARTS=os.path.abspath(starts)))
        out.append(f"$ {step}\n")
        out.append(lines_of(result.stdout, crlf, "standard output", faults))
        for line in lines_of(result.stderr, crlf, "standard error", faults).splitlines(True):
            out.append(f"! {line}")
        status = result.returncode
        out.append(f"[killed by {signal.Signals(-status).name}]\n" if status < 0
                   else f"[status {status}]\n")
        with open(starts, encoding="utf-8") as f:
            count = len(f.readlines())
        if counts:
            out.append(f"[payroll started {count} time{'' if count == 1 else 's'}]\n")
    # The case's own files, and those that its .expr files make.
    given = {name[: -len(".expr")] if name.endswith(".expr") else name
             for name in os.listdir(case_dir)}
    left = sorted(os.path.relpath(os.path.join(d, name), work)
                  for d, _, names in os.walk(work) for name in names)
    left = [path for path in left if path.split(os.sep)[0] not in given]
    # A link is shown as one, and never read through.
    link = lambda path: os.path.islink(os.path.join(work, path))
    out.append("== files\n" + "".join(
        f"{path} -> {os.readlink(os.path.join(work, path))}\n" if link(path) else f"{path}\n"
        for path in left))
    for path in left:
        if os.path.basename(path) == "register.csv" and not link(path):
            with open(os.path.join(work, path), "rb") as f:
                data = f.read()
            if not data.startswith(b"\xef\xbb\xbf"):
                faults.append(f"{path} has no byte order mark")
            if data.replace(b"\r\n", b"").count(b"\n"):
                faults.append(f"{path} has a line that does not end in CR LF")
            out.append(f"== {path}\n<BOM>" + data[3:].replace(b"\r\n", b"\n").decode(
                "utf-8", "backslashreplace"))
    return "".join(out)


def install_programs(bin_dir, week, payroll, binfmt):
    """Copies payroll-week and payroll into BIN_DIR, so that payroll-week
    starts that payroll, and returns payroll's path there. Where the kernel
    cannot start a program of the emulator BINFMT's itself, payroll there
    is two lines of shell that run the real one, beside it, under BINFMT."""
    suffix = ".exe" if week.endswith(".exe") else ""
    shutil.copy(week, os.path.join(bin_dir, f"payroll-week{suffix}"))
    real = os.path.join(bin_dir, f"payroll{suffix}")
    if binfmt and not os.path.exists(f"/proc/sys/fs/binfmt_misc/{binfmt}"):
        shutil.copy(payroll, real + ".target")
        with open(real, "w", encoding="utf-8") as f:
            f.write(f'#!/bin/sh\nexec {shlex.quote(shutil.which(binfmt))} '
                    f'{shlex.quote(real + ".target")} "$@"\n')
        os.chmod(real, 0o755)
        print(f"payroll-week starts payroll through two lines of shell that run it under "
              f"{binfmt}: this kernel cannot start a {binfmt} program itself (no "
              f"/proc/sys/fs/binfmt_misc/{binfmt})")
    else:
        shutil.copy(payroll, real)
    return real


def main():
    args = sys.argv[1:]
    wrapper = args[args.index("--") + 1 :] if "--" in args else []
    args = args[: args.index("--")] if "--" in args else args
    case_dir = os.path.abspath(args[0])
    option = lambda name: args[args.index(name) + 1] if name in args else None
    week, payroll, binfmt = option("--week"), option("--payroll"), option("--binfmt")
    version = option("--version")
    crlf, native = "--crlf" in args, "--native" in args
    if os.path.exists(os.path.join(case_dir, "unprivileged")) and os.geteuid() == 0:
        print("skipped: root writes into a read-only folder; run the suite as another user")
        return SKIPPED
    with open(os.path.join(case_dir, "steps"), encoding="utf-8") as f:
        second_user = any(line.startswith("second-user ") for line in f)
    if second_user and (os.geteuid() != 0 or not shutil.which("setpriv")):
        print("skipped: the case plants files as a second user, whom only root can "
              "become (setpriv); run the suite as root")
        return SKIPPED
    if os.path.exists(os.path.join(case_dir, "privileged")):
        if os.geteuid() != 0:
            print("skipped: the case mounts a file system, which only root may; run the suite as root")
            return SKIPPED
        for tool in ("unshare", "mount"):
            if not shutil.which(tool):
                print(f"skipped: the case mounts a file system with {tool}, which is not installed")
                return SKIPPED
    if os.path.exists(os.path.join(case_dir, "unsanitized")):
        with open(week, "rb") as f:
            sanitized = b"__asan_init" in f.read()
        if sanitized or wrapper:
            print(f"skipped: {'AddressSanitizer' if sanitized else wrapper[0]} reads /proc, "
                  "which the case takes away")
            return SKIPPED
    faults = []
    with tempfile.TemporaryDirectory() as top:
        bin_dir, work = os.path.join(top, "bin"), os.path.join(top, "work")
        os.makedirs(bin_dir)
        os.makedirs(work)
        if second_user:
            os.chmod(top, 0o711)
            os.chmod(work, 0o711)
        suffix = ".exe" if week.endswith(".exe") else ""
        real = install_programs(bin_dir, week, payroll, binfmt)
        stand_in = os.path.join(case_dir, "payroll")
        if os.path.exists(stand_in):
            os.rename(real, os.path.join(bin_dir, "payroll.real"))
            shutil.copy(stand_in, real)
            os.chmod(real, 0o755)
            os.environ["PAYROLL"] = os.path.join(bin_dir, "payroll.real")
        for name in os.listdir(case_dir):
            source = os.path.join(case_dir, name)
            if name.endswith(".expr"):
                with open(source, encoding="utf-8") as f:
                    data = eval(f.read(), {"__builtins__": {"range": range}})
                with open(os.path.join(work, name[: -len(".expr")]), "wb") as f:
                    f.write(data)
            elif name not in ("steps", "expected", "payroll", "only", "unprivileged",
                              "privileged", "unsanitized"):
                (shutil.copytree if os.path.isdir(source) else shutil.copy)(
                    source, os.path.join(work, name))
        # The case's files are the runs' own to change, even where the
        # source tree is read-only.
        for folder, _, names in os.walk(work):
            for path in [folder] + [os.path.join(folder, name) for name in names]:
                if not os.path.islink(path):
                    os.chmod(path, os.stat(path).st_mode | 0o200)
        # A payroll of another's, first on PATH, that payroll-week must not run.
        on_path = os.path.join(work, "on-path")
        if os.path.isdir(on_path):
            for name in os.listdir(on_path):
                os.chmod(os.path.join(on_path, name), 0o755)
            os.environ["PATH"] = on_path + os.pathsep + os.environ["PATH"]
        command = wrapper + [os.path.join(bin_dir, f"payroll-week{suffix}")]
        os.environ["PAYROLL_WEEK"] = shlex.join(command)
        actual = transcript(case_dir, work, command, crlf, faults).replace(
            f" (payroll) {version}\n", " (payroll) VERSION\n")
        # A run of one character, a hostile name's say, kept short.
        actual = re.sub(r"(.)\1{99,}", lambda run: f"[{len(run.group(0))} × {run.group(1)!r}]",
                        actual)
    expected_path = os.path.join(case_dir, "expected")
    if native and os.environ.get("PAYROLL_UPDATE_CASES") == "1":
        with open(expected_path, "w", encoding="utf-8", newline="") as f:
            f.write(actual)
        print(f"{expected_path}: written")
    else:
        expected = ""
        if os.path.exists(expected_path):
            with open(expected_path, encoding="utf-8", newline="") as f:
                expected = f.read()
        if actual != expected:
            faults.append("the transcript differs from the case's:\n" + "".join(
                difflib.unified_diff(expected.splitlines(True), actual.splitlines(True),
                                     "expected", "actual")))
    for fault in faults:
        print(f"{case_dir}: {fault}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
