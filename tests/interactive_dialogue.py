#!/usr/bin/env python3
"""Runs the program on a pseudo-terminal as an operator would: each answer is
typed only once its prompt is on the screen, so a prompt that is still
buffered while the program waits for input makes this test time out.

usage: interactive_dialogue.py COMMAND [ARG...]
"""

import os
import select
import subprocess
import sys
import time

WAIT_SECONDS = 10

DIALOGUE = [
    (b"Enter the employee's number: ", b"42\n"),
    (b"Enter the employee's name: ", b"Ann Lee\n"),
    (b"How many hours did the employee work? ", b"40\n"),
    (b"What is the employee's hourly payRate? ", b"12.5\n"),
]

# The terminal echoes what is typed and shows every line end as CR LF.
EXPECTED_SCREEN = (
    b"Enter the employee's number: 42\r\n"
    b"Enter the employee's name: Ann Lee\r\n"
    b"How many hours did the employee work? 40\r\n"
    b"What is the employee's hourly payRate? 12.5\r\n"
    b"Here is the employee's payroll data:\r\n"
    b"name: Ann Lee\r\n"
    b"Number: 42\r\n"
    b"hours worked: 40\r\n"
    b"Hourly payRate: 12.5\r\n"
    b"\r\n"
    b"\r\n"
    b"Gross Pay: $500.00\r\n"
)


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
    command = sys.argv[1:]
    if not command:
        sys.exit(__doc__)
    master, terminal = os.openpty()
    program = subprocess.Popen(
        command, stdin=terminal, stdout=terminal, stderr=subprocess.PIPE
    )
    os.close(terminal)

    screen = bytearray()
    for prompt, answer in DIALOGUE:
        read_until(master, screen, prompt)
        os.write(master, answer)
    read_until(master, screen, None)
    status = program.wait(WAIT_SECONDS)
    errors = program.stderr.read()

    ok = True
    if bytes(screen) != EXPECTED_SCREEN:
        print(f"screen: expected {EXPECTED_SCREEN!r}\n        got      {bytes(screen)!r}")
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
