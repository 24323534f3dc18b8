"""What every part of the packing shares: failing with a message, Debian's
tools run in their own English, and files read and written as they are."""

import hashlib
import json
import os
import shutil
import subprocess
import sys

ENV = dict(os.environ, LC_ALL="C")
# This package's folder, and the top of the source.
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))


def fail(text):
    sys.exit(f"pack: {text}")


def run(command, check=True, **options):
    if not shutil.which(command[0]):
        fail(f"{command[0]} is not installed")
    result = subprocess.run(command, capture_output=True, text=True, **{"env": ENV, **options})
    if check and result.returncode != 0:
        fail(f"{' '.join(command)} failed: {result.stderr.strip()}")
    return result.stdout


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def sha256(path):
    return hashlib.sha256(read_bytes(path)).hexdigest()


def read_text(path):
    with open(path, encoding="utf-8", errors="surrogateescape", newline="") as f:
        return f.read()


def write_text(path, text):
    with open(path, "w", encoding="utf-8", errors="surrogateescape", newline="") as f:
        f.write(text)


def settings_of(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def program_in(tree):
    """The program under TREE, in a bin directory: there is one."""
    found = [os.path.join(d, f) for d, _, fs in os.walk(tree) for f in fs
             if os.path.basename(d) == "bin" and f in ("payroll", "payroll.exe")]
    return found[0] if len(found) == 1 else fail(f"{tree} holds not one program but {found}")


def rows_of(path):
    """The tab-separated rows of PATH, but for comments."""
    return [line.split("\t") for line in read_text(path).splitlines()
            if line and not line.startswith("#")]
