/*
 * Makes, grows and frees the tables of a keyboard description. The growable tables carry a used
 * count and an allocated size; growing keeps the used entries and zeroes the rest, so a fresh slot
 * reads as empty. The allocators add what is missing and return X status codes; parts finished
 * before a failure stay attached. Slot 0 of the action table is reserved, and
 * SrvXkbResizeKeyActions hands the slots after it to keys. On release, nested arrays go before the
 * array that holds them.
 */
#include "input/xkb/xkb_alloc.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned kMaxEntries = 0xffff;  // what a 16-bit count can hold
constexpr unsigned kMaxTypes = 0xff;      // what the 8-bit type counts can hold

// Grows `*array` from `oldCount` to `newCount` entries, zeroing the entries from
// `zeroFrom` on.  On failure the old array stays and false is returned.
template <typename T>
bool growZeroed(T** array, unsigned zeroFrom, unsigned newCount) {
    // The bytes move without constructors, so T must be a plain record. The block itself can move
    // too, which makes pointers into the old array stale.
    T* grown = static_cast<T*>(realloc(*array, size_t(newCount) * sizeof(T)));
    if (!grown) return false;
    // Callers pass the used count, not the old size, so slots that were allocated but unused are
    // cleared as well.
    if (zeroFrom < newCount) memset(static_cast<void*>(grown + zeroFrom), 0, size_t(newCount - zeroFrom) * sizeof(T));
    *array = grown;
    return true;
}

template <typename T>
T* zeroed(unsigned count) {
    // Avoids a request for 0 bytes, for which calloc may return null; here null has to mean that
    // memory ran out.
    return static_cast<T*>(calloc(count ? count : 1, sizeof(T)));
}

template <typename T>
void release(T*& p) {
    // The pointer comes in by reference and is cleared, so a second release does nothing.
    free(p);
    p = nullptr;
}

}  // namespace

// `nTotalTypes` is a total, not an addition, and 0 leaves the types alone. Values 1 to 3 are
// refused because XKB requires four basic types.
int SrvXkbAllocClientMap(XkbDescPtr xkb, unsigned which, unsigned nTotalTypes) {
    if (!xkb || (nTotalTypes > 0 && nTotalTypes < 4) || nTotalTypes > kMaxTypes) return BadValue;
    if ((which & XkbKeySymsMask) && !XkbKeyRangeLegal(xkb)) return BadValue;
    if (!xkb->map) {
        xkb->map = zeroed<XkbClientMapRec>(1);
        if (!xkb->map) return BadAlloc;
    }
    XkbClientMapPtr map = xkb->map;
    if (nTotalTypes > 0) {
        if (!map->types) {
            map->types = zeroed<XkbKeyTypeRec>(nTotalTypes);
            if (!map->types) return BadAlloc;
            // The slots exist but none is in use; whoever fills them has to raise `num_types`.
            map->num_types = 0;
            map->size_types = uint8_t(nTotalTypes);
        } else if (map->size_types < nTotalTypes) {
            if (!growZeroed(&map->types, map->num_types, nTotalTypes)) {
                // A failed realloc leaves the old table allocated. It is given up here, and the
                // counts go to 0 so that they do not describe a missing table.
                release(map->types);
                map->size_types = map->num_types = 0;
                return BadAlloc;
            }
            map->size_types = uint8_t(nTotalTypes);
        }
    }
    if (which & XkbKeySymsMask) {
        unsigned nKeys = unsigned(XkbNumKeys(xkb));
        if (!map->syms) {
            // Starts with room for one and a half symbols per key: 248 keys give 372.
            map->size_syms = uint16_t(nKeys * 15 / 10);
            map->syms = zeroed<KeySym>(map->size_syms);
            if (!map->syms) {
                map->size_syms = 0;
                return BadAlloc;
            }
            // Symbol 0 is reserved as an empty one, so the zero offset in a fresh `key_sym_map`
            // entry leads to no symbol.
            map->num_syms = 1;
            map->syms[0] = 0;
        }
        if (!map->key_sym_map) {
            // Indexed by the key code itself, hence the size of `max_key_code` + 1; the entries
            // below `min_key_code` exist but go unused.
            map->key_sym_map = zeroed<XkbSymMapRec>(xkb->max_key_code + 1u);
            if (!map->key_sym_map) return BadAlloc;
        }
    }
    if (which & XkbModifierMapMask) {
        if (!XkbKeyRangeLegal(xkb)) return BadMatch;
        if (!map->modmap) {
            map->modmap = zeroed<uint8_t>(xkb->max_key_code + 1u);
            if (!map->modmap) return BadAlloc;
        }
    }
    return Success;
}

