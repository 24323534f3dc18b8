"""payroll's packaging: each package written whole from the tree that cpack
stages, its records, and the checks of a package once made. CMake and cpack
run it as python3 packaging/pack COMMAND; so do CI and a rebuilder.

usage:
  pack tools SETTINGS
      fails unless every tool that packing the build needs is installed;
      SETTINGS is the settings.json that configure wrote in the build folder
  pack notices SETTINGS
      names the Debian packages that a standalone build's link map took code
      from in linked-packages.txt and linked-files.txt, and writes their
      notices beside them
  pack package SETTINGS STAGING NAME DIRECTORY
      writes the package NAME from the tree STAGING that cpack staged (a
      tar.gz or zip owned by root, or a .deb made by dpkg-deb), its SBOM and
      buildinfo, and puts all of them with its .sha256 in DIRECTORY; a
      standalone program goes only with the runtime pinned
  pack source DIRECTORY VERSION CMAKE
      writes DIRECTORY/payroll-VERSION.tar.gz from the commit checked out,
      every member dated by the commit, with its buildinfo and .sha256
  pack rebuild PACKAGE.buildinfo...
      names each package of a buildinfo that is missing here, or installed at
      another version
  pack verify PACKAGE BUILD_DIR UNPACK_DIR
      checks a package made: its checksum, buildinfo, SBOM and members, and
      prints the path of its program unpacked in UNPACK_DIR; of the source
      tarball, its checksum and buildinfo, and prints the folder unpacked
"""

import sys

from common import fail
from notices import notices
from publish import package, source, tools
from verify import rebuild, verify

COMMANDS = {"tools": tools, "notices": notices, "package": package, "source": source,
            "rebuild": rebuild, "verify": verify}

if len(sys.argv) < 2 or sys.argv[1] not in COMMANDS:
    sys.exit(__doc__)
try:
    sys.exit(COMMANDS[sys.argv[1]](sys.argv[2:]) or 0)
except OSError as error:
    # A file that cannot be read or a folder that cannot be written: what was
    # begun is left under its .part name, never as a package.
    fail(f"{error.filename}: {error.strerror}")
