"""Fails when a control would act twice on one accessible Press (or Toggle): the style's buttons
answer Press (and its check box Toggle) themselves, and so does every component built on one, so
an `Accessible.onPressAction` or `Accessible.onToggleAction` on such a control (or on a component
built on one that handles it already) is a second handler.

    check_press_handlers.py <folder with the QML files>...

Each QML file is read as a tree of elements (a type name followed by "{"); a file's root type
gives the file's own type, named after the file, what its root handles."""

import os
import re
import sys

# What the style's controls answer themselves.
STYLE = {"Button": {"Press"}, "ToolButton": {"Press"}, "TabButton": {"Press"}, "MenuItem": {"Press"},
         "CheckBox": {"Press", "Toggle"}}
ELEMENT = re.compile(r"\b((?:[A-Za-z_]\w*\.)*[A-Z]\w*)\s*\{")
HANDLER = re.compile(r"\bAccessible\.on(Press|Toggle)Action\s*:")


def clean(text):
    """The text without comments and string contents, same length line by line."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i)); i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j])); i = j
        elif c in "\"'`":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * (min(j, n) - i - 1) + (c if j < n else "")); i = j + 1
        else:
            out.append(c); i += 1
    return "".join(out)


def elements(text):
    """(type, line, handled actions) of each element, and the root's index (0)."""
    text = clean(text)
    found, stack, depth = [], [], 0
    pos = 0
    tokens = [(m.start(), "el", m.group(1), m.end()) for m in ELEMENT.finditer(text)]
    tokens += [(m.start(), "h", m.group(1), m.end()) for m in HANDLER.finditer(text)]
    tokens.sort()
    t = 0
    for i, c in enumerate(text):
        while t < len(tokens) and tokens[t][0] <= i:
            kind = tokens[t]
            if kind[1] == "h" and stack:
                found[stack[-1][0]][2].add(kind[2])
            t += 1
        if c == "{":
            match = next((tok for tok in tokens if tok[1] == "el" and tok[3] == i + 1), None)
            if match:
                found.append((match[2], text.count("\n", 0, i) + 1, set()))
                stack.append((len(found) - 1, depth))
            depth += 1
        elif c == "}":
            depth -= 1
            if stack and stack[-1][1] == depth:
                stack.pop()
    return found


def handled_by(type_name, files, memo, seen=()):
    """What a control of this type answers itself."""
    if type_name.startswith("T."):
        return set()
    name = type_name.split(".")[-1]
    if name in memo:
        return memo[name]
    if name in files and name not in seen:
        root_type, _, root_handles = files[name][0][0] if files[name][0] else ("", 0, set())
        result = handled_by(root_type, files, memo, seen + (name,)) | root_handles
    else:
        result = set(STYLE.get(name, set())) if "." not in type_name or type_name.split(".")[0] == "Styled" else set()
        if name in STYLE:
            result = set(STYLE[name])
    memo[name] = result
    return result


def main():
    files = {}
    for folder in sys.argv[1:]:
        for base, _, names in os.walk(folder):
            # The style itself, and the test programs' own views, are not looked at.
            inside = "/" + os.path.relpath(base, folder).replace(os.sep, "/") + "/"
            if "/Style/" in inside or "/tests/" in inside:
                continue
            for name in names:
                if name.endswith(".qml"):
                    path = os.path.join(base, name)
                    with open(path, encoding="utf-8") as f:
                        files[name[:-4]] = (elements(f.read()), path)
    memo, faults = {}, []
    for stem, (found, path) in sorted(files.items()):
        for index, (type_name, line, handles) in enumerate(found):
            if index == 0:
                # The root's own handlers count against what its base type answers already.
                base = handled_by(type_name, files, memo, (stem,))
            else:
                base = handled_by(type_name, files, memo)
            for action in sorted(handles & base):
                faults.append(f"{path}:{line}: {type_name} answers {action} already; this second handler makes one "
                              f"{action} act twice")
    for fault in faults:
        print(fault)
    print(f"{len(files)} QML files, {len(faults)} doubled handlers")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
