// Keymap-language texts of the parts of a keyboard description (names, masks, key
// symbols, behaviours, actions, geometry values), the key code look-up by key name,
// and the keysym case classes used when a key's type is chosen from its symbols.
//
// Texts come from a ring of 8 reusable buffers: a returned text stays valid until 8
// further buffers have been taken, and callers never free it.  Every routine takes at
// most one buffer per call, so a caller may hold up to 7 texts while making an eighth.
// Engine thread only (the ring is process-wide and unguarded).
#pragma once

#include "input/xkb/xkbstr.h"

#define _XkbKSLower (1 << 0)
#define _XkbKSUpper (1 << 1)

// The atom's name as XkbStringText gives it; "" for an atom without a name.
const char* XkbAtomText(Atom atom);
// The string itself when every byte is printable, else an escaped copy (\b \t \n \v
// \f \r, any other unprintable byte as a backslash, "0" and its value in octal).
const char* XkbStringText(const char* str);
// "<name>" (up to 4 characters of the name).
const char* XkbKeyNameText(const char* name);
// "NoSymbol" for 0, else "0x%lx".
const char* XkbKeysymText(KeySym sym);
// "Shift" .. "Mod5"; "illegal" for an index above 7.
const char* XkbModIndexText(unsigned ndx);
// "all", "none" or the names of the set bits joined by "+".
const char* XkbModMaskText(unsigned mask);
// "illegal" above 15, the virtual modifier's name, or its index in decimal.
const char* XkbVModIndexText(const XkbDescRec* xkb, unsigned ndx);
// "none", or the real mask's text and the virtual modifiers' texts joined by "+".
const char* XkbVModMaskText(const XkbDescRec* xkb, unsigned modMask, unsigned mask);
// "NoneOf", "AnyOfOrNone", "AnyOf", "AllOf", "Exactly" or "0x%x" (of match & 0x7f).
const char* XkbSIMatchText(unsigned match);
// State names ("base" .. "compat") of the set bits joined by "+"; "" for none.
const char* XkbIMWhichStateMaskText(unsigned mask);
// Control names ("repeatKeys" .. "ignoreGroupLock") of the set bits; "" for none.
const char* XkbControlsMaskText(unsigned mask);
// Tenths of a millimetre as "12" or "1.5" / "-0.5".
const char* XkbGeomFPText(int val);
// "outline", "solid", "text", "indicator", "logo" or "unknown%d".
const char* XkbDoodadTypeText(unsigned type);
// "lock= ...", "radioGroup= ...", "overlay1= ..." and the like; "" for other types.
const char* XkbBehaviorText(const XkbDescRec* xkb, const XkbBehavior* behavior);
// "SetMods(modifiers=Shift,clearLocks)" and the like, at most 255 characters; a
// text whose arguments did not fit ends without ")".
const char* XkbActionText(const XkbDescRec* xkb, const XkbAction* action);

// The key code whose key name is `name` (4 characters compared), looked up through
// the geometry's key aliases and then the names' key aliases when no key has that
// name; 0 when there is none.
int XkbFindKeycodeByName(const XkbDescRec* xkb, const char* name);

// _XkbKSLower, _XkbKSUpper or 0 for keysyms that have no case (or none we know of).
unsigned _XkbKSCheckCase(KeySym ks);
