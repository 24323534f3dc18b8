#!/usr/bin/env python3
"""Fails unless a document says what the program does: every session it shows
is what the program writes for that session's input, its messages (and, where
it lists them, its exit statuses) are exactly those that the cases expect,
every bit of report text or message in its running text is a line that a case
expects, it names no version of payroll but as VERSION (README.txt and
README, as the build configures them, name VERSION's own), and
(PACKAGING.md) its table of packages has a row for every package preset, and
(a .md file) every link to another file or to a heading leads to one that is
there.
The changelog must be newest first, each entry with a higher version and a
later date than the one below it, the newest for VERSION and not dated in
the future, and no line of an entry longer than 80 characters. Each fault names the document and its line, and every fault is
reported.

usage: check_docs.py DOCUMENT CASES_DIR VERSION [--crlf] -- COMMAND [ARG...]

The document's kind comes from its name:
  README.md     a ```text block is a terminal session: each answer follows its
                prompt on the same line, as the terminal echoes it; it shows
                one at least, and every message
  PACKAGING.md, CONTRIBUTING.md, RELEASING.md, SECURITY.md
                as README.md, but they need show no session and no message
  payroll.1.in  a .nf block of commands, each on a .RB "$ " line and run as
                written, followed by its output (see manual_sessions)
  README.txt, README
                its messages (README.txt); its sessions are recipes, which
                run_recipes.py runs
  CHANGELOG     Debian's format; nothing is run
COMMAND is the program, with whatever runs it in front. --crlf expects the
program's line ends, and the document's own, to be CR LF.

Report text in running text is an inline code span (README.md) or a bold
argument (payroll.1.in) with ": " in it, other than the messages of the
table: it must be a whole line that a case writes, or, after "... ", the end
of one; FIELD stands for any field. An amount such as `$0.12` must end a
line that a case writes.
"""

import datetime
import email.utils
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

import run_recipes
from interactive_dialogue import echoed
from run_recipes import Document


def run(command, stdin, crlf):
    with tempfile.TemporaryFile() as f:
        f.write(stdin)
        f.seek(0)
        result = subprocess.run(command, stdin=f, stdout=subprocess.PIPE, timeout=60)
    output = result.stdout
    if crlf:
        output = output.replace(b"\r\n", b"\n")
    return output.decode("utf-8")


def compare(doc, shown, actual, what):
    """SHOWN is [(line number, text)] from the document, ACTUAL the program's lines."""
    for (number, text), line in zip(shown, actual):
        if text != line:
            doc.fault(number, f"{what} shows {text!r}; the program writes {line!r}")
    if len(shown) != len(actual):
        number = shown[-1][0] if shown else 1
        doc.fault(number, f"{what} shows {len(shown)} lines; the program writes {len(actual)}")


def markdown_sessions(doc, command, crlf):
    count = 0
    numbered = list(enumerate(doc.lines, 1))
    for start, line in numbered:
        if line != "```text":
            continue
        block = []
        for number, text in numbered[start:]:
            if text == "```":
                break
            block.append((number, text))
        # Answered prompts come first, each on a line of its own.
        answers = []
        for number, text in block:
            answered = re.match(r".+?[:?] (.*)$", text)
            if not answered:
                break
            answers.append(answered.group(1))
        stdin = "".join(answer + "\n" for answer in answers).encode()
        output = run(command, stdin, crlf).encode()
        _, screen = echoed(output, stdin.splitlines(keepends=True))
        compare(doc, block, screen.decode().splitlines(), "the session")
        count += 1
    return count


def groff_text(text):
    return text.replace("\\(rs", "\\").replace("\\-", "-").replace("\\e", "\\")


