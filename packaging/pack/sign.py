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
                          names one
  PAYROLL_AUTHENTICODE_FINGERPRINT
                          the SHA-256 fingerprint of the publisher's
                          code-signing certificate, which pack signed then
                          requires of every signature; pack sign requires
                          that of PAYROLL_AUTHENTICODE_CERTS's first
Debian 12's osslsigncode 2.5 and every later one sign and attach alike: the
token's key is found through OpenSSL's engine by its id, and attaching is
given the certificates to check the signature with first, as 2.5 does."""

import calendar
import glob
import os
import re
import shutil
import subprocess
import tempfile
import zipfile

from archives import write_zip
from common import ENV, fail, read_bytes, read_text, run, sha256, write_text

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
        if not module:
            fail("a pkcs11: key needs PAYROLL_PKCS11_MODULE, the token's PKCS#11 module")
        if not glob.glob("/usr/lib/*/engines-3/pkcs11.so"):
            fail("a pkcs11: key needs OpenSSL's PKCS#11 engine, in the Debian package "
                 "libengine-pkcs11-openssl: install it (apt-get install libengine-pkcs11-openssl)")
        # osslsigncode 2.5 takes -pkcs11engine for a dynamic engine and fails
        # on this one ("bad engine id"); without it, every version loads the
        # engine "pkcs11" by its id.
        command += ["-pkcs11module", module]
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


def fingerprint(text):
    """A SHA-256 fingerprint as hex digits in capitals, however it was written."""
    return re.sub(r"[^0-9A-F]", "", text.upper())


def certificates(pem):
    return re.findall(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----\n", pem, re.S)


def certificate(pem, *options):
    return run(["openssl", "x509", "-noout", *options], input=pem).strip()


def signer_of(signature, chain):
    """The subject and SHA-256 fingerprint of the certificate that signed the
    Authenticode SIGNATURE (PEM), found by the issuer and serial that its
    signer names; writes the certificates that it carries into CHAIN."""
    pem = run(["openssl", "pkcs7", "-in", signature, "-print_certs"])
    write_text(chain, pem)
    printed = run(["openssl", "pkcs7", "-in", signature, "-print"])
    found = re.search(r"signer_info:.*?issuer: (.*?)\n\s*serial: 0x([0-9A-F]+)", printed, re.S | re.I)
    if not found:
        fail(f"{signature}: the signature names no signer")
    for cert in certificates(pem):
        issuer = certificate(cert, "-issuer", "-nameopt", "sep_comma_plus_space")
        serial = certificate(cert, "-serial")
        if (issuer, serial.upper()) == (f"issuer={found.group(1)}", f"SERIAL={found.group(2).upper()}"):
            subject = certificate(cert, "-subject", "-nameopt", "RFC2253").removeprefix("subject=")
            return subject, fingerprint(certificate(cert, "-fingerprint", "-sha256").split("=", 1)[1])
    return fail(f"{signature}: the signer's certificate is not in the signature")


def leaf_is(program, signature_chain, wanted):
    """Fails unless PROGRAM's signature is made with the certificate whose
    SHA-256 fingerprint is WANTED, as osslsigncode's own check of the
    signature finds it. The chain that the signature carries, and the
    system's roots, let it get that far."""
    trust = f"{signature_chain}.trust"
    roots = "/etc/ssl/certs/ca-certificates.crt"
    write_text(trust, read_text(signature_chain) + (read_text(roots) if os.path.isfile(roots) else ""))
    checked = subprocess.run(["osslsigncode", "verify", "-CAfile", trust, "-require-leaf-hash",
                              f"sha256:{wanted}", "-in", program], capture_output=True, text=True,
                             env=ENV)
    return checked.returncode == 0 and "Leaf hash match: ok" in checked.stdout


