#!/usr/bin/env python3
"""Fails unless the Windows package's README.txt says what the cases pin: its
example run from a file is the typical-run case's input and output, its
messages are exactly the lines that the cases expect on standard error, and
its exit statuses are exactly theirs. README.txt must have CR LF line ends.

usage: check_readme_txt.py README.txt CASES_DIR
"""

import os
import re
import sys

FIELDS = ["number", "name", "hours worked", "hourly payRate"]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    readme_path, cases = sys.argv[1:]
    with open(readme_path, "rb") as f:
        data = f.read()
    faults = []
    if re.search(rb"(?<!\r)\n", data):
        faults.append("has a line end that is not CR LF")
    text = data.decode("utf-8").replace("\r\n", "\n")

    typical = os.path.join(cases, "dialogue", "typical-run")
    for name in ["stdin", "stdout"]:
        with open(os.path.join(typical, name), encoding="utf-8") as f:
            block = "".join(
                "    " + line if line != "\n" else line for line in f.readlines()
            )
        if block not in text:
            faults.append(f"does not show the typical run's {name}, indented:\n{block}")

    # Each message, with FIELD standing for every field it may name.
    messages = {
        message: {message.replace("FIELD", field) for field in FIELDS}
        for message in re.findall(r"^ +(error: .*)$", text, re.MULTILINE)
    }
    expected, statuses = set(), {"0"}
    for group in os.listdir(cases):
        for case in os.listdir(os.path.join(cases, group)):
            folder = os.path.join(cases, group, case)
            for name, found in [("stderr", expected), ("status", statuses)]:
                path = os.path.join(folder, name)
                if os.path.exists(path):
                    with open(path, encoding="utf-8") as f:
                        found.update(f.read().splitlines())
    said = set().union(*messages.values())
    for line in sorted(expected - said):
        faults.append(f"does not give the message {line!r}")
    # Not every field meets every message: one case for any of them will do.
    for message, lines in messages.items():
        if not lines & expected:
            faults.append(f"gives a message that no case expects: {message!r}")
    listed = set(re.findall(r"^ +([0-9]+)  \S", text, re.MULTILINE))
    if listed != statuses:
        faults.append(f"lists the statuses {sorted(listed)}, the cases {sorted(statuses)}")

    for fault in faults:
        print(f"{readme_path}: {fault}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
