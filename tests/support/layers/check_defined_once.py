#!/usr/bin/python3
"""Checks that the handlers both programs share, and the functions that went with
them, are defined in one library only: the engine's.  A copy left behind in the
device layer (or anywhere else) would link in whichever order the linker meets it.

Usage: check_defined_once.py <build dir> <owning library> <header>... -- <name>...
The names are the handlers declared with PLOVA_HANDLER in the headers and the names
after "--".  Each must be a defined global symbol of the owning library and of no
other static library under the build dir.  Prints each fault, exits 1 when there is
one."""
import os
import re
import subprocess
import sys


def defined_names(library):
    """Demangled names (without their parameter lists) of the library's defined
    global functions and variables."""
    out = subprocess.run(["nm", "--defined-only", "-C", library], check=True, capture_output=True,
                         text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] in "TDBR":
            names.add(parts[2].split("(", 1)[0])
    return names


def main(argv):
    build, owner = argv[1], argv[2]
    rest = argv[3:]
    split = rest.index("--") if "--" in rest else len(rest)
    headers, names = rest[:split], rest[split + 1:]
    for h in headers:
        with open(h) as f:
            names += re.findall(r"^PLOVA_HANDLER\((\w+)\);", f.read(), re.M)
    if not names:
        print("no names to check")
        return 1
    libraries = []
    for root, _, files in os.walk(build):
        libraries += [os.path.join(root, f) for f in files if f.startswith("lib") and f.endswith(".a")]
    owners = [l for l in libraries if os.path.basename(l) == owner]
    if len(owners) != 1:
        print("%s not found once under %s" % (owner, build))
        return 1
    where = {n: [] for n in names}
    for lib in libraries:
        for n in defined_names(lib) & set(names):
            where[n].append(os.path.basename(lib))
    faults = 0
    for n in sorted(names):
        if where[n] != [owner]:
            print("%s is defined in %s" % (n, ", ".join(sorted(where[n])) or "no library"))
            faults += 1
    print("%d names checked, %d faults" % (len(names), faults))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
