#!/usr/bin/env python3
"""Fails when the units of a module folder include each other in a loop.

A unit is one name: its header, its source and its _internal.h. A unit depends on another when
one of its files includes the other's header (as "<module>/<name>.h" or "<module>/<name>_internal.h").
Every cycle found is printed with the include lines that close it, one per step.

Usage: include_cycles.py <src folder> <module>...   Exit status 1 when a cycle was found, 2 when a
module folder holds no unit at all.
"""

import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def unit_of(path):
    stem = path.stem
    return stem[: -len("_internal")] if stem.endswith("_internal") else stem


def include_graph(folder, module):
    """{unit: {included unit: "file includes header"}} over the .h and .cpp files of folder."""
    files = sorted(p for p in folder.iterdir() if p.suffix in (".h", ".cpp"))
    units = {unit_of(p) for p in files}
    graph = {unit: {} for unit in units}
    prefix = module + "/"
    for path in files:
        source = unit_of(path)
        for included in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if not included.startswith(prefix) or "/" in included[len(prefix):]:
                continue
            target = unit_of(pathlib.PurePath(included))
            if target == source or target not in units:
                continue
            graph[source].setdefault(target, f"{path.name} includes {included}")
    return graph


def find_cycles(graph):
    """One cycle per strongly connected part that has more than one unit, as a list of units."""
    index, low, on_stack, stack, parts = {}, {}, set(), [], []
    counter = [0]

    def visit(unit):
        index[unit] = low[unit] = counter[0]
        counter[0] += 1
        stack.append(unit)
        on_stack.add(unit)
        for nxt in sorted(graph[unit]):
            if nxt not in index:
                visit(nxt)
                low[unit] = min(low[unit], low[nxt])
            elif nxt in on_stack:
                low[unit] = min(low[unit], index[nxt])
        if low[unit] == index[unit]:
            part = set()
            while True:
                member = stack.pop()
                on_stack.discard(member)
                part.add(member)
                if member == unit:
                    break
            if len(part) > 1:
                parts.append(part)

    sys.setrecursionlimit(10000)
    for unit in sorted(graph):
        if unit not in index:
            visit(unit)

    cycles = []
    for part in parts:
        start = min(part)
        # The shortest way back to start inside the part, found breadth first.
        previous, frontier, found = {start: None}, [start], None
        while frontier and found is None:
            following = []
            for unit in frontier:
                for nxt in sorted(graph[unit]):
                    if nxt not in part:
                        continue
                    if nxt == start:
                        found = unit
                        break
                    if nxt not in previous:
                        previous[nxt] = unit
                        following.append(nxt)
                if found is not None:
                    break
            frontier = following
        path = [found]
        while previous[path[-1]] is not None:
            path.append(previous[path[-1]])
        path.reverse()
        cycles.append((path + [start], sorted(part)))
    return cycles


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    src = pathlib.Path(argv[1])
    status = 0
    for module in argv[2:]:
        folder = src / module
        graph = include_graph(folder, module) if folder.is_dir() else {}
        if not graph:
            print(f"{folder}: no units found", file=sys.stderr)
            return 2
        for cycle, part in find_cycles(graph):
            status = 1
            print(f"include cycle in src/{module}: {' -> '.join(cycle)}")
            for here, there in zip(cycle, cycle[1:]):
                print(f"  {graph[here][there]}")
            if len(part) > len(cycle) - 1:
                print(f"  (units tied in this knot: {', '.join(part)})")
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
