#!/usr/bin/env python3
"""Interrupts the program as Ctrl+C does, at each of its four prompts, and
fails unless every run ends as an interrupted one: on Linux killed by
SIGINT, on Windows with status 130, as the documents give it. A run that
ended with 0 would pass a report cut short for a whole one.

usage: check_interrupt.py linux|windows -- COMMAND [ARG...]
"""

import os
import signal
import subprocess
import sys
import time

PROMPTS = [b"number: ", b"name: ", b"work? ", b"payRate? "]
ANSWERS = [b"42\n", b"Ann Lee\n", b"40\n"]
TIMEOUT_SECONDS = 60


def interrupted_at(command, prompt):
    """The status of a run interrupted at its PROMPT-th prompt (from 0),
    the answers before it given, and what it had written."""
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
    written = b""
    deadline = time.monotonic() + TIMEOUT_SECONDS
    try:
        for index in range(prompt + 1):
            while not written.endswith(PROMPTS[index]):
                if time.monotonic() > deadline:
                    raise TimeoutError(f"no prompt {index + 1} after {written!r}")
                chunk = os.read(process.stdout.fileno(), 4096)
                if not chunk:
                    raise EOFError(f"the program ended after {written!r}")
                written += chunk
            if index < prompt:
                process.stdin.write(ANSWERS[index])
                process.stdin.flush()
        process.send_signal(signal.SIGINT)
        return process.wait(timeout=TIMEOUT_SECONDS), written
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        process.stdin.close()
        process.stdout.close()


def main():
    args = sys.argv[1:]
    if len(args) < 3 or args[0] not in ("linux", "windows") or args[1] != "--":
        sys.exit(__doc__)
    expected = -signal.SIGINT if args[0] == "linux" else 130
    faults = 0
    for prompt in range(len(PROMPTS)):
        status, written = interrupted_at(args[2:], prompt)
        verdict = "as interrupted" if status == expected else f"not {expected}: a fault"
        print(f"Ctrl+C at prompt {prompt + 1}: status {status}, {verdict}")
        faults += status != expected
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
