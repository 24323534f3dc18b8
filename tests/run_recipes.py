#!/usr/bin/env python3
"""Runs every command that a document tells a person to type, as it is
written there, and compares what it prints with what the document shows
after it. Each fault names the document and its line.

usage: run_recipes.py DOCUMENT VERSION [--mode MODE] [--crlf] [--tree=PATH=FILE]...
                      [--trial TRIAL] [--results FILE] -- COMMAND [ARG...]

A recipe is a block of commands, each followed by what it prints, as on the
screen (standard output and standard error together):
  a .md file     a ```console block: a command follows "$ ", and a line
                 that follows "> " goes on with it (a loop, say); a ```sh
                 block: one command a line (a line that ends in a
                 backslash goes on on the next), its output not shown; a
                 ```powershell block, not run: the paths that it names
                 must exist
  README         an indented block whose first line starts with "$ "
  README.txt     an indented block whose first line starts with "> " (a
                 Command Prompt, run by wine's cmd) or "PS> " (PowerShell,
                 which is not run: the paths that it names must exist)
A line "..." stands for any output, and VERSION for the release's version.
The bash recipes of one section (from a # or ## heading in Markdown, or a
line underlined with = or - in plain text, to the next) share a terminal:
what one sets, a variable or an option, the next one has; a new section
starts a new terminal.
A block of the plain text documents indented under a line that ends with
"FILE holds" is written to FILE before the recipes run.

MODE says which recipes are run; each recipe belongs to one:
  suite    (the default) those that need only the program: in an empty
           folder with `payroll` on PATH (README.md), in a folder laid out
           as the unpacked tarball (README), or as the unzipped zip, with
           README.txt, run by wine's cmd (README.txt, with --crlf)
  system   those that use a download or change the system (a command with
           sudo, or a name such as payroll_*): in the current folder,
           which holds the downloads, with PATH as it is
  source   those that build it (a command that runs cmake): in the
           current folder, the source tree
--tree=PATH=FILE puts a copy of FILE at PATH in the suite's folder (the
manual page, say). --trial TRIAL runs the recipes once more under a fault
(see TRIALS). --results FILE keeps what the recipes printed without a fault:
a run with no trial writes it when it finds no fault, and one with a trial
judges the trial against it instead of running them again.
COMMAND is the program, with whatever runs it in front. A command that
starts the program with no input of its own gets the typical run's answers,
as the operator types them, and must come last in its block. A bash recipe
must end with status 0: one that shows a failure says so itself.
"""

import copy
import glob
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

TIMEOUT_SECONDS = 600
SKIPPED = 77  # the exit status that CTest counts as a skip
ANSWERS = "42\nAnn Lee\n40\n12.5\n"
DOWNLOAD = re.compile(r"payroll[-_]\*")


class Recipe:
    def __init__(self, line, shell):
        self.line, self.shell = line, shell
        self.commands = []  # [line, command text, [(line, expected output)]]

    def mode(self):
        texts = [text for _, text, _ in self.commands]
        if any(t.startswith("sudo ") or DOWNLOAD.search(t) for t in texts):
            return "system"
        if any(re.search(r"(^|\n|&&|;)\s*cmake\s", t) for t in texts):
            return "source"
        return "suite"


def console_lines(recipe, block, prompt):
    """Commands after PROMPT, their continuation lines after "> " (bash
    only), and each command's output after it."""
    for number, text in block:
        if text.startswith(prompt):
            recipe.commands.append([number, text[len(prompt) :], []])
        elif recipe.shell == "bash" and text.startswith("> ") and recipe.commands:
            recipe.commands[-1][1] += "\n" + text[2:]
        elif recipe.commands:
            recipe.commands[-1][2].append((number, text))
    return recipe


