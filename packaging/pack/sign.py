"""Signing a release once it is built: the packages stay the bytes that
anyone rebuilds, and what the publisher's keys add goes beside them. The keys
are the publisher's settings, never files of the tree:
  PAYROLL_OPENPGP_KEY     the fingerprint of the OpenPGP key, in gpg's keyring
                          (GNUPGHOME), that signs SHA256SUMS
  PAYROLL_AUTHENTICODE_CERTS
                          the code-signing certificate and its chain, in PEM;
                          without it the Windows programs are not signed
  PAYROLL_AUTHENTICODE_KEY
                          its private key: a file, or the pkcs11: URI of one
                          on a token
  PAYROLL_PKCS11_MODULE   the token's PKCS#11 module, for a pkcs11: key
  PAYROLL_AUTHENTICODE_PASSWORD_FILE
                          a file that holds the key's passphrase or the
                          token's PIN, which no command line then shows
  PAYROLL_TIMESTAMP_URL   an RFC 3161 time-stamping server, if the publisher
                          names one"""

import calendar
import glob
import os
import shutil
import subprocess
import tempfile
import zipfile

from archives import write_zip
from common import ENV, fail, read_bytes, run, sha256, write_text

SUMS, KEY_FILE = "SHA256SUMS", "payroll-signing-key.gpg"


def setting(name):
    return os.environ.get(name, "").strip()


def unpack_zip(path, into):
    """Unpacks the zip PATH into INTO; returns its one top folder and its
    members' date, which write_zip takes to make the same bytes again."""
    with zipfile.ZipFile(path) as archive:
        archive.extractall(into)
        members = archive.infolist()
    prefix = {m.filename.split("/")[0] for m in members}
    if len(prefix) != 1:
        fail(f"{path} holds not one folder but {sorted(prefix)}")
    return prefix.pop(), calendar.timegm(members[0].date_time + (0, 0, 0))


def files_under(top):
    return sorted(os.path.relpath(os.path.join(d, f), top) for d, _, fs in os.walk(top) for f in fs)


def authenticode(program):
    """Signs PROGRAM in place with the publisher's certificate."""
    certs, key = setting("PAYROLL_AUTHENTICODE_CERTS"), setting("PAYROLL_AUTHENTICODE_KEY")
    if not key:
        fail("PAYROLL_AUTHENTICODE_CERTS is set but PAYROLL_AUTHENTICODE_KEY is not: it names the "
             "certificate's private key, a file or a pkcs11: URI")
    command = ["osslsigncode", "sign", "-h", "sha256", "-n", "payroll", "-certs", certs, "-key", key]
    if key.startswith("pkcs11:"):
        module = setting("PAYROLL_PKCS11_MODULE")
        engine = sorted(glob.glob("/usr/lib/*/engines-3/pkcs11.so"))
        if not module:
            fail("a pkcs11: key needs PAYROLL_PKCS11_MODULE, the token's PKCS#11 module")
        if not engine:
            fail("a pkcs11: key needs OpenSSL's PKCS#11 engine, in the Debian package "
                 "libengine-pkcs11-openssl: install it (apt-get install libengine-pkcs11-openssl)")
        command += ["-pkcs11engine", engine[0], "-pkcs11module", module]
    if setting("PAYROLL_AUTHENTICODE_PASSWORD_FILE"):
        command += ["-readpass", setting("PAYROLL_AUTHENTICODE_PASSWORD_FILE")]
    if setting("PAYROLL_TIMESTAMP_URL"):
        command += ["-ts", setting("PAYROLL_TIMESTAMP_URL")]
    run(command + ["-in", program, "-out", f"{program}.signed"])
    os.replace(f"{program}.signed", program)


def sign_zip(unsigned, out):
    """Writes OUT: the zip UNSIGNED with each program in it signed, and
    nothing else changed."""
    with tempfile.TemporaryDirectory() as work:
        prefix, date = unpack_zip(unsigned, work)
        top = os.path.join(work, prefix)
        for name in files_under(top):
            if name.endswith(".exe"):
                authenticode(os.path.join(top, name))
        write_zip(top, date, prefix, out)


