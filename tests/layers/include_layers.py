#!/usr/bin/env python3
"""Every `#include "dir/..."` of src/<folder>/ must name a folder that <folder>'s library reaches
through the target_link_libraries lines of the src CMakeLists files (its own folder included).

Usage: include_layers.py <source root>. Prints one line per include out of reach and exits 1 when
there is any; a CMakeLists file that cannot be read as expected is a failure too (exit 2), so the
check never passes by reading nothing.
"""
import pathlib
import re
import sys

COMMAND = re.compile(r"\b(add_library|target_link_libraries)\s*\(([^)]*)\)", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]*"', re.M)
KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE", "LINK_PUBLIC", "LINK_PRIVATE", "LINK_INTERFACE_LIBRARIES"}


def strip_comments(text):
    return "\n".join(line.split("#", 1)[0] for line in text.splitlines())


def read_links(src):
    """Folder -> the folders its library links directly, from each src/<folder>/CMakeLists.txt."""
    folder_of = {}  # library target -> folder
    links = {}      # library target -> linked targets
    for cmake in sorted(src.glob("*/CMakeLists.txt")):
        folder = cmake.parent.name
        for command, args in COMMAND.findall(strip_comments(cmake.read_text(encoding="utf-8"))):
            words = args.split()
            if not words:
                continue
            if command == "add_library":
                folder_of[words[0]] = folder
            else:
                links.setdefault(words[0], []).extend(w for w in words[1:] if w not in KEYWORDS)
    if not folder_of:
        raise SystemExit(f"no add_library found under {src}")
    unread = sorted({c.parent.name for c in src.glob("*/CMakeLists.txt")} - set(folder_of.values()))
    if unread:
        raise SystemExit(f"no add_library found in src/{', src/'.join(unread)}")
    direct = {}
    for target, folder in folder_of.items():
        direct[folder] = {folder_of[t] for t in links.get(target, []) if t in folder_of}
    return direct


def closure(direct, folder):
    seen, todo = {folder}, [folder]
    while todo:
        for nxt in direct.get(todo.pop(), ()):
            if nxt not in seen:
                seen.add(nxt)
                todo.append(nxt)
    return seen


def violations(src, direct):
    out = []
    for folder in sorted(direct):
        reach = closure(direct, folder)
        for path in sorted((src / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp") or not path.is_file():
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for match in INCLUDE.finditer(text):
                target = match.group(1)
                if target in direct and target not in reach:
                    line = text.count("\n", 0, match.start()) + 1
                    rel = path.relative_to(src.parent)
                    out.append(f"{rel}:{line}: {folder} includes {target}, outside its links "
                               f"({', '.join(sorted(reach))})")
    return out


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    src = pathlib.Path(sys.argv[1]) / "src"
    try:
        direct = read_links(src)
    except (OSError, SystemExit) as e:
        print(e, file=sys.stderr)
        return 2
    found = violations(src, direct)
    for line in found:
        print(line)
    print(f"{len(direct)} folders, {len(found)} includes out of reach")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