def markdown_recipes(lines):
    recipes = []
    numbered = list(enumerate(lines, 1))
    for index, (number, text) in enumerate(numbered):
        fence = re.fullmatch(r"```(console|sh|powershell)", text)
        if not fence:
            continue
        block = []
        for inner in numbered[index + 1 :]:
            if inner[1] == "```":
                break
            block.append(inner)
        kind = fence.group(1)
        if kind == "console":
            recipes.append(console_lines(Recipe(number, "bash"), block, "$ "))
        else:
            recipe = Recipe(number, "bash" if kind == "sh" else "powershell")
            for n, t in block:
                # A line that ends in a backslash goes on on the next.
                if recipe.commands and recipe.commands[-1][1].endswith("\\"):
                    recipe.commands[-1][1] += "\n" + t
                else:
                    recipe.commands.append([n, t, [(n, "...")]])
            recipes.append(recipe)
    return recipes, {}


def indented_blocks(lines):
    """[(line number, [(line number, text without its indent)])]."""
    blocks, block = [], []
    for number, text in enumerate(lines + [None], 1):
        if text is not None and text.startswith("    "):
            block.append((number, text[4:]))
        elif text == "" and block:
            block.append((number, ""))
        else:
            while block and block[-1][1] == "":
                block.pop()
            if block:
                blocks.append((block[0][0], block))
            block = []
    return blocks


def text_recipes(lines):
    recipes, files = [], {}
    for start, block in indented_blocks(lines):
        before = lines[start - 3] if start >= 3 else ""
        holds = re.search(r"(\S+) holds$", before)
        first = block[0][1]
        if holds:
            files[holds.group(1)] = "".join(text + "\n" for _, text in block)
        elif first.startswith("$ "):
            recipes.append(console_lines(Recipe(start, "bash"), block, "$ "))
        elif first.startswith("> "):
            recipes.append(console_lines(Recipe(start, "cmd"), block, "> "))
        elif first.startswith("PS> "):
            recipes.append(console_lines(Recipe(start, "powershell"), block, "PS> "))
    return recipes, files


def section_starts(lines, markdown):
    """The line numbers where a section of the document starts: a # or ##
    heading outside a code block in Markdown, a line underlined with = or -
    in plain text."""
    starts, fenced = [], False
    for number, text in enumerate(lines, 1):
        if markdown:
            fenced ^= text.startswith("```")
            if not fenced and re.match(r"##? ", text):
                starts.append(number)
        elif re.fullmatch(r"[-=]{3,}", text) and number > 1 and lines[number - 2].strip():
            starts.append(number - 1)
    return starts


def matches(expected, actual):
    """EXPECTED lines, where "..." is any run of lines, against ACTUAL."""
    if not expected:
        return not actual
    if expected[0] == "...":
        return any(matches(expected[1:], actual[i:]) for i in range(len(actual) + 1))
    return bool(actual) and expected[0] == actual[0] and matches(expected[1:], actual[1:])


def starts_program(command):
    """A command that runs the program reading the terminal: the program
    starts a pipeline or list, with no < of its own."""
    pieces = re.split(r"(&&|\|\||[;|&(\n]|\bdo\b|\bthen\b)", command)
    for before, piece in zip([""] + pieces[1::2], pieces[0::2]):
        words = piece.split()
        if (words and re.fullmatch(r"(.*[/\\])?payroll(\.exe)?", words[0])
                and "<" not in piece and before != "|"):
            return True
    return False


