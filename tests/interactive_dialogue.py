#!/usr/bin/env python3
"""Runs the program on a pseudo-terminal as an operator would: each answer is
typed only once its prompt is on the screen, so a prompt that is still
buffered while the program waits for input makes this test time out.

usage: interactive_dialogue.py CASE_DIR COMMAND [ARG...]

The answers are the lines of the case's stdin, and the screen must show the
case's stdout with each answer echoed after its prompt. Where no
pseudo-terminal can be had (a build root without /dev/pts), it says so and
exits with SKIPPED, which the suite counts as a skip.
"""

import os
import re
import select
import subprocess
import sys
import time

WAIT_SECONDS = 10
SKIPPED = 77


def echoed(output, answers):
    """The prompts that OUTPUT writes before each of ANSWERS (lines with their
    line ends), and the screen of a terminal that echoes each answer after its
    prompt, with the program's own line ends. A prompt is whatever the program
    writes before it waits: it ends in a colon or a question mark and a space."""
    prompts = re.findall(rb"[^\n]*?[:?] ", output)[: len(answers)]
    report = output[sum(map(len, prompts)) :]
    return prompts, b"".join(p + a for p, a in zip(prompts, answers)) + report


def dialogue(case_dir):
    """The (prompt, answer) pairs of the case, and the screen they must give."""
    with open(os.path.join(case_dir, "stdin"), "rb") as f:
        answers = f.read().splitlines(keepends=True)
    with open(os.path.join(case_dir, "stdout"), "rb") as f:
        prompts, screen = echoed(f.read(), answers)
    if len(prompts) != len(answers):
        sys.exit(f"{case_dir}: the stdout has fewer prompts than the stdin has answers")
    # A terminal shows every line end as CR LF.
    return list(zip(prompts, answers)), screen.replace(b"\n", b"\r\n")


def read_until(master, screen, wanted):
    """Reads the terminal until SCREEN ends with WANTED (or, for None, until the
    program has closed it)."""
    deadline = time.monotonic() + WAIT_SECONDS
    while wanted is None or not screen.endswith(wanted):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([master], [], [], left)[0]:
            sys.exit(f"timed out waiting for {wanted!r}; the screen shows {bytes(screen)!r}")
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the program has ended and closed the terminal
            chunk = b""
        if not chunk:
            if wanted is None:
                return
            sys.exit(f"the program ended before {wanted!r}; the screen shows {bytes(screen)!r}")
        screen += chunk


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    steps, expected_screen = dialogue(sys.argv[1])
    command = sys.argv[2:]
    try:
        master, terminal = os.openpty()
    except OSError as error:
        print(f"skipped: no pseudo-terminal can be had here: {error}")
        return SKIPPED
    program = subprocess.Popen(
        command, stdin=terminal, stdout=terminal, stderr=subprocess.PIPE
    )
    os.close(terminal)

    screen = bytearray()
    for prompt, answer in steps:
        read_until(master, screen, prompt)
        os.write(master, answer)
    read_until(master, screen, None)
    status = program.wait(WAIT_SECONDS)
    errors = program.stderr.read()

    ok = True
    if bytes(screen) != expected_screen:
        print(f"screen: expected {expected_screen!r}\n        got      {bytes(screen)!r}")
        ok = False
    if errors:
        print(f"stderr: expected nothing, got {errors!r}")
        ok = False
    if status != 0:
        print(f"status: expected 0, got {status}")
        ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
