#!/usr/bin/env python3
"""Finds include cycles between the source modules of the tree.

A module is a header with the sources of the same name beside it
(quillon.h + quillon.cpp). Module A depends on module B when a file of A
includes B's header with #include "...". Two modules that depend on each
other, directly or through others, form a cycle: neither can be read,
built or tested without the other. Angle-bracket includes (system and
third-party headers) are not part of the graph.

A list of known cycles (one per line: the modules of the cycle, separated
by spaces; "#" starts a comment) names cycles that exist and are still to
be split. Such a cycle is reported but does not fail the check; a cycle
not on the list, a listed cycle that gained a module, and a listed cycle
that no longer exists (the list must shrink with the tree) all fail it.

usage: include_cycles.py <source root> [<known cycles file>]
       include_cycles.py --self-test
Exit status 0 when the tree passes, 1 when it does not.
"""

import os
import re
import sys

SOURCE_EXTENSIONS = (".h", ".hpp", ".c", ".cc", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def source_files(root):
    """Paths (relative to root) of the C and C++ files, without build folders
    (those holding a CMakeCache.txt) and hidden folders."""
    found = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith(".")
                         and not os.path.exists(os.path.join(folder, d, "CMakeCache.txt")))
        for name in sorted(files):
            if name.endswith(SOURCE_EXTENSIONS):
                found.append(os.path.relpath(os.path.join(folder, name), root))
    return found


def read_includes(root, files):
    """{file: [quoted include texts]}"""
    includes = {}
    for path in files:
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            includes[path] = [m.group(1) for m in map(INCLUDE.match, f) if m]
    return includes


def module_of(path):
    return os.path.splitext(path)[0]


def resolve(including, text, files, by_name):
    """The files an include text may name: the one beside the including file,
    else the files of that name anywhere in the tree (those in the same
    top-level folder first). Empty for headers outside the tree."""
    beside = os.path.normpath(os.path.join(os.path.dirname(including), text))
    if beside in files:
        return [beside]
    candidates = [p for p in by_name.get(os.path.basename(text), []) if p.endswith(os.path.normpath(text))]
    top = including.split(os.sep, 1)[0]
    near = [p for p in candidates if p.split(os.sep, 1)[0] == top]
    return near or candidates


def module_graph(includes):
    """{module: {module it depends on: (including file, include text)}}"""
    files = set(includes)
    by_name = {}
    for path in files:
        by_name.setdefault(os.path.basename(path), []).append(path)
    graph = {module_of(p): {} for p in files}
    for path in sorted(files):
        source = module_of(path)
        for text in includes[path]:
            for target in resolve(path, text, files, by_name):
                dest = module_of(target)
                if dest != source:
                    graph[source].setdefault(dest, (path, text))
    return graph


def find_cycles(graph):
    """The strongly connected components of more than one module (Tarjan),
    each as a sorted list of modules."""
    index = {}
    low = {}
    on_stack = set()
    stack = []
    components = []
    counter = [0]

    def visit(root):
        # Iterative depth-first search: deep trees must not hit the
        # interpreter's recursion limit.
        work = [(root, iter(sorted(graph.get(root, {}))))]
        index[root] = low[root] = counter[0]
        counter[0] += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, edges = work[-1]
            advanced = False
            for nxt in edges:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter[0]
                    counter[0] += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(graph.get(nxt, {})))))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    m = stack.pop()
                    on_stack.discard(m)
                    component.append(m)
                    if m == node:
                        break
                if len(component) > 1:
                    components.append(sorted(component))

    for module in sorted(graph):
        if module not in index:
            visit(module)
    return sorted(components)


def describe(graph, component):
    """One line per include that joins two modules of the component."""
    members = set(component)
    lines = []
    for module in component:
        for dest, (path, text) in sorted(graph[module].items()):
            if dest in members:
                lines.append(f'    {path} includes "{text}"')
    return lines


def read_known(path):
    """The cycles of the known-cycles file, each as a sorted list."""
    known = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            modules = line.split("#", 1)[0].split()
            if modules:
                known.append(sorted(modules))
    return known


def judge(cycles, known):
    """(cycles not on the known list, known cycles that were not found)."""
    new = [c for c in cycles if c not in known]
    stale = [k for k in known if k not in cycles]
    return new, stale


def check_tree(root, known):
    graph = module_graph(read_includes(root, source_files(root)))
    cycles = find_cycles(graph)
    new, stale = judge(cycles, known)
    for component in cycles:
        label = "include cycle" if component in new else "known include cycle (still to be split)"
        print(f"{label} between " + ", ".join(component) + ":")
        print("\n".join(describe(graph, component)))
    for component in stale:
        print("listed as a known cycle but not found (remove it from the list): " + " ".join(component))
    print(f"{len(graph)} modules, {len(cycles)} cycles, {len(new)} not known, {len(stale)} stale list entries")
    return 1 if new or stale else 0


def self_test():
    """Cases the search must get right, on include lists without files."""
    cases = [
        # name, {file: includes}, expected cycles
        ("pair through a source", {"a.h": [], "a.cpp": ["a.h", "b.h"], "b.h": ["a.h"]}, [["a", "b"]]),
        ("own header is no cycle", {"a.h": [], "a.cpp": ["a.h"]}, []),
        ("diamond", {"a.h": ["b.h", "c.h"], "b.h": ["d.h"], "c.h": ["d.h"], "d.h": []}, []),
        ("ring of three", {"a.h": ["b.h"], "b.cpp": ["c.h"], "b.h": [], "c.h": ["a.h"]}, [["a", "b", "c"]]),
        ("header outside the tree", {"a.cpp": ["gtest/gtest.h", "a.h"], "a.h": []}, []),
        ("same name, nearer folder wins",
         {os.path.join("x", "m.h"): [], os.path.join("x", "u.h"): ["m.h"],
          os.path.join("y", "m.h"): [os.path.join("..", "x", "u.h")]}, []),
        ("two separate cycles",
         {"a.h": ["b.h"], "b.h": ["a.h"], "c.h": ["d.h"], "d.h": ["c.h"], "e.h": ["a.h"]}, [["a", "b"], ["c", "d"]]),
    ]
    failures = 0
    for name, includes, expected in cases:
        got = find_cycles(module_graph(includes))
        if got != expected:
            print(f"FAILED: {name}: expected {expected}, got {got}")
            failures += 1
    judged = [
        # name, cycles found, known list, expected (new, stale)
        ("known cycle passes", [["a", "b"]], [["a", "b"]], ([], [])),
        ("unknown cycle fails", [["a", "b"], ["c", "d"]], [["a", "b"]], ([["c", "d"]], [])),
        ("known cycle that grew fails", [["a", "b", "c"]], [["a", "b"]], ([["a", "b", "c"]], [["a", "b"]])),
        ("known cycle gone is stale", [], [["a", "b"]], ([], [["a", "b"]])),
    ]
    for name, cycles, known, expected in judged:
        got = judge(cycles, known)
        if got != expected:
            print(f"FAILED: {name}: expected {expected}, got {got}")
            failures += 1
    total = len(cases) + len(judged)
    print(f"{total - failures} of {total} cases passed")
    return 1 if failures else 0


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) not in (2, 3) or argv[1].startswith("-"):
        print("usage: include_cycles.py <source root> [<known cycles file>] | --self-test", file=sys.stderr)
        return 2
    return check_tree(argv[1], read_known(argv[2]) if len(argv) == 3 else [])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
