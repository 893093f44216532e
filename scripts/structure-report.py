#!/usr/bin/env python3
"""Prints the shape of the code under src/: which library includes which (the
floors and the arrows between them), the views that still hold the whole
`Library` or reach the index, the largest files and the longest functions.

Run from the repository root: scripts/structure-report.py [--top N]
"""

import argparse
import re
from collections import Counter, defaultdict
from pathlib import Path

SRC = Path("src")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
# The name a function definition opens with: the last identifier (qualified or
# not, an operator or a destructor) before the parameter list's "(".
FUNCTION_NAME = re.compile(r"((?:[A-Za-z_]\w*::)*(?:~?[A-Za-z_]\w*|operator\s*[^\s(]+))\s*\($")
NOT_FUNCTIONS = {"if", "for", "while", "switch", "catch", "return", "sizeof", "alignof", "decltype", "static_assert"}
# The whole Library handed to a view: a reference or pointer to it, or its
# forward declaration (the view target cannot include Library.h itself).
WHOLE_LIBRARY = re.compile(r"\bLibrary\s*[&*]|\bclass\s+Library\s*;")
REACHES_INDEX = re.compile(r"\bAssetIndex\b|(\.|->)\s*index\(\)")

def library_of(path: Path) -> str:
    """The library a file belongs to: its nearest folder with a CMakeLists.txt."""
    folder = path.parent
    while folder != SRC and not (folder / "CMakeLists.txt").exists():
        folder = folder.parent
    return str(folder.relative_to(SRC))


def library_of_include(include: str) -> str | None:
    candidate = SRC / include
    return library_of(candidate) if candidate.exists() else None


def source_files():
    return sorted(p for p in SRC.rglob("*") if p.suffix in (".h", ".cpp"))


def arrows(files):
    counts = defaultdict(Counter)
    for path in files:
        own = library_of(path)
        for line in path.read_text(errors="replace").splitlines():
            match = INCLUDE.match(line)
            if not match:
                continue
            target = library_of_include(match.group(1))
            if target and target != own:
                counts[own][target] += 1
    return counts


