#!/usr/bin/env python3
"""Runs one golden case against the program and compares its standard output,
standard error and exit status with the case's, byte for byte.

usage: run_case.py CASE_DIR [--crlf] [--native] -- COMMAND [ARG...]

COMMAND is the program, with whatever runs it in front (an emulator, valgrind).
A case folder holds:
  stdin     the bytes on standard input (stdin.expr: a Python expression that
            makes them, for inputs too big to keep)
  stdout    the expected standard output (stdout.gz: the same, compressed, for
            outputs too big to read in a diff)
  stderr    the expected standard error; empty when absent
  status    the expected exit status; 0 when absent
  streams   optional: 'stdin closed', 'stdout closed', 'stdout full',
            'stderr closed' or 'stderr full', one a line; a stream that is
            not captured has no expected file. Under valgrind, which cannot
            start without its standard error, a case with it closed is
            skipped, saying so (status 77).
--crlf expects every line end on stdout and stderr as CR LF, as the Windows C
runtime writes them in text mode. Otherwise standard error is a socket that
keeps each write apart, and each write must be one whole line: a message
written in pieces could be split on a screen by output that comes through
another way, a pipe say.
--native says that COMMAND is the program that defines the case: the one
built for this machine, run as it is, or for a case that pins Windows, the
Windows build. Only then does PAYROLL_UPDATE_CASES=1 in the environment write
what the program printed, its standard error and its status into the case
instead of comparing them (with --crlf, its line ends as LF); every other run
is judged against them.
"""

import difflib
import gzip
import os
import socket
import subprocess
import sys
import tempfile

TIMEOUT_SECONDS = 300


def read_case_file(case_dir, name):
    """The bytes of NAME, NAME.gz or NAME.expr in the case folder, or None."""
    path = os.path.join(case_dir, name)
    if os.path.exists(path):
        with open(path, "rb") as f:
            return f.read()
    if os.path.exists(path + ".gz"):
        with gzip.open(path + ".gz", "rb") as f:
            return f.read()
    if os.path.exists(path + ".expr"):
        with open(path + ".expr", encoding="utf-8") as f:
            data = eval(f.read(), {"__builtins__": {}})
        if not isinstance(data, bytes):
            sys.exit(f"{path}.expr: does not make bytes")
        return data
    return None


def show(data):
    """Lines of DATA as Python byte literals, so that every byte is visible."""
    shown = [repr(line) for line in data.splitlines(keepends=True)]
    return [line if len(line) < 200 else line[:200] + "..." for line in shown]


def compare(what, expected, actual):
    if expected == actual:
        return True
    print(f"--- {what} differs: expected {len(expected)} bytes, got {len(actual)}")
    diff = difflib.unified_diff(
        show(expected), show(actual), "expected", "actual", lineterm=""
    )
    for line in list(diff)[:60]:
        print(line)
    return False


def update_case_file(case_dir, name, data, absent_means):
    """Makes NAME in the case folder hold DATA, in the form it already has
    (plain or .gz); the file goes when DATA is what its absence means. A file
    that already says DATA is left as it is."""
    if read_case_file(case_dir, name) == data:
        return
    path = os.path.join(case_dir, name)
    compressed = os.path.exists(path + ".gz")
    for old in [path, path + ".gz"]:
        if os.path.exists(old):
            os.remove(old)
    if data == absent_means:
        return
    if compressed:
        # No name and no time in the header: the same bytes make the same file.
        data = gzip.compress(data, mtime=0)
        path += ".gz"
    with open(path, "wb") as f:
        f.write(data)
    print(f"updated {path}")