// `nNewActions` asks for free slots on top of those in use, at least one. Apart from the reserved
// slot of a new table, none is claimed here: `num_acts` does not move when the table grows. Tables
// that exist already are kept.
int SrvXkbAllocServerMap(XkbDescPtr xkb, unsigned which, unsigned nNewActions) {
    if (!xkb) return BadMatch;
    if (which & XkbKeyActionsMask) {
        if (nNewActions == 0) nNewActions = 1;
        // Refused before anything is made: the grown table must fit its counts.
        const XkbServerMapRec* s = xkb->server;
        unsigned num = s && s->acts ? s->num_acts : 0;
        unsigned size = s && s->acts ? s->size_acts : 0;
        // The size the table will end with: with 10 used of 12, a request for 5 gives 15 and one
        // for 2 leaves 12. Testing `nNewActions` itself as well catches a sum that wrapped around.
        unsigned want = !s || !s->acts ? nNewActions + 1 : (size - num < nNewActions ? num + nNewActions : size);
        if (nNewActions > kMaxEntries || want > kMaxEntries) return BadAlloc;
    }
    if (!xkb->server) {
        xkb->server = zeroed<XkbServerMapRec>(1);
        if (!xkb->server) return BadAlloc;
    }
    XkbServerMapPtr map = xkb->server;
    const unsigned perKey = xkb->max_key_code + 1u;
    if (which & XkbExplicitComponentsMask) {
        if (!XkbKeyRangeLegal(xkb)) return BadMatch;
        if (!map->explicit_ && !(map->explicit_ = zeroed<uint8_t>(perKey))) return BadAlloc;
    }
    if (which & XkbKeyActionsMask) {
        if (!XkbKeyRangeLegal(xkb)) return BadMatch;
        if (!map->acts) {
            // One more than asked for, because slot 0 stays empty: a `key_acts` value of 0 means
            // that the key has no actions.
            map->acts = zeroed<XkbAction>(nNewActions + 1);
            if (!map->acts) return BadAlloc;
            map->num_acts = 1;
            map->size_acts = uint16_t(nNewActions + 1);
        } else if (unsigned(map->size_acts - map->num_acts) < nNewActions) {
            unsigned need = unsigned(map->num_acts) + nNewActions;
            if (!growZeroed(&map->acts, map->num_acts, need)) {
                release(map->acts);
                map->num_acts = map->size_acts = 0;
                return BadAlloc;
            }
            map->size_acts = uint16_t(need);
        }
        if (!map->key_acts && !(map->key_acts = zeroed<uint16_t>(perKey))) return BadAlloc;
    }
    if (which & XkbKeyBehaviorsMask) {
        if (!XkbKeyRangeLegal(xkb)) return BadMatch;
        if (!map->behaviors && !(map->behaviors = zeroed<XkbBehavior>(perKey))) return BadAlloc;
    }
    if (which & XkbVirtualModMapMask) {
        if (!XkbKeyRangeLegal(xkb)) return BadMatch;
        if (!map->vmodmap && !(map->vmodmap = zeroed<uint16_t>(perKey))) return BadAlloc;
    }
    return Success;
}

