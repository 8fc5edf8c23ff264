#!/usr/bin/env python3
"""include-graph.py — the include graph of the source tree between folders, checked against its floors.

Every quoted #include of the sources is resolved (beside the including file first, then from the
source root, then from the folders above the including file, which a test or benchmark target may
add to its include path) and counted as an arrow from the including file's folder to the included
file's folder. The folders sit on floors, each a library target that links only the floors below it:

    platform  <  kxrt  <  kxvl | kxfft  <  kesh_core  <  kesh_gui  <  lumiro  <  plugin  <  tools, tests, bench

An arrow may point down or stay on its floor. It is a fault when it points up a floor, sideways
between the two signal libraries (neither links the other), from plain C (the signal libraries and
the platform layer's kx_ files) to JUCE, or when folders include each other round a cycle (one
library's private src/ tree counts as one folder). A quoted include that resolves to no file of the
tree is a fault too, unless it names a header the build generates.

The framework knows no product either: a file under kesh/ that names the product (the project name
of the top CMakeLists.txt, in any case) is a fault.

The build enforces the same floors (cmake/Floors.cmake: each floor sees only its own headers and
those of the floors it links; tests/floors builds a wrong include per floor and expects it to fail).
This script also sees what the build cannot: a relative include ("../"), a cycle within a floor, the
product's name in the framework's text.

Faults listed in KNOWN below are reported but do not fail the check; any other fault fails it, and a
known fault that no longer occurs is reported so that its entry can go.

    scripts/include-graph.py            print the graph and the faults; exit 1 on a new fault
    scripts/include-graph.py --quiet    print only the faults
    scripts/include-graph.py --dot      the folder graph in Graphviz form (no check)
"""

import os
import re
import sys
from collections import defaultdict

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Folder prefix -> floor. The longest matching prefix wins.
FLOORS = [
    ("platform", "platform", 0),
    ("kxrt", "kxrt", 1),
    ("kxvl", "kxvl", 2),
    ("kxfft", "kxfft", 2),
    ("kesh/core", "kesh_core", 3),
    ("kesh/gui", "kesh_gui", 4),
    ("lumiro", "lumiro", 5),
    ("resources", "lumiro", 5),
    ("plugin", "plugin", 6),
    ("tools", "tools, tests, bench", 7),
    ("tests", "tools, tests, bench", 7),
    ("bench", "tools, tests, bench", 7),
]
PLAIN_C_FLOORS = {"kxrt", "kxvl", "kxfft"}
SCANNED = [prefix for prefix, _, _ in FLOORS]
SOURCE_SUFFIXES = (".c", ".h", ".cpp", ".hpp", ".inc")



def generated_headers():
    """Headers the build writes: the binary data of resources/ (HEADER_NAME in its CMakeLists.txt)."""
    with open(os.path.join(ROOT, "resources", "CMakeLists.txt"), encoding="utf-8") as f:
        return {name: "resources" for name in re.findall(r"HEADER_NAME\s+(\S+)", f.read())}


GENERATED = generated_headers()

# Faults that the floors still have, to be straightened (file and include text; a cycle by its
# folders). Reported, not failed.
KNOWN = set()

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')


def floor_of(folder):
    best = None
    for prefix, name, level in FLOORS:
        if folder == prefix or folder.startswith(prefix + "/"):
            if best is None or len(prefix) > len(best[0]):
                best = (prefix, name, level)
    return best


def node_of(folder):
    """The graph node of a folder: a library's private src/ tree is one node."""
    parts = folder.split("/")
    if "src" in parts:
        return "/".join(parts[: parts.index("src") + 1])
    return folder


def source_files():
    for top in SCANNED:
        base = os.path.join(ROOT, top)
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames[:] = sorted(d for d in dirnames if not d.startswith("."))
            for name in sorted(filenames):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(dirpath, name), ROOT)


def is_plain_c(path):
    folder = os.path.dirname(path)
    return path.endswith(".c") or floor_of(folder)[1] in PLAIN_C_FLOORS or os.path.basename(path).startswith("kx_")


def resolve(including, target):
    here = os.path.dirname(including)
    candidates = [os.path.join(here, target), target]
    while here:
        here = os.path.dirname(here)
        candidates.append(os.path.join(here, target))
    for candidate in map(os.path.normpath, candidates):
        if not candidate.startswith("..") and os.path.isfile(os.path.join(ROOT, candidate)):
            return candidate
    return None


