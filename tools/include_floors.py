#!/usr/bin/env python3
"""The floors of the host's service folders, and the includes that run back up them.

    tools/include_floors.py                 # every include from a lower floor to a higher one
    tools/include_floors.py --limit 0       # exit 1 when more includes than that run back up
    tools/include_floors.py --best          # also: the fewest arrows any order of the folders gives
    tools/include_floors.py --desktop       # the same for the desktop program's feature folders

Each folder of host/brelk-tov-host/src has a floor (FLOORS below, bottom first, the same list as
docs/host.md); a header belongs to the folder it sits in (include/brelk/tov_host/<folder>/ or
src/<folder>/). A header still directly in include/brelk/tov_host/ belongs to the folder of the
source file of its name, or to the one `--place name=folder` gives (that is the old flat layout,
reported as a problem). An include runs back up when its file's floor is lower than the floor of
the header it names.

The header rule, also checked: a header is public (include/brelk/tov_host/<folder>/) when a file
outside the library (its program/ and fuzz/, bench/, other libraries and programs) reaches it,
directly or through another public header; every other header is private (src/<folder>/,
included as "<folder>/name.hpp"). A public header that includes a private one, or that nothing
outside reaches, is a problem.

Every include is read, "quoted" and <angled>: a quoted one names a file beside the including file
first (so "../x.hpp" counts), then the forms above.

With --desktop the floors are the top-level folders of desktop/Brelk.Tov (DESKTOP_FLOORS, the
same list as docs/desktop.md); a file in a sub-folder (Sessions/Feed/, Git/Views/) is on its
top-level folder's floor. An include names a header beside the file, by its file name alone (the
one file of that name in the program), or with a slash by the end of its path, so
"brelk/desktop/desktop_log.hpp" is core/include/brelk/desktop/desktop_log.hpp; a header of
another library counts for nothing. Tests are not counted and there is no header rule.

The desktop's QML is on the same floors. A QML file is on its folder's floor like a C++ file; a
QML module (each qt_add_qml_module of a CMakeLists.txt) is on the floor of its QML files (of its
CMakeLists.txt when it has none). Each `import` line of a QML file that names a module of the
program, or a folder by its path, is an arrow from the file's floor to the module's, and so is
each module its qt_add_qml_module declares (DEPENDENCIES, IMPORTS, OPTIONAL_IMPORTS,
DEFAULT_IMPORTS). Qt's own modules count for nothing; an import of any other module that the
program does not declare is a problem, as is a module whose QML files lie on two floors.

The report also names the loops: the groups of folders that include each other, which no order
of the floors puts right.
"""

import argparse
import os
import re
import sys

# Bottom first. A folder may include only from its own floor and the floors below it.
FLOORS = [
    "base",         # the log, the data folder's layout, atomic JSON files, SQLite, the instance lock
    "stores",       # the shared stores: trust, policy, role skills, usage, automation, board, peers
    "providers",    # provider connections, their keys, model resolution
    "git",          # commit drafts
    "flows",        # hosted flow runs
    "links",        # what the hub and its services see of each other: links, runtime, verb table
    "routines",     # timers, file watchers, round events
    "hooks",        # post-round hooks
    "sessions",     # the session hub, its store, catalogue, lookups and callbacks
    "maintenance",  # the retention sweep and storage compaction
    "verbs",        # the command handlers that call the hub
    "ipc",          # the local API: server, connections, routes, event stream
    "frame",        # start-up, background tasks, shutdown
]

# The desktop program's top-level folders, bottom first; a sub-folder is on its folder's floor.
DESKTOP_FLOORS = [
    "core",        # Qt-free start-up and lifetime: the log, diagnostics, window.json
    "services",    # Qt-free autostart, bundle staging, updates
    "Theme",       # the palette, fonts, icons, the base components, the Quick Controls style
    "Navigation",  # what every feature shares: tabs and their roles, lists, commands, controls
    "Usage",       # usage figures and their formats
    "TextFiles",   # the text file tab
    "Rail",        # the left rail's items and panes, the project's flow files
    "Sessions",    # the session tab, its feed and views, the subagents beside the feed
    "Flows",       # the flow tab, the run histories
    "Git",         # the Git tab
    "Board",       # the board tab
    "Terminal",    # the terminal tab
    "Shell",       # the main window's centre, the templates and pickers, the links of a reply
    "Settings",    # the settings tab, which stops and connects the host
    "Routines",    # the routine editor and the routine rail
    "Hooks",       # the hook editor and the hook rail
    "Window",      # the main window's own views, the shell's view, the tab factory over every kind
    "program",     # start-up and the application; Lifetime/: the window beside the tray, later starts
]

