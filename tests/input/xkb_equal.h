// Deep comparison of two keyboard descriptions: every count, array entry and string
// that a description owns, compared by value (pointers into a description's own
// arrays by their index).  Gives the first difference as text, or "" when the two
// are equal.  `num_keys` of the names, and `defined`, `flags` and `device_spec` are
// not compared (a copy leaves them).  Needs nothing but the records.
#pragma once

#include <cstring>
#include <string>

#include "input/xkb/xkbstr.h"

namespace xkbtest {

// A function object whose helpers share diff_: the first mismatch fills it, and from then on each
// helper leaves it alone, so the order of the calls decides which difference is reported. Counts
// are compared before the arrays they size. That order is also a bounds rule, because loops and
// memcmp lengths come from the first description and fit the second only once the counts have
// matched.
class DescCompare {
public:
    // Both descriptions must be non-null. Clearing diff_ first lets one object serve several
    // comparisons.
    std::string operator()(const XkbDescRec* a, const XkbDescRec* b) {
        diff_.clear();
        eq("min_key_code", a->min_key_code, b->min_key_code);
        eq("max_key_code", a->max_key_code, b->max_key_code);
        // Per-key arrays are indexed by key code from 0, so max_key_code 255 means 256 entries,
        // including those below min_key_code. The size comes from a alone: had b another maximum,
        // diff_ would be set already and arr would not read the arrays.
        const size_t perKey = a->max_key_code + 1u;
        present("map", a->map, b->map);
        // Descending needs both pointers. When just one is set, present has recorded that; when
        // both are null, the part counts as equal.
        if (a->map && b->map) clientMap(a->map, b->map, perKey);
        present("server", a->server, b->server);
        if (a->server && b->server) {
            const XkbServerMapRec *s = a->server, *t = b->server;
            arr("explicit", s->explicit_, t->explicit_, perKey);
            arr("key_acts", s->key_acts, t->key_acts, perKey);
            arr("behaviors", s->behaviors, t->behaviors, perKey);
            arr("vmodmap", s->vmodmap, t->vmodmap, perKey);
            eq("num_acts", s->num_acts, t->num_acts);
            eq("size_acts", s->size_acts, t->size_acts);
            // The length is size_acts, not num_acts, so the allocated entries past those in use
            // must match too. The eq on size_acts just before keeps memcmp inside the second
            // array.
            arr("acts", s->acts, t->acts, s->size_acts);
            arr("server vmods", s->vmods, t->vmods, XkbNumVirtualMods);
        }
        rec("indicators", a->indicators, b->indicators);
        rec("ctrls", a->ctrls, b->ctrls);
        present("names", a->names, b->names);
        if (a->names && b->names) names(a->names, b->names, perKey);
        present("compat", a->compat, b->compat);
        if (a->compat && b->compat) {
            eq("num_si", a->compat->num_si, b->compat->num_si);
            arr("sym_interpret", a->compat->sym_interpret, b->compat->sym_interpret, a->compat->num_si);
            arr("compat groups", a->compat->groups, b->compat->groups, XkbNumKbdGroups);
        }
        present("geom", a->geom, b->geom);
        if (a->geom && b->geom) geometry(a->geom, b->geom);
        return diff_;
    }

private:
    template <typename T>
    void eq(const std::string& what, const T& x, const T& y) {
        // The unary plus promotes narrow types such as unsigned char, so the values print as
        // numbers: key codes 8 and 9 give "min_key_code: 8 vs 9". The empty() test is what keeps
        // the first difference from being overwritten.
        if (diff_.empty() && !(x == y)) diff_ = what + ": " + std::to_string(+x) + " vs " + std::to_string(+y);
    }
    // Two null pointers agree, as do two non-null ones; what they point to is left to the caller.
    void present(const std::string& what, const void* x, const void* y) {
        if (diff_.empty() && (x == nullptr) != (y == nullptr)) diff_ = what + ": present in one only";
    }
    template <typename T>
    void arr(const std::string& what, const T* x, const T* y, size_t n) {
        present(what, x, y);
        // This compares raw bytes, so T must not hold pointers to owned data: equal copies at
        // different addresses would then differ. Key types, shapes, sections and other records
        // with such pointers are walked member by member instead. A zero n passes once presence
        // agrees.
        if (diff_.empty() && x && y && n && memcmp(x, y, n * sizeof(T)) != 0) diff_ = what + ": entries differ";
    }
    template <typename T>
    void rec(const std::string& what, const T* x, const T* y) {
        arr(what, x, y, 1);
    }
    void str(const std::string& what, const char* x, const char* y) {
        present(what, x, y);
        // The contents are read only when both strings exist, so an optional string that is null
        // on both sides is equal.
        if (diff_.empty() && x && y && strcmp(x, y) != 0) diff_ = what + ": \"" + x + "\" vs \"" + y + "\"";
    }
    template <typename T>
    void index(const std::string& what, const T* p, const T* base, const T* q, const T* qbase) {
        present(what, p, q);
        if (p && q) eq(what, p - base, q - qbase);
    }
    // Unlike the helpers above, this returns its result and records nothing. Callers therefore
    // test diff_.empty() themselves before they write a message, or they would replace an earlier
    // one.
    static bool modsEq(const XkbModsRec& x, const XkbModsRec& y) {
        return x.mask == y.mask && x.real_mods == y.real_mods && x.vmods == y.vmods;
    }

