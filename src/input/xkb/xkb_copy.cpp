/*
 * Makes one keyboard description a deep copy of another while reusing memory the destination
 * already has. XkbCopyKeymap runs one helper per part, which allocates the part if missing, fits
 * its arrays to the source's counts and releases what the source lacks. Plain arrays go through
 * copyArray; geometry elements own further arrays and strings, so fitArray clears dropped ones
 * first. Pointers that lead back into the same description are rebuilt, not copied. The first
 * failure ends the copy with FALSE, and the parts done by then stay changed.
 */
#include "input/xkb/xkb_copy.h"

#include <cstdlib>
#include <cstring>

#include "input/xkb/xkb_alloc.h"

namespace {

template <typename T>
void release(T*& p) {
    free(p);
    p = nullptr;
}

// `*array` resized to `count` entries (count > 0); the old array stays on failure.
template <typename T>
bool resize(T*& array, size_t count) {
    // Entries added by growth are uninitialised, so callers have to fill or zero them. A count of
    // 0 is excluded because realloc may then free the array and return null, which would look like
    // a failure.
    T* grown = static_cast<T*>(realloc(static_cast<void*>(array), count * sizeof(T)));
    if (!grown) return false;
    array = grown;
    return true;
}

// `dst` becomes a copy of the `count` entries of `src`; released when `src` is null
// or `count` is 0.
template <typename T>
bool copyArray(T*& dst, const T* src, size_t count) {
    if (!src || count == 0) {
        release(dst);
        return true;
    }
    // `src` must not be the array behind `dst`: resize may free that block before memcpy reads
    // from it.
    if (!resize(dst, count)) return false;
    memcpy(static_cast<void*>(dst), src, count * sizeof(T));
    return true;
}

// A string field: reallocated only when the lengths differ; released when `src` is null.
bool copyString(char*& dst, const char* src) {
    if (!src) {
        release(dst);
        return true;
    }
    const size_t len = strlen(src);
    // Equal lengths, such as "us" and "de", reuse the three bytes in place. If realloc fails, the
    // old string stays valid and owned by `dst`.
    if (!dst || strlen(dst) != len) {
        char* s = static_cast<char*>(realloc(dst, len + 1));
        if (!s) return false;
        dst = s;
    }
    memcpy(dst, src, len + 1);
    return true;
}

// ---- client map ----

bool copyTypes(XkbClientMapPtr d, const XkbClientMapRec* s) {
    if (!s->types || s->num_types == 0) {
        // Runs to the allocated count, not the used one, so spare slots have to be zero or hold
        // valid pointers.
        for (unsigned i = 0; d->types && i < d->size_types; ++i) {
            release(d->types[i].map);
            release(d->types[i].preserve);
            release(d->types[i].level_names);
        }
        release(d->types);
        d->size_types = d->num_types = 0;
        return true;
    }
    if (s->num_types > d->size_types || !d->types) {
        if (d->types && d->size_types) {
            // The old types keep their own arrays across the move, so only entries from the old
            // used count on are zeroed: going from 4 types to 6 clears entries 4 and 5. Otherwise
            // the loop below would pass garbage pointers to realloc and free.
            if (!resize(d->types, s->num_types)) return false;
            if (d->num_types < s->num_types)
                memset(static_cast<void*>(d->types + d->num_types), 0,
                       size_t(s->num_types - d->num_types) * sizeof(XkbKeyTypeRec));
        } else {
            // An array without a size owns nothing that could be kept.
            free(d->types);
            d->types = static_cast<XkbKeyTypePtr>(calloc(s->num_types, sizeof(XkbKeyTypeRec)));
            if (!d->types) {
                d->size_types = d->num_types = 0;
                return false;
            }
        }
        d->size_types = d->num_types = s->num_types;
    } else if (s->num_types < d->num_types) {
        // Types past the new count give up their arrays now, because the lower count hides them
        // afterwards. With 6 types here and 4 in the source, entries 4 and 5 are emptied.
        for (unsigned i = s->num_types; i < d->num_types; ++i) {
            XkbKeyTypePtr t = &d->types[i];
            release(t->level_names);
            release(t->map);
            release(t->preserve);
            t->num_levels = 0;
            t->map_count = 0;
        }
    }
    for (unsigned i = 0; i < s->num_types; ++i) {
        const XkbKeyTypeRec* st = &s->types[i];
        XkbKeyTypePtr dt = &d->types[i];
        if (st->num_levels && st->level_names) {
            if (!resize(dt->level_names, st->num_levels)) continue;  // this type stays as it was
            memcpy(dt->level_names, st->level_names, st->num_levels * sizeof(Atom));
            dt->num_levels = st->num_levels;
        } else {
            release(dt->level_names);
            dt->num_levels = 0;
        }
        dt->name = st->name;
        dt->mods = st->mods;
        // `map` and `preserve` run in parallel and share map_count. `preserve` is optional:
        // copyArray releases it when the source type has none.
        if (st->map_count) {
            if (!copyArray(dt->map, st->map, st->map_count)) return false;
            if (!copyArray(dt->preserve, st->preserve, st->map_count)) return false;
        } else {
            release(dt->map);
            release(dt->preserve);
        }
        dt->map_count = st->map_count;
    }
    // After a shrink this size understates the real block. A later growth then goes through resize
    // again and zeroes entries from num_types on.
    d->size_types = d->num_types = s->num_types;
    return true;
}

bool copyClientMap(XkbDescPtr dst, const XkbDescRec* src) {
    const XkbClientMapRec* s = src->map;
    if (!s) {
        SrvXkbFreeClientMap(dst);
        return true;
    }
    if (!dst->map) {
        dst->map = static_cast<XkbClientMapPtr>(calloc(1, sizeof(XkbClientMapRec)));
        if (!dst->map) return false;
    }
    XkbClientMapPtr d = dst->map;
    // These arrays are indexed by the key code itself, so they need one entry more than the
    // highest code: 256 for a maximum of 255. The source's maximum counts, as dst's is updated
    // last.
    const size_t perKey = src->max_key_code + 1u;
    // The whole allocated table is copied, not just the used part, so that the offsets in
    // key_sym_map, copied unchanged below, lead to the same symbols.
    if (!copyArray(d->syms, s->syms, s->size_syms)) return false;
    d->num_syms = s->num_syms;
    d->size_syms = d->syms ? s->size_syms : 0;
    if (!copyArray(d->key_sym_map, s->key_sym_map, perKey)) return false;
    if (!copyArray(d->modmap, s->modmap, perKey)) return false;
    return copyTypes(d, s);
}

// ---- server map ----

bool copyServerMap(XkbDescPtr dst, const XkbDescRec* src) {
    const XkbServerMapRec* s = src->server;
    if (!s) {
        SrvXkbFreeServerMap(dst);
        return true;
    }
    if (!dst->server) {
        dst->server = static_cast<XkbServerMapPtr>(calloc(1, sizeof(XkbServerMapRec)));
        if (!dst->server) return false;
    }
    XkbServerMapPtr d = dst->server;
    const size_t perKey = src->max_key_code + 1u;
    if (!copyArray(d->explicit_, s->explicit_, perKey)) return false;
    // Holds positions in `acts`. They are copied unchanged, so the action table has to keep its
    // layout and is copied at full size.
    if (!copyArray(d->key_acts, s->key_acts, perKey)) return false;
    if (!copyArray(d->behaviors, s->behaviors, perKey)) return false;
    if (!copyArray(d->vmodmap, s->vmodmap, perKey)) return false;
    if (!copyArray(d->acts, s->acts, s->size_acts)) return false;
    d->num_acts = s->num_acts;
    d->size_acts = d->acts ? s->size_acts : 0;
    memcpy(d->vmods, s->vmods, sizeof d->vmods);
    return true;
}

// A whole plain record, allocated when absent, released when the source lacks it.
template <typename T>
bool copyRecord(T*& dst, const T* src) {
    // Meant for records that own nothing through pointers; with the plain assignment below, both
    // descriptions would otherwise free the same memory.
    if (!src) {
        release(dst);
        return true;
    }
    if (!dst) {
        dst = static_cast<T*>(calloc(1, sizeof(T)));
        if (!dst) return false;
    }
    *dst = *src;
    return true;
}

// ---- names ----

bool copyNames(XkbDescPtr dst, const XkbDescRec* src) {
    const XkbNamesRec* s = src->names;
    if (!s) {
        // The names record only: the level names belong to the key types just copied.
        XkbDescRec namesOnly = {};
        namesOnly.names = dst->names;
        SrvXkbFreeNames(&namesOnly);
        // The call nulled the pointer only in the temporary record, so dst's own has to be cleared
        // here.
        dst->names = nullptr;
        return true;
    }
    if (!dst->names) {
        dst->names = static_cast<XkbNamesPtr>(calloc(1, sizeof(XkbNamesRec)));
        if (!dst->names) return false;
    }
    XkbNamesPtr d = dst->names;
    if (!copyArray(d->keys, s->keys, src->max_key_code + 1u)) return false;
    if (!copyArray(d->key_aliases, s->key_aliases, s->num_key_aliases)) return false;
    d->num_key_aliases = d->key_aliases ? s->num_key_aliases : 0;
    if (!copyArray(d->radio_groups, s->radio_groups, s->num_rg)) return false;
    d->keycodes = s->keycodes;
    d->geometry = s->geometry;
    d->symbols = s->symbols;
    d->types = s->types;
    d->compat = s->compat;
    d->phys_symbols = s->phys_symbols;
    d->num_rg = s->num_rg;
    memcpy(d->vmods, s->vmods, sizeof d->vmods);
    memcpy(d->indicators, s->indicators, sizeof d->indicators);
    memcpy(d->groups, s->groups, sizeof d->groups);
    return true;
}

// ---- compatibility map ----

bool copyCompat(XkbDescPtr dst, const XkbDescRec* src) {
    const XkbCompatMapRec* s = src->compat;
    XkbCompatMapPtr d = dst->compat;
    if (!s) {
        if (d && d->size_si != 0) free(d->sym_interpret);
        release(dst->compat);
        return true;
    }
    if (!d) {
        d = dst->compat = static_cast<XkbCompatMapPtr>(calloc(1, sizeof(XkbCompatMapRec)));
        if (!d) return false;
    }
    if (s->sym_interpret && s->num_si) {
        // After this block the array is owned and has exactly num_si entries, so the memcpy cannot
        // write into a built-in table: a borrowed array has size_si 0, which never equals the
        // non-zero num_si.
        if (d->size_si != s->num_si || !d->sym_interpret) {
            // An array without a size is borrowed (a built-in table): never resized.
            XkbSymInterpretPtr own = d->size_si ? d->sym_interpret : nullptr;
            if (!resize(own, s->num_si)) return false;
            d->sym_interpret = own;
            d->size_si = s->num_si;
        }
        memcpy(d->sym_interpret, s->sym_interpret, s->num_si * sizeof(XkbSymInterpretRec));
        d->num_si = d->size_si = s->num_si;
    } else {
        if (d->size_si != 0) free(d->sym_interpret);
        d->sym_interpret = nullptr;
        d->num_si = d->size_si = 0;
    }
    memcpy(d->groups, s->groups, sizeof d->groups);
    return true;
}

// ---- geometry ----

// A geometry array resized to the source's `count` entries: entries past `count` are
// cleared first, new entries are zero, and both counts become `count`.  False when
// the array's pointer and allocated size disagree or memory runs out.
template <typename T, typename Clear>
bool fitArray(T*& arr, uint16_t& num, uint16_t& sz, unsigned count, Clear clear) {
    // A null pointer and a zero size have to go together; otherwise the array's real length is
    // unknown and the steps below have no bound.
    if ((arr == nullptr) != (sz == 0)) return false;
    if (num > sz) num = sz;
    // With 5 used, 8 allocated and a count of 3, entries 3 and 4 are cleared here, before
    // shrinking loses the only pointers to what they own. Zeroing them leaves nothing stale if the
    // resize then fails.
    for (unsigned i = count; arr && i < num; ++i) {
        clear(&arr[i]);
        memset(static_cast<void*>(&arr[i]), 0, sizeof(T));
    }
    // Lowered before the resize, so that a failure there still leaves a used count that matches
    // the surviving entries.
    if (num > count) num = uint16_t(count);
    if (count == 0) {
        release(arr);
        num = sz = 0;
        return true;
    }
    if (count != sz) {
        if (!resize(arr, count)) return false;
        if (sz < count) memset(static_cast<void*>(arr + sz), 0, size_t(count - sz) * sizeof(T));
        sz = uint16_t(count);
    }
    // Entries between the used and the allocated count own nothing; start them clean.
    if (num < count) memset(static_cast<void*>(arr + num), 0, size_t(count - num) * sizeof(T));
    num = uint16_t(count);
    return true;
}

// For elements that own no memory: points, keys, overlay keys and key aliases.
constexpr auto noClear = [](auto*) {};

bool copyDoodad(XkbDoodadPtr d, const XkbDoodadRec* s) {
    // The doodad types share storage, so what the old type owns has to be released under that type
    // first. Otherwise its leftover bytes could later be taken for a text or font pointer.
    if (d->any.type != s->any.type) {
        _XkbClearDoodad(d);
        memset(static_cast<void*>(d), 0, sizeof *d);
    }
    if (s->any.type == XkbTextDoodad) {
        // The assignment overwrites these fields with the source's pointers. dst's own strings are
        // set aside and put back, so copyString resizes them and not the source's.
        char* text = d->text.text;
        char* font = d->text.font;
        *d = *s;
        d->text.text = text;
        d->text.font = font;
        return copyString(d->text.text, s->text.text) && copyString(d->text.font, s->text.font);
    }
    if (s->any.type == XkbLogoDoodad) {
        char* logo = d->logo.logo_name;
        *d = *s;
        d->logo.logo_name = logo;
        return copyString(d->logo.logo_name, s->logo.logo_name);
    }
    *d = *s;
    return true;
}

bool copyDoodads(XkbDoodadPtr& d, uint16_t& dnum, uint16_t& dsz, const XkbDoodadRec* s, unsigned snum) {
    if (!fitArray(d, dnum, dsz, snum, _XkbClearDoodad)) return false;
    for (unsigned i = 0; i < snum; ++i)
        if (!copyDoodad(&d[i], &s[i])) return false;
    return true;
}

bool copyShape(XkbShapePtr d, const XkbShapeRec* s) {
    if (!fitArray(d->outlines, d->num_outlines, d->sz_outlines, s->num_outlines, _XkbClearOutline)) return false;
    for (unsigned o = 0; o < s->num_outlines; ++o) {
        XkbOutlinePtr dout = &d->outlines[o];
        const XkbOutlineRec* sout = &s->outlines[o];
        if (!fitArray(dout->points, dout->num_points, dout->sz_points, sout->num_points, noClear)) return false;
        if (sout->num_points) memcpy(dout->points, sout->points, sout->num_points * sizeof(XkbPointRec));
        dout->corner_radius = sout->corner_radius;
    }
    d->name = s->name;
    d->bounds = s->bounds;
    // Both pointers lead into the shape's own outlines and are carried over by index: the source's
    // outlines[2] becomes dst's outlines[2]. This has to follow fitArray, which may have moved the
    // array.
    d->approx = s->approx ? &d->outlines[s->approx - s->outlines] : nullptr;
    d->primary = s->primary ? &d->outlines[s->primary - s->outlines] : nullptr;
    return true;
}

bool copySection(XkbSectionPtr d, const XkbSectionRec* s) {
    d->name = s->name;
    d->priority = s->priority;
    d->top = s->top;
    d->left = s->left;
    d->width = s->width;
    d->height = s->height;
    d->angle = s->angle;
    d->bounds = s->bounds;
    if (!fitArray(d->rows, d->num_rows, d->sz_rows, s->num_rows, _XkbClearRow)) return false;
    for (unsigned r = 0; r < s->num_rows; ++r) {
        XkbRowPtr drow = &d->rows[r];
        const XkbRowRec* srow = &s->rows[r];
        if (!fitArray(drow->keys, drow->num_keys, drow->sz_keys, srow->num_keys, noClear)) return false;
        if (srow->num_keys) memcpy(drow->keys, srow->keys, srow->num_keys * sizeof(XkbKeyRec));
        drow->top = srow->top;
        drow->left = srow->left;
        drow->vertical = srow->vertical;
        drow->bounds = srow->bounds;
    }
    if (!copyDoodads(d->doodads, d->num_doodads, d->sz_doodads, s->doodads, s->num_doodads)) return false;
    if (!fitArray(d->overlays, d->num_overlays, d->sz_overlays, s->num_overlays, _XkbClearOverlay)) return false;
    for (unsigned o = 0; o < s->num_overlays; ++o) {
        XkbOverlayPtr dov = &d->overlays[o];
        const XkbOverlayRec* sov = &s->overlays[o];
        auto clearRow = [](XkbOverlayRowPtr row) {
            release(row->keys);
            row->num_keys = row->sz_keys = 0;
        };
        if (!fitArray(dov->rows, dov->num_rows, dov->sz_rows, sov->num_rows, clearRow)) return false;
        for (unsigned r = 0; r < sov->num_rows; ++r) {
            XkbOverlayRowPtr drow = &dov->rows[r];
            const XkbOverlayRowRec* srow = &sov->rows[r];
            if (!fitArray(drow->keys, drow->num_keys, drow->sz_keys, srow->num_keys, noClear)) return false;
            if (srow->num_keys) memcpy(drow->keys, srow->keys, srow->num_keys * sizeof(XkbOverlayKeyRec));
            drow->row_under = srow->row_under;
        }
        dov->name = sov->name;
        // The source's pointer would lead into the other description. `d` can be used because
        // copyGeometry fits the section array before it copies any section.
        dov->section_under = d;
        dov->bounds = nullptr;  // never owned: the section's bounds serve
    }
    return true;
}

bool copyGeometry(XkbDescPtr dst, const XkbDescRec* src) {
    const XkbGeometryRec* s = src->geom;
    if (!s) {
        SrvXkbFreeGeometry(dst->geom);
        dst->geom = nullptr;
        return true;
    }
    if (!dst->geom) {
        dst->geom = static_cast<XkbGeometryPtr>(calloc(1, sizeof(XkbGeometryRec)));
        if (!dst->geom) return false;
    }
    XkbGeometryPtr d = dst->geom;
    // The colour pointers are re-pointed below; until then they may point into an
    // array about to move.
    d->label_color = d->base_color = nullptr;

    // The arrays below follow one pattern: fitArray settles the length and zeroes new elements,
    // then they are filled. copyString depends on that zeroing, as it calls strlen and realloc on
    // whatever pointer it finds.
    if (!fitArray(d->properties, d->num_properties, d->sz_properties, s->num_properties, _XkbClearProperty))
        return false;
    for (unsigned i = 0; i < s->num_properties; ++i)
        if (!copyString(d->properties[i].name, s->properties[i].name) ||
            !copyString(d->properties[i].value, s->properties[i].value))
            return false;

    if (!fitArray(d->colors, d->num_colors, d->sz_colors, s->num_colors, _XkbClearColor)) return false;
    for (unsigned i = 0; i < s->num_colors; ++i) {
        d->colors[i].pixel = s->colors[i].pixel;
        if (!copyString(d->colors[i].spec, s->colors[i].spec)) return false;
    }

    if (!fitArray(d->shapes, d->num_shapes, d->sz_shapes, s->num_shapes, _XkbClearShape)) return false;
    for (unsigned i = 0; i < s->num_shapes; ++i)
        if (!copyShape(&d->shapes[i], &s->shapes[i])) return false;

    if (!fitArray(d->sections, d->num_sections, d->sz_sections, s->num_sections, _XkbClearSection)) return false;
    for (unsigned i = 0; i < s->num_sections; ++i)
        if (!copySection(&d->sections[i], &s->sections[i])) return false;

    if (!copyDoodads(d->doodads, d->num_doodads, d->sz_doodads, s->doodads, s->num_doodads)) return false;

    if (!fitArray(d->key_aliases, d->num_key_aliases, d->sz_key_aliases, s->num_key_aliases, noClear)) return false;
    if (s->num_key_aliases) memcpy(d->key_aliases, s->key_aliases, s->num_key_aliases * sizeof(XkbKeyAliasRec));

    if (s->label_font) {
        if (!copyString(d->label_font, s->label_font)) return false;
        // Translated by index like the outlines: the source's colors[1] becomes dst's colors[1].
        // The colour array was fitted above and no longer moves.
        d->label_color = s->label_color ? &d->colors[s->label_color - s->colors] : nullptr;
        d->base_color = s->base_color ? &d->colors[s->base_color - s->colors] : nullptr;
    } else {
        release(d->label_font);
    }
    d->name = s->name;
    d->width_mm = s->width_mm;
    d->height_mm = s->height_mm;
    return true;
}

}  // namespace

