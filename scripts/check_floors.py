#!/usr/bin/env python3
"""The floor check: every #include of the runner's code points down a floor or stays on its own
floor, and the areas of one floor form no circle.

The floors and their folders are the table below (the longest matching prefix wins); a source
file in no listed folder fails the check, so a new area is placed on a floor when it is made.
Exceptions are listed in scripts/floor_exceptions.txt, one a line: "FROM TO  # reason", where
FROM and TO are paths or fnmatch patterns of the includer and the included file.

Usage: check_floors.py [--all]    (--all also prints the excepted includes)
Exit code 0 when the house holds, 1 when an include points up or a circle closes.
"""
import collections
import fnmatch
import os
import re
import sys

TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))

FLOOR_NAMES = ['OS', 'Base', 'Values', 'Interpreter', 'Game data', 'World', 'Built-ins', 'Run', 'Start-up']

# Folder prefix -> floor. An area that spans floors keeps a sub-folder per floor.
FLOORS = [
    ('Platform/', 0),
    ('Host/', 0),
    ('Files/Base/', 1),
    ('Files/Code/Unicode/', 1),
    ('Files/Support/Base/', 1),
    ('Files/IO/Base/', 1),
    ('Files/Debug/Profiler/', 1),
    ('Files/Code/Values/', 2),
    ('Files/Support/Values/', 2),
    ('Files/Buffer/Values/', 2),
    ('Files/Code/Interpreter/', 3),
    ('Files/Variable/Interpreter/', 3),
    ('Files/Runner/GameData/', 4),
    ('Files/', 5),
    ('Files/Function/', 6),
    ('Files/Variable/Builtins/', 6),
    ('Files/Run/', 7),
    ('Files/Run/World/', 5),
    ('Files/Code/Run/', 7),
    ('Files/Debug/Run/', 7),
    ('Files/Win32/', 7),
    ('Files/Runner/', 8),
    ('Runner.cpp', 8),
]

SOURCE_ROOTS = ['Platform', 'Host', 'Files']
EXTENSIONS = ('.h', '.cpp', '.inc')
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def floor_of(path):
    best = None
    for prefix, floor in FLOORS:
        if path.startswith(prefix) and (best is None or len(prefix) > len(best[0])):
            best = (prefix, floor)
    return None if best is None else best[1]


def area_of(path):
    return os.path.dirname(path) or path


def sources():
    found = ['Runner.cpp'] if os.path.exists(os.path.join(TOP, 'Runner.cpp')) else []
    for root in SOURCE_ROOTS:
        for folder, _, names in os.walk(os.path.join(TOP, root)):
            for name in names:
                if name.endswith(EXTENSIONS):
                    found.append(os.path.relpath(os.path.join(folder, name), TOP))
    return sorted(found)


def includes(files):
    known = set(files)
    edges = []
    for path in files:
        with open(os.path.join(TOP, path), encoding='utf-8', errors='replace') as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if m and m.group(1) in known:
                    edges.append((path, m.group(1), number))
    return edges


def read_exceptions():
    listed = []
    path = os.path.join(TOP, 'scripts', 'floor_exceptions.txt')
    if not os.path.exists(path):
        return listed
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            text, _, reason = line.partition('#')
            text = text.strip()
            if not text:
                continue
            parts = text.split()
            if len(parts) != 2 or not reason.strip():
                sys.exit(f'floor_exceptions.txt:{number}: want "FROM TO  # reason"')
            listed.append((parts[0], parts[1], reason.strip(), number))
    return listed


def excepted(edge, listed, used):
    for src, dst, _, number in listed:
        if fnmatch.fnmatch(edge[0], src) and fnmatch.fnmatch(edge[1], dst):
            used.add(number)
            return True
    return False


def circles(nodes, adjacency):
    """Strongly connected components of more than one node (iterative Tarjan)."""
    index, low, on, stack, found = {}, {}, set(), [], []
    counter = 0
    for start in sorted(nodes):
        if start in index:
            continue
        work = [(start, iter(sorted(adjacency[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on.add(start)
        while work:
            node, it = work[-1]
            advanced = False
            for nxt in it:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter
                    counter += 1
                    stack.append(nxt)
                    on.add(nxt)
                    work.append((nxt, iter(sorted(adjacency[nxt]))))
                    advanced = True
                    break
                if nxt in on:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    found.append(sorted(component))
    return found


def main():
    show_all = '--all' in sys.argv[1:]
    files = sources()
    failures = 0
    unplaced = [f for f in files if floor_of(f) is None]
    for f in unplaced:
        print(f'{f}: in no folder of the floor table (scripts/check_floors.py)')
    failures += len(unplaced)

    edges = includes(files)
    listed = read_exceptions()
    used = set()
    upward = []
    same_floor = collections.defaultdict(set)
    excepted_same = []
    for edge in edges:
        src, dst, _ = edge
        fs, fd = floor_of(src), floor_of(dst)
        if fs is None or fd is None:
            continue
        if fd > fs:
            if excepted(edge, listed, used):
                if show_all:
                    print(f'excepted: {src}:{edge[2]} -> {dst}')
                continue
            upward.append(edge)
        elif fd == fs and area_of(src) != area_of(dst):
            if not excepted(edge, listed, set()):
                same_floor[area_of(src)].add(area_of(dst))
            else:
                excepted_same.append(edge)
    for src, dst, number in upward:
        fs, fd = floor_of(src), floor_of(dst)
        print(f'{src}:{number}: includes {dst}, a floor up ({FLOOR_NAMES[fs]} -> {FLOOR_NAMES[fd]})')
    failures += len(upward)

    # An exception between areas of one floor is needed only while its include lies on a circle
    # of the floor's areas, excepted includes counted.
    whole = collections.defaultdict(set)
    for a, bs in same_floor.items():
        whole[a] |= bs
    for src, dst, _ in excepted_same:
        whole[area_of(src)].add(area_of(dst))
    component_of = {}
    for number, component in enumerate(circles(set(whole) | {d for ds in whole.values() for d in ds}, whole)):
        for member in component:
            component_of[member] = number
    for edge in excepted_same:
        a, b = area_of(edge[0]), area_of(edge[1])
        if a in component_of and component_of.get(b) == component_of[a]:
            excepted(edge, listed, used)

    nodes = set(same_floor) | {d for ds in same_floor.values() for d in ds}
    for component in circles(nodes, same_floor):
        floor = FLOOR_NAMES[floor_of(component[0] + '/')]
        print(f'circle of areas on the {floor} floor: {" ".join(component)}')
        members = set(component)
        for a in component:
            for b in sorted(same_floor[a] & members):
                ties = [f'{s}:{n} -> {d}' for s, d, n in edges
                        if area_of(s) == a and area_of(d) == b and not excepted((s, d, n), listed, set())]
                print(f'  {a} -> {b}: {ties[0]}' + (f' (+{len(ties) - 1} more)' if len(ties) > 1 else ''))
        failures += 1

    for src, dst, reason, number in listed:
        if number not in used:
            print(f'scripts/floor_exceptions.txt:{number}: "{src} {dst}" excepts nothing any more: remove it')
            failures += 1
    print(f'floor check: {len(files)} files, {len(edges)} includes, {len(listed)} exceptions, '
          f'{failures} failure(s)')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