def run_bash(recipe, folder, env, state=None):
    """Runs the recipe's commands in one bash, each output told apart by a
    mark that the script prints before it and after the last, with the status
    of the command before: (status, [each command's output, or None where
    bash never reached it], [each command's status, or None]). STATE is a
    file that carries the variables that a recipe sets, and the options, to
    the next, as one terminal does."""
    marks, script, token = [], "", os.urandom(8).hex()
    if state:
        script = ("recipe_variables_=$(compgen -v)\n"
                  f"[ -f {shlex.quote(state)} ] && . {shlex.quote(state)}\n")
    for index in range(len(recipe.commands) + 1):
        marks.append(f"--- recipe {token} mark {index} ---")
    for mark, (_, text, _) in zip(marks, recipe.commands):
        script += f"printf '%s %s\\n' {shlex.quote(mark)} $?\n{text}\n"
    script += "recipe_status_=$?\n"
    if state:
        # One grep for the names that the recipe set, not one for each name.
        script += ("recipe_new_=$(compgen -v | grep -vxF \"$recipe_variables_\" || true)\n"
                   "{ [ -z \"$recipe_new_\" ] || declare -p $recipe_new_; } 2>/dev/null"
                   f" | grep -Ev '^declare -[a-zA-Z]*r|recipe_(status|variables|new)_=' > {shlex.quote(state)} || true\n"
                   f"set +o >> {shlex.quote(state)}\n")
    script += f"printf '%s %s\\n' {shlex.quote(marks[-1])} $recipe_status_; exit $recipe_status_\n"
    with tempfile.NamedTemporaryFile("w", suffix=".sh", delete=False) as f:
        f.write(script)
    with tempfile.TemporaryFile() as answers:
        answers.write(ANSWERS.encode())
        answers.seek(0)
        try:
            result = subprocess.run(["bash", f.name], cwd=folder, env=env, stdin=answers,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                    timeout=TIMEOUT_SECONDS)
        finally:
            os.unlink(f.name)
    output = result.stdout.decode("utf-8", "replace")
    spans = {}
    for index, mark in enumerate(marks):
        found = re.search(re.escape(mark) + r" ([0-9]+)\n", output)
        if found:
            spans[index] = found
    outputs, statuses = [], []
    for index in range(len(recipe.commands)):
        begin, end = spans.get(index), spans.get(index + 1)
        outputs.append(None if begin is None else output[begin.end() : end.start() if end else None])
        statuses.append(int(end.group(1)) if end else None)
    return result.returncode, outputs, statuses


def run_cmd(recipe, folder, env, cmd):
    """Types the recipe's commands into one Command Prompt, and the answers
    after a command that starts the program, each followed by an echo of
    %ERRORLEVEL%; each output is what comes between two prompts:
    (0, [each command's output, or None], [each one's ERRORLEVEL, or None])."""
    stream = ""
    for _, text, _ in recipe.commands:
        stream += text + "\r\n"
        if starts_program(text):
            stream += ANSWERS.replace("\n", "\r\n")
        stream += "echo %ERRORLEVEL%\r\n"
    with tempfile.TemporaryFile() as typed:
        typed.write(stream.encode())
        typed.seek(0)
        result = subprocess.run(cmd, cwd=folder, env=env, stdin=typed, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=TIMEOUT_SECONDS)
    output = result.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
    # cmd shows a prompt such as Z:\tmp\folder> before each command, and an
    # empty line after each output.
    pieces = re.split(r"(?m)^[A-Z]:\\[^\n>]*>", output)[1:]
    pieces = [piece[:-1] if piece.endswith("\n\n") else piece for piece in pieces]
    outputs, statuses = [], []
    for index in range(len(recipe.commands)):
        outputs.append(pieces[2 * index] if 2 * index < len(pieces) else None)
        level = pieces[2 * index + 1].strip() if 2 * index + 1 < len(pieces) else ""
        statuses.append(int(level) if re.fullmatch(r"-?[0-9]+", level) else None)
    return 0, outputs, statuses


def check_powershell(doc, recipe, folder):
    """PowerShell is not run here: each file or folder that its commands
    name must be one that is there."""
    for number, text, _ in recipe.commands:
        for path in re.findall(r"(?:\.\\)?[\w*.-]+(?:\\[\w*.-]+)*\.(?:exe|txt|zip|sha256)\b", text):
            if not glob.glob(os.path.join(folder, path.replace("\\", "/"))):
                doc.fault(number, f"PowerShell names {path}, which is not in {folder}")


