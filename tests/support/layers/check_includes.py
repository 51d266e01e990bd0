#!/usr/bin/python3
"""Checks every #include "..." of src/ against the layer table: a source may include
headers of its own target and of the targets that target links, directly or not.
Prints each include that reaches up or across, and exits 1 when there is one."""
import os
import re
import sys

# Folder (under src/) -> target, longest folder first when matched.
FOLDERS = {
    "foundation": "qor_foundation",
    "media": "qor_media",
    "engine": "qor_engine",
    "engine/client": "qor_client",
    "engine/xstart": "qor_engine_x",
    "xserver": "qor_xserver",
    "ddx": "qor_ddx",
    "input": "qor_input",
    "gui": "qor_gui",
    "dialogs": "qor_dialogs",
    "proxy/engine": "qorx_engine",
    "proxy/display": "qorx_display",
    "proxy/translate": "qorx_translate",
    "proxy/bridge": "qorx_bridge",
    "proxy/glx": "qorx_glx",
}

# Target -> the targets it links directly (the link graph of both programs).
LINKS = {
    "qor_foundation": [],
    "qor_media": ["qor_foundation"],
    "qor_engine": ["qor_media", "qor_foundation"],
    "qor_client": ["qor_engine"],
    "qor_gui": ["qor_engine"],
    "qor_dialogs": ["qor_gui"],
    "qor_xserver": ["qor_foundation"],
    "qor_engine_x": ["qor_engine", "qor_xserver"],
    "qor_input": ["qor_xserver", "qor_engine"],
    "qor_ddx": ["qor_xserver", "qor_engine", "qor_media", "qor_input"],
    "qorx_display": ["qor_engine", "qor_media"],
    "qorx_translate": ["qorx_display"],
    "qorx_glx": ["qorx_display"],
    "qorx_bridge": ["qorx_translate"],
    "qorx_engine": ["qorx_display", "qorx_translate", "qorx_glx", "qorx_bridge", "qor_engine", "qor_client"],
}


def reach(target, seen=None):
    seen = set() if seen is None else seen
    if target in seen:
        return seen
    seen.add(target)
    for t in LINKS[target]:
        reach(t, seen)
    return seen


def owner(path):
    """The target of a path relative to src/ (None: not a library folder)."""
    best = None
    for folder, target in FOLDERS.items():
        if path.startswith(folder + "/") and (best is None or len(folder) > len(best[0])):
            best = (folder, target)
    return best[1] if best else None


INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../../../src")
    src = os.path.abspath(src)
    bad = []
    checked = 0
    for root, _, files in os.walk(src):
        for name in files:
            if not name.endswith((".h", ".cpp", ".c")):
                continue
            full = os.path.join(root, name)
            rel = os.path.relpath(full, src)
            me = owner(rel)
            if me is None:
                continue
            allowed = reach(me)
            with open(full, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    inc = m.group(1)
                    them = owner(inc)
                    if them is None:
                        continue  # a header beside the source, or a generated one
                    checked += 1
                    if them not in allowed:
                        bad.append(f"{rel}:{number}: {me} includes {inc} of {them}")
    for line in bad:
        print(line)
    print(f"{checked} includes checked, {len(bad)} against the layer table")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
