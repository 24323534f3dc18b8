#!/usr/bin/env python3
"""Runs the program on many hours and rates whose product lies within a unit
in the last place of a half cent, and compares each gross pay with the exact
product rounded once to a double, then to the cent. Among them are pairs that
a product rounded twice, first to 64 bits as an x87 unit does, pays a cent
apart. The pairs are the same on every run.

usage: check_products.py [--crlf] -- COMMAND [ARG...]

COMMAND is the program, with whatever runs it in front (an emulator, wine).
--crlf expects the report's line ends as CR LF, as the Windows C runtime
writes them.
"""

import math
import random
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

# Hours as operators type them, each a double whose binary significand is
# full, so that its product with a rate has more than 64 bits to round.
HOURS = [1.1, 0.7, 0.3, 2.35, 7.3, 12.7, 17.85, 38.3, 39.9, 45.6]
TWICE_ROUNDED = 40
NEAR_HALF_CENTS = 60


def rounded(whole, bits):
    """WHOLE rounded to BITS significant bits, to nearest, ties to even."""
    dropped = whole.bit_length() - bits
    if dropped <= 0:
        return whole
    kept, rest = divmod(whole, 1 << dropped)
    half = 1 << (dropped - 1)
    if rest > half or (rest == half and kept & 1):
        kept += 1
    return kept << dropped


def products(hours, rate):
    """The exact product of two positive doubles rounded to a double once,
    and rounded first to 64 bits and then to 53."""
    significand_h, exponent_h = math.frexp(hours)
    significand_r, exponent_r = math.frexp(rate)
    whole = int(significand_h * 2**53) * int(significand_r * 2**53)
    exponent = exponent_h + exponent_r - 106
    once = math.ldexp(rounded(whole, 53), exponent)
    # Rounding twice differs only where the first rounding can land halfway
    # between two doubles: bits 54 to 64 are then 0111 1111 111 or 1000 0000 000.
    if (whole >> (whole.bit_length() - 64)) & 0x7FF not in (0x3FF, 0x400):
        return once, once
    return once, math.ldexp(rounded(rounded(whole, 64), 53), exponent)


def pairs():
    """(hours, rate) pairs next to a half cent, first those that a product
    rounded twice pays a cent apart."""
    generator = random.Random(1225)
    twice, near = [], []
    while len(twice) < TWICE_ROUNDED or len(near) < NEAR_HALF_CENTS:
        hours = generator.choice(HOURS)
        half_cent = (2 * generator.randrange(1, 10**8) + 1) / 200
        guess = half_cent / hours
        for step in (-1, 0, 1):
            rate = guess + step * math.ulp(guess)
            once, twice_rounded = products(hours, rate)
            if once != twice_rounded and "%.2f" % once != "%.2f" % twice_rounded:
                if len(twice) < TWICE_ROUNDED:
                    twice.append((hours, rate, "%.2f" % once))
            elif len(near) < NEAR_HALF_CENTS and generator.random() < 0.002:
                near.append((hours, rate, "%.2f" % once))
    chosen = twice + near
    # Every fifth one is a negative pay: rounding is the same on both sides.
    return [
        (hours, -rate, "-" + once) if i % 5 == 4 else (hours, rate, once)
        for i, (hours, rate, once) in enumerate(chosen)
    ]


def main():
    args = sys.argv[1:]
    crlf = "--crlf" in args
    if "--" not in args or args[-1] == "--":
        sys.exit(__doc__)
    command = args[args.index("--") + 1 :]
    line_end = b"\r\n" if crlf else b"\n"

    def run(pair):
        hours, rate, once = pair
        answers = f"1\nA\n{hours!r}\n{rate!r}\n".encode()
        result = subprocess.run(command, input=answers, capture_output=True, timeout=300)
        expected = b"Gross Pay: $" + once.encode() + line_end
        last = result.stdout.splitlines(keepends=True)[-1:]
        if result.returncode == 0 and last == [expected]:
            return None
        shown = last[0] if last else b"nothing"
        return f"{hours!r} x {rate!r}: expected {expected!r}, status 0; got {shown!r}, " \
               f"status {result.returncode}"

    chosen = pairs()
    with ThreadPoolExecutor(max_workers=8) as pool:
        faults = [fault for fault in pool.map(run, chosen) if fault]
    for fault in faults[:20]:
        print(fault)
    print(f"{len(chosen) - len(faults)} of {len(chosen)} products next to a half cent paid "
          f"as rounded once, {TWICE_ROUNDED} of them paid a cent apart when rounded twice")
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
