// The atom table: names to 32-bit atoms, with the 142 predefined atoms at fixed
// numbers.  Engine thread only.
#pragma once

#include "xserver/include/misc.h"

// Returned when an atom cannot be made for want of memory.
#define BAD_RESOURCE 0xE0000000u
// Number of atoms InitAtoms makes, 1 .. PREDEFINED_ATOM_COUNT.
#define PREDEFINED_ATOM_COUNT 142

// The atom of the first len bytes of name; 0 when it is not found and make is FALSE,
// BAD_RESOURCE when out of memory.  Names of new atoms are copied.
Atom MakeAtom(const char* name, unsigned len, Bool makeit);
// The atom's name, or null when there is no such atom.
const char* NameForAtom(Atom atom);
// Rebuilds the table with the predefined atoms (each server generation);
// FatalError "initializing atoms" when they do not get their numbers.
void InitAtoms(void);
// Frees the whole table.
void FreeAllAtoms(void);
[[noreturn]] void AtomError(void);