class Document:
    """A document's lines, CR LF or not, and the faults found in it; with
    CRLF, a line end that is not CR LF is one."""

    def __init__(self, path, crlf=False):
        self.path = path
        with open(path, "rb") as f:
            data = f.read()
        self.faults = []
        if crlf and re.search(rb"(?<!\r)\n", data):
            self.fault(1, "has a line end that is not CR LF")
        self.lines = data.decode("utf-8").replace("\r\n", "\n").split("\n")

    def fault(self, line, text):
        self.faults.append(f"{self.path}:{line}: {text}")


# What each trial does to the program as the recipes find it on PATH: every
# run gets a rate that goes on past its number, or every run whose report
# goes into a file finds the file full after LIMIT bytes, as on a full disk
# (a file-size limit holds for files only, not for a pipe or a terminal;
# with SIGXFSZ ignored, the write fails as on a full disk).
FAULTY_PROGRAM = {
    "bad-answer": "sed '4s/\\r*$/,50/' | {program}\n",
    "full-disk": "trap '' XFSZ\nexec prlimit --fsize={limit} {program}\n",
}
FULL_DISK_LIMIT = 250  # bytes: the typical report is 254, so its pay is cut short
STALE_REPORT = ("reports/2026-12-14/41 Last Week.txt",
                "name: Last Week\nNumber: 41\nhours worked: 40\nHourly payRate: 10\n\n\n"
                "Gross Pay: $400.00\n")
TRIALS = {
    "bad-answer": "every answer file's rate is 12.5,50",
    "full-disk": f"every report kept in a file is cut off after {FULL_DISK_LIMIT} bytes",
    "missing-folder": "no mkdir of a reports folder runs, so the reports have nowhere to go",
    "stale-reports": f"{STALE_REPORT[0]}, an earlier week's report, is there from the start",
}
FAILURE_SHOWN = re.compile(r"(?i)\bfailed\b|exit status [1-9]")


def makes_reports_folder(command):
    return command.startswith("mkdir ") and "reports" in command


def program_folder(work, command, name, windows, trial=None):
    """WORK/bin with the program in it as NAME: a copy of a Windows one, or a
    script that runs COMMAND, emulator and all, with TRIAL's fault."""
    # The recipes run in folders of their own.
    command = command[:-1] + [os.path.abspath(command[-1])]
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    target = os.path.join(bin_dir, name)
    if windows:
        shutil.copy(command[-1], target)
    else:
        program = " ".join(map(shlex.quote, command)) + ' "$@"'
        body = FAULTY_PROGRAM.get(trial, "exec {program}\n")
        with open(target, "w") as f:
            f.write("#!/bin/sh\n" + body.format(program=program, limit=FULL_DISK_LIMIT))
        os.chmod(target, 0o755)
    # payroll-week beside it runs that payroll, fault and all. A Linux one
    # runs as the program does, under its emulator, from a name of its own.
    week = os.path.join(os.path.dirname(command[-1]), "payroll-week" + (".exe" if windows else ""))
    if os.path.isfile(week) and windows:
        shutil.copy(week, os.path.join(bin_dir, "payroll-week.exe"))
    elif os.path.isfile(week):
        shutil.copy(week, os.path.join(bin_dir, "payroll-week.program"))
        with open(os.path.join(bin_dir, "payroll-week"), "w") as f:
            f.write("#!/bin/sh\nexec " + " ".join(map(shlex.quote, command[:-1] + [
                os.path.join(bin_dir, "payroll-week.program")])) + ' "$@"\n')
        os.chmod(os.path.join(bin_dir, "payroll-week"), 0o755)
    return bin_dir


