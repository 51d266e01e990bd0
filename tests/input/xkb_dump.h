// A keyboard description as sorted text lines per part (types, symbols, key names,
// compat map, indicators, geometry, ...), so that two descriptions compare part by
// part with readable differences.  Shared by the loader and writer tests.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "input/xkb/xkbstr.h"
#include "xserver/include/atom.h"

namespace xkbtest {

using Lines = std::vector<std::string>;
using Dump = std::map<std::string, Lines>;

// The attribute lets the compiler check the arguments against the format. It stands on a separate
// declaration because GCC does not accept it in this position on a definition.
inline std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
inline std::string fmt(const char* f, ...) {
    // vsnprintf cuts off what does not fit, so one call yields at most 511 characters. Lines of
    // open length are therefore built by appending one short piece per element.
    char buf[512];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// The fields have no terminator when all four characters are used: AE12 is read as four
// characters, while a shorter name ends at its zero byte.
inline std::string keyName(const char* n) { return std::string(n, strnlen(n, 4)); }

inline std::string ourAtom(Atom a) {
    // No atom and an atom without a name give different marks, and neither reaches std::string as
    // a null pointer.
    if (a == 0) return "-";
    const char* n = NameForAtom(a);
    return n ? n : "?";
}

// ---- what we loaded ----

inline Dump dumpDesc(const XkbDescRec* xkb) {
    // Lines keep the order of the arrays they come from; only the part names are sorted, by the
    // map. A part gets its key with its first line, so one that is missing from the description
    // has no entry rather than an empty one.
    Dump d;
    const XkbClientMapRec* map = xkb->map;
    const XkbNamesRec* names = xkb->names;
    for (unsigned t = 0; map && t < map->num_types; ++t) {
        const XkbKeyTypeRec& type = map->types[t];
        d["types"].push_back(fmt("type %u %s levels=%u real=%02x vmods=%04x preserve=%d", t, ourAtom(type.name).c_str(),
                                 type.num_levels, type.mods.real_mods, type.mods.vmods, type.preserve != nullptr));
        for (unsigned e = 0; e < type.map_count; ++e) {
            d["types"].push_back(fmt("  entry level=%u real=%02x vmods=%04x", type.map[e].level,
                                     type.map[e].mods.real_mods, type.map[e].mods.vmods));
            if (type.preserve)
                d["types"].push_back(fmt("  preserve real=%02x vmods=%04x", type.preserve[e].real_mods,
                                         type.preserve[e].vmods));
        }
        std::string ln = "  level names:";
        // Without level names the heading still goes out alone, which differs from level names
        // that are 0 and print as dashes.
        for (unsigned l = 0; type.level_names && l < type.num_levels; ++l) ln += " " + ourAtom(type.level_names[l]);
        d["types"].push_back(ln);
    }
    // k is wider than a byte because the bound is inclusive and may be 255, where a byte would
    // wrap to 0 and the loop never end. Key names are printed inside too, so without a key_sym_map
    // they do not appear.
    for (unsigned k = xkb->min_key_code; map && map->key_sym_map && k <= xkb->max_key_code; ++k) {
        const XkbSymMapRec& sm = map->key_sym_map[k];
        std::string ln = fmt("key %u gi=%02x w=%u kt=", k, sm.group_info, sm.width);
        // Only the type indexes of groups in use are printed. What is left in the other kt_index
        // slots makes no difference, though group_info appears with all its bits.
        for (int g = 0; g < XkbKeyNumGroups(xkb, k); ++g) ln += fmt("%u,", sm.kt_index[g]);
        ln += " syms:";
        // Groups times width symbols: 2 groups of width 3 print 6, and a key with 0 groups prints
        // none whatever its width.
        for (int s = 0; s < XkbKeyNumSyms(xkb, k); ++s) ln += fmt(" %x", XkbKeySymsPtr(xkb, k)[s]);
        d["symbols"].push_back(ln);
        if (map->modmap && map->modmap[k]) d["modmap"].push_back(fmt("%u %02x", k, map->modmap[k]));
        if (names && names->keys) d["keynames"].push_back(fmt("%u %s", k, keyName(names->keys[k].name).c_str()));
    }
    if (names) {
        for (unsigned a = 0; a < names->num_key_aliases; ++a)
            d["aliases"].push_back(keyName(names->key_aliases[a].alias) + "=" + keyName(names->key_aliases[a].real));
        d["names"].push_back("keycodes " + ourAtom(names->keycodes));
        d["names"].push_back("geometry " + ourAtom(names->geometry));
        d["names"].push_back("symbols " + ourAtom(names->symbols));
        d["names"].push_back("phys_symbols " + ourAtom(names->phys_symbols));
        d["names"].push_back("types " + ourAtom(names->types));
        d["names"].push_back("compat " + ourAtom(names->compat));
        // Unset names are left out, and the index in the line shows where the others belong.
        for (unsigned g = 0; g < XkbNumKbdGroups; ++g)
            if (names->groups[g]) d["names"].push_back(fmt("group %u ", g) + ourAtom(names->groups[g]));
        for (unsigned v = 0; v < XkbNumVirtualMods; ++v)
            if (names->vmods[v]) d["vmodnames"].push_back(fmt("%u ", v) + ourAtom(names->vmods[v]));
        // These lines go into the same part as the indicator maps further down, and come before
        // them.
        for (unsigned i = 0; i < XkbNumIndicators; ++i)
            if (names->indicators[i]) d["indicators"].push_back(fmt("name %u ", i) + ourAtom(names->indicators[i]));
    }
    if (const XkbCompatMapRec* compat = xkb->compat) {
        for (unsigned i = 0; i < compat->num_si; ++i) {
            const XkbSymInterpretRec& si = compat->sym_interpret[i];
            std::string ln = fmt("si %x mods=%02x match=%02x vmod=%u flags=%02x act=%02x", si.sym, si.mods, si.match,
                                 si.virtual_mod, si.flags, si.act.type);
            // The action's data is printed as raw bytes because its layout depends on the action
            // type.
            for (uint8_t b : si.act.data) ln += fmt(" %02x", b);
            d["compat"].push_back(ln);
        }
        for (unsigned g = 0; g < XkbNumKbdGroups; ++g)
            d["compat"].push_back(fmt("group %u real=%02x vmods=%04x", g, compat->groups[g].real_mods,
                                      compat->groups[g].vmods));
    }
    if (const XkbIndicatorRec* leds = xkb->indicators) {
        d["indicators"].push_back(fmt("phys %08lx", leds->phys_indicators));
        // Maps are printed even when empty, unlike the names above, so their lines match up one to
        // one between two descriptions that have indicators.
        for (unsigned i = 0; i < XkbNumIndicators; ++i) {
            const XkbIndicatorMapRec& m = leds->maps[i];
            d["indicators"].push_back(fmt("map %u flags=%02x wg=%02x groups=%02x wm=%02x real=%02x vmods=%04x ctrls=%08x",
                                          i, m.flags, m.which_groups, m.groups, m.which_mods, m.mods.real_mods,
                                          m.mods.vmods, m.ctrls));
        }
    }
    if (const XkbGeometryRec* geom = xkb->geom) {
        Lines& g = d["geometry"];
        // Colours are kept as pointers into geom->colors. Printing the position, 5 for the sixth
        // colour and -1 for none, makes descriptions at different addresses comparable.
        auto colorNdx = [&](const XkbColorRec* c) { return c ? int(c - geom->colors) : -1; };
        g.push_back(fmt("name %s %ux%u font=%s base=%d label=%d", ourAtom(geom->name).c_str(), geom->width_mm,
                        geom->height_mm, geom->label_font ? geom->label_font : "", colorNdx(geom->base_color),
                        colorNdx(geom->label_color)));
        for (unsigned i = 0; i < geom->num_properties; ++i)
            g.push_back(fmt("prop %s=%s", geom->properties[i].name, geom->properties[i].value));
        for (unsigned i = 0; i < geom->num_colors; ++i) g.push_back(fmt("color %u %s", i, geom->colors[i].spec));
        for (unsigned i = 0; i < geom->num_shapes; ++i) {
            const XkbShapeRec& s = geom->shapes[i];
            // Likewise a position within this shape's own outlines, with 255 for no outline.
            auto ndx = [&](const XkbOutlineRec* o) { return o ? int(o - s.outlines) : 255; };
            g.push_back(fmt("shape %s outlines=%u primary=%d approx=%d", ourAtom(s.name).c_str(), s.num_outlines,
                            ndx(s.primary), ndx(s.approx)));
            for (unsigned o = 0; o < s.num_outlines; ++o) {
                std::string ln = fmt("  outline r=%u:", s.outlines[o].corner_radius);
                for (unsigned p = 0; p < s.outlines[o].num_points; ++p)
                    ln += fmt(" %d,%d", s.outlines[o].points[p].x, s.outlines[o].points[p].y);
                g.push_back(ln);
            }
        }
        // Shared by the sections and the geometry itself, which differ only in the indent. The
        // head is read through any, which the variants have in common; a type not listed in the
        // switch prints just that head. Positions are printed with top before left.
        auto doodad = [&](const XkbDoodadRec& dd, const char* indent) {
            std::string ln = fmt("%sdoodad %s type=%u prio=%u at=%d,%d", indent, ourAtom(dd.any.name).c_str(),
                                 dd.any.type, dd.any.priority, dd.any.top, dd.any.left);
            switch (dd.any.type) {
                case XkbOutlineDoodad:
                case XkbSolidDoodad:
                    ln += fmt(" angle=%d color=%u shape=%u", dd.shape.angle, dd.shape.color_ndx, dd.shape.shape_ndx);
                    break;
                case XkbTextDoodad:
                    ln += fmt(" angle=%d %dx%d color=%u text=%s font=%s", dd.text.angle, dd.text.width, dd.text.height,
                              dd.text.color_ndx, dd.text.text, dd.text.font);
                    break;
                case XkbIndicatorDoodad:
                    ln += fmt(" shape=%u on=%u off=%u", dd.indicator.shape_ndx, dd.indicator.on_color_ndx,
                              dd.indicator.off_color_ndx);
                    break;
                case XkbLogoDoodad:
                    ln += fmt(" angle=%d color=%u shape=%u logo=%s", dd.logo.angle, dd.logo.color_ndx,
                              dd.logo.shape_ndx, dd.logo.logo_name);
                    break;
            }
            g.push_back(ln);
        };
        for (unsigned i = 0; i < geom->num_sections; ++i) {
            const XkbSectionRec& s = geom->sections[i];
            // The counts are printed with the section, so a difference in number is visible before
            // the lines of its rows, doodads and overlays.
            g.push_back(fmt("section %s at=%d,%d %ux%u angle=%d prio=%u rows=%u doodads=%u overlays=%u",
                            ourAtom(s.name).c_str(), s.top, s.left, s.width, s.height, s.angle, s.priority, s.num_rows,
                            s.num_doodads, s.num_overlays));
            for (unsigned r = 0; r < s.num_rows; ++r) {
                const XkbRowRec& row = s.rows[r];
                std::string ln = fmt("  row at=%d,%d vertical=%d:", row.top, row.left, row.vertical);
                // Each key prints as name/gap/shape/colour, so AE01/10/1/0 has gap 10, shape 1 and
                // colour 0; the last two are indexes, not pointers.
                for (unsigned k = 0; k < row.num_keys; ++k)
                    ln += fmt(" %s/%d/%u/%u", keyName(row.keys[k].name.name).c_str(), row.keys[k].gap,
                              row.keys[k].shape_ndx, row.keys[k].color_ndx);
                g.push_back(ln);
            }
            for (unsigned k = 0; k < s.num_doodads; ++k) doodad(s.doodads[k], "  ");
            for (unsigned o = 0; o < s.num_overlays; ++o) {
                // section_under is not printed; the overlay's lines simply follow those of the
                // section that holds it.
                const XkbOverlayRec& ov = s.overlays[o];
                g.push_back(fmt("  overlay %s rows=%u", ourAtom(ov.name).c_str(), ov.num_rows));
                for (unsigned r = 0; r < ov.num_rows; ++r) {
                    std::string ln = fmt("    under=%u:", ov.rows[r].row_under);
                    // Each pair is the name of the overlay key, then the name of the key under it.
                    for (unsigned k = 0; k < ov.rows[r].num_keys; ++k)
                        ln += " " + keyName(ov.rows[r].keys[k].over.name) + "/" +
                              keyName(ov.rows[r].keys[k].under.name);
                    g.push_back(ln);
                }
            }
        }
        for (unsigned i = 0; i < geom->num_doodads; ++i) doodad(geom->doodads[i], "");
        // Aliases of the geometry, kept apart from those of the names record, which have a part of
        // their own.
        for (unsigned i = 0; i < geom->num_key_aliases; ++i)
            g.push_back("alias " + keyName(geom->key_aliases[i].alias) + "=" + keyName(geom->key_aliases[i].real));
    }
    return d;
}

}  // namespace xkbtest