    void clientMap(const XkbClientMapRec* a, const XkbClientMapRec* b, size_t perKey) {
        eq("num_types", a->num_types, b->num_types);
        // The diff_.empty() in the condition guards the indexing as well as saving work: with 5
        // types against 4, the eq above has recorded "num_types: 5 vs 4" and the loop never
        // starts, so b->types[4] is not touched.
        for (unsigned t = 0; diff_.empty() && t < a->num_types; ++t) {
            const XkbKeyTypeRec &x = a->types[t], &y = b->types[t];
            const std::string w = "type " + std::to_string(t) + " ";
            eq(w + "num_levels", x.num_levels, y.num_levels);
            eq(w + "map_count", x.map_count, y.map_count);
            // Names here are atoms compared as numbers, which works when both descriptions draw on
            // the same atom table, as a keymap and its copy in one process do.
            eq(w + "name", x.name, y.name);
            if (diff_.empty() && !modsEq(x.mods, y.mods)) diff_ = w + "mods";
            present(w + "map", x.map, y.map);
            // The map pointers are tested again because present accepts two nulls, and a nonzero
            // map_count must not lead to reading through them.
            for (unsigned e = 0; diff_.empty() && x.map && y.map && e < x.map_count; ++e) {
                eq(w + "entry active", x.map[e].active, y.map[e].active);
                eq(w + "entry level", x.map[e].level, y.map[e].level);
                if (diff_.empty() && !modsEq(x.map[e].mods, y.map[e].mods)) diff_ = w + "entry mods";
            }
            // preserve runs parallel to map, hence map_count as its length. It is optional: null
            // in both types is a match.
            arr(w + "preserve", x.preserve, y.preserve, x.map_count);
            arr(w + "level_names", x.level_names, y.level_names, x.num_levels);
        }
        eq("num_syms", a->num_syms, b->num_syms);
        eq("size_syms", a->size_syms, b->size_syms);
        // As with the actions, the whole allocated size is compared, not just the num_syms in use.
        arr("syms", a->syms, b->syms, a->size_syms);
        // An entry finds its symbols by an offset into syms rather than by a pointer, so comparing
        // bytes is valid across two descriptions.
        arr("key_sym_map", a->key_sym_map, b->key_sym_map, perKey);
        arr("modmap", a->modmap, b->modmap, perKey);
    }

    void names(const XkbNamesRec* a, const XkbNamesRec* b, size_t perKey) {
        arr("key names", a->keys, b->keys, perKey);
        eq("num_key_aliases", a->num_key_aliases, b->num_key_aliases);
        // Aliases and radio groups are sized by their own counts, compared first; the remaining
        // arrays here are per key or of fixed length.
        arr("key_aliases", a->key_aliases, b->key_aliases, a->num_key_aliases);
        eq("num_rg", a->num_rg, b->num_rg);
        arr("radio_groups", a->radio_groups, b->radio_groups, a->num_rg);
        eq("keycodes", a->keycodes, b->keycodes);
        eq("geometry name", a->geometry, b->geometry);
        eq("symbols", a->symbols, b->symbols);
        eq("types", a->types, b->types);
        eq("compat name", a->compat, b->compat);
        eq("phys_symbols", a->phys_symbols, b->phys_symbols);
        arr("vmod names", a->vmods, b->vmods, XkbNumVirtualMods);
        arr("indicator names", a->indicators, b->indicators, XkbNumIndicators);
        arr("group names", a->groups, b->groups, XkbNumKbdGroups);
    }