# `import Brelk.Theme`, `import Brelk as Styled`, `import QtQuick 2.15`; and `import "../Views"`.
QML_IMPORT = re.compile(r'^\s*import\s+(?:([A-Za-z_][\w.]*)|"([^"]+)")')
# The arguments of one qt_add_qml_module call (its own words hold no parentheses).
QML_MODULE = re.compile(r'\bqt_add_qml_module\s*\(([^)]*)\)', re.S)
QML_DEPENDS = ("DEPENDENCIES", "IMPORTS", "OPTIONAL_IMPORTS", "DEFAULT_IMPORTS")

# Both forms: "name" (looked up beside the file first) and <name>.
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
SOURCES = (".cpp", ".hpp", ".h")
PUBLIC = "include/brelk/tov_host"


def includes_of(path):
    """(line number, quoted, spelled name) of each include of a file."""
    with open(path, encoding="utf-8", errors="replace") as text:
        for number, line in enumerate(text, 1):
            match = INCLUDE.match(line)
            if match:
                yield number, match.group(1) is not None, match.group(1) or match.group(2)


def files_of(root):
    for top in ("src", "include"):
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if name.endswith(SOURCES):
                    yield os.path.relpath(os.path.join(folder, name), root)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", help="the library (default: host/brelk-tov-host, or desktop/Brelk.Tov with --desktop)")
    parser.add_argument("--desktop", action="store_true", help="the desktop program's folders (DESKTOP_FLOORS)")
    parser.add_argument("--floors", help="comma-separated folder order, bottom first (default: FLOORS)")
    parser.add_argument("--place", action="append", default=[], metavar="NAME=FOLDER",
                        help="the folder of a flat header that no source file of its name places")
    parser.add_argument("--limit", type=int, help="exit 1 when more includes than this run back up")
    parser.add_argument("--best", action="store_true", help="also the fewest arrows any order gives")
    parser.add_argument("--outside", action="append", metavar="DIR",
                        help="a tree outside the library whose includes make headers public "
                             "(default: the whole repository but the library's src, include and tests)")
    args = parser.parse_args()
    if args.desktop:
        return desktop_main(args, here)
    root = os.path.normpath(args.root or os.path.join(here, "..", "host", "brelk-tov-host"))
    floors = args.floors.split(",") if args.floors else FLOORS
    floor = {name: index for index, name in enumerate(floors)}

    files = list(files_of(root))
    stem_folder = {}
    for path in files:
        parts = path.split("/")
        if parts[0] == "src" and len(parts) == 3 and path.endswith(".cpp"):
            stem_folder[os.path.splitext(parts[2])[0]] = parts[1]
    for pair in args.place:
        name, _, folder = pair.partition("=")
        stem_folder[name] = folder

    def folder_of(path):
        parts = path.split("/")
        if parts[0] == "src":
            return parts[1] if len(parts) == 3 else None
        inner = parts[3:]  # after include/brelk/tov_host
        if len(inner) == 2:
            return inner[0]
        return stem_folder.get(os.path.splitext(inner[0])[0])

    known = set(files)

    def target_of(path, quoted, spelled):
        """The library's file an include names (which may be missing), or None for one outside it."""
        if quoted:
            beside = os.path.normpath(os.path.join(os.path.dirname(path), spelled))
            if beside in known:
                return beside
        if spelled.startswith("brelk/tov_host/"):
            return "include/" + spelled
        if spelled.split("/")[0] in floor or "src/" + spelled in known:
            return "src/" + spelled
        return None

    problems = []
    back = []  # (from floor folder, to folder, file, line number, spelled)
    arrows = {}
    for path in files:
        here_folder = folder_of(path)
        if here_folder is None:
            problems.append(f"{path}: in no folder")
            continue
        if here_folder not in floor:
            problems.append(f"{path}: folder {here_folder} has no floor")
            continue
        for number, quoted, spelled in includes_of(os.path.join(root, path)):
            target = target_of(path, quoted, spelled)
            if target is None:
                continue
            if target not in known:
                problems.append(f"{path}:{number}: {spelled} is no file of the host")
                continue
            there = folder_of(target)
            if there not in floor:
                problems.append(f"{path}:{number}: {spelled} is in no floor's folder")
                continue
            if there != here_folder:
                arrows.setdefault((here_folder, there), 0)
                arrows[(here_folder, there)] += 1
            if path.startswith(PUBLIC) and target.startswith("src/"):
                problems.append(f"{path}:{number}: a public header includes the private {spelled}")
            if floor[there] > floor[here_folder]:
                back.append((here_folder, there, path, number, spelled))

    problems += public_surface_problems(root, args.outside, files)
    return report(back, problems, arrows, floor, args)


