// Writing keymap source for the external keymap compiler: a keymap document that
// includes the five keymap components by name, or writes a component whose name is
// not complete out in full from the keyboard description.  Texts of names, masks,
// symbols and actions come from input/xkb/xkb_text.h.  Engine thread only.
#pragma once

#include <cstdio>

#include "input/xkb/xkbstr.h"

// The keymap components the compiler is asked to include.  Each string is owned
// (malloc'd) or null; the document writer may replace one with a malloc'd copy of
// the description's recorded name, releasing the string it replaces.
typedef struct _XkbComponentNames {
    char* keycodes;
    char* types;
    char* compat;
    char* symbols;
    char* geometry;
} XkbComponentNamesRec, *XkbComponentNamesPtr;

// Writes the keymap document for `names` (`xkb` the current description or null;
// `want` and `need` keymap component bits, XkmTypesMask ..).  False when the request
// cannot be satisfied; whatever was written before stays written.
Bool XkbWriteXKBKeymapForNames(FILE* file, XkbComponentNamesPtr names, XkbDescPtr xkb, unsigned want,
                               unsigned need);

// "    xkb_<section word> { include "<name>" };"
Bool XkbWriteSectionFromName(FILE* file, const char* name, const char* fileName);
// "    include "<name>"" when the name is present and not "%".
void _AddIncl(FILE* file, const char* name);

// Each writes one section from the description (nothing, and false, when the
// description lacks what the section needs) and includes `name` at its end.
Bool XkbWriteXKBKeycodes(FILE* file, XkbDescPtr xkb, const char* name);
Bool XkbWriteXKBKeyTypes(FILE* file, XkbDescPtr xkb, const char* name);
Bool XkbWriteXKBCompatMap(FILE* file, XkbDescPtr xkb, const char* name);
Bool XkbWriteXKBSymbols(FILE* file, XkbDescPtr xkb, const char* name);
Bool XkbWriteXKBGeometry(FILE* file, XkbDescPtr xkb, const char* name);

// Parts of sections.
void WriteXKBVModDecl(FILE* file, XkbDescPtr xkb);
void WriteXKBIndicatorMap(FILE* file, XkbDescPtr xkb, Atom name, const XkbIndicatorMapRec* led, const char* incl);
void WriteXKBOutline(FILE* file, const XkbShapeRec* shape, const XkbOutlineRec* outline, int lastRadius, int first,
                     int indent);
void WriteXKBDoodad(FILE* file, unsigned indent, const XkbGeometryRec* geom, const XkbDoodadRec* doodad);
void WriteXKBOverlay(FILE* file, unsigned indent, const XkbOverlayRec* ol);
void WriteXKBSection(FILE* file, const XkbGeometryRec* geom, const XkbSectionRec* s);