    // A doodad is a union whose variants start with the same fields, so these are read through any
    // before the type selects the rest. The caller passes the prefix w, which tells a section's
    // doodads from the geometry's own.
    void doodad(const std::string& w, const XkbDoodadRec& x, const XkbDoodadRec& y) {
        eq(w + "type", x.any.type, y.any.type);
        eq(w + "name", x.any.name, y.any.name);
        eq(w + "priority", x.any.priority, y.any.priority);
        eq(w + "top", x.any.top, y.any.top);
        eq(w + "left", x.any.left, y.any.left);
        eq(w + "angle", x.any.angle, y.any.angle);
        // Past this point the type of x also selects the member read from y. If the types
        // differed, bytes of another variant could be taken for string pointers and followed by
        // str.
        if (!diff_.empty()) return;
        switch (x.any.type) {
            case XkbTextDoodad:
                eq(w + "width", x.text.width, y.text.width);
                eq(w + "height", x.text.height, y.text.height);
                eq(w + "color", x.text.color_ndx, y.text.color_ndx);
                str(w + "text", x.text.text, y.text.text);
                str(w + "font", x.text.font, y.text.font);
                break;
            case XkbLogoDoodad:
                eq(w + "color", x.logo.color_ndx, y.logo.color_ndx);
                eq(w + "shape", x.logo.shape_ndx, y.logo.shape_ndx);
                str(w + "logo", x.logo.logo_name, y.logo.logo_name);
                break;
            case XkbIndicatorDoodad:
                eq(w + "shape", x.indicator.shape_ndx, y.indicator.shape_ndx);
                eq(w + "on", x.indicator.on_color_ndx, y.indicator.on_color_ndx);
                eq(w + "off", x.indicator.off_color_ndx, y.indicator.off_color_ndx);
                break;
            // Outline and solid doodads share the shape layout, so both end up here.
            default:
                eq(w + "color", x.shape.color_ndx, y.shape.color_ndx);
                eq(w + "shape", x.shape.shape_ndx, y.shape.shape_ndx);
        }
    }