def code_only(text: str) -> str:
    """The text with comments, string and character literals blanked, line
    breaks kept, so that braces and parentheses in them do not count."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("\n" * text.count("\n", i, end))
            i = end
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            delimiter = text[i + 2 : text.find("(", i + 2)]
            end = text.find(")" + delimiter + '"', i)
            end = n if end < 0 else end + len(delimiter) + 2
            out.append('""' + "\n" * text.count("\n", i, end))
            i = end
        elif c in "\"'" and not (c == "'" and i > 0 and text[i - 1].isalnum()):
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def functions(path: Path):
    """Every function body in the file, with its name, its length in lines
    (from the line its definition starts on to its closing brace) and where it
    starts: free functions, members, operators, those inside a class in a header
    and those whose signature spans several lines. Lambdas count with the
    function they are written in."""
    text = code_only(path.read_text(errors="replace"))
    line_of = [0]
    for ch in text:
        line_of.append(line_of[-1] + (ch == "\n"))
    braces = []  # for each open brace outside a measured body: does it end a statement?
    statement_start = 0  # where the text since the last ";", "{" or "}" begins
    in_function = 0  # open braces of the function being measured
    current = None
    for i, ch in enumerate(text):
        if in_function:
            if ch == "{":
                in_function += 1
            elif ch == "}":
                in_function -= 1
                if in_function == 0:
                    name, start = current
                    yield name, line_of[i] - start + 1, f"{path}:{start + 1}"
                    statement_start = i + 1
            continue
        if ch == "{":
            head = text[statement_start:i]
            block = opens_block(head)
            name = None if block else function_opened_by(head)
            if not block and name is None and is_inline_brace(head):
                braces.append(False)  # a braced initialiser: part of the statement
                continue
            if name is not None:
                in_function = 1
                current = (name, line_of[statement_start + len(head) - len(head.lstrip())])
            else:
                braces.append(True)
            statement_start = i + 1
        elif ch == "}":
            if braces.pop() if braces else True:
                statement_start = i + 1
        elif ch == ";":
            if not braces or braces[-1]:
                statement_start = i + 1
        elif ch == ":" and text[statement_start:i].strip() in ("public", "private", "protected"):
            statement_start = i + 1


def opens_block(head: str) -> bool:
    """True when a "{" after `head` opens a namespace, class, enum or linkage
    block."""
    head = " ".join(line for line in head.splitlines() if not line.lstrip().startswith("#")).strip()
    return re.match(r"^(template\s*<.*>\s*)?(namespace|class|struct|union|enum|extern)\b", head) is not None


def is_inline_brace(head: str) -> bool:
    """True when a "{" after `head` belongs to an expression (a braced
    initialiser, a lambda's body inside a call) rather than opening a block."""
    if head.count("(") > head.count(")"):
        return True
    stripped = head.rstrip()
    if not stripped or stripped.endswith(("else", "try", "do")):
        return False
    return stripped[-1].isalnum() or stripped[-1] in "_=,({[<>"


QUALIFIER = re.compile(r"^(const|volatile|override|final|mutable|&&?|noexcept(\s*\(.*\))?|->.*)(\s+|$)")


def function_opened_by(head: str):
    """The function's name when `head` (the text before a "{") is a function
    definition's head, else None."""
    head = " ".join(line for line in head.splitlines() if not line.lstrip().startswith("#")).strip()
    if not head:
        return None
    if "=" in head.split("(")[0] and "operator" not in head:
        return None  # a variable's initialiser or a lambda assigned to one
    # Drop the constructor's initialiser list and whatever follows the
    # parameter list (const, noexcept, override, a trailing return type).
    depth, close = 0, None
    for index, ch in enumerate(head):
        if ch == "(":
            depth += 1
        elif ch == ")":
            depth -= 1
            if depth == 0:
                close = index
                break
    if close is None:
        return None
    # What follows the parameters: qualifiers, a trailing return type, or a
    # constructor's initialiser list ending in a member's ")" or "}".
    tail = head[close + 1 :].strip()
    if tail.startswith(":"):
        if not tail.endswith((")", "}")):
            return None
    else:
        while tail:
            match = QUALIFIER.match(tail)
            if not match:
                return None
            if tail.startswith("->"):
                break
            tail = tail[match.end() :]
    opening = head.index("(")
    match = FUNCTION_NAME.search(head[: opening + 1])
    if not match or match.group(1) in NOT_FUNCTIONS:
        return None
    return match.group(1)

def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--top", type=int, default=10)
    top = parser.parse_args().top
    files = source_files()

    print("## Includes between libraries (from -> to: include lines)")
    for own, targets in sorted(arrows(files).items()):
        listed = ", ".join(f"{t} {n}" for t, n in sorted(targets.items()))
        print(f"- {own} -> {listed}")

    app = [p for p in files if str(p).startswith("src/Pelvaro/App/")]
    # LibraryViews hands the main window's Library to the views as narrow models.
    main_window = ("MainWindow.h", "MainWindow.cpp", "LibraryViews.h", "LibraryViews.cpp", "main.cpp")
    views = [p for p in app if p.name not in main_window]
    print("\n## Views (src/Pelvaro/App, without the main window)")
    # The build keeps Library.h and the index's headers out of the views' sight
    # (src/Pelvaro/App/CMakeLists.txt); these find what it cannot: a forward
    # declaration handed on, a pointer reached through another header.
    checks = {
        "files naming the whole `Library` (`Library&`, `Library *`, `class Library;`)": lambda t: WHOLE_LIBRARY.search(t),
        "files reaching the index (`index()`, `AssetIndex`)": lambda t: REACHES_INDEX.search(t),
        "files including a connector": lambda t: '#include "Connectors/' in t,
    }
    for title, check in checks.items():
        hits = [str(p) for p in views if check(code_only(p.read_text(errors="replace")))]
        print(f"- {title}: {len(hits)}" + "".join(f"\n  - {h}" for h in hits))

    print(f"\n## The {top} largest files (lines)")
    sizes = sorted(((len(p.read_text(errors='replace').splitlines()), p) for p in files), reverse=True)
    for size, path in sizes[:top]:
        print(f"- {size} {path}")

    print(f"\n## The {top} longest function bodies (lines)")
    bodies = sorted((f for p in files for f in functions(p)), key=lambda f: -f[1])
    for name, length, where in bodies[:top]:
        print(f"- {length} {name} ({where})")


if __name__ == "__main__":
    main()