// `nSI` is the total room wanted. A new map is attached once both of its blocks exist, so a
// failure leaves the description with no map instead of half of one.
int SrvXkbAllocCompatMap(XkbDescPtr xkb, unsigned nSI) {
    if (!xkb) return BadMatch;
    if (nSI > kMaxEntries) return BadAlloc;
    if (!xkb->compat) {
        XkbCompatMapPtr compat = zeroed<XkbCompatMapRec>(1);
        if (!compat) return BadAlloc;
        if (nSI > 0) {
            compat->sym_interpret = zeroed<XkbSymInterpretRec>(nSI);
            if (!compat->sym_interpret) {
                free(compat);
                return BadAlloc;
            }
        }
        compat->size_si = uint16_t(nSI);
        compat->num_si = 0;
        xkb->compat = compat;
        return Success;
    }
    XkbCompatMapPtr compat = xkb->compat;
    if (compat->size_si >= nSI) return Success;
    // growZeroed clears from `num_si` on, so a leftover count without a table would leave the
    // first entries uninitialised.
    if (!compat->sym_interpret) compat->num_si = 0;
    if (compat->sym_interpret && compat->size_si == 0) {
        // A borrowed table (a built-in one): never grown in place, copied instead.
        XkbSymInterpretPtr own = zeroed<XkbSymInterpretRec>(nSI);
        if (!own) return BadAlloc;
        unsigned keep = compat->num_si < nSI ? compat->num_si : nSI;
        memcpy(own, compat->sym_interpret, keep * sizeof(XkbSymInterpretRec));
        // The borrowed table is let go, not freed. The nonzero `size_si` set below marks the new
        // one as owned, which is what freeCompatMap goes by.
        compat->sym_interpret = own;
        compat->num_si = uint16_t(keep);
        compat->size_si = uint16_t(nSI);
        return Success;
    }
    if (!growZeroed(&compat->sym_interpret, compat->num_si, nSI)) {
        release(compat->sym_interpret);
        compat->size_si = compat->num_si = 0;
        return BadAlloc;
    }
    compat->size_si = uint16_t(nSI);
    return Success;
}

// Gives a key `needed` slots in the shared table, trying its present block, then free slots at the
// end, then a re-packed table. The pointer holds until the table next moves. The caller must fill
// the slots, since the key's old actions are carried over on some of these paths and not on
// others.
XkbAction* SrvXkbResizeKeyActions(XkbDescPtr xkb, int key, int needed) {
    if (!xkb || !xkb->server || !xkb->server->key_acts || !xkb->map || !xkb->map->key_sym_map) return nullptr;
    if (!XkbKeyRangeLegal(xkb) || key < xkb->min_key_code || key > xkb->max_key_code || needed < 0) return nullptr;
    XkbServerMapPtr server = xkb->server;
    // Null here says that the key now has no actions, not that something failed.
    if (needed == 0) {
        server->key_acts[key] = 0;
        return nullptr;
    }
    // No block length is stored; the key's symbol count stands in for it.
    if (server->key_acts[key] != 0 && XkbKeyNumSyms(xkb, unsigned(key)) >= needed)
        return &server->acts[server->key_acts[key]];
    if (server->acts && unsigned(server->size_acts) >= unsigned(server->num_acts) &&
        unsigned(server->size_acts - server->num_acts) >= unsigned(needed)) {
        // If the key had a block, it becomes a gap that only a re-pack recovers.
        server->key_acts[key] = server->num_acts;
        server->num_acts = uint16_t(server->num_acts + needed);
        return &server->acts[server->key_acts[key]];
    }

    // Re-pack: every key with actions is laid out anew, in key code order.  The room
    // is counted from the keys themselves, so a key whose symbol count grew since its
    // actions were placed still fits.
    const unsigned oldSize = server->acts ? server->size_acts : 0;
    // Slot 0 and this key's new block; the loop adds the blocks of the other keys.
    unsigned packed = 1 + unsigned(needed);
    for (int k = xkb->min_key_code; k <= xkb->max_key_code; ++k)
        if (k != key && server->key_acts[k] != 0) packed += unsigned(XkbKeyNumSyms(xkb, unsigned(k)));
    // The eight spare slots let later small requests append without another re-pack: 20 used and 4
    // needed give 32, unless the packed size is larger.
    unsigned newSize = unsigned(server->num_acts) + unsigned(needed) + 8;
    if (packed > newSize) newSize = packed;
    // Nothing has been changed so far, so giving up here or on the allocation below leaves the old
    // table and offsets intact.
    if (newSize > kMaxEntries) return nullptr;
    XkbAction* acts = zeroed<XkbAction>(newSize);
    if (!acts) return nullptr;

    // Copies `count` actions from old position `from`, reading only inside the old table.
    auto copyOld = [&](unsigned to, unsigned from, unsigned count) {
        if (from >= oldSize) return;
        if (count > oldSize - from) count = oldSize - from;
        memcpy(&acts[to], &server->acts[from], count * sizeof(XkbAction));
    };
    unsigned next = 1;
    for (int k = xkb->min_key_code; k <= xkb->max_key_code; ++k) {
        if (k != key) {
            if (server->key_acts[k] == 0) continue;
            unsigned count = unsigned(XkbKeyNumSyms(xkb, unsigned(k)));
            // The old offset has to be read before the next line overwrites it with the new one.
            copyOld(next, server->key_acts[k], count);
            server->key_acts[k] = uint16_t(next);
            next += count;
        } else {
            // A key without actions "copies" the empty action: its slots stay zero.
            if (server->key_acts[k] != 0) {
                unsigned count = unsigned(XkbKeyNumSyms(xkb, unsigned(k)));
                // A shrinking block keeps its first `needed` actions; in a growing one the added
                // slots stay zero.
                copyOld(next, server->key_acts[k], count < unsigned(needed) ? count : unsigned(needed));
            }
            server->key_acts[k] = uint16_t(next);
            next += unsigned(needed);
        }
    }
    // Has to wait for the last copy. Pointers into the table obtained from earlier calls are stale
    // from here on.
    free(server->acts);
    server->acts = acts;
    // `next` has counted the live blocks alone, so the old gaps now lie at the end as free room.
    server->num_acts = uint16_t(next);
    server->size_acts = uint16_t(newSize);
    return &server->acts[server->key_acts[key]];
}

