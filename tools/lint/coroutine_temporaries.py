#!/usr/bin/env python3
"""Flags temporaries that g++ 12 destroys twice in a coroutine (see src/core/runtime.h).

In every full-expression that holds a co_await it reports
  - a lambda that captures anything by copy ([s], [=], [v = ...], [*this]), and
  - braces that build a value (Type{...}, Type<...>{...}, f({...}), f(a, {...})).
Bodies of lambdas inside the expression are skipped: they are functions of their own. Conditionals
of class type and defaulted aggregate parameters are not visible in the text and are left to review.

Captures of trivial values ([n], [fn_ptr]) are reported too: inside an awaited expression the
coroutine frame outlives the call, so capturing by reference is always possible.

Usage: coroutine_temporaries.py <folder>...   Exit status 1 when something was found, 2 when the
folders hold no co_await at all.
"""

import pathlib
import re
import sys

SUFFIXES = {".cpp", ".h", ".hpp", ".cc"}
CLOSE = {"(": ")", "[": "]", "{": "}"}


def blank_comments_and_literals(text):
    """Comments and string/char literals become spaces; line breaks and offsets stay put."""
    out = list(text)
    i, n = 0, len(text)

    def blank(start, end):
        for k in range(start, end):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            blank(i, end)
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            blank(i, end)
            i = end
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i + 2)
            delim = text[i + 2:open_paren]
            end = text.find(")" + delim + '"', open_paren)
            end = n if end < 0 else end + len(delim) + 2
            blank(i + 1, end)
            i = end
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():  # digit separator: 15'000
                i += 1
                continue
            k = i + 1
            while k < n and text[k] != c:
                k += 2 if text[k] == "\\" else 1
            blank(i + 1, k)
            i = k + 1
        else:
            i += 1
    return "".join(out)


def matching(text, i):
    """Index just past the bracket that closes the one at i."""
    stack = [CLOSE[text[i]]]
    k = i + 1
    while k < len(text) and stack:
        if text[k] in CLOSE:
            stack.append(CLOSE[text[k]])
        elif text[k] in ")]}":
            stack.pop()
        k += 1
    return k


def full_expression(text, at):
    """The span of the full-expression around the co_await at index at."""
    depth, start = 0, at
    while start > 0:
        c = text[start - 1]
        if c in ")]":
            depth += 1
        elif c in "([":
            if depth == 0:
                break  # if (..., for (..., while (...
            depth -= 1
        elif c == "}" and depth == 0 or c == "{" and depth == 0 or c == ";" and depth == 0:
            break
        elif c == "}":
            depth += 1
        elif c == "{":
            depth -= 1
        start -= 1
    depth, end = 0, at
    while end < len(text):
        c = text[end]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                break
            depth -= 1
        elif c == ";" and depth == 0:
            break
        end += 1
    return start, end


LAMBDA_BEFORE = re.compile(r"(^|[(,=:{;!&|?]|\breturn|\bco_return|\bco_await)\s*$")
BRACE_VALUE = re.compile(r"([A-Za-z_]\w*\s*(<[^;{}()]*>)?|[(,])\s*$")
KEYWORDS_BEFORE_BRACE = {"return", "co_return", "else", "do", "try", "mutable", "noexcept", "const"}


def by_copy(captures):
    for item in captures.split(","):
        item = item.strip()
        if item and not item.startswith("&") and item != "this":
            return True
    return False


def findings_in(text, start, end):
    found = []
    k = start
    while k < end:
        c = text[k]
        if c == "[" and LAMBDA_BEFORE.search(text[start:k]):
            close = matching(text, k)
            rest = text[close:end]
            head = re.match(r"\s*(<[^{;]*?>)?\s*(\(|\{|mutable\b|->|noexcept\b)", rest)
            if head:
                if by_copy(text[k + 1:close - 1]):
                    found.append((k, "lambda capturing by copy"))
                body = text.find("{", close)
                if body < 0 or body >= end:
                    break
                paren = text.find("(", close)
                if 0 <= paren < body and text[close:paren].strip() == "":
                    body = text.find("{", matching(text, paren))
                k = matching(text, body)  # skip the lambda's own body
                continue
            k = close
            continue
        if c == "{":
            before = text[start:k]
            m = BRACE_VALUE.search(before)
            word = m.group(1).strip() if m else ""
            if m and word not in KEYWORDS_BEFORE_BRACE:
                found.append((k, "braces building a value"))
        k += 1
    return found


def scan(path):
    """The findings of one file and how many co_await it holds."""
    raw = path.read_text(encoding="utf-8", errors="replace")
    text = blank_comments_and_literals(raw)
    reports = set()
    awaits = list(re.finditer(r"\bco_await\b", text))
    for m in awaits:
        start, end = full_expression(text, m.start())
        for offset, what in findings_in(text, start, end):
            line = text.count("\n", 0, offset) + 1
            reports.add((line, what))
    return sorted(reports), len(awaits)


def main(folders):
    failed = False
    checked = 0
    for folder in folders:
        for path in sorted(pathlib.Path(folder).rglob("*")):
            if path.suffix not in SUFFIXES or not path.is_file():
                continue
            reports, awaits = scan(path)
            checked += awaits
            for line, what in reports:
                failed = True
                print(f"{path}:{line}: {what} in a full-expression with co_await; bind it to a named local first")
    if checked == 0:
        print("no co_await found: wrong folders?")
        return 2
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