def report(back, problems, arrows, floor, args, noun="includes"):
    for here_folder, there, path, number, spelled, *verb in back:
        verb = verb[0] if verb else "includes"
        print(f"{path}:{number}: {here_folder} ({floor[here_folder]}) {verb} {spelled} from {there} ({floor[there]})")
    back_arrows = sorted({(a, b) for a, b, *_ in back})
    for problem in problems:
        print(f"problem: {problem}")
    loops = loops_of(arrows)
    for loop in loops:
        print(f"loop: {', '.join(loop)} include each other")
    print(f"{len(back)} {noun} in {len(back_arrows)} folder-to-folder arrows run back up "
          f"({len(arrows)} arrows between {len(floor)} floors, {len(loops)} loops)")
    if args.best:
        best, order = fewest_back_arrows(sorted({f for pair in arrows for f in pair}), arrows)
        print(f"fewest arrows back up in any order: {best} ({','.join(order)})")
    failed = bool(problems)
    if args.limit is not None and len(back) > args.limit:
        print(f"more than {args.limit} {noun} run back up")
        failed = True
    return 1 if failed else 0


def desktop_main(args, here):
    """The desktop program's folders: every top-level folder is one floor, its sub-folders with it."""
    root = os.path.normpath(args.root or os.path.join(here, "..", "desktop", "Brelk.Tov"))
    floors = args.floors.split(",") if args.floors else DESKTOP_FLOORS
    floor = {name: index for index, name in enumerate(floors)}
    files = []
    for folder, dirs, names in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d != "tests")
        files += [os.path.relpath(os.path.join(folder, n), root) for n in sorted(names) if n.endswith(SOURCES)]
    known = set(files)
    by_name = {}
    for path in files:
        by_name.setdefault(os.path.basename(path), []).append(path)

    def folder_of(path):
        parts = path.split("/")
        return parts[0] if len(parts) > 1 else None

    def target_of(path, quoted, spelled):
        """The program's file an include names, None for a file outside it, or a list when several fit."""
        if quoted:
            beside = os.path.normpath(os.path.join(os.path.dirname(path), spelled))
            if beside in known:
                return beside
        found = by_name.get(os.path.basename(spelled), [])
        if "/" in spelled:
            # Through an include folder (core/include/ for "brelk/desktop/…") or from the program's root.
            found = [f for f in found if f == spelled or f.endswith("/" + spelled)]
        if not found:
            return None
        return found[0] if len(found) == 1 else found

    problems, back, arrows = [], [], {}
    for name, paths in sorted(by_name.items()):
        if len(paths) > 1 and name.endswith(".hpp"):
            problems.append(f"{name}: more than one header of that name ({', '.join(paths)})")
    for path in files:
        here_folder = folder_of(path)
        if here_folder not in floor:
            problems.append(f"{path}: folder {here_folder} has no floor")
            continue
        for number, quoted, spelled in includes_of(os.path.join(root, path)):
            target = target_of(path, quoted, spelled)
            if target is None:
                continue
            if isinstance(target, list):
                if not spelled.endswith(".hpp"):
                    problems.append(f"{path}:{number}: {spelled} names more than one file ({', '.join(target)})")
                continue
            add_arrow(floor, problems, back, arrows, here_folder, folder_of(target), path, number, spelled)
    qml_arrows(root, floor, folder_of, problems, back, arrows)
    return report(back, problems, arrows, floor, args, noun="includes and imports")


