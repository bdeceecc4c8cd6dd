#!/usr/bin/env python3
"""Checks the layering of src/: taking each file pair (x.cpp with x.hpp, and
a platform pair x_posix/x_windows with them) as one node and leaving out
run_state (the record every stage holds), the includes form no circle, and
only main and batch_run include the entry's header.

usage: include_graph_check.py SRC_DIR"""
import collections
import pathlib
import re
import sys


def node(path):
    name = re.sub(r"\.(cpp|hpp)$", "", pathlib.Path(path).name)
    return re.sub(r"_(posix|windows)$", "", name)


def main():
    src = pathlib.Path(sys.argv[1])
    edges = collections.defaultdict(set)
    for f in sorted(src.glob("*.[ch]pp")):
        for inc in re.findall(r'#include "([^"]+)"', f.read_text()):
            a, b = node(f), node(inc)
            if a != b and "run_state" not in (a, b):
                edges[a].add(b)

    failures = []
    # Depth-first search for a back edge; reports one circle per start.
    state = {}
    path = []

    def visit(v):
        state[v] = "open"
        path.append(v)
        for w in sorted(edges.get(v, ())):
            if state.get(w) == "open":
                failures.append("circle: " + " -> ".join(path[path.index(w):] + [w]))
            elif w not in state:
                visit(w)
        path.pop()
        state[v] = "done"

    for v in sorted(edges):
        if v not in state:
            visit(v)
    entry_users = sorted(a for a, bs in edges.items() if "Varnex_data" in bs)
    if entry_users != ["batch_run", "main"]:
        failures.append("the entry's header is included by " + ", ".join(entry_users))
    for f in failures:
        print(f)
    print(f"{len(edges)} nodes checked" if not failures else "layering broken")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
