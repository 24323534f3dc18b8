#!/usr/bin/env python3
"""Runs every command that a document tells a person to type, as it is
written there, and compares what it prints with what the document shows
after it. Each fault names the document and its line.

usage: run_recipes.py DOCUMENT VERSION [--mode MODE] [--crlf] [--tree=PATH=FILE]...
                      -- COMMAND [ARG...]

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
manual page, say).
COMMAND is the program, with whatever runs it in front. A command that
starts the program with no input of its own gets the typical run's answers,
as the operator types them, and must come last in its block. A bash recipe
must end with status 0: one that shows a failure says so itself.
"""

import glob
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

TIMEOUT_SECONDS = 600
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


def run_bash(recipe, folder, env):
    """Runs the recipe's commands in one bash, each output told apart by a
    mark that the script prints before it: (status, [each command's output,
    or None where bash never reached it])."""
    marks, script, token = [], "", os.urandom(8).hex()
    for index, (_, text, _) in enumerate(recipe.commands):
        mark = f"--- recipe {token} command {index} ---"
        marks.append(mark)
        script += f"printf '%s\\n' {shlex.quote(mark)}\n{text}\n"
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
    outputs = []
    for mark, following in zip(marks, marks[1:] + [None]):
        start = output.find(mark + "\n")
        if start < 0:
            outputs.append(None)
            continue
        start += len(mark) + 1
        end = output.find(following + "\n", start) if following else len(output)
        outputs.append(output[start : end if end >= 0 else len(output)])
    return result.returncode, outputs


def run_cmd(recipe, folder, env, cmd):
    """Types the recipe's commands into one Command Prompt, and the answers
    after a command that starts the program; each output is what comes
    between two prompts."""
    stream = ""
    for _, text, _ in recipe.commands:
        stream += text + "\r\n"
        if starts_program(text):
            stream += ANSWERS.replace("\n", "\r\n")
    with tempfile.TemporaryFile() as typed:
        typed.write(stream.encode())
        typed.seek(0)
        result = subprocess.run(cmd, cwd=folder, env=env, stdin=typed, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=TIMEOUT_SECONDS)
    output = result.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
    # cmd shows a prompt such as Z:\tmp\folder> before each command, and an
    # empty line after each output.
    pieces = re.split(r"(?m)^[A-Z]:\\[^\n>]*>", output)[1:]
    outputs = []
    for piece in pieces[: len(recipe.commands)]:
        outputs.append(piece[:-1] if piece.endswith("\n\n") else piece)
    return 0, outputs + [None] * (len(recipe.commands) - len(outputs))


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


def program_folder(work, command, name, windows):
    """WORK/bin with the program in it as NAME: a copy of a Windows one, or a
    script that runs COMMAND, emulator and all."""
    # The recipes run in folders of their own.
    command = command[:-1] + [os.path.abspath(command[-1])]
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    target = os.path.join(bin_dir, name)
    if windows:
        shutil.copy(command[-1], target)
    else:
        with open(target, "w") as f:
            f.write("#!/bin/sh\nexec " + " ".join(map(shlex.quote, command)) + ' "$@"\n')
        os.chmod(target, 0o755)
    return bin_dir


def main():
    args = sys.argv[1:]
    if len(args) < 4 or "--" not in args:
        sys.exit(__doc__)
    split = args.index("--")
    options, command = args[:split], args[split + 1 :]
    path, version = options[:2]
    mode = options[options.index("--mode") + 1] if "--mode" in options else "suite"
    windows = "--crlf" in options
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

    work = tempfile.mkdtemp(prefix="recipes-")
    try:
        env = dict(os.environ, HOME=os.path.join(work, "home"), LC_ALL="C.UTF-8")
        os.makedirs(env["HOME"])
        folder = os.getcwd()
        if mode == "suite":
            folder = os.path.join(work, "folder")
            os.makedirs(folder)
            if kind == "README.md":
                bin_dir = program_folder(work, command, "payroll", False)
                env["PATH"] = bin_dir + os.pathsep + env["PATH"]
            else:
                program_folder(folder, command, "payroll.exe" if windows else "payroll", windows)
                shutil.copy(path, folder)
            for option in options:
                if option.startswith("--tree="):
                    inside, source = option[len("--tree=") :].split("=", 1)
                    os.makedirs(os.path.dirname(os.path.join(folder, inside)), exist_ok=True)
                    shutil.copy(source, os.path.join(folder, inside))
        for name, content in files.items():
            with open(os.path.join(folder, name.replace("\\", "/")), "w", newline="") as f:
                f.write(content.replace("\n", "\r\n") if windows else content)
        cmd = command[:-1] + ["cmd"] if windows else None
        for recipe in mine:
            if recipe.shell == "powershell":
                check_powershell(doc, recipe, folder)
                print(f"{path}:{recipe.line}: checked the paths that PowerShell names")
                continue
            for number, text, _ in recipe.commands[:-1]:
                if starts_program(text):
                    doc.fault(number, "starts the program for the operator, but is not last in its block")
            if recipe.shell == "cmd":
                if not cmd:
                    doc.fault(recipe.line, "is a Command Prompt recipe: run it with --crlf")
                    continue
                status, outputs = run_cmd(recipe, folder, env, cmd)
            else:
                status, outputs = run_bash(recipe, folder, env)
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
        for recipe in others:
            print(f"{path}:{recipe.line}: a {recipe.mode()} recipe, run with --mode {recipe.mode()}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for fault in doc.faults:
        print(fault)
    return 1 if doc.faults else 0


if __name__ == "__main__":
    sys.exit(main())