def run_recipes(doc, recipes, files, options, command, mode, trial=None):
    """Runs the recipes: the suite's in a fresh folder, laid out for the
    document, under TRIAL if one is given; the others in the current one.
    [(status, outputs, statuses), or None for PowerShell], a recipe's each."""
    windows = "--crlf" in options
    kind = os.path.basename(doc.path)
    work = tempfile.mkdtemp(prefix="recipes-")
    try:
        env = dict(os.environ, HOME=os.path.join(work, "home"), LC_ALL="C.UTF-8")
        os.makedirs(env["HOME"])
        folder = os.getcwd()
        if mode == "suite":
            folder = os.path.join(work, "folder")
            os.makedirs(folder)
            if kind == "README.md":
                bin_dir = program_folder(work, command, "payroll", False, trial)
                env["PATH"] = bin_dir + os.pathsep + env["PATH"]
            else:
                program_folder(folder, command, "payroll.exe" if windows else "payroll", windows,
                               trial)
                shutil.copy(doc.path, folder)
            for option in options:
                if option.startswith("--tree="):
                    inside, source = option[len("--tree=") :].split("=", 1)
                    os.makedirs(os.path.dirname(os.path.join(folder, inside)), exist_ok=True)
                    shutil.copy(source, os.path.join(folder, inside))
        if trial == "stale-reports":
            stale = os.path.join(folder, STALE_REPORT[0])
            os.makedirs(os.path.dirname(stale))
            with open(stale, "w", newline="") as f:
                f.write(STALE_REPORT[1].replace("\n", "\r\n") if windows else STALE_REPORT[1])
        for name, content in files.items():
            if trial == "bad-answer" and windows:
                content = re.sub(r"\A((?:.*\n){3}.*)", r"\1,50", content)
            with open(os.path.join(folder, name.replace("\\", "/")), "w", newline="") as f:
                f.write(content.replace("\n", "\r\n") if windows else content)
        cmd = command[:-1] + ["cmd"] if windows else None
        results = []
        # Each section is read in a terminal of its own: what one recipe sets
        # carries to the next only within a section.
        starts = section_starts(doc.lines, doc.path.endswith(".md"))
        state, section = os.path.join(work, "state"), None
        for recipe in recipes:
            recipe_section = sum(1 for start in starts if start < recipe.line)
            if recipe_section != section and os.path.exists(state):
                os.unlink(state)
            section = recipe_section
            if trial == "missing-folder":
                recipe = copy.copy(recipe)
                recipe.commands = [c for c in recipe.commands if not makes_reports_folder(c[1])]
            if recipe.shell == "powershell":
                if trial is None:
                    check_powershell(doc, recipe, folder)
                results.append(None)
            elif recipe.shell == "cmd" and not cmd:
                doc.fault(recipe.line, "is a Command Prompt recipe: run it with --crlf")
                results.append(None)
            elif recipe.shell == "cmd":
                results.append(run_cmd(recipe, folder, env, cmd))
            else:
                results.append(run_bash(recipe, folder, env, state))
        return results
    finally:
        shutil.rmtree(work, ignore_errors=True)


def judge_trial(doc, trial, recipes, clean, tried):
    """Under a fault, a recipe that printed or ended otherwise than without
    it must show the failure: a command's status that is not 0, or a line
    that says failed or a status that is not 0. With stale
    reports about, every recipe must print what it printed without them."""
    for recipe, result, fault in zip(recipes, clean, tried):
        if result is None:
            continue
        _, outputs, statuses = result
        _, fault_outputs, fault_statuses = fault
        kept = [c for c in recipe.commands
                if not (trial == "missing-folder" and makes_reports_folder(c[1]))]
        before = [(o, s) for c, o, s in zip(recipe.commands, outputs, statuses) if c in kept]
        after = list(zip(fault_outputs, fault_statuses))
        if before == after:
            continue
        if trial == "stale-reports":
            for command, old, new in zip(kept, before, after):
                if old != new:
                    doc.fault(command[0], f"with {STALE_REPORT[0]} there, {command[1]!r} printed "
                                          f"{new[0]!r}; without it {old[0]!r}")
            continue
        shown = any(s not in (0, None) for _, s in after) or any(
            FAILURE_SHOWN.search(o or "") for o, _ in after)
        if not shown:
            doc.fault(recipe.line, f"passes a failure off as success when {TRIALS[trial]}: "
                                   f"it printed {[o for o, _ in after]!r}, every status 0")


