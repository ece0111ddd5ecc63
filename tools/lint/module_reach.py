#!/usr/bin/env python3
"""Fails when a unit of a module folder includes another module that only some of its units may use.

Each rule names a module and the units allowed to include its headers ("settings=url_order" lets
only url_order include "settings/..."; "settings=" lets none). A unit is one name: its header, its
source and its _internal.h. Every include that breaks a rule is printed.

Usage: module_reach.py <src folder> <module> <rule>...   Exit status 1 when an include breaks a rule,
2 when the module folder holds no unit or a rule cannot be read.
"""

import pathlib
import sys

from include_cycles import INCLUDE, unit_of


def read_rules(texts):
    """{module: set of allowed units}, or None when a rule is not of the form module=unit,unit."""
    rules = {}
    for text in texts:
        module, sep, units = text.partition("=")
        if not sep or not module:
            return None
        rules[module] = {unit for unit in units.split(",") if unit}
    return rules


def breaches(folder, rules):
    """(file name, included header) for every include of a ruled module from a unit not allowed."""
    found = []
    for path in sorted(p for p in folder.iterdir() if p.suffix in (".h", ".cpp")):
        for included in INCLUDE.findall(path.read_text(encoding="utf-8")):
            module = included.split("/", 1)[0] if "/" in included else None
            if module in rules and unit_of(path) not in rules[module]:
                found.append((path.name, included))
    return found


def main(argv):
    rules = read_rules(argv[3:]) if len(argv) >= 4 else None
    if rules is None:
        print(__doc__, file=sys.stderr)
        return 2
    folder = pathlib.Path(argv[1]) / argv[2]
    if not folder.is_dir() or not any(p.suffix in (".h", ".cpp") for p in folder.iterdir()):
        print(f"{folder}: no units found", file=sys.stderr)
        return 2
    found = breaches(folder, rules)
    for name, included in found:
        module = included.split("/", 1)[0]
        allowed = ", ".join(sorted(rules[module]))
        who = f"only {allowed} may" if allowed else "no unit may"
        print(f"src/{argv[2]}/{name} includes {included}: {who} include {module}/")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