def add_arrow(floor, problems, back, arrows, here_folder, there, path, number, spelled, verb="includes"):
    """Counts a use of one desktop folder by another, and keeps it when it runs back up."""
    if there not in floor:
        problems.append(f"{path}:{number}: {spelled} is in no floor's folder")
        return
    if there == here_folder:
        return
    arrows[(here_folder, there)] = arrows.get((here_folder, there), 0) + 1
    if floor[there] > floor[here_folder]:
        back.append((here_folder, there, path, number, spelled, verb))


def cmake_words(text):
    """(word, line number) of a CMake argument list, comments left out."""
    for number, line in enumerate(text.split("\n"), 1):
        for word in re.findall(r'"[^"]*"|#.*|[^\s"#]+', line):
            if word.startswith("#"):
                break
            yield word.strip('"'), number


def qml_modules(root, folder_of, problems):
    """URI -> (folder, CMakeLists.txt, {keyword: [(word, line number)]}) of each QML module."""
    modules = {}
    for folder, dirs, names in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d != "tests")
        if "CMakeLists.txt" not in names:
            continue
        lists = os.path.relpath(os.path.join(folder, "CMakeLists.txt"), root)
        here = os.path.dirname(lists)
        with open(os.path.join(root, lists), encoding="utf-8", errors="replace") as text:
            content = text.read()
        for call in QML_MODULE.finditer(content):
            start = content.count("\n", 0, call.start(1))
            sections, keyword = {}, None
            for word, number in cmake_words(call.group(1)):
                if re.fullmatch(r"[A-Z][A-Z0-9_]+", word):
                    keyword = word
                    sections.setdefault(keyword, [])
                elif keyword:
                    sections[keyword].append((word, start + number))
            uri = [w for w, _ in sections.get("URI", [])]
            if not uri:
                problems.append(f"{lists}:{start + 1}: a QML module without a URI")
                continue
            files = [os.path.normpath(os.path.join(here, w)) for w, _ in sections.get("QML_FILES", [])]
            places = sorted({folder_of(f) for f in files})
            if len(places) > 1:
                problems.append(f"{lists}: module {uri[0]} has QML files on more than one floor ({', '.join(map(str, places))})")
            place = places[0] if places else folder_of(lists)
            modules[uri[0]] = (place, lists, sections)
    return modules


def qml_arrows(root, floor, folder_of, problems, back, arrows):
    """The arrows of QML imports and of the modules' declared dependencies."""
    modules = qml_modules(root, folder_of, problems)

    def arrow(here_folder, there, path, number, spelled, verb):
        add_arrow(floor, problems, back, arrows, here_folder, there, path, number, spelled, verb)

    def module_arrow(here_folder, path, number, uri, verb):
        if uri in modules:
            return arrow(here_folder, modules[uri][0], path, number, uri, verb)
        if not uri.startswith("Qt"):
            problems.append(f"{path}:{number}: {uri} is no QML module of the program")

    for uri, (place, lists, sections) in sorted(modules.items()):
        if place not in floor:
            problems.append(f"{lists}: module {uri} is in folder {place}, which has no floor")
            continue
        for keyword in QML_DEPENDS:
            for word, number in sections.get(keyword, []):
                module_arrow(place, lists, number, word.split("/")[0], "depends on")
    for folder, dirs, names in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d != "tests")
        for name in sorted(names):
            if not name.endswith(".qml"):
                continue
            path = os.path.relpath(os.path.join(folder, name), root)
            here_folder = folder_of(path)
            if here_folder not in floor:
                problems.append(f"{path}: folder {here_folder} has no floor")
                continue
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as text:
                for number, line in enumerate(text, 1):
                    match = QML_IMPORT.match(line)
                    if not match:
                        continue
                    if match.group(1):
                        module_arrow(here_folder, path, number, match.group(1), "imports")
                        continue
                    target = os.path.normpath(os.path.join(os.path.dirname(path), match.group(2)))
                    if target.startswith("..") or not os.path.isdir(os.path.join(root, target)):
                        problems.append(f"{path}:{number}: \"{match.group(2)}\" is no folder of the program")
                        continue
                    arrow(here_folder, folder_of(target + "/x"), path, number, match.group(2), "imports")