def manual_sessions(doc, command, crlf):
    """Each .nf block of commands, a .RB "$ " line each, is run as written
    under bash with payroll on PATH; what follows a command is its output.
    After a command that ends in | cat -n, the numbered lines may be folded
    with an indent of 8 spaces."""
    count = 0
    recipe = None
    blocks = []
    for number, line in enumerate(doc.lines, 1):
        found = re.match(r'\.RB "\$ " "(.*)"$', line)
        if found:
            if recipe is None:
                recipe = run_recipes.Recipe(number, "bash")
                blocks.append(recipe)
            recipe.commands.append([number, groff_text(found.group(1)), []])
        elif line.startswith("."):
            recipe = None
        elif recipe:
            recipe.commands[-1][2].append((number, groff_text(line)))
    work = tempfile.mkdtemp(prefix="manual-")
    try:
        bin_dir = run_recipes.program_folder(work, command, "payroll", False)
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"])
        for recipe in blocks:
            status, outputs, _ = run_recipes.run_bash(recipe, work, env)
            for (number, text, lines), output in zip(recipe.commands, outputs):
                shown = lines
                if text.endswith("| cat -n"):
                    shown = []
                    for n, t in lines:
                        numbered = re.match(r" +([0-9]+)(?:  (.*))?$", t)
                        folded = re.match(r" {8}(\S.*)$", t)
                        if numbered and int(numbered.group(1)) == len(shown) + 1:
                            shown.append((n, numbered.group(2) or ""))
                        elif folded and shown:
                            shown[-1] = (shown[-1][0], shown[-1][1] + " " + folded.group(1))
                        else:
                            doc.fault(n, f"is neither a numbered line nor a folded one: {t!r}")
                    output = re.sub(r"(?m)^ +[0-9]+\t", "", output or "")
                compare(doc, shown, (output or "").splitlines(), f"the example {text!r}")
            if status != 0:
                doc.fault(recipe.line, f"the example ended with status {status}")
            count += 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return count


def markdown_spans(doc):
    for number, line in enumerate(doc.lines, 1):
        for span in re.findall(r"`([^`]+)`", line):
            yield number, span


def manual_spans(doc):
    for number, line in enumerate(doc.lines, 1):
        bold = re.match(r'\.BR? (?:"([^"]*)"|(\S+))', line)
        if bold:
            yield number, groff_text(bold.group(1) or bold.group(2))


# name: (sessions, spans, message pattern, status pattern); a document of no
# message pattern need give no message.
MARKDOWN = (markdown_sessions, markdown_spans, None, None)
# Documents that need show no session. README.txt's and README's sessions
# are their recipes, which run_recipes.py runs.
NO_SESSION_NEEDED = {"PACKAGING.md", "CONTRIBUTING.md", "RELEASING.md", "SECURITY.md", "README.txt",
                     "README"}
KINDS = {
    "README.md": (markdown_sessions, markdown_spans, r"^\| `(error: [^`]*)` \|", None),
    "PACKAGING.md": MARKDOWN,
    "CONTRIBUTING.md": MARKDOWN,
    "RELEASING.md": MARKDOWN,
    "SECURITY.md": MARKDOWN,
    "payroll.1.in": (manual_sessions, manual_spans, r"^\.B (error: .*)$", r"^\.TP\n\.B ([0-9]+)$"),
    "README.txt": (None, None, r"^ +(error: .*)$", r"^ +([0-9]+)  \S"),
    "README": (None, None, None, None),
}


def expected_by_cases(cases):
    """The lines that the cases expect on standard error, their statuses, and
    the lines they expect on standard output."""
    stderr, statuses, stdout = set(), {"0"}, set()
    for group in os.listdir(cases):
        for case in os.listdir(os.path.join(cases, group)):
            for name, found in [("stderr", stderr), ("status", statuses), ("stdout", stdout)]:
                path = os.path.join(cases, group, case, name)
                if os.path.exists(path):
                    with open(path, encoding="utf-8", errors="replace") as f:
                        found.update(f.read().splitlines())
    return stderr, statuses, stdout


