"""payroll's packaging, run by CMake, cpack, CI and a rebuilder. SETTINGS is
the packaging/settings.json that configure writes in the build folder.

usage: python3 -B packaging/pack COMMAND
  tools             fails unless every tool that packing needs is installed
  notices SETTINGS  writes a standalone build's notices and the lists of the
                    Debian packages that its link map took code from
  package SETTINGS STAGING NAME DIRECTORY
                    writes the package NAME from the tree that cpack staged,
                    and puts it in DIRECTORY with its SBOM, buildinfo, .sha256
  deb SOURCE_TARBALL DIRECTORY [ARCH]
                    builds the .deb of the source tarball with dpkg-buildpackage
                    from its packaging/debian, for the Debian architecture ARCH
                    if given, and puts it in DIRECTORY with dpkg's buildinfo,
                    its SBOM and .sha256
  source DIRECTORY VERSION CMAKE
                    writes DIRECTORY/payroll-VERSION.tar.gz of the commit
                    checked out, with its buildinfo and .sha256
  rebuild [--exact] PACKAGE.buildinfo...
                    names each package of a buildinfo not installed here as it
                    was; --exact fails when one is not
  sign PACKAGES RELEASE
                    writes the new folder RELEASE: every file of PACKAGES, a
                    copy of each zip with its programs signed by Authenticode,
                    the publisher's OpenPGP key, and SHA256SUMS over them with
                    its signature, from the keys that sign.py's settings name
  signed UNSIGNED.zip SIGNED.zip
                    fails unless SIGNED is UNSIGNED with only an Authenticode
                    signature attached to each program
  verify PACKAGE BUILD_DIR UNPACK_DIR
                    checks a package, and prints the path of its program (or
                    of the source tarball's folder) unpacked in UNPACK_DIR
"""

import sys

from common import fail
from notices import notices
from publish import deb, package, source, tools
from sign import sign, signed
from verify import rebuild, verify

COMMANDS = {"tools": tools, "notices": notices, "package": package, "deb": deb, "source": source,
            "rebuild": rebuild, "sign": sign, "signed": signed, "verify": verify}

if len(sys.argv) < 2 or sys.argv[1] not in COMMANDS:
    sys.exit(__doc__)
try:
    sys.exit(COMMANDS[sys.argv[1]](sys.argv[2:]) or 0)
except OSError as error:
    # A file that cannot be read or a folder that cannot be written: what was
    # begun is left under its .part name, never as a package.
    fail(f"{error.filename}: {error.strerror}")
