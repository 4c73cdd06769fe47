#!/usr/bin/env python3
"""The include arrows of the library and the client, read from every #include "..." in src/ and
tools/: no circle (a header and its source, X.h and X.cpp or X.c, count as one unit, so X.cpp
including Y.h and Y.cpp including X.h is a circle), and in src/ every arrow points down the rooms of
docs/architecture.md
(platform < core < socket < tls < net < ftp, mail, telnet, util < the top-level files) or stays in
its room. The client (tools/) includes only its own files and the public header, and the files
below its frame (netrc, text, terminal) never include the frame's header.

    include_order.py ROOT          checks the tree at ROOT
    include_order.py --self-test   also shows that a circle and an upward arrow are found
"""
import os
import re
import sys
import tempfile

RANKS = {"platform": 0, "core": 1, "socket": 2, "tls": 3, "net": 4,
         "ftp": 5, "mail": 5, "telnet": 5, "util": 5, "": 6}
SOURCES = (".c", ".cpp", ".h")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
# The client's files below its frame: common.h includes them, never the other way round.
CLI_BELOW_FRAME = re.compile(r"^(netrc|text|terminal)[^/]*$")


def files_under(root, folder):
    found = []
    for here, _, names in os.walk(os.path.join(root, folder)):
        found += [os.path.relpath(os.path.join(here, n), root) for n in names if n.endswith(SOURCES)]
    return sorted(found)


def resolve(root, including, name):
    """The tree's file an include names, as the compiler finds it: beside the including file, then
    on the include path of its part (src/ for the library, tools/ for the client), then include/.
    None when none of them holds it."""
    for base in (os.path.dirname(including), including.split(os.sep)[0], "include"):
        path = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(os.path.join(root, path)):
            return path
    return None


def room(path):
    """The room of a file of src/: its first folder, "" for the top-level files."""
    parts = path.split(os.sep)[1:]
    return parts[0] if len(parts) > 1 else ""


def arrows(root):
    graph, faults = {}, []
    for path in files_under(root, "src") + files_under(root, "tools"):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            names = INCLUDE.findall(f.read())
        graph[path] = []
        for name in names:
            target = resolve(root, path, name)
            if target is None:
                faults.append(f'{path}: #include "{name}" names no file of the tree')
            elif not target.startswith("include" + os.sep):  # the public header sits below everything
                graph[path].append(target)
    return graph, faults


def order_faults(graph):
    faults = []
    for path, targets in graph.items():
        for target in targets:
            if path.startswith("tools" + os.sep):
                if os.path.dirname(target) != os.path.dirname(path):
                    faults.append(f"{path} -> {target}: the client includes only its own files and inetcall.h")
                elif (CLI_BELOW_FRAME.match(os.path.basename(path))
                      and os.path.basename(target) == "common.h"):
                    faults.append(f"{path} -> {target}: below the frame, the frame's header is out of reach")
                continue
            if not target.startswith("src" + os.sep):
                faults.append(f"{path} -> {target}: the library includes nothing of tools/")
                continue
            source, dest = room(path), room(target)
            if source not in RANKS or dest not in RANKS:
                faults.append(f"{path} -> {target}: a room that docs/architecture.md does not name")
            elif source != dest and RANKS[dest] >= RANKS[source]:
                faults.append(f"{path} -> {target}: {source or 'the top level'} may not include from "
                              f"{dest or 'the top level'} (the arrows point down the rooms)")
    return faults


def unit(path):
    """A header and its source are one unit: the path without its extension."""
    return os.path.splitext(path)[0]


def units(graph):
    """The arrows between units, each labelled by the first include that makes it. A source that
    includes its own header makes none; a file that includes itself stays a circle."""
    arrows_of, labels = {}, {}
    for path, targets in sorted(graph.items()):
        arrows_of.setdefault(unit(path), [])
        for target in targets:
            source, dest = unit(path), unit(target)
            if source == dest and path != target:
                continue
            if (source, dest) not in labels:
                labels[(source, dest)] = f"{path} -> {target}"
                arrows_of[source].append(dest)
    return arrows_of, labels


def circles(graph):
    """Every circle of includes between units, each once, as the includes that make it."""
    arrows_of, labels = units(graph)
    found, state, stack = [], {}, []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for target in arrows_of.get(node, []):
            if state.get(target) == "open":
                ring = stack[stack.index(target):] + [target]
                found.append([labels[(a, b)] for a, b in zip(ring, ring[1:])])
            elif target not in state:
                visit(target)
        stack.pop()
        state[node] = "done"

    sys.setrecursionlimit(10000)
    for node in sorted(arrows_of):
        if node not in state:
            visit(node)
    return found


def check(root):
    graph, faults = arrows(root)
    faults += order_faults(graph)
    faults += ["an include circle: " + ", ".join(c) for c in circles(graph)]
    return faults, sum(len(t) for t in graph.values())


def self_test():
    """Trees that break each rule once, and one that keeps them: each fault is found, and only it."""
    cases = [
        ("keeps the order", {"src/net/a.h": "core/b.h", "src/core/b.h": "platform/c.h", "src/platform/c.h": ""}, []),
        ("an upward arrow", {"src/core/b.h": "net/a.h", "src/net/a.h": ""}, ["may not include from net"]),
        ("an arrow between sibling rooms", {"src/ftp/a.h": "mail/b.h", "src/mail/b.h": ""},
         ["may not include from mail"]),
        ("a circle in one room", {"src/ftp/a.h": "ftp/b.h", "src/ftp/b.h": "a.h"}, ["an include circle"]),
        ("a file that includes itself", {"src/util/a.h": "a.h"}, ["an include circle"]),
        ("a source that includes its own header", {"src/net/a.cpp": "a.h", "src/net/a.h": ""}, []),
        ("a circle through a header and its source",
         {"src/net/a.cpp": "b.h", "src/net/a.h": "", "src/net/b.cpp": "c.h", "src/net/b.h": "",
          "src/net/c.cpp": "a.h", "src/net/c.h": ""}, ["an include circle"]),
        ("an include of nothing", {"src/util/a.h": "util/none.h"}, ["names no file"]),
        ("the client into the library", {"tools/cli/a.c": "../../src/core/b.h", "src/core/b.h": ""},
         ["only its own files"]),
        ("below the client's frame", {"tools/cli/netrc.h": "common.h", "tools/cli/common.h": "netrc.h"},
         ["out of reach", "an include circle"]),
    ]
    failed = 0
    for what, tree, expected in cases:
        with tempfile.TemporaryDirectory() as root:
            for path, include in tree.items():
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write(f'#include "{include}"\n' if include else "// nothing\n")
            faults, _ = check(root)
        if len(faults) != len(expected) or not all(any(e in f for f in faults) for e in expected):
            print(f"self-test '{what}': found {faults}, expected {expected}")
            failed += 1
    return failed


def main():
    args = sys.argv[1:]
    failed = 0
    if args and args[0] == "--self-test":
        failed += self_test()
        args = args[1:]
    root = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    faults, count = check(root)
    for fault in faults:
        print(fault)
    if count == 0:
        print(f"no include read under {root}/src and {root}/tools")
        failed += 1
    failed += len(faults)
    if not failed:
        print(f"{count} include arrows, none upward, no circle")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