def public_surface_problems(root, outside, files):
    """Public headers that include private ones are found above; here: public headers nothing outside reaches."""
    repo = os.path.normpath(os.path.join(root, "..", ".."))
    inner = [os.path.join(root, part) for part in ("src", "include", "tests")]
    trees = outside if outside is not None else [repo]
    test_headers = {}
    tests = os.path.join(root, "tests")
    if os.path.isdir(tests):
        test_headers = {name: os.path.join(tests, name) for name in os.listdir(tests) if name.endswith(".hpp")}

    def quoted(path):
        return [spelled for _, _, spelled in includes_of(path)]

    reached, seeds = set(), []
    for tree in trees:
        for folder, dirs, names in os.walk(tree):
            dirs[:] = [d for d in dirs if not d.startswith((".", "build"))
                       and os.path.join(folder, d) not in inner]
            for name in names:
                if name.endswith(SOURCES):
                    seeds.append(os.path.join(folder, name))
    seen_tests = set()
    while seeds:
        for spelled in quoted(seeds.pop()):
            if spelled.startswith("brelk/tov_host/"):
                reached.add("include/" + spelled)
            elif spelled in test_headers and spelled not in seen_tests:
                seen_tests.add(spelled)
                seeds.append(test_headers[spelled])
    todo = list(reached)
    while todo:
        path = todo.pop()
        if not os.path.exists(os.path.join(root, path)):
            continue
        for spelled in quoted(os.path.join(root, path)):
            if spelled.startswith("brelk/tov_host/") and "include/" + spelled not in reached:
                reached.add("include/" + spelled)
                todo.append("include/" + spelled)
    problems = []
    for path in files:
        if path.startswith(PUBLIC + "/") and path not in reached:
            problems.append(f"{path}: public, but nothing outside the library reaches it (make it private)")
        if path.startswith(PUBLIC + "/") and len(path.split("/")) == 4:
            problems.append(f"{path}: directly in {PUBLIC}, beside no folder")
    return problems


def loops_of(arrows):
    """The groups of two or more folders that reach each other through their includes (Tarjan)."""
    after = {}
    for a, b in arrows:
        after.setdefault(a, set()).add(b)
        after.setdefault(b, set())
    index, low, stack, on_stack, loops = {}, {}, [], set(), []

    def visit(folder):
        index[folder] = low[folder] = len(index)
        stack.append(folder)
        on_stack.add(folder)
        for other in sorted(after[folder]):
            if other not in index:
                visit(other)
                low[folder] = min(low[folder], low[other])
            elif other in on_stack:
                low[folder] = min(low[folder], index[other])
        if low[folder] == index[folder]:
            group = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                group.append(top)
                if top == folder:
                    break
            if len(group) > 1:
                loops.append(sorted(group))

    for folder in sorted(after):
        if folder not in index:
            visit(folder)
    return sorted(loops)


def fewest_back_arrows(folders, arrows):
    """The order of the folders with the fewest arrows running back up (over subsets, bottom first)."""
    edges = {pair for pair in arrows}
    count = len(folders)
    cost = {0: (0, ())}
    for mask in range(1 << count):
        if mask not in cost:
            continue
        so_far, order = cost[mask]
        for index, folder in enumerate(folders):
            if mask & (1 << index):
                continue
            # `folder` goes above everything placed so far: each placed folder that includes it runs up.
            extra = sum(1 for below in order if (below, folder) in edges)
            nxt = mask | (1 << index)
            if nxt not in cost or cost[nxt][0] > so_far + extra:
                cost[nxt] = (so_far + extra, order + (folder,))
    return cost[(1 << count) - 1]


if __name__ == "__main__":
    sys.exit(main())