def main():
    args = sys.argv[1:]
    if len(args) < 3 or "--" not in args:
        sys.exit(__doc__)
    split = args.index("--")
    options, command = args[:split], args[split + 1 :]
    case_dir, crlf = options[0], "--crlf" in options[1:]
    update = os.environ.get("PAYROLL_UPDATE_CASES") == "1"
    if update and "--native" not in options[1:]:
        print("PAYROLL_UPDATE_CASES: only the program that defines the case updates it; comparing")
        update = False

    streams = (read_case_file(case_dir, "streams") or b"").decode().split("\n")
    stdin_closed = "stdin closed" in streams
    stdout_closed = "stdout closed" in streams
    stdout_full = "stdout full" in streams
    stdout_captured = not (stdout_closed or stdout_full)
    stderr_closed = "stderr closed" in streams
    stderr_full = "stderr full" in streams
    stderr_captured = not (stderr_closed or stderr_full)

    if stderr_closed and os.path.basename(command[0]) == "valgrind":
        # valgrind writes its own messages to file descriptor 2 and will not
        # start without it.
        print("skipped: valgrind cannot start with standard error closed")
        return 77

    stdin = read_case_file(case_dir, "stdin")
    expected_stdout = read_case_file(case_dir, "stdout")
    expected_stderr = read_case_file(case_dir, "stderr")
    expected_status = int((read_case_file(case_dir, "status") or b"0").strip())
    if (stdin is None) != stdin_closed:
        sys.exit(f"{case_dir}: needs a stdin file unless stdin is closed")
    if (expected_stdout is None) == stdout_captured and not update:
        sys.exit(f"{case_dir}: needs a stdout file unless stdout is not captured")
    if expected_stderr is not None and not stderr_captured:
        sys.exit(f"{case_dir}: has a stderr file, but stderr is not captured")
    expected_stderr = expected_stderr or b""
    if crlf:
        expected_stdout = (expected_stdout or b"").replace(b"\n", b"\r\n")
        expected_stderr = expected_stderr.replace(b"\n", b"\r\n")

    def close_streams():
        if stdin_closed:
            os.close(0)
        if stdout_closed:
            os.close(1)
        if stderr_closed:
            os.close(2)

    # Input goes through a file rather than a pipe: the program may stop
    # reading long before the end of it.
    with tempfile.TemporaryFile() as stdin_file, open("/dev/full", "wb") as full:
        if stdin is not None:
            stdin_file.write(stdin)
            stdin_file.seek(0)
        if stderr_full:
            stderr = full
        elif stderr_captured and not crlf:
            reader, stderr = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        else:
            stderr = subprocess.PIPE
        result = subprocess.run(
            command,
            stdin=None if stdin_closed else stdin_file,
            stdout=full if stdout_full else None if stdout_closed else subprocess.PIPE,
            stderr=None if stderr_closed else stderr,
            preexec_fn=close_streams,
            timeout=TIMEOUT_SECONDS,
        )
    writes = []
    if isinstance(stderr, socket.socket):
        stderr.close()
        # The program has ended and the last writer's end is closed, so
        # every write is queued and an empty read is the end.
        while True:
            record = reader.recv(1 << 16)
            if not record:
                break
            writes.append(record)
        reader.close()
        result.stderr = b"".join(writes)
    elif not stderr_captured:
        result.stderr = b""

    if update:
        def lf(data):
            return data.replace(b"\r\n", b"\n") if crlf else data
        if stdout_captured:
            update_case_file(case_dir, "stdout", lf(result.stdout), None)
        if stderr_captured:
            update_case_file(case_dir, "stderr", lf(result.stderr), b"")
        update_case_file(case_dir, "status", b"%d\n" % result.returncode, b"0\n")
        return 0

    ok = True
    if stdout_captured:
        ok &= compare("stdout", expected_stdout, result.stdout)
    ok &= compare("stderr", expected_stderr, result.stderr)
    pieces = [w for w in writes if not (w.endswith(b"\n") and w.count(b"\n") == 1)]
    if pieces:
        print(f"--- stderr came in {len(writes)} writes, not one a line: {writes!r}")
        ok = False
    if result.returncode != expected_status:
        print(f"--- status: expected {expected_status}, got {result.returncode}")
        ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