def signed(args, wanted=None):
    """Fails unless SIGNED is the zip UNSIGNED with only an Authenticode
    signature added to each program: each program's signature, taken from
    SIGNED and attached to UNSIGNED's program, gives SIGNED's program, and
    the zip of those is SIGNED, byte for byte. So a rebuild of UNSIGNED and
    the published signatures give the published programs. With WANTED, or
    PAYROLL_AUTHENTICODE_FINGERPRINT, every signature must be made with the
    certificate of that SHA-256 fingerprint."""
    unsigned, signed_zip = args
    wanted = wanted or fingerprint(setting("PAYROLL_AUTHENTICODE_FINGERPRINT")) or None
    signers = set()
    with tempfile.TemporaryDirectory() as work:
        prefix, date = unpack_zip(unsigned, os.path.join(work, "unsigned"))
        other = unpack_zip(signed_zip, os.path.join(work, "signed"))
        mine, theirs = os.path.join(work, "unsigned", prefix), os.path.join(work, "signed", prefix)
        if other != (prefix, date) or files_under(mine) != files_under(theirs):
            fail(f"{signed_zip} holds other files than {unsigned}")
        programs = [name for name in files_under(mine) if name.endswith(".exe")]
        for name in programs:
            # In PEM: osslsigncode 2.5's DER keeps the PE file's own header.
            signature = os.path.join(work, f"{os.path.basename(name)}.p7.pem")
            extracted = run(["osslsigncode", "extract-signature", "-pem", "-in",
                             os.path.join(theirs, name), "-out", signature], check=False)
            if not os.path.isfile(signature):
                fail(f"{signed_zip}: {name} has no Authenticode signature ({extracted.strip()})")
            chain = f"{signature}.chain.pem"
            subject, signer = signer_of(signature, chain)
            if wanted and not (signer == wanted and leaf_is(os.path.join(theirs, name), chain, wanted)):
                fail(f"{signed_zip}: {name} is signed by {subject} (SHA-256 {signer}), not by the "
                     f"publisher's certificate {wanted} (PAYROLL_AUTHENTICODE_FINGERPRINT)")
            signers.add((subject, signer))
            # osslsigncode 2.5 attaches only a signature that it can verify;
            # the signature's own certificates serve, since what attaching
            # proves is judged below by the bytes, and the signer above.
            program = os.path.join(mine, name)
            run(["osslsigncode", "attach-signature", "-sigin", signature, "-CAfile", chain,
                 "-in", program, "-out", f"{program}.signed"], check=False)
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
          f"{', '.join(programs)}, by "
          + "; ".join(f"{subject} (SHA-256 {signer})" for subject, signer in sorted(signers))
          + ("" if wanted else ", a signer that PAYROLL_AUTHENTICODE_FINGERPRINT did not name"))


def sealed(part, packages, seal):
    """Fails unless PART, the copy of PACKAGES, is a release as built: every
    file a package or one of its records, each package matching its .sha256,
    and, with SEAL, exactly the files and bytes that the seal lists."""
    names = sorted(os.listdir(part))
    made = {name[:-len(".sha256")] for name in names if name.endswith(".sha256")}
    records = {f"{package}{suffix}" for package in made for suffix in ("", ".sha256", ".buildinfo",
                                                                        ".cdx.json")}
    for name in names:
        if name not in records:
            fail(f"{packages}/{name} is not a package of the release, nor one of its records: a "
                 "release signs only what was built")
    for package in sorted(made):
        if read_text(os.path.join(part, f"{package}.sha256")) != (
                f"{sha256(os.path.join(part, package))}  {package}\n"):
            fail(f"{packages}/{package} is not the bytes that its .sha256 names")
    if seal:
        listed = {}
        for line in read_text(seal).splitlines():
            digest, _, name = line.partition("  ")
            listed[name] = digest
        for name in sorted(set(names) | set(listed)):
            if name not in names:
                fail(f"{packages}/{name}, which {seal} lists, is not there")
            if listed.get(name) != sha256(os.path.join(part, name)):
                fail(f"{packages}/{name} is not what {seal} sealed")


