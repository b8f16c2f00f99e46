#!/usr/bin/env python3
"""The folders of src/ against the arrows between them.

Each folder of src/ is a wing, built as one library; CMakeLists.txt names the
wings it links below each one (`forcepsd_wing(name lower lower ...)`).  This
check reads those lines and every `#include "..."` of src/, and fails when:
  - the wings' links close a circle;
  - a file includes a header of a wing its own wing does not reach through
    those links (an include that runs up, or sideways past the links);
  - an include names a path instead of a header's bare name, or a name that
    is not exactly one header of src/;
  - a source file of src/ stands outside a folder (only the public header
    forcepsd.h may);
  - the public header includes a wing's header.

    check_layout.py SOURCE_DIR            checks the tree
    check_layout.py SOURCE_DIR --arrows   also lists the arrows between folders
    check_layout.py --self-test           checks the check on small trees
"""
import os
import re
import sys
import tempfile

PUBLIC_HEADERS = {"forcepsd.h"}
WING_LINE = re.compile(r"^\s*forcepsd_wing\(\s*([A-Za-z_]+)((?:\s+[A-Za-z_]+)*)\s*\)", re.M)
INCLUDE_LINE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")


def wing_links(cmake_text):
    """{wing: [wings linked directly below it]} from the forcepsd_wing lines."""
    links = {}
    for match in WING_LINE.finditer(cmake_text):
        links[match.group(1)] = match.group(2).split()
    return links


def circle_in(links):
    """A list of wings that closes a circle, or None."""
    state = {}
    path = []

    def visit(wing):
        state[wing] = "open"
        path.append(wing)
        for lower in links.get(wing, []):
            if state.get(lower) == "open":
                return path[path.index(lower):] + [lower]
            if lower not in state:
                found = visit(lower)
                if found:
                    return found
        path.pop()
        state[wing] = "done"
        return None

    for wing in sorted(links):
        if wing not in state:
            found = visit(wing)
            if found:
                return found
    return None


def reach(links, wing):
    """Every wing below `wing` through its links."""
    seen = set()
    todo = list(links.get(wing, []))
    while todo:
        lower = todo.pop()
        if lower not in seen:
            seen.add(lower)
            todo.extend(links.get(lower, []))
    return seen


def source_files(src):
    """(wing, relative path) of every source file under src; wing "" for src/ itself."""
    found = []
    for folder, _, names in os.walk(src):
        rel = os.path.relpath(folder, src)
        for name in sorted(names):
            if name.endswith(SOURCE_SUFFIXES):
                wing = "" if rel == "." else rel.split(os.sep)[0]
                found.append((wing, os.path.normpath(os.path.join(rel, name))))
    return sorted(found)


def check(source_dir):
    """(problems, arrows): texts of what is wrong, and {(from, to): includes}."""
    problems = []
    src = os.path.join(source_dir, "src")
    with open(os.path.join(source_dir, "CMakeLists.txt"), encoding="utf-8") as cmake:
        links = wing_links(cmake.read())
    circle = circle_in(links)
    if circle:
        problems.append("the wings' links close a circle: " + " -> ".join(circle))
    files = source_files(src)
    header_wings = {}
    for wing, path in files:
        name = os.path.basename(path)
        if name.endswith((".h", ".hpp")):
            header_wings.setdefault(name, []).append(wing)
        if wing == "" and name not in PUBLIC_HEADERS:
            problems.append(f"src/{path} stands outside a folder")
        elif wing and wing not in links:
            problems.append(f"src/{path}: folder {wing} is not a wing of CMakeLists.txt")
    arrows = {}
    for wing, path in files:
        with open(os.path.join(src, path), encoding="utf-8", errors="replace") as source:
            text = source.read()
        allowed = reach(links, wing) | {wing, ""}
        for included in INCLUDE_LINE.findall(text):
            where = f"src/{path}: #include \"{included}\""
            if "/" in included or "\\" in included:
                problems.append(f"{where} names a path; include a header by its bare name")
                continue
            owners = header_wings.get(included, [])
            if len(owners) != 1:
                problems.append(f"{where} is " + ("not a header of src/" if not owners
                                                  else "the name of several headers"))
                continue
            target = owners[0]
            if wing == "" and target != "":
                problems.append(f"{where}: the public header includes a wing's header")
            elif target not in allowed:
                problems.append(f"{where}: wing {wing} does not reach wing {target}")
            if target != wing and wing and target:
                arrows[(wing, target)] = arrows.get((wing, target), 0) + 1
    return problems, arrows


def self_test():
    """The check finds an upward include, a circle and a stray file in small trees."""
    def tree(root, wings, files):
        os.makedirs(os.path.join(root, "src"))
        with open(os.path.join(root, "CMakeLists.txt"), "w", encoding="utf-8") as cmake:
            for wing, lower in wings:
                cmake.write(f"forcepsd_wing({wing} {' '.join(lower)})\n")
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, "src", path)), exist_ok=True)
            with open(os.path.join(root, "src", path), "w", encoding="utf-8") as out:
                out.write(text)

    cases = [
        ("sound", [("low", []), ("high", ["low"])],
         {"low/a.h": "", "high/b.cpp": '#include "a.h"\n#include "forcepsd.h"\n', "forcepsd.h": ""},
         []),
        ("upward include", [("low", []), ("high", ["low"])],
         {"low/a.cpp": '#include "b.h"\n', "high/b.h": ""},
         ["wing low does not reach wing high"]),
        ("sideways past the links", [("low", []), ("left", ["low"]), ("right", ["low"])],
         {"left/a.cpp": '#include "b.h"\n', "right/b.h": ""},
         ["wing left does not reach wing right"]),
        ("circle", [("low", ["high"]), ("high", ["low"])], {"low/a.h": ""},
         ["close a circle"]),
        ("path and stray file", [("low", [])],
         {"low/a.cpp": '#include "low/a.h"\n', "low/a.h": "", "stray.cpp": ""},
         ["names a path", "stands outside a folder"]),
    ]
    failures = 0
    for name, wings, files, expected in cases:
        with tempfile.TemporaryDirectory() as root:
            tree(root, wings, files)
            problems, _ = check(root)
        said = "\n".join(problems)
        if (not expected and problems) or any(part not in said for part in expected) or \
                (expected and len(problems) != len(expected)):
            print(f"self-test {name}: expected {expected}, got {problems}")
            failures += 1
    return failures


def main(argv):
    if argv[1:] == ["--self-test"]:
        failures = self_test()
        print("layout check self-test: " + ("passed" if failures == 0 else f"{failures} failed"))
        return 1 if failures else 0
    if len(argv) < 2:
        print(__doc__)
        return 2
    problems, arrows = check(argv[1])
    if "--arrows" in argv[2:]:
        for (wing, target), count in sorted(arrows.items()):
            print(f"{wing} -> {target}: {count} includes")
        print(f"{len(arrows)} arrows between {len({w for pair in arrows for w in pair})} folders")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