    void geometry(const XkbGeometryRec* a, const XkbGeometryRec* b) {
        eq("geom name", a->name, b->name);
        eq("width_mm", a->width_mm, b->width_mm);
        eq("height_mm", a->height_mm, b->height_mm);
        str("label_font", a->label_font, b->label_font);
        // Only positions are computed here, so this can come before the colors themselves are
        // compared below.
        index("label_color", a->label_color, a->colors, b->label_color, b->colors);
        index("base_color", a->base_color, a->colors, b->base_color, b->colors);
        eq("num_properties", a->num_properties, b->num_properties);
        for (unsigned i = 0; diff_.empty() && i < a->num_properties; ++i) {
            str("property name", a->properties[i].name, b->properties[i].name);
            str("property value", a->properties[i].value, b->properties[i].value);
        }
        eq("num_colors", a->num_colors, b->num_colors);
        for (unsigned i = 0; diff_.empty() && i < a->num_colors; ++i) {
            eq("color pixel", a->colors[i].pixel, b->colors[i].pixel);
            str("color spec", a->colors[i].spec, b->colors[i].spec);
        }
        eq("num_shapes", a->num_shapes, b->num_shapes);
        for (unsigned i = 0; diff_.empty() && i < a->num_shapes; ++i) {
            const XkbShapeRec &x = a->shapes[i], &y = b->shapes[i];
            const std::string w = "shape " + std::to_string(i) + " ";
            eq(w + "name", x.name, y.name);
            eq(w + "num_outlines", x.num_outlines, y.num_outlines);
            rec(w + "bounds", &x.bounds, &y.bounds);
            // approx and primary are optional pointers into the shape's own outlines, so they are
            // compared as positions, with null matching null.
            index(w + "approx", x.approx, x.outlines, y.approx, y.outlines);
            index(w + "primary", x.primary, x.outlines, y.primary, y.outlines);
            for (unsigned o = 0; diff_.empty() && o < x.num_outlines; ++o) {
                eq(w + "corner_radius", x.outlines[o].corner_radius, y.outlines[o].corner_radius);
                eq(w + "num_points", x.outlines[o].num_points, y.outlines[o].num_points);
                arr(w + "points", x.outlines[o].points, y.outlines[o].points, x.outlines[o].num_points);
            }
        }
        eq("num_sections", a->num_sections, b->num_sections);
        for (unsigned i = 0; diff_.empty() && i < a->num_sections; ++i) {
            const XkbSectionRec &x = a->sections[i], &y = b->sections[i];
            const std::string w = "section " + std::to_string(i) + " ";
            eq(w + "name", x.name, y.name);
            eq(w + "priority", x.priority, y.priority);
            eq(w + "top", x.top, y.top);
            eq(w + "left", x.left, y.left);
            eq(w + "width", x.width, y.width);
            eq(w + "height", x.height, y.height);
            eq(w + "angle", x.angle, y.angle);
            rec(w + "bounds", &x.bounds, &y.bounds);
            eq(w + "num_rows", x.num_rows, y.num_rows);
            for (unsigned r = 0; diff_.empty() && r < x.num_rows; ++r) {
                eq(w + "row top", x.rows[r].top, y.rows[r].top);
                eq(w + "row left", x.rows[r].left, y.rows[r].left);
                eq(w + "row vertical", x.rows[r].vertical, y.rows[r].vertical);
                rec(w + "row bounds", &x.rows[r].bounds, &y.rows[r].bounds);
                eq(w + "row num_keys", x.rows[r].num_keys, y.rows[r].num_keys);
                // Key records hold indexes and numbers, no pointers, so a whole row can be
                // compared at once.
                arr(w + "row keys", x.rows[r].keys, y.rows[r].keys, x.rows[r].num_keys);
            }
            eq(w + "num_doodads", x.num_doodads, y.num_doodads);
            for (unsigned d = 0; diff_.empty() && d < x.num_doodads; ++d) doodad(w + "doodad ", x.doodads[d], y.doodads[d]);
            eq(w + "num_overlays", x.num_overlays, y.num_overlays);
            for (unsigned o = 0; diff_.empty() && o < x.num_overlays; ++o) {
                const XkbOverlayRec &p = x.overlays[o], &q = y.overlays[o];
                eq(w + "overlay name", p.name, q.name);
                // The back pointer must lead to the section that contains the overlay, on each
                // side separately. A copy that kept the source's pointer would show equal values
                // everywhere else and be caught here.
                if (diff_.empty() && (p.section_under != &x || q.section_under != &y))
                    diff_ = w + "overlay not under its section";
                eq(w + "overlay num_rows", p.num_rows, q.num_rows);
                for (unsigned r = 0; diff_.empty() && r < p.num_rows; ++r) {
                    // row_under is a row number within the section, not a pointer, so it compares
                    // directly.
                    eq(w + "overlay row_under", p.rows[r].row_under, q.rows[r].row_under);
                    eq(w + "overlay num_keys", p.rows[r].num_keys, q.rows[r].num_keys);
                    arr(w + "overlay keys", p.rows[r].keys, q.rows[r].keys, p.rows[r].num_keys);
                }
            }
        }
        eq("num_doodads", a->num_doodads, b->num_doodads);
        for (unsigned d = 0; diff_.empty() && d < a->num_doodads; ++d) doodad("doodad ", a->doodads[d], b->doodads[d]);
        eq("num_key_aliases", a->num_key_aliases, b->num_key_aliases);
        arr("geom key_aliases", a->key_aliases, b->key_aliases, a->num_key_aliases);
    }

    // Empty means no difference so far; the helpers and loops test it before going on.
    std::string diff_;
};

// A fresh comparer for each call, so no state passes from one comparison to the next.
inline std::string descDiff(const XkbDescRec* a, const XkbDescRec* b) { return DescCompare()(a, b); }

}  // namespace xkbtest