def sign(args):
    """Writes the release RELEASE, a new folder: every file of PACKAGES as it
    is, once they are found to be as built (and as SEAL lists them, when
    given); beside each zip, its copy with every program signed by
    Authenticode; SHA256SUMS over them all, and its detached OpenPGP
    signature; and the publisher's public key, which SHA256SUMS does not
    list, since only what is published apart from the download can vouch for
    it. Then checks each as a user would."""
    if len(args) not in (2, 3):
        fail("usage: pack sign PACKAGES RELEASE [SEAL]")
    packages, release, seal = (args + [None])[:3]
    key = setting("PAYROLL_OPENPGP_KEY")
    if not key:
        fail("a release is signed with the publisher's OpenPGP key: set PAYROLL_OPENPGP_KEY to its "
             "fingerprint, in gpg's keyring (GNUPGHOME)")
    if os.path.exists(release):
        fail(f"{release} already exists: a release is signed into a new folder")
    part = f"{release}.part"
    shutil.rmtree(part, ignore_errors=True)
    os.makedirs(part)
    for name in sorted(os.listdir(packages)):
        path = os.path.join(packages, name)
        if os.path.islink(path) or not (os.path.isfile(path) or os.path.isdir(path)):
            fail(f"{path} is not a file that packing wrote")
        # Folders are cpack's staging, and never published.
        if os.path.isfile(path):
            shutil.copyfile(path, os.path.join(part, name))
    # What is signed is what was checked: the copies.
    sealed(part, packages, seal)
    zips = [name for name in sorted(os.listdir(part)) if name.endswith(".zip")]
    wanted = None
    if setting("PAYROLL_AUTHENTICODE_CERTS"):
        certs = certificates(read_text(setting("PAYROLL_AUTHENTICODE_CERTS")))
        if not certs:
            fail(f"{setting('PAYROLL_AUTHENTICODE_CERTS')} (PAYROLL_AUTHENTICODE_CERTS) holds no "
                 "certificate")
        wanted = fingerprint(certificate(certs[0], "-fingerprint", "-sha256").split("=", 1)[1])
        given = fingerprint(setting("PAYROLL_AUTHENTICODE_FINGERPRINT"))
        if given and given != wanted:
            fail(f"PAYROLL_AUTHENTICODE_CERTS's certificate is {wanted}, not the publisher's {given} "
                 "(PAYROLL_AUTHENTICODE_FINGERPRINT)")
        for name in zips:
            signed_name = f"{name[:-len('.zip')]}-signed.zip"
            sign_zip(os.path.join(part, name), os.path.join(part, signed_name))
            write_text(os.path.join(part, f"{signed_name}.sha256"),
                       f"{sha256(os.path.join(part, signed_name))}  {signed_name}\n")
    elif zips:
        print("-- the Windows programs are not signed: PAYROLL_AUTHENTICODE_CERTS is not set")
    write_text(os.path.join(part, SUMS), "".join(
        f"{sha256(os.path.join(part, name))}  {name}\n" for name in sorted(os.listdir(part))))
    # The exact key named, not a subkey that gpg would choose.
    public = subprocess.run(["gpg", "--batch", "--export", f"{key}!"], capture_output=True,
                            env=ENV).stdout
    if not public:
        fail(f"gpg has no key {key} (PAYROLL_OPENPGP_KEY) in its keyring")
    with open(os.path.join(part, KEY_FILE), "wb") as f:
        f.write(public)
    run(["gpg", "--batch", "--yes", "--local-user", f"{key}!", "--armor", "--detach-sign",
         "--output", os.path.join(part, f"{SUMS}.asc"), os.path.join(part, SUMS)])
    # As a user checks them, with nothing but the key file.
    env = {k: v for k, v in ENV.items() if k != "GNUPGHOME"}
    run(["gpgv", "--keyring", os.path.join(part, KEY_FILE), os.path.join(part, f"{SUMS}.asc"),
         os.path.join(part, SUMS)], env=env)
    run(["sha256sum", "--quiet", "--strict", "-c", SUMS], cwd=part)
    for name in zips:
        if os.path.exists(os.path.join(part, f"{name[:-len('.zip')]}-signed.zip")):
            signed([os.path.join(part, name), os.path.join(part, f"{name[:-len('.zip')]}-signed.zip")],
                   wanted)
    os.rename(part, release)
    print(f"-- {release}: {len(os.listdir(release))} files, {SUMS} signed by {key}"
          + (f", the Windows programs by the certificate {wanted}" if wanted else ""))
