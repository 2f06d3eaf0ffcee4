#!/usr/bin/env python3
"""The Windows package's licences and what it must not carry.

    package_licenses.py index PACKAGE MAP       writes PACKAGE/licenses/INDEX.txt from MAP (tools/windows/licenses.txt);
                                                fails when a binary matches no line or names a missing folder
    package_licenses.py check PACKAGE CASES     one case a binary (.exe, .dll) of PACKAGE: its licence folders, taken
                                                from INDEX.txt, hold texts; written to CASES ("pass|fail<TAB>name<TAB>
                                                message", read by wine_tests.py)
    package_licenses.py scrub PACKAGE PATH...   rewrites every PATH (the build machine's folders) found in the
                                                package's files with a neutral text of the same length, so that no
                                                build path ships and no offset in a binary moves
    package_licenses.py paths PACKAGE CASES PATH...   one case: no file of PACKAGE holds any PATH
"""
import fnmatch
import os
import sys


def binaries(package):
    for folder, _, files in os.walk(package):
        for name in sorted(files):
            if name.lower().endswith((".exe", ".dll")):
                yield os.path.relpath(os.path.join(folder, name), package).replace(os.sep, "/")


def read_map(path):
    rules = []
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            line = line.split("#", 1)[0].split()
            if line:
                rules.append((line[0], line[1:]))
    return rules


def read_index(package):
    index = {}
    with open(os.path.join(package, "licenses", "INDEX.txt"), encoding="utf-8") as lines:
        for line in lines:
            parts = line.split()
            if len(parts) >= 2 and not line.startswith(" "):
                index[parts[0]] = parts[1:]
    return index


def texts_in(package, folder):
    path = os.path.join(package, "licenses", folder)
    if not os.path.isdir(path):
        return []
    found = []
    for root, _, files in os.walk(path):
        found += [os.path.join(root, f) for f in files if f != "SOURCE.txt" and os.path.getsize(os.path.join(root, f))]
    return found


def index(package, map_path):
    rules = read_map(map_path)
    lines, problems = [], []
    for binary in binaries(package):
        folders = next((f for pattern, f in rules if fnmatch.fnmatchcase(binary, pattern)), None)
        if folders is None:
            problems.append("%s: no line in %s" % (binary, map_path))
            continue
        for folder in folders:
            if not texts_in(package, folder):
                problems.append("%s: licences/%s has no text" % (binary, folder))
        lines.append("%-36s %s" % (binary, " ".join(folders)))
    if problems:
        print("package_licenses: " + "; ".join(problems), file=sys.stderr)
        return 1
    with open(os.path.join(package, "licenses", "INDEX.txt"), "w", encoding="utf-8", newline="\r\n") as out:
        out.write("File in the package, then the licence folders that cover it\n\n")
        out.write("\n".join(lines) + "\n")
    return 0


def check(package, cases_path):
    try:
        known = read_index(package)
    except OSError as error:
        known, missing_index = {}, str(error)
    else:
        missing_index = None
    with open(cases_path, "w", encoding="utf-8") as cases:
        for binary in binaries(package):
            folders = known.get(binary)
            if not folders:
                message = missing_index or "licenses/INDEX.txt has no entry for it"
            else:
                empty = [f for f in folders if not texts_in(package, f)]
                sources = [f for f in folders if not os.path.isfile(os.path.join(package, "licenses", f, "SOURCE.txt"))]
                message = "; ".join(["licenses/%s holds no text" % f for f in empty] +
                                    ["licenses/%s does not say where its source came from" % f for f in sources])
            cases.write("%s\tlicence: %s\t%s\n" % ("fail" if message else "pass", binary, message))
    return 0


def files(package):
    for folder, _, names in os.walk(package):
        for name in names:
            yield os.path.join(folder, name)


def build_paths(paths):
    # Longest first, so that a folder inside another is replaced whole.
    return sorted({os.path.abspath(p).encode() for p in paths if p and p != "/"}, key=len, reverse=True)


def scrub(package, paths):
    for path in files(package):
        with open(path, "rb") as f:
            data = f.read()
        changed = data
        for build_path in build_paths(paths):
            neutral = (b"/build" + b"_" * len(build_path))[:len(build_path)]
            changed = changed.replace(build_path, neutral)
        if changed != data:
            with open(path, "wb") as f:
                f.write(changed)
    return 0


def no_paths(package, cases_path, paths):
    found = []
    for path in files(package):
        with open(path, "rb") as f:
            data = f.read()
        for build_path in build_paths(paths):
            if build_path in data:
                found.append("%s holds %s" % (os.path.relpath(path, package), build_path.decode()))
    with open(cases_path, "w", encoding="utf-8") as cases:
        cases.write("%s\tpackage: no build machine path in what ships\t%s\n" % (
            "fail" if found else "pass", "; ".join(found[:10])))
    return 0


def main():
    command, package = sys.argv[1], sys.argv[2]
    if command == "index":
        return index(package, sys.argv[3])
    if command == "check":
        return check(package, sys.argv[3])
    if command == "scrub":
        return scrub(package, sys.argv[3:])
    if command == "paths":
        return no_paths(package, sys.argv[3], sys.argv[4:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