def check_spans(doc, expected, spans):
    """Report text and amounts in running text are what the cases expect."""
    stderr, _, stdout = expected
    fields = {m.group(1) for m in map(re.compile(r"employee's (.+?): ").search, stderr) if m}
    written = stdout | stderr
    for number, span in spans(doc):
        if span.startswith("error: "):
            continue  # the table of messages, checked on its own
        if ": " in span:
            tail = span[len("... ") :] if span.startswith("... ") else None
            forms = {span.replace("FIELD", field) for field in fields} | {span}
            if tail is not None:
                forms = {form[len("... ") :] for form in forms}
                found = any(line.endswith(form) for form in forms for line in written)
            else:
                found = bool(forms & written)
            if not found:
                doc.fault(number, f"shows {span!r}, which no case writes")
        elif re.fullmatch(r"\$-?[0-9][0-9.]*", span):
            if not any(line.endswith(": " + span) for line in stdout):
                doc.fault(number, f"shows the amount {span!r}, which no case writes")


def check_package_table(doc):
    """PACKAGING.md's table of packages has a row for every package preset, and
    each row's workflow is one that CMakePresets.json, beside it, has."""
    presets_path = os.path.join(os.path.dirname(doc.path), "CMakePresets.json")
    with open(presets_path, encoding="utf-8") as f:
        presets = json.load(f)
    packages = {p["name"] for p in presets.get("packagePresets", []) if not p.get("hidden")}
    workflows = {p["name"] for p in presets.get("workflowPresets", [])}
    rows = {}
    for number, line in enumerate(doc.lines, 1):
        row = re.match(r"^\| `build/packages/[^`]+` \| `cmake --workflow --preset ([^`]+)` \|", line)
        if row:
            rows.setdefault(row.group(1), number)
    if not rows:
        doc.fault(1, "has no table of packages")
        return
    for name in sorted(packages - rows.keys()):
        doc.fault(1, f"has no row in its table of packages for the package preset {name}")
    for name, number in rows.items():
        if name not in workflows:
            doc.fault(number, f"names the workflow preset {name}, which CMakePresets.json has not")


def heading_anchors(path):
    """The anchors of a Markdown file's headings, as GitHub makes them."""
    with open(path, encoding="utf-8") as f:
        headings = re.findall(r"(?m)^#+ (.+)$", f.read())
    return {re.sub(r"[^\w\- ]", "", h.strip().lower()).replace(" ", "-") for h in headings}


def check_links(doc):
    """Every link to another file, or to a heading, leads somewhere."""
    top = os.path.dirname(doc.path)
    for number, line in enumerate(doc.lines, 1):
        for target in re.findall(r"\]\(([^)\s]+)\)", line):
            if re.match(r"[a-z]+:", target):
                continue
            name, _, anchor = target.partition("#")
            path = os.path.join(top, name) if name else doc.path
            if not os.path.exists(path):
                doc.fault(number, f"links to {name}, which is not there")
            elif anchor and path.endswith(".md") and anchor not in heading_anchors(path):
                doc.fault(number, f"links to #{anchor}, which is no heading of {name or 'its own'}")


def check_versions(doc, version, literal_allowed):
    """A document that a release would have to edit names no version of
    payroll: it says VERSION. One that the build writes names VERSION's."""
    for number, line in enumerate(doc.lines, 1):
        for named in re.findall(r"payroll[-_ ]([0-9]+\.[0-9]+\.[0-9]+)", line):
            if not literal_allowed:
                doc.fault(number, f"names payroll {named}: write VERSION, which no release edits")
            elif named != version:
                doc.fault(number, f"names payroll {named}; this is payroll {version}")


def check_messages(doc, expected, message_pattern, status_pattern):
    stderr, statuses, _ = expected
    fields = {m.group(1) for m in map(re.compile(r"employee's (.+?): ").search, stderr) if m}
    text = "\n".join(doc.lines)

    def line_of(match):
        return text.count("\n", 0, match.start()) + 1

    said, table = set(), None
    for match in re.finditer(message_pattern, text, re.MULTILINE):
        table = table or line_of(match)
        message = match.group(1)
        lines = {message.replace("FIELD", field) for field in fields} | {message}
        said |= lines
        # Not every field meets every message: one case for any of them will do.
        if not lines & stderr:
            doc.fault(line_of(match), f"gives a message that no case expects: {message!r}")
    missing = {re.sub(r"employee's (.+?): ", "employee's FIELD: ", line) for line in stderr - said}
    # A missing message belongs with the others, a missing status with its list.
    for message in sorted(missing):
        doc.fault(table or 1, f"does not give the message {message!r}, which a case expects")
    if status_pattern:
        found = list(re.finditer(status_pattern, text, re.MULTILINE))
        listed = {match.group(1) for match in found}
        if listed != statuses:
            doc.fault(line_of(found[0]) if found else 1,
                      f"lists the exit statuses {sorted(listed)}; the cases {sorted(statuses)}")


