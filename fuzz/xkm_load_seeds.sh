#!/usr/bin/env bash
# Makes the seed corpus of fuzz_xkm_load: compiled keymaps written by xkbcomp from
# the xkb-data files, with several layouts, options and keyboard geometries (pc105
# with text and indicator doodads, kinesis and everex with overlays).
# Run from anywhere: fuzz/xkm_load_seeds.sh
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/corpus/xkm_load"
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# name | symbols | geometry
while IFS='|' read -r name symbols geometry; do
  [ -n "$name" ] || continue
  cat > "$tmp/$name.xkb" <<KEYMAP
xkb_keymap {
	xkb_keycodes  { include "evdev+aliases(qwerty)"	};
	xkb_types     { include "complete"	};
	xkb_compat    { include "complete"	};
	xkb_symbols   { include "$symbols"	};
	xkb_geometry  { include "$geometry"	};
};
KEYMAP
  xkbcomp -w 0 -R/usr/share/X11/xkb -xkm "$tmp/$name.xkb" "$out/$name.xkm"
done <<'LIST'
us|pc+us+inet(evdev)|pc(pc105)
de_nodeadkeys|pc+de(nodeadkeys)+inet(evdev)|pc(pc105)
ru|pc+ru+inet(evdev)|pc(pc104)
four_groups|pc+us+ru:2+de:3+fr:4+inet(evdev)+group(alt_shift_toggle)|pc(pc105)
nocaps|pc+us+inet(evdev)+ctrl(nocaps)|pc(pc105)
jp|pc+jp+inet(evdev)|pc(pc86)
kinesis|pc+us+inet(evdev)|kinesis(model100)
everex|pc+us+inet(evdev)|everex(STEPnote)
LIST
ls -l "$out"