// Makes room for `num_new` more elements of `sz_elem` bytes. `*num` is not raised, so the caller
// counts what it adds. The array grows to exactly the size wanted: 3 used of 4 and 2 more give 5.
int _XkbGeomAlloc(void** old, uint16_t* num, uint16_t* total, int num_new, size_t sz_elem) {
    if (num_new <= 0) return Success;
    // Counts left over without an array describe nothing, so they are reset before they enter the
    // sum.
    if (!*old) *num = *total = 0;
    unsigned want = unsigned(*num) + unsigned(num_new);
    if (want <= *total) return Success;
    if (want > kMaxEntries) return BadAlloc;
    if (*old && *num == 0) {
        free(*old);
        *old = nullptr;
        *num = *total = 0;
        return BadAlloc;
    }
    void* grown = realloc(*old, want * sz_elem);
    if (!grown) {
        // A failed growth gives up the old array too, so the caller finds a null pointer with both
        // counts at 0.
        free(*old);
        *old = nullptr;
        *num = *total = 0;
        return BadAlloc;
    }
    // New elements start with null pointers and zero counts, which the clear functions below rely
    // on.
    memset(static_cast<char*>(grown) + size_t(*num) * sz_elem, 0, size_t(want - *num) * sz_elem);
    *old = grown;
    *total = uint16_t(want);
    return Success;
}

// Defines one allocator per array of a parent record: a null parent gives BadMatch, the rest is
// left to _XkbGeomAlloc. The cast hides the element type, so `Elem` must be the array's real type
// or the byte sizes go wrong.
#define GEOM_ALLOC(fn, Parent, arr, numf, szf, Elem)                                                      \
    int fn(Parent p, int n) {                                                                             \
        if (!p) return BadMatch;                                                                          \
        return _XkbGeomAlloc(reinterpret_cast<void**>(&p->arr), &p->numf, &p->szf, n, sizeof(Elem));     \
    }
