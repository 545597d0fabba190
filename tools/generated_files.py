"""Writing generated sources, or checking that the committed ones are what the generator gives."""
import argparse
import difflib
import sys
from pathlib import Path


def differences(output: Path, files: dict):
    """A unified diff from the output folder to `files`; missing and stray files count."""
    found = {path.name: path.read_text() for path in output.glob("*")}
    for name in sorted(found.keys() | files.keys()):
        old, new = (texts.get(name, "").splitlines(keepends=True) for texts in (found, files))
        yield from difflib.unified_diff(old, new, str(output / name), "regenerated")


def write_or_check(description: str, output: Path, make_files, what: str):
    """The generators' command line: writes the files that make_files() returns into output, or with
    --check writes nothing and fails on any difference."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--check", action="store_true", help="write nothing; fail on any difference")
    arguments = parser.parse_args()

    files = make_files()
    if not arguments.check:
        output.mkdir(parents=True, exist_ok=True)
        for name, text in files.items():
            (output / name).write_text(text)
    elif diff := "".join(differences(output, files)):
        sys.exit(f"{diff}\nThe {what} are out of date: run {sys.argv[0]}")
