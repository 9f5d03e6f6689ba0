#!/usr/bin/env python3
"""The README's C++ layer tables against the layers the build declares.

    readme_layers.py README.md LAYER_LIST SOURCE_DIR BINARY_DIR

LAYER_LIST is what corvella_write_layer_list (cmake/CorvellaLayers.cmake) wrote at configure time:
every static library and module under libs/, src/ and connector/ with its folder, sources, include
folders and link libraries.

The README has three tables headed "| library | folder | what | may use |", in this order:

    the shared libraries  rows in libs/           short name: the target less "corvella_"
    the desktop program   rows in src/            short name: the target less "corvella_"
    the connector         rows in connector/src/  short name: the target less "vireon_"

(a target without that prefix, vireon_change, is its own short name). A "may use" cell lists short
names, ", "-separated, each naming a row of its own table or of the shared libraries' table, and
exactly one; a cell in parentheses says the library links no layer. Each row must name a layer of
the build, once, with the layer's folder and with "may use" equal to the layers it links (other link
libraries, the system's and pkg-config's, are not listed), and every row must come after the rows of
the layers it names (the tables run bottom up, the shared libraries first). Every layer of the build
must have a row.
"""

import os
import re
import sys
from dataclasses import dataclass

HEADER = "| library | folder | what | may use |"
TABLES = (
    ("the shared libraries", "libs/", "corvella_"),
    ("the desktop program", "src/", "corvella_"),
    ("the connector", "connector/src/", "vireon_"),
)
NAME = re.compile(r"^[a-z][a-z0-9_]*$")


@dataclass
class Row:
    line: int
    table: int
    target: str
    folder: str
    may_use: list  # short names as written
    order: int  # position over all tables


def short_name(target, table):
    prefix = TABLES[table][2]
    return target[len(prefix):] if target.startswith(prefix) else target


def table_of(folder):
    """The table whose rows lie in folder (relative, ending in "/")."""
    return next((i for i, t in enumerate(TABLES) if folder.startswith(t[1])), 0)