Bool XkbCopyKeymap(XkbDescPtr dst, XkbDescPtr src) {
    if (!dst || !src) return FALSE;
    // Copying a description onto itself has to stop here, since resizing dst's arrays would pull
    // them from under src.
    if (dst == src) return TRUE;
    if (!copyClientMap(dst, src)) return FALSE;
    if (!copyServerMap(dst, src)) return FALSE;
    if (!copyRecord(dst->indicators, src->indicators)) return FALSE;
    if (!copyRecord(dst->ctrls, src->ctrls)) return FALSE;
    if (!copyNames(dst, src)) return FALSE;
    if (!copyCompat(dst, src)) return FALSE;
    if (!copyGeometry(dst, src)) return FALSE;
    // The range comes last; the helpers take their lengths from `src` and do not need it in `dst`.
    dst->min_key_code = src->min_key_code;
    dst->max_key_code = src->max_key_code;
    return TRUE;
}

// `desc` is only read and stays with the caller. The device's description keeps its address, but
// its arrays may move, so pointers into them must not be held across this call.
void XkbDeviceApplyKeymap(DeviceIntPtr dev, XkbDescPtr desc) {
    if (!dev || !dev->key || !desc || !dev->key->xkbInfo) return;
    XkbCopyKeymap(dev->key->xkbInfo->desc, desc);
}