def check_changelog(doc, version):
    """Entries newest first: each header's version and each sign-off's date
    above those of the entry below it, the newest for VERSION."""
    entries = []
    for number, line in enumerate(doc.lines, 1):
        header = re.match(r"^payroll \(([0-9]+(?:\.[0-9]+)*)\) ", line)
        trailer = re.match(r"^ -- .+?  (.+)$", line)
        if header:
            entries.append([number, tuple(map(int, header.group(1).split("."))), None])
        elif trailer and entries and entries[-1][2] is None:
            try:
                entries[-1][2] = email.utils.parsedate_to_datetime(trailer.group(1))
            except (TypeError, ValueError):
                doc.fault(number, f"has no RFC 5322 date: {trailer.group(1)!r}")
                entries[-1][2] = False
        elif line.startswith("payroll ") or line.startswith(" -- "):
            doc.fault(number, f"is neither an entry's first line nor its sign-off: {line!r}")
        elif len(line) > 80:
            # What lintian calls debian-changelog-line-too-long in a .deb.
            doc.fault(number, f"is {len(line)} characters long: an entry's lines are 80 at most")
    if not entries:
        doc.fault(1, "has no entry")
        return
    if entries[0][1] != tuple(map(int, version.split("."))):
        doc.fault(entries[0][0], f"its newest entry is not for payroll {version}")
    # A package's files are dated by the newest entry only where they are
    # newer than it: a date still to come leaves each build its own times.
    newest = entries[0][2]
    if newest and newest > datetime.datetime.now(datetime.timezone.utc):
        doc.fault(entries[0][0], f"its newest entry is dated {newest}, which is still to come: "
                                 "two builds before then would differ")
    for (number, newer, newer_date), (_, older, older_date) in zip(entries, entries[1:]):
        if newer <= older:
            doc.fault(number, "is not for a higher version than the entry below it")
        if newer_date and older_date and newer_date <= older_date:
            doc.fault(number, "is not dated later than the entry below it")
    for number, _, date in entries:
        if date is None:
            doc.fault(number, "has no sign-off line")


def main():
    args = sys.argv[1:]
    if len(args) < 5 or "--" not in args:
        sys.exit(__doc__)
    split = args.index("--")
    options, command = args[:split], args[split + 1 :]
    path, cases, version = options[:3]
    crlf = "--crlf" in options[3:]
    kind = os.path.basename(path)
    doc = Document(path, crlf)
    if kind == "CHANGELOG":
        check_changelog(doc, version)
    elif kind in KINDS:
        sessions, spans, message_pattern, status_pattern = KINDS[kind]
        shown = sessions(doc, command, crlf) if sessions else 0
        if shown == 0 and kind not in NO_SESSION_NEEDED:
            doc.fault(1, "shows no session")
        expected = expected_by_cases(cases)
        if message_pattern:
            check_messages(doc, expected, message_pattern, status_pattern)
        if spans:
            check_spans(doc, expected, spans)
        if kind.endswith(".md"):
            check_links(doc)
        # README.txt and the tarball's README take the version at configure.
        check_versions(doc, version, literal_allowed=kind in ("README.txt", "README"))
        if kind == "PACKAGING.md":
            check_package_table(doc)
    else:
        sys.exit(f"check_docs.py knows no document {kind}")
    for fault in doc.faults:
        print(fault)
    return 1 if doc.faults else 0


if __name__ == "__main__":
    sys.exit(main())