GEOM_ALLOC(SrvXkbAllocGeomProps, XkbGeometryPtr, properties, num_properties, sz_properties, XkbPropertyRec)
GEOM_ALLOC(SrvXkbAllocGeomColors, XkbGeometryPtr, colors, num_colors, sz_colors, XkbColorRec)
GEOM_ALLOC(SrvXkbAllocGeomShapes, XkbGeometryPtr, shapes, num_shapes, sz_shapes, XkbShapeRec)
GEOM_ALLOC(SrvXkbAllocGeomSections, XkbGeometryPtr, sections, num_sections, sz_sections, XkbSectionRec)
GEOM_ALLOC(SrvXkbAllocGeomDoodads, XkbGeometryPtr, doodads, num_doodads, sz_doodads, XkbDoodadRec)
GEOM_ALLOC(SrvXkbAllocGeomKeyAliases, XkbGeometryPtr, key_aliases, num_key_aliases, sz_key_aliases, XkbKeyAliasRec)
GEOM_ALLOC(SrvXkbAllocGeomOutlines, XkbShapePtr, outlines, num_outlines, sz_outlines, XkbOutlineRec)
GEOM_ALLOC(SrvXkbAllocGeomPoints, XkbOutlinePtr, points, num_points, sz_points, XkbPointRec)
GEOM_ALLOC(SrvXkbAllocGeomRows, XkbSectionPtr, rows, num_rows, sz_rows, XkbRowRec)
GEOM_ALLOC(SrvXkbAllocGeomSectionDoodads, XkbSectionPtr, doodads, num_doodads, sz_doodads, XkbDoodadRec)
GEOM_ALLOC(SrvXkbAllocGeomOverlays, XkbSectionPtr, overlays, num_overlays, sz_overlays, XkbOverlayRec)
GEOM_ALLOC(SrvXkbAllocGeomKeys, XkbRowPtr, keys, num_keys, sz_keys, XkbKeyRec)
GEOM_ALLOC(SrvXkbAllocGeomOverlayRows, XkbOverlayPtr, rows, num_rows, sz_rows, XkbOverlayRowRec)
GEOM_ALLOC(SrvXkbAllocGeomOverlayKeys, XkbOverlayRowPtr, keys, num_keys, sz_keys, XkbOverlayKeyRec)
#undef GEOM_ALLOC

// ---- release ----

void _XkbClearProperty(XkbPropertyPtr property) {
    // Like the other clear functions, this frees what the element owns and not the element, which
    // lives in its parent's array.
    release(property->name);
    release(property->value);
}

void _XkbClearColor(XkbColorPtr color) { release(color->spec); }

void _XkbClearOutline(XkbOutlinePtr outline) {
    release(outline->points);
    outline->num_points = outline->sz_points = 0;
}

void _XkbClearShape(XkbShapePtr shape) {
    // The points can be reached only through the outlines, so they go before the outline array.
    for (unsigned i = 0; shape->outlines && i < shape->num_outlines; ++i) _XkbClearOutline(&shape->outlines[i]);
    release(shape->outlines);
    shape->num_outlines = shape->sz_outlines = 0;
    // Both refer to entries of the outline array just freed.
    shape->approx = shape->primary = nullptr;
}

void _XkbClearRow(XkbRowPtr row) {
    release(row->keys);
    row->num_keys = row->sz_keys = 0;
}

// A doodad is a union, and its type says which member is live. Releasing strings through the wrong
// member would hand free bytes that are not such a pointer.
void _XkbClearDoodad(XkbDoodadPtr doodad) {
    if (doodad->any.type == XkbTextDoodad) {
        release(doodad->text.text);
        release(doodad->text.font);
    } else if (doodad->any.type == XkbLogoDoodad) {
        release(doodad->logo.logo_name);
    }
}

void _XkbClearOverlay(XkbOverlayPtr overlay) {
    for (unsigned i = 0; overlay->rows && i < overlay->num_rows; ++i) {
        release(overlay->rows[i].keys);
        overlay->rows[i].num_keys = overlay->rows[i].sz_keys = 0;
    }
    release(overlay->rows);
    overlay->num_rows = overlay->sz_rows = 0;
}

// A section's overlays have no other owner, so they go with the section.
void _XkbClearSection(XkbSectionPtr section) {
    // Rows, doodads and overlays are each emptied element by element before their array goes, and
    // the counts are zeroed so that the section can be filled again.
    for (unsigned i = 0; section->rows && i < section->num_rows; ++i) _XkbClearRow(&section->rows[i]);
    release(section->rows);
    section->num_rows = section->sz_rows = 0;
    for (unsigned i = 0; section->doodads && i < section->num_doodads; ++i) _XkbClearDoodad(&section->doodads[i]);
    release(section->doodads);
    section->num_doodads = section->sz_doodads = 0;
    for (unsigned i = 0; section->overlays && i < section->num_overlays; ++i) _XkbClearOverlay(&section->overlays[i]);
    release(section->overlays);
    section->num_overlays = section->sz_overlays = 0;
}