def read_rows(readme, problems):
    rows, table, in_table = [], -1, False
    with open(readme, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for number, text in enumerate(lines, 1):
        stripped = text.strip()
        if stripped == HEADER:
            table, in_table = table + 1, True
            continue
        if not in_table:
            continue
        if not stripped.startswith("|"):
            in_table = False
            continue
        if set(stripped) <= set("|-: "):
            continue  # the rule under the header
        where = f"README.md:{number}"
        if table >= len(TABLES):
            known = ", ".join(t[0] for t in TABLES)
            problems.append(f"{where}: a layer table beyond the {len(TABLES)} known ({known})")
            continue
        cells = [c.strip() for c in stripped.strip("|").split("|")]
        if len(cells) < 4:
            problems.append(f"{where}: a row of {len(cells)} cells, not library | folder | what | may use")
            continue
        target, folder, may_use = cells[0], cells[1], cells[-1]
        match = re.fullmatch(r"`([a-z][a-z0-9_]*)`", target)
        if not match:
            problems.append(f"{where}: library cell {target!r} is not one `target`")
            continue
        target = match.group(1)
        match = re.fullmatch(r"`([a-z0-9_/]+/)`", folder)
        if not match:
            problems.append(f"{where}: row `{target}`: folder cell {folder!r} is not one `folder/`")
            continue
        folder = match.group(1)
        root = TABLES[table][1]
        if not folder.startswith(root):
            problems.append(f"{where}: row `{target}` of {TABLES[table][0]}'s table has folder `{folder}`, "
                            f"outside {root}")
        if may_use.startswith("(") and may_use.endswith(")"):
            names = []
        else:
            names = [n.strip() for n in may_use.split(",")]
            for name in names:
                if not NAME.match(name):
                    problems.append(f"{where}: row `{target}`: \"may use\" entry {name!r} is not a short name")
        rows.append(Row(number, table, target, folder, names, len(rows)))
    if table + 1 < len(TABLES):
        problems.append(f"README.md: {table + 1} tables headed {HEADER!r}, expected {len(TABLES)} "
                        f"({', '.join(t[0] for t in TABLES)})")
    return rows


def read_layers(layer_list, source_dir, binary_dir):
    """target -> (folder relative to the source folder, ending in "/"; linked libraries)"""
    raw = {}
    with open(layer_list, encoding="utf-8") as f:
        for text in f.read().splitlines():
            target, _type, folder, sources, includes, links = text.split("\t")
            raw[target] = (folder, sources, includes, links)
    empty = os.path.join(source_dir, "cmake", "empty.cpp")
    layers = {}
    for target, (folder, sources, includes, links) in raw.items():
        if folder == "-":
            # A library declared with add_library: the folder that holds its sources and its own
            # include folders (not the layer views in the build folder).
            paths = [os.path.dirname(p) for p in sources.split(";") if p and p != empty]
            paths += [p for p in includes.split(";")
                      if p and not p.startswith(binary_dir + os.sep) and p.startswith(source_dir + os.sep)]
            folder = os.path.commonpath(paths)
        folder = os.path.relpath(os.path.normpath(folder), source_dir) + "/"
        deps = [l for l in links.split(";") if l in raw and l != target]
        layers[target] = (folder, deps)
    return layers


def check(rows, layers, problems):
    first = {}
    for row in rows:
        where = f"README.md:{row.line}"
        if row.target in first:
            problems.append(f"{where}: row `{row.target}` appears twice (first at line {first[row.target].line})")
        else:
            first[row.target] = row
    for target, (folder, _deps) in sorted(layers.items()):
        if target not in first:
            problems.append(f"README.md: the build's layer `{target}` (`{folder}`) has no row")

    for row in rows:
        where = f"README.md:{row.line}: row `{row.target}`"
        if row.target not in layers:
            problems.append(f"{where}: the build declares no such layer")
            continue
        folder, deps = layers[row.target]
        if row.folder != folder:
            problems.append(f"{where}: folder `{row.folder}`, the build's is `{folder}`")
        named = set()
        for name in row.may_use:
            # Its own table first, then the shared libraries; exactly one row may answer to the name.
            candidates = sorted({r.target for r in first.values()
                                 if r.table in (row.table, 0) and short_name(r.target, r.table) == name})
            if not candidates:
                problems.append(f"{where}: \"may use\" names `{name}`, no row of {TABLES[row.table][0]}'s "
                                f"table or of the shared libraries' table")
                continue
            if len(candidates) > 1:
                problems.append(f"{where}: \"may use\" name `{name}` could be any of {', '.join(candidates)}")
                continue
            used = first[candidates[0]]
            named.add(used.target)
            if used.order > row.order:
                problems.append(f"{where}: \"may use\" names `{name}`, whose row comes later (line {used.line}); "
                                f"the tables run bottom up")
        for target in deps:
            if target not in named:
                problems.append(f"{where}: \"may use\" lacks `{short_name(target, table_of(layers[target][0]))}` "
                                f"(the build links {target})")
        for target in sorted(named - set(deps)):
            problems.append(f"{where}: \"may use\" names `{short_name(target, first[target].table)}`, "
                            f"which the build does not link ({target})")


def main():
    readme, layer_list, source_dir, binary_dir = sys.argv[1:5]
    source_dir, binary_dir = os.path.normpath(source_dir), os.path.normpath(binary_dir)
    problems = []
    rows = read_rows(readme, problems)
    check(rows, layers=read_layers(layer_list, source_dir, binary_dir), problems=problems)
    if problems:
        problems.sort(key=lambda p: int(m.group(1)) if (m := re.match(r"README\.md:(\d+):", p)) else 0)
        print(f"The README's layer tables disagree with the build ({len(problems)}):")
        for problem in problems:
            print("  " + problem)
        return 1
    print(f"The README's layer tables match the build's {len(rows)} layers.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
