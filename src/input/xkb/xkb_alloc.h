// Making, growing and releasing the parts of a keyboard description
// (input/xkb/xkbstr.h).  Everything works on plain zero-filled heap memory and
// reports X status values: Success, BadValue, BadMatch, BadAlloc.  No table grows
// past what its count field can hold (65535 entries, 255 key types): such a request
// is refused and the description stays as it was.  Engine thread only.
#pragma once

#include <cstddef>

#include "input/xkb/xkbstr.h"

// Client map parts selected by `which` (XkbKeyTypesMask, XkbKeySymsMask,
// XkbModifierMapMask) with room for `nTotalTypes` key types (0, or 4..255).
int SrvXkbAllocClientMap(XkbDescPtr xkb, unsigned which, unsigned nTotalTypes);
// Server map parts selected by `which` (explicit components, key actions, behaviours,
// virtual-modifier map) with room for `nNewActions` further actions (0 counts as 1).
int SrvXkbAllocServerMap(XkbDescPtr xkb, unsigned which, unsigned nNewActions);
// The compatibility map with room for `nSI` symbol interpretations.
int SrvXkbAllocCompatMap(XkbDescPtr xkb, unsigned nSI);
// Gives `key` `needed` action slots, re-packing the shared table when it has too
// little room (every key's actions may move).  The key's first slot; null when
// `needed` is 0 (the key then has no actions) or on failure (nothing changed).
XkbAction* SrvXkbResizeKeyActions(XkbDescPtr xkb, int key, int needed);

// Grows a geometry array by `num_new` entries of `sz_elem` bytes; the new entries
// are zero.  An array that exists with a used count of 0 is released and BadAlloc.
int _XkbGeomAlloc(void** old, uint16_t* num, uint16_t* total, int num_new, size_t sz_elem);

// One per geometry array: room for `n` further entries.
int SrvXkbAllocGeomProps(XkbGeometryPtr geom, int n);
int SrvXkbAllocGeomColors(XkbGeometryPtr geom, int n);
int SrvXkbAllocGeomShapes(XkbGeometryPtr geom, int n);
int SrvXkbAllocGeomSections(XkbGeometryPtr geom, int n);
int SrvXkbAllocGeomDoodads(XkbGeometryPtr geom, int n);
int SrvXkbAllocGeomKeyAliases(XkbGeometryPtr geom, int n);
int SrvXkbAllocGeomOutlines(XkbShapePtr shape, int n);
int SrvXkbAllocGeomPoints(XkbOutlinePtr outline, int n);
int SrvXkbAllocGeomRows(XkbSectionPtr section, int n);
int SrvXkbAllocGeomSectionDoodads(XkbSectionPtr section, int n);
int SrvXkbAllocGeomOverlays(XkbSectionPtr section, int n);
int SrvXkbAllocGeomKeys(XkbRowPtr row, int n);
int SrvXkbAllocGeomOverlayRows(XkbOverlayPtr overlay, int n);
int SrvXkbAllocGeomOverlayKeys(XkbOverlayRowPtr row, int n);

// What one geometry element owns; the element itself stays (zeroed where emptied).
void _XkbClearProperty(XkbPropertyPtr property);
void _XkbClearColor(XkbColorPtr color);
void _XkbClearOutline(XkbOutlinePtr outline);
void _XkbClearShape(XkbShapePtr shape);
void _XkbClearRow(XkbRowPtr row);
void _XkbClearDoodad(XkbDoodadPtr doodad);
void _XkbClearOverlay(XkbOverlayPtr overlay);
void _XkbClearSection(XkbSectionPtr section);

// Each tolerates a missing description or part, nulls what it releases and zeroes
// the counts it empties.
void SrvXkbFreeClientMap(XkbDescPtr xkb);
void SrvXkbFreeServerMap(XkbDescPtr xkb);
void SrvXkbFreeNames(XkbDescPtr xkb);
void SrvXkbFreeGeometry(XkbGeometryPtr geom);
// Releases the whole description (`which` is not consulted).  An interpretation
// array with `size_si` 0 is not owned (a built-in table) and is left alone.
void SrvXkbFreeKeyboard(XkbDescPtr xkb, unsigned which);