def scan():
    arrows = []  # (from file, line number, to file or None, text, kind)
    for path in source_files():
        with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                quote, text = m.groups()
                if quote == "<" and os.path.basename(text) in GENERATED:
                    quote = '"'
                if quote == "<":
                    if text.startswith("juce_") or text.startswith("JuceHeader"):
                        arrows.append((path, number, None, text, "juce"))
                    continue
                arrows.append((path, number, resolve(path, text), text, "quoted"))
    return arrows


def product_name():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        m = re.search(r"^\s*project\s*\(\s*(\w+)", f.read(), re.MULTILINE | re.IGNORECASE)
    return m.group(1) if m else None


def framework_naming_product():
    """Files under kesh/ that name the product, with the first line that does."""
    name = product_name()
    if not name:
        return
    pattern = re.compile(re.escape(name), re.IGNORECASE)
    for dirpath, dirnames, filenames in os.walk(os.path.join(ROOT, "kesh")):
        dirnames.sort()
        for filename in sorted(filenames):
            path = os.path.relpath(os.path.join(dirpath, filename), ROOT)
            with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    if pattern.search(line):
                        yield path, number, name
                        break


def cycles(edges, nodes):
    """Strongly connected components with more than one node (Tarjan)."""
    index, low, on_stack, stack, out = {}, {}, set(), [], []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                out.append(sorted(component))

    sys.setrecursionlimit(10000)
    for v in sorted(nodes):
        if v not in index:
            visit(v)
    return out


def main(argv):
    quiet = "--quiet" in argv
    dot = "--dot" in argv
    arrows = scan()

    faults = []  # (key for KNOWN, text)
    edges = defaultdict(set)
    counts = defaultdict(int)
    examples = {}
    nodes = set()
    for path, number, target, text, kind in arrows:
        src_folder = os.path.dirname(path)
        src_floor = floor_of(src_folder)
        where = f"{path}:{number}"
        if kind == "juce":
            if is_plain_c(path):
                faults.append(((path, text), f"{where}: plain C includes JUCE <{text}>"))
            continue
        if target is None:
            if os.path.basename(text) in GENERATED:
                dst_folder = GENERATED[os.path.basename(text)]
            elif text.startswith(("build/", "JuceLibraryCode/")) or "/" not in text and text.endswith("_BinaryData.h"):
                continue
            else:
                faults.append(((path, text), f'{where}: "{text}" names no file of the tree'))
                continue
        else:
            dst_folder = os.path.dirname(target)
        dst_floor = floor_of(dst_folder)
        if dst_floor is None:
            continue
        a, b = node_of(src_folder), node_of(dst_folder)
        nodes.update((a, b))
        if a != b:
            edges[a].add(b)
            counts[(a, b)] += 1
            examples.setdefault((a, b), f'{where} "{text}"')
        if dst_floor[2] > src_floor[2]:
            faults.append(((path, text), f'{where}: up a floor, {src_floor[1]} -> {dst_floor[1]} ("{text}")'))
        elif dst_floor[2] == src_floor[2] and dst_floor[1] != src_floor[1]:
            faults.append(((path, text), f'{where}: sideways, {src_floor[1]} -> {dst_floor[1]} ("{text}")'))

    for component in cycles(edges, nodes):
        ring = [f"{a} -> {b} ({examples[(a, b)]})" for a in component for b in component if b in edges[a]]
        faults.append((("cycle", " ".join(component)),
                       "cycle between folders " + ", ".join(component) + ":\n      " + "\n      ".join(ring)))

    for path, number, name in framework_naming_product():
        faults.append((("names the product", path), f"{path}:{number}: the framework names the product {name}"))

    if dot:
        print("digraph includes {")
        for (a, b), n in sorted(counts.items()):
            print(f'  "{a}" -> "{b}" [label={n}];')
        print("}")
        return 0

    if not quiet:
        print("include graph (folder -> folders it includes, with the number of includes):")
        for node in sorted(nodes, key=lambda n: (floor_of(n)[2], n)):
            floor = floor_of(node)[1]
            targets = ", ".join(f"{b} {counts[(node, b)]}" for b in sorted(edges[node]))
            print(f"  [{floor}] {node}" + (f" -> {targets}" if targets else ""))
    new = [text for key, text in faults if key not in KNOWN]
    known = [text for key, text in faults if key in KNOWN]
    stale = sorted(KNOWN - {key for key, _ in faults})
    if known:
        print(f"include graph: {len(known)} known fault(s), still to be straightened:")
        for text in known:
            print("  " + text)
    for key in stale:
        print(f"include graph: the known fault {key} no longer occurs; remove it from KNOWN")
    if new:
        print(f"include graph: {len(new)} new fault(s):")
        for text in new:
            print("  " + text)
        return 1
    if not quiet and not known:
        print("include graph: no arrow up a floor, none sideways, no cycle between folders")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