def signed(args):
    """Fails unless SIGNED is the zip UNSIGNED with only an Authenticode
    signature added to each program: each program's signature, taken from
    SIGNED and attached to UNSIGNED's program, gives SIGNED's program, and
    the zip of those is SIGNED, byte for byte. So a rebuild of UNSIGNED and
    the published signatures give the published programs."""
    unsigned, signed_zip = args
    with tempfile.TemporaryDirectory() as work:
        prefix, date = unpack_zip(unsigned, os.path.join(work, "unsigned"))
        other = unpack_zip(signed_zip, os.path.join(work, "signed"))
        mine, theirs = os.path.join(work, "unsigned", prefix), os.path.join(work, "signed", prefix)
        if other != (prefix, date) or files_under(mine) != files_under(theirs):
            fail(f"{signed_zip} holds other files than {unsigned}")
        programs = [name for name in files_under(mine) if name.endswith(".exe")]
        for name in programs:
            signature = os.path.join(work, f"{os.path.basename(name)}.p7")
            extracted = run(["osslsigncode", "extract-signature", "-in", os.path.join(theirs, name),
                             "-out", signature], check=False)
            if not os.path.isfile(signature):
                fail(f"{signed_zip}: {name} has no Authenticode signature ({extracted.strip()})")
            program = os.path.join(mine, name)
            run(["osslsigncode", "attach-signature", "-sigin", signature, "-in", program,
                 "-out", f"{program}.signed"], check=False)
            if not os.path.isfile(f"{program}.signed"):
                fail(f"{signed_zip}: the signature of {name} does not attach to {unsigned}'s")
            os.replace(f"{program}.signed", program)
        for name in files_under(mine):
            if read_bytes(os.path.join(mine, name)) != read_bytes(os.path.join(theirs, name)):
                fail(f"{signed_zip}: {name} is not {unsigned}'s with its signature attached")
        again = os.path.join(work, "again.zip")
        write_zip(mine, date, prefix, again)
        if read_bytes(again) != read_bytes(signed_zip):
            fail(f"{signed_zip} is not {unsigned} with its programs' signatures attached")
    print(f"{os.path.basename(signed_zip)}: {os.path.basename(unsigned)} with a signature attached to "
          f"{', '.join(programs)}")


def sign(args):
    """Writes the release RELEASE, a new folder: every file of PACKAGES as it
    is; beside each zip, its copy with every program signed by Authenticode;
    the publisher's public key; SHA256SUMS over them all, and its detached
    OpenPGP signature. Then checks each as a user would."""
    packages, release = args
    key = setting("PAYROLL_OPENPGP_KEY")
    if not key:
        fail("a release is signed with the publisher's OpenPGP key: set PAYROLL_OPENPGP_KEY to its "
             "fingerprint, in gpg's keyring (GNUPGHOME)")
    if os.path.exists(release):
        fail(f"{release} already exists: a release is signed into a new folder")
    part = f"{release}.part"
    shutil.rmtree(part, ignore_errors=True)
    os.makedirs(part)
    names = sorted(n for n in os.listdir(packages)
                   if os.path.isfile(os.path.join(packages, n)) and not n.startswith("."))
    for name in names:
        shutil.copyfile(os.path.join(packages, name), os.path.join(part, name))
    zips = [name for name in names if name.endswith(".zip")]
    if setting("PAYROLL_AUTHENTICODE_CERTS"):
        for name in zips:
            signed_name = f"{name[:-len('.zip')]}-signed.zip"
            sign_zip(os.path.join(part, name), os.path.join(part, signed_name))
            write_text(os.path.join(part, f"{signed_name}.sha256"),
                       f"{sha256(os.path.join(part, signed_name))}  {signed_name}\n")
    elif zips:
        print("-- the Windows programs are not signed: PAYROLL_AUTHENTICODE_CERTS is not set")
    # The exact key named, not a subkey that gpg would choose.
    public = subprocess.run(["gpg", "--batch", "--export", f"{key}!"], capture_output=True,
                            env=ENV).stdout
    if not public:
        fail(f"gpg has no key {key} (PAYROLL_OPENPGP_KEY) in its keyring")
    with open(os.path.join(part, KEY_FILE), "wb") as f:
        f.write(public)
    write_text(os.path.join(part, SUMS), "".join(
        f"{sha256(os.path.join(part, name))}  {name}\n" for name in sorted(os.listdir(part))))
    run(["gpg", "--batch", "--yes", "--local-user", f"{key}!", "--armor", "--detach-sign",
         "--output", os.path.join(part, f"{SUMS}.asc"), os.path.join(part, SUMS)])
    # As a user checks them, with nothing but the key file.
    env = {k: v for k, v in ENV.items() if k != "GNUPGHOME"}
    run(["gpgv", "--keyring", os.path.join(part, KEY_FILE), os.path.join(part, f"{SUMS}.asc"),
         os.path.join(part, SUMS)], env=env)
    run(["sha256sum", "--quiet", "-c", SUMS], cwd=part)
    for name in zips:
        if os.path.exists(os.path.join(part, f"{name[:-len('.zip')]}-signed.zip")):
            signed([os.path.join(part, name), os.path.join(part, f"{name[:-len('.zip')]}-signed.zip")])
    os.rename(part, release)
    print(f"-- {release}: {len(os.listdir(release))} files, {SUMS} signed by {key}")
