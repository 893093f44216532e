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
# A definition at the start of a line: "Type Class::name(...) ... {" or a
# constructor "Class::Class(...)". Bodies end at the first "}" in column 0.
DEFINITION = re.compile(r"^(?:[A-Za-z_][\w:<>,\*&~ ]*[\s\*&])?([\w]+::~?[\w]+)\s*\(")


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


def functions(path: Path):
    lines = path.read_text(errors="replace").splitlines()
    start = name = None
    for number, line in enumerate(lines, 1):
        if start is None:
            match = DEFINITION.match(line)
            if match and not line.rstrip().endswith(";"):
                start, name = number, match.group(1)
        elif line.startswith("}"):
            yield name, number - start + 1, f"{path}:{start}"
            start = None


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
    checks = {
        "headers taking `Library&`": lambda p, t: p.suffix == ".h" and "Library&" in t,
        "files reaching the index (`index()`, `AssetIndex`)": lambda p, t: "AssetIndex" in t
        or re.search(r"\b(library_?|library\(\))\s*(\.|->)\s*index\(\)", t) is not None,
        "files including a connector": lambda p, t: '#include "Connectors/' in t,
    }
    for title, check in checks.items():
        hits = [str(p) for p in views if check(p, p.read_text(errors="replace"))]
        print(f"- {title}: {len(hits)}" + "".join(f"\n  - {h}" for h in hits))

    print(f"\n## The {top} largest files (lines)")
    sizes = sorted(((len(p.read_text(errors='replace').splitlines()), p) for p in files), reverse=True)
    for size, path in sizes[:top]:
        print(f"- {size} {path}")

    print(f"\n## The {top} longest function bodies (lines)")
    bodies = sorted((f for p in files if p.suffix == ".cpp" for f in functions(p)), key=lambda f: -f[1])
    for name, length, where in bodies[:top]:
        print(f"- {length} {name} ({where})")


if __name__ == "__main__":
    main()
