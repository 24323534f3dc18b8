"""The runtime pin: a standalone program goes out only with the runtime that
packaging/runtime-pin.txt pins, built on the Debian release that it names."""

import os

from common import SOURCE_DIR, fail, rows_of
from lookups import os_release


def pin(system, version, linked):
    """Fails unless this machine runs the pin's Debian release and the program
    for SYSTEM was linked from exactly the packages pinned (LINKED's rows)."""
    pin_file = os.path.join(SOURCE_DIR, "packaging", "runtime-pin.txt")
    rows = rows_of(pin_file)
    release = next((row[1:] for row in rows if row[0] == "release"), None)
    if not release or len(release) != 3:
        fail(f"{pin_file} has no row: release, ID, VERSION_ID, name")
    running = os_release()
    # Only the release that the pin names can have its versions.
    if [running.get("ID"), running.get("VERSION_ID")] != release[:2]:
        fail(f"payroll {version}'s standalone packages are built on {release[2]}, whose runtime "
             f"they embed at the versions that packaging/runtime-pin.txt pins; this machine runs "
             f"{running.get('PRETTY_NAME', 'a system without /etc/os-release')}, which cannot "
             "have those versions. The .deb (python3 -B packaging/pack deb) and the tests (cmake "
             "--workflow --preset test) work here.")
    pinned = [row[1:] for row in rows if row[0] == system]
    if not pinned:
        shown = "".join(f"\n  {system}\t" + "\t".join(row) for row in linked)
        fail(f"packaging/runtime-pin.txt pins no runtime for {system}: if it is a new "
             f"architecture of this release, add its rows, those that it was linked from:{shown}")
    if pinned != linked:
        faults = [f"\n  pinned: {' '.join(row)}" for row in pinned if row not in linked]
        faults += [f"\n  linked: {' '.join(row)}" for row in linked if row not in pinned]
        fail(f"payroll {version} for {system} embeds another runtime than "
             f"packaging/runtime-pin.txt pins:{''.join(faults) or ' the same, in another order'}\n"
             "To build this release again, install the pinned versions. If Debian has fixed the "
             "runtime, make a new release instead: put the linked versions in "
             "packaging/runtime-pin.txt, raise the version in project() and say what changed in "
             "the runtime in a new entry of CHANGELOG.")
