// Shared by the fuzz target and the loader tests.
#pragma once

#include "input/xkb/xkbstr.h"

// Reads every part of a keyboard description the way its users do: symbols and
// actions by the levels of each group's type, type maps with their preserve entries
// and level names, per-key arrays over the key range, geometry pointers and lists.
// An inconsistent description shows up as an out-of-bounds read under ASan.
// Returns a sum of what it read, so that nothing is optimised away.
inline unsigned xkbWalk(const XkbDescRec* xkb) {
    unsigned acc = 0;
    if (const XkbClientMapRec* map = xkb->map) {
        for (unsigned t = 0; map->types && t < map->num_types; ++t) {
            const XkbKeyTypeRec& type = map->types[t];
            for (unsigned e = 0; e < type.map_count; ++e) {
                acc += type.map[e].level;
                if (type.preserve) acc += type.preserve[e].mask;
            }
            for (unsigned l = 0; type.level_names && l < type.num_levels; ++l) acc += type.level_names[l];
        }
        if (map->key_sym_map && map->syms)
            for (unsigned k = xkb->min_key_code; k <= xkb->max_key_code; ++k) {
                for (int g = 0; g < XkbKeyNumGroups(xkb, k); ++g) {
                    const XkbKeyTypeRec* type = XkbKeyKeyType(xkb, k, g);
                    for (int l = 0; l < type->num_levels; ++l) acc += XkbKeySym(xkb, k, g, l);
                }
                if (XkbKeyNumSyms(xkb, k) > 0) acc += XkbKeySymsPtr(xkb, k)[XkbKeyNumSyms(xkb, k) - 1];
                if (map->modmap) acc += map->modmap[k];
                if (const XkbAction* acts = XkbKeyActionsPtr(xkb, k))
                    for (int a = 0; a < XkbKeyNumActions(xkb, k); ++a) acc += acts[a].type;
                if (xkb->server && xkb->server->behaviors) acc += xkb->server->behaviors[k].type;
                if (xkb->server && xkb->server->vmodmap) acc += xkb->server->vmodmap[k];
                if (xkb->names && xkb->names->keys) acc += uint8_t(xkb->names->keys[k].name[0]);
            }
    }
    if (xkb->names)
        for (unsigned a = 0; xkb->names->key_aliases && a < xkb->names->num_key_aliases; ++a)
            acc += uint8_t(xkb->names->key_aliases[a].alias[0]);
    if (xkb->compat)
        for (unsigned i = 0; xkb->compat->sym_interpret && i < xkb->compat->num_si; ++i)
            acc += xkb->compat->sym_interpret[i].sym;
    if (const XkbGeometryRec* geom = xkb->geom) {
        if (geom->base_color) acc += geom->base_color->pixel;
        if (geom->label_color) acc += geom->label_color->pixel;
        for (unsigned s = 0; s < geom->num_shapes; ++s) {
            const XkbShapeRec& shape = geom->shapes[s];
            if (shape.primary) acc += shape.primary->num_points;
            if (shape.approx) acc += shape.approx->num_points;
            for (unsigned o = 0; o < shape.num_outlines; ++o)
                for (unsigned p = 0; p < shape.outlines[o].num_points; ++p) acc += uint16_t(shape.outlines[o].points[p].x);
        }
        for (unsigned s = 0; s < geom->num_sections; ++s) {
            const XkbSectionRec& section = geom->sections[s];
            for (unsigned r = 0; r < section.num_rows; ++r)
                for (unsigned k = 0; k < section.rows[r].num_keys; ++k) acc += section.rows[r].keys[k].shape_ndx;
            for (unsigned o = 0; o < section.num_overlays; ++o) {
                const XkbOverlayRec& overlay = section.overlays[o];
                acc += overlay.section_under->num_rows;
                for (unsigned r = 0; r < overlay.num_rows; ++r)
                    for (unsigned k = 0; k < overlay.rows[r].num_keys; ++k)
                        acc += uint8_t(overlay.rows[r].keys[k].over.name[0]);
            }
        }
        for (unsigned a = 0; geom->key_aliases && a < geom->num_key_aliases; ++a)
            acc += uint8_t(geom->key_aliases[a].real[0]);
    }
    return acc;
}
