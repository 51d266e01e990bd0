// Reading compiled keymaps (.xkm files written by the external keymap compiler)
// into a keyboard description.  Every multi-byte field is in host byte order (the
// compiler runs on this machine).  Engine thread only (atoms are made).
#pragma once

#include <cstdio>

#include "input/xkb/xkbstr.h"

// Section types; bit i of a load mask is section type i.
#define XkmTypesIndex 0
#define XkmCompatMapIndex 1
#define XkmSymbolsIndex 2
#define XkmIndicatorsIndex 3
#define XkmKeyNamesIndex 4
#define XkmGeometryIndex 5
#define XkmVirtualModsIndex 6
#define XkmLastIndex XkmVirtualModsIndex
#define XkmAllIndicesMask 0x7f
// The same bits named by component, as the keymap compile and the source writer use them.
#define XkmTypesMask (1 << XkmTypesIndex)
#define XkmCompatMapMask (1 << XkmCompatMapIndex)
#define XkmSymbolsMask (1 << XkmSymbolsIndex)
#define XkmIndicatorsMask (1 << XkmIndicatorsIndex)
#define XkmKeyNamesMask (1 << XkmKeyNamesIndex)
#define XkmGeometryMask (1 << XkmGeometryIndex)
#define XkmVirtualModsMask (1 << XkmVirtualModsIndex)

// 'x' 'k' 'm' and format version 15.
#define XkmFileVersion 15
#define XkmMagic ((0x786b6du << 8) | XkmFileVersion)
// Table-of-contents entries that are read; further ones are ignored.
#define XkmMaxTocEntries 16

// Reads the compiled keymap "<output directory><keymap>.xkm" (see OutputDirectory)
// into *xkbRtrn, allocating a description (device_spec XkbUseCoreKbd) when it is
// null, and deletes the file once it was opened, whatever the outcome.  `need`: the
// sections that must be present.  Returns the sections loaded, out of `need` and all
// seven section types; 0 when nothing could be loaded.  A section that fails leaves
// what it had stored in the description but is neither returned nor marked in
// `defined`.
unsigned LoadXKM(unsigned need, const char* keymap, XkbDescPtr* xkbRtrn);

// The reader behind LoadXKM, over an open stream positioned anywhere (sections are
// found by their offsets from the start of the stream).  Neither closes the stream
// nor deletes anything.
unsigned XkmReadStream(FILE* file, unsigned need, XkbDescPtr* xkbRtrn);

// Counted strings: a 16-bit length, the text, padding to a multiple of 4.  Keeps at
// most `max_len` - 1 characters (always terminated) and skips the rest.  Returns the
// bytes consumed; 0 when the string could not be read in full.
int XkmGetCountedString(FILE* file, char* str, int max_len);

// The geometry section (the stream after its header): bytes consumed, or -1 when the
// section was cut short.
int ReadXkmGeometry(FILE* file, XkbDescPtr xkb);
// One doodad into `section`'s doodads, or the keyboard's when `section` is null:
// bytes consumed, 0 when it could not be read in full.
int ReadXkmGeomDoodad(FILE* file, XkbGeometryPtr geom, XkbSectionPtr section);
