"""The C++ tree's floors and habits, checked: exits 1, naming each offending line, when one is broken.

- Layers: module/base/ (the ground floor) includes nothing of the project above it; bindings/ and records/
  include the ground floor and their own files (bindings/ also sdk/); only the top, module/module.cpp,
  includes bindings/ and records/; sdk/ includes nothing of the project.
- Interpreter internals (names beginning with _Py) appear only in module/base/interpreter.*.
- A new reference is never handed on in the expression that made it: `Owned(PyX(...)).get()` passes on
  null unchecked when PyX fails.

    python3 tools/check_layers.py
"""

import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SOURCES = ("module", "bindings", "records", "sdk")

# Which folders a file's folder may include from.
ALLOWED = {
    "module/base": {"module/base"},
    "bindings": {"bindings", "module/base", "sdk"},
    "records": {"records", "module/base"},
    "sdk": {"sdk"},
    "module": {"module", "module/base", "bindings", "records", "sdk"},
}
INTERNALS = {"module/base/interpreter.hpp", "module/base/interpreter.cpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
PRIVATE = re.compile(r"\b_Py[A-Za-z_]*")
UNCHECKED = re.compile(r"Owned\(\w+\([^;]*\)\)\.get\(\)")


def problems():
    for path in sorted(
        p for folder in SOURCES for p in (ROOT / folder).rglob("*") if p.suffix in (".cpp", ".hpp", ".h")
    ):
        rel = path.relative_to(ROOT)
        folder = rel.parent.as_posix()
        for number, line in enumerate(path.read_text().splitlines(), 1):
            where = f"{rel}:{number}"
            match = INCLUDE.match(line)
            if match:
                target = (path.parent / match.group(1)).resolve().relative_to(ROOT).parent.as_posix()
                if target not in ALLOWED[folder]:
                    yield f"{where}: {folder}/ includes {match.group(1)}, a floor it may not reach"
            code = line.split("//")[0]
            private = PRIVATE.search(code)
            if rel.as_posix() not in INTERNALS and private:
                yield f"{where}: interpreter internals ({private.group(0)}) outside module/base/interpreter.*"
            if UNCHECKED.search(code):
                yield f"{where}: a new reference handed on unchecked in the expression that made it"


def main():
    found = list(problems())
    for problem in found:
        print(problem)
    if found:
        sys.exit(1)
    print("layers and habits: as they should be")


if __name__ == "__main__":
    main()