void SrvXkbFreeClientMap(XkbDescPtr xkb) {
    if (!xkb || !xkb->map) return;
    XkbClientMapPtr map = xkb->map;
    // Runs to the allocated size, not the used count, so arrays hung on slots not yet counted are
    // freed too. For a zeroed slot the releases do nothing.
    for (unsigned i = 0; map->types && i < map->size_types; ++i) {
        release(map->types[i].map);
        release(map->types[i].preserve);
        release(map->types[i].level_names);
        map->types[i].map_count = 0;
    }
    release(map->types);
    map->size_types = map->num_types = 0;
    release(map->key_sym_map);
    release(map->syms);
    map->size_syms = map->num_syms = 0;
    release(map->modmap);
    // Clears the pointer in the description itself, which is what SrvXkbFreeNames tests later.
    release(xkb->map);
}

// The offsets in `key_acts` mean nothing without `acts`, so both go together with the other
// per-key tables.
void SrvXkbFreeServerMap(XkbDescPtr xkb) {
    if (!xkb || !xkb->server) return;
    XkbServerMapPtr map = xkb->server;
    release(map->explicit_);
    release(map->key_acts);
    release(map->acts);
    map->num_acts = map->size_acts = 0;
    release(map->behaviors);
    release(map->vmodmap);
    release(xkb->server);
}

void SrvXkbFreeNames(XkbDescPtr xkb) {
    if (!xkb || !xkb->names) return;
    // Level names hang on the key types, not on the names record, so they are released here while
    // the types stay. Once SrvXkbFreeClientMap has run there is no map, and this step is skipped.
    if (xkb->map && xkb->map->types)
        for (unsigned i = 0; i < xkb->map->size_types; ++i) release(xkb->map->types[i].level_names);
    XkbNamesPtr names = xkb->names;
    release(names->keys);
    release(names->key_aliases);
    names->num_key_aliases = 0;
    release(names->radio_groups);
    names->num_rg = 0;
    release(xkb->names);
}

// Frees the record as well as its contents. The pointer comes by value, so the caller has to clear
// its own copy.
void SrvXkbFreeGeometry(XkbGeometryPtr geom) {
    if (!geom) return;
    for (unsigned i = 0; geom->properties && i < geom->num_properties; ++i) _XkbClearProperty(&geom->properties[i]);
    release(geom->properties);
    for (unsigned i = 0; geom->colors && i < geom->num_colors; ++i) _XkbClearColor(&geom->colors[i]);
    release(geom->colors);
    // Both refer to entries of the color array just freed.
    geom->label_color = geom->base_color = nullptr;
    for (unsigned i = 0; geom->shapes && i < geom->num_shapes; ++i) _XkbClearShape(&geom->shapes[i]);
    release(geom->shapes);
    for (unsigned i = 0; geom->sections && i < geom->num_sections; ++i) _XkbClearSection(&geom->sections[i]);
    release(geom->sections);
    for (unsigned i = 0; geom->doodads && i < geom->num_doodads; ++i) _XkbClearDoodad(&geom->doodads[i]);
    release(geom->doodads);
    release(geom->key_aliases);
    release(geom->label_font);
    free(geom);
}

namespace {

void freeCompatMap(XkbDescPtr xkb) {
    if (!xkb->compat) return;
    // A size of 0 marks a table that the map only borrows, as in SrvXkbAllocCompatMap, and that
    // must not be freed.
    if (xkb->compat->size_si != 0) free(xkb->compat->sym_interpret);
    release(xkb->compat);
}

}  // namespace

// Releases the whole description whatever part mask is passed. The record itself goes last, since
// the steps before it still read its pointers, and the caller's pointer is stale afterwards.
void SrvXkbFreeKeyboard(XkbDescPtr xkb, unsigned /*which*/) {
    if (!xkb) return;
    SrvXkbFreeClientMap(xkb);
    SrvXkbFreeServerMap(xkb);
    freeCompatMap(xkb);
    release(xkb->indicators);
    SrvXkbFreeNames(xkb);
    SrvXkbFreeGeometry(xkb->geom);
    xkb->geom = nullptr;
    release(xkb->ctrls);
    free(xkb);
}