def main():
    args = sys.argv[1:]
    if len(args) < 4 or "--" not in args:
        sys.exit(__doc__)
    split = args.index("--")
    options, command = args[:split], args[split + 1 :]
    path, version = options[:2]
    mode = options[options.index("--mode") + 1] if "--mode" in options else "suite"
    trial = options[options.index("--trial") + 1] if "--trial" in options else None
    if trial is not None and (trial not in TRIALS or mode != "suite"):
        sys.exit(f"--trial takes one of {', '.join(TRIALS)}, for the suite's recipes")
    doc = Document(path)
    kind = os.path.basename(path)
    if kind.endswith(".md"):
        recipes, files = markdown_recipes(doc.lines)
    elif kind in ("README", "README.txt"):
        recipes, files = text_recipes(doc.lines)
    else:
        sys.exit(f"run_recipes.py knows no document {kind}")
    if not recipes:
        doc.fault(1, "tells the reader to type no command")
    mine = [r for r in recipes if r.mode() == mode]
    others = [r for r in recipes if r.mode() != mode]
    if trial == "full-disk" and "--crlf" in options:
        print(f"skipped: {path}'s recipes run under wine, which writes files of its own that "
              "a file-size limit would cut short too")
        return SKIPPED
    if trial == "full-disk" and not shutil.which("prlimit"):
        print("skipped: a full disk is played by prlimit --fsize, and prlimit is not found "
              "(Debian's package util-linux)")
        return SKIPPED

    saved = options[options.index("--results") + 1] if "--results" in options else None
    if trial and saved:
        # The document's own test ran and judged the recipes without a fault.
        with open(saved, encoding="utf-8") as f:
            results = json.load(f)
    else:
        if saved and os.path.exists(saved):
            os.remove(saved)
        results = run_clean(doc, path, version, mine, files, options, command, mode)
        if saved and not doc.faults:
            with open(saved, "w", encoding="utf-8") as f:
                json.dump(results, f)
    if trial:
        tried = run_recipes(doc, mine, files, options, command, mode, trial)
        judge_trial(doc, trial, mine, results, tried)
        print(f"{path}: ran the recipes again when {TRIALS[trial]}")
    for recipe in others:
        print(f"{path}:{recipe.line}: a {recipe.mode()} recipe, run with --mode {recipe.mode()}")
    for fault in doc.faults:
        print(fault)
    return 1 if doc.faults else 0


def run_clean(doc, path, version, mine, files, options, command, mode):
    """Runs the recipes with no fault, and judges what each command printed
    and how each recipe ended."""
    for recipe in mine:
        for number, text, _ in recipe.commands[:-1]:
            if starts_program(text):
                doc.fault(number, "starts the program for the operator, but is not last in its block")
    results = run_recipes(doc, mine, files, options, command, mode)
    for recipe, result in zip(mine, results):
        if result is None:
            if recipe.shell == "powershell":
                print(f"{path}:{recipe.line}: checked the paths that PowerShell names")
            continue
        status, outputs, _ = result
        for (number, text, shown), output in zip(recipe.commands, outputs):
            expected = [line.replace("VERSION", version).replace("@PROJECT_VERSION@", version)
                        for _, line in shown]
            actual = None if output is None else output.rstrip("\n").split("\n")
            if actual == [""]:
                actual = []
            if actual is None:
                doc.fault(number, f"{text!r} was never reached")
            elif not matches(expected, actual):
                doc.fault(number, f"{text!r} printed {actual!r}; the document shows {expected!r}")
        if status != 0:
            doc.fault(recipe.line, f"the recipe ended with status {status}")
        count = len(recipe.commands)
        print(f"{path}:{recipe.line}: ran {count} command{'s' * (count != 1)} under {recipe.shell}")
    return results


if __name__ == "__main__":
    sys.exit(main())
