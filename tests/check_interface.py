#!/usr/bin/env python3
"""Checks the module file against its public headers.

usage: check_interface.py <source folder> <module file> <C compiler> <nm>

Every public header must compile on its own as C, and the module must export exactly the names that
are marked for export.
"""
import pathlib
import re
import subprocess
import sys

# The name is the last word before the parameters, the array bounds or the semicolon.
EXPORT = re.compile(r"^(?:QZ_API|HAL_EXPORT)\b[^;(\[]*?(\w+)\s*[;(\[]", re.MULTILINE)


def main(source, module, compiler, nm):
    root = pathlib.Path(source)
    folders = [root / "algorithm/include", root / "imaging/include"]
    public = [header for folder in folders for header in sorted(folder.rglob("*.h"))]
    faults = []

    for header in public:
        command = [compiler, "-std=c11", "-Wall", "-Wextra", "-Werror", "-fsyntax-only", "-xc", "-"]
        command += [f"-I{folder}" for folder in folders]
        if subprocess.run(command, input=f'#include "{header}"\n', text=True).returncode != 0:
            faults.append(f"not valid C: {header}")

    marked = {name for header in public + list(root.glob("hal/*.h")) for name in EXPORT.findall(header.read_text())}
    symbols = subprocess.check_output([nm, "--dynamic", "--defined-only", module], text=True)
    # Names with a leading underscore belong to the toolchain; mangled ones are ours and must not show.
    exported = {name for *_, name in map(str.split, symbols.splitlines()) if re.match(r"[^_]|_Z", name)}
    faults += [f"declared but not exported: {name}" for name in sorted(marked - exported)]
    faults += [f"exported but not declared: {name}" for name in sorted(exported - marked)]

    print("\n".join(faults) or f"{len(public)} headers, {len(exported)} exported names")
    return 1 if faults or "HMI" not in exported else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
