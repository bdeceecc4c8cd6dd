#!/usr/bin/env python3
"""Checks that docs/ARCHITECTURE.md cites only what exists: every file name
in backticks is a file of the repository (src/ unless a folder is given,
`*_posix.cpp` patterns aside), and every other name in backticks (a
function, a type, a member) appears in src/.

usage: architecture_check.py REPOSITORY_ROOT"""
import pathlib
import re
import sys


def main():
    root = pathlib.Path(sys.argv[1])
    text = (root / "docs" / "ARCHITECTURE.md").read_text()
    sources = "\n".join(p.read_text() for p in sorted((root / "src").glob("*.[ch]pp")))
    missing = []
    cited = 0
    for token in sorted(set(re.findall(r"`([^`]+)`", text))):
        if "*" in token or " " in token or token.startswith("--") or token.startswith("ls "):
            continue
        cited += 1
        if re.search(r"\.(cpp|hpp|py|md)$", token):
            path = root / token if "/" in token else root / "src" / token
            if not path.exists():
                missing.append(f"file {token}")
        elif re.fullmatch(r"[A-Za-z_][A-Za-z0-9_:]*(\(\))?", token):
            name = token.rstrip("()").split("::")[-1]
            if not re.search(r"\b" + re.escape(name) + r"\b", sources):
                missing.append(f"name {token}")
    for m in missing:
        print("ARCHITECTURE.md cites a missing", m)
    print(f"{cited} names checked")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
