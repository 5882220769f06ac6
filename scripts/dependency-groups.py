"""Prints the requirements of pyproject.toml's dependency groups, one a line, included groups resolved.

    python3 scripts/dependency-groups.py test build

pip installs a group itself (pip install --group) only from version 25.1 on; the scripts read them here.
"""

import pathlib
import sys
import tomllib

groups = tomllib.loads((pathlib.Path(__file__).resolve().parent.parent / "pyproject.toml").read_text())[
    "dependency-groups"
]


def requirements(name, seen=()):
    if name in seen:
        sys.exit(f"dependency group {name} includes itself")
    for entry in groups[name]:
        if isinstance(entry, dict):
            yield from requirements(entry["include-group"], (*seen, name))
        else:
            yield entry


print(*dict.fromkeys(r for name in sys.argv[1:] for r in requirements(name)), sep="\n")
