// Deep copies of keyboard descriptions: a copy equals its source part by part (a
// deep comparison) whatever the destination held before (nothing, a larger or a
// smaller description, a borrowed interpretation table), parts the source lacks go,
// and the destination's own identity fields stay.  The descriptions are built here
// from plain allocations, so that this file also runs under valgrind with only the
// allocation and copy sources.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "input/xkb/xkb_alloc.h"
#include "input/xkb/xkb_copy.h"
#include "input/xkb_equal.h"

namespace {

using xkbtest::descDiff;

// levels and points are moduli, not counts: a type gets 1 to levels levels, an outline 1 to points
// points. types, levels, outlines and points must not be 0, as makeDesc divides by them or indexes
// with them. colors must be at least 1 with a label font, and keys at least 1 once there are two
// rows, because odd rows get one key fewer in unsigned arithmetic.
struct Size {
    unsigned types, levels, maxKey, aliases, rg, si;
    unsigned props, colors, shapes, outlines, points, sections, rows, keys, doodads, overlays;
    bool labelFont;
    unsigned seed;
};

// Each count here is below the one in kLarge, so a copy between the two makes the arrays grow or
// shrink. The overlays go from 0 to 2, which also covers an array that one side does not have at
// all.
const Size kSmall = {4, 2, 60, 2, 1, 3, 1, 2, 2, 1, 2, 1, 1, 3, 1, 0, true, 1};
const Size kLarge = {12, 5, 255, 9, 4, 40, 4, 6, 7, 3, 9, 3, 4, 12, 5, 2, true, 7};

// Null for no entries, as the allocation functions leave an empty array.
template <typename T>
T* zeroed(size_t n) {
    // calloc may return a non-null pointer for a size of 0, so that case is decided here. The zero
    // fill matters too: fields that makeDesc never sets must read the same in two descriptions
    // built from the same Size.
    return n ? static_cast<T*>(calloc(n, sizeof(T))) : nullptr;
}

char* text(const std::string& s) { return strdup(s.c_str()); }

XkbDoodadRec makeDoodad(unsigned i, unsigned seed) {
    XkbDoodadRec d = {};
    d.any.name = 100 + i;
    // Steps through the types 1 to 5. With i = 1 and seed = 1 it gives 1 + 2 % 5 = 3, a text
    // doodad; with i = 3 it gives 5, a logo.
    d.any.type = uint8_t(1 + (i + seed) % 5);
    d.any.top = int16_t(i * 3);
    d.any.left = int16_t(seed);
    if (d.any.type == XkbTextDoodad) {
        // Each string is a heap block of its own, so a copy that kept the pointer would be left
        // with freed memory once the source is gone.
        d.text.text = text("label " + std::to_string(i * seed));
        d.text.font = text("font" + std::to_string(i));
        d.text.width = 12;
    } else if (d.any.type == XkbLogoDoodad) {
        d.logo.logo_name = text("logo" + std::string(i % 3 + 1, 'x'));
        d.logo.shape_ndx = 1;
    } else {
        d.shape.color_ndx = uint16_t(i % 2);
    }
    return d;
}

// A description with every part, its sizes and contents varied by `s`.
XkbDescPtr makeDesc(const Size& s) {
    XkbDescPtr xkb = zeroed<XkbDescRec>(1);
    xkb->min_key_code = 8;
    xkb->max_key_code = uint8_t(s.maxKey);
    xkb->device_spec = XkbUseCoreKbd;
    // Per-key arrays are indexed by the keycode itself, so they need maxKey + 1 entries: 61 for
    // kSmall, 256 for kLarge. The loops over keys start at 8, so entries below min_key_code stay
    // zero.
    const unsigned perKey = s.maxKey + 1;

    auto* map = xkb->map = zeroed<XkbClientMapRec>(1);
    map->num_types = map->size_types = uint8_t(s.types);
    map->types = zeroed<XkbKeyTypeRec>(s.types);
    for (unsigned t = 0; t < s.types; ++t) {
        XkbKeyTypeRec& type = map->types[t];
        // Atoms in these descriptions are made-up numbers; no name is registered for them. The
        // seed shifts this one, so a type left over in the destination has another name than the
        // source's type at the same index.
        type.name = 10 + t + s.seed;
        type.num_levels = uint8_t(1 + (t + s.seed) % s.levels);
        type.mods = {uint8_t(t), uint8_t(t), uint16_t(t << 2)};
        // Types 0, 3, 6 and so on have no map. Of the others the odd ones also get a preserve
        // array, so in kSmall type 1 has one map entry with preserve and type 2 has two entries
        // without.
        type.map_count = uint8_t(t % 3);
        if (type.map_count) {
            type.map = zeroed<XkbKTMapEntryRec>(type.map_count);
            for (unsigned e = 0; e < type.map_count; ++e) type.map[e] = {TRUE, uint8_t(e), {1, 1, uint16_t(e)}};
            if (t % 2) {
                type.preserve = zeroed<XkbModsRec>(type.map_count);
                type.preserve[0].mask = 2;
            }
        }
        if (t != 1) {  // one type without level names
            type.level_names = zeroed<Atom>(type.num_levels);
            for (unsigned l = 0; l < type.num_levels; ++l) type.level_names[l] = 50 + l + t;
        } else {
            type.num_levels = 0;
        }
    }
    // Twice as many symbols are allocated as are in use (122 and 61 for kSmall), so the allocated
    // and the used count cannot be mistaken for each other.
    map->size_syms = uint16_t(perKey * 2);
    map->num_syms = uint16_t(perKey);
    map->syms = zeroed<KeySym>(map->size_syms);
    for (unsigned i = 0; i < map->size_syms; ++i) map->syms[i] = i * s.seed;
    map->key_sym_map = zeroed<XkbSymMapRec>(perKey);
    map->modmap = zeroed<uint8_t>(perKey);
    for (unsigned k = 8; k < perKey; ++k) {
        // One group of width 1 at offset k: key k owns just the symbol in slot k, and the last
        // offset, maxKey, is still below num_syms.
        map->key_sym_map[k] = {{uint8_t(k % s.types), 0, 0, 0}, 1, 1, uint16_t(k)};
        map->modmap[k] = uint8_t(k % 7 == 0);
    }

    auto* server = xkb->server = zeroed<XkbServerMapRec>(1);
    server->explicit_ = zeroed<uint8_t>(perKey);
    server->key_acts = zeroed<uint16_t>(perKey);
    server->behaviors = zeroed<XkbBehavior>(perKey);
    server->vmodmap = zeroed<uint16_t>(perKey);
    server->size_acts = uint16_t(perKey + s.seed);
    server->num_acts = uint16_t(perKey);
    server->acts = zeroed<XkbAction>(server->size_acts);
    for (unsigned k = 8; k < perKey; ++k) {
        // Index 0 means that the key has no actions, so keys whose code divides by 5 own none; the
        // others point at slot k. The slot itself is filled either way.
        server->key_acts[k] = uint16_t(k % 5 ? k : 0);
        server->acts[k].type = uint8_t(k % 13);
        server->explicit_[k] = uint8_t(k % 11 == 0 ? 0x20 : 0);
        server->vmodmap[k] = uint16_t(k % 17 == 0);
    }
    server->vmods[1] = uint8_t(s.seed);

    xkb->indicators = zeroed<XkbIndicatorRec>(1);
    // Here, in vmods above and in per_key_repeat below, a single element carries the seed, so a
    // destination built with another seed holds a different value until the copy replaces it.
    xkb->indicators->maps[3].mods.vmods = uint16_t(s.seed);
    xkb->ctrls = zeroed<XkbControlsRec>(1);
    xkb->ctrls->per_key_repeat[5] = uint8_t(s.seed);

    auto* names = xkb->names = zeroed<XkbNamesRec>(1);
    names->keys = zeroed<XkbKeyNameRec>(perKey);
    // The names are four bytes without a terminator. The last byte becomes the keycode, which
    // makes them distinct: key 65 is AB0A.
    for (unsigned k = 8; k < perKey; ++k) memcpy(names->keys[k].name, "AB01", 4), names->keys[k].name[3] = char(k);
    names->num_key_aliases = uint8_t(s.aliases);
    names->key_aliases = zeroed<XkbKeyAliasRec>(s.aliases);
    names->num_rg = uint16_t(s.rg);
    names->radio_groups = zeroed<Atom>(s.rg);
    names->symbols = 77 + s.seed;
    // Depends on maxKey, so kSmall and kLarge differ here (60 and 255); the test that the
    // destination keeps its own count needs that.
    names->num_keys = uint8_t(s.maxKey);
    names->vmods[2] = 5;

    auto* compat = xkb->compat = zeroed<XkbCompatMapRec>(1);
    compat->num_si = compat->size_si = uint16_t(s.si);
    compat->sym_interpret = zeroed<XkbSymInterpretRec>(s.si);
    for (unsigned i = 0; i < s.si; ++i) compat->sym_interpret[i].sym = i + s.seed;
    compat->groups[2].real_mods = 4;

    auto* geom = xkb->geom = zeroed<XkbGeometryRec>(1);
    geom->name = 90 + s.seed;
    geom->width_mm = uint16_t(300 + s.seed);
    geom->num_properties = geom->sz_properties = uint16_t(s.props);
    geom->properties = zeroed<XkbPropertyRec>(s.props);
    for (unsigned i = 0; i < s.props; ++i) {
        geom->properties[i].name = text("prop" + std::to_string(i));
        geom->properties[i].value = text(std::string(i + s.seed, 'v'));
    }
    geom->num_colors = geom->sz_colors = uint16_t(s.colors);
    geom->colors = zeroed<XkbColorRec>(s.colors);
    for (unsigned i = 0; i < s.colors; ++i) {
        geom->colors[i].pixel = i;
        geom->colors[i].spec = text(i % 2 ? "grey" + std::to_string(i * 10) : "white");
    }
    if (s.labelFont) {
        geom->label_font = text("helvetica");
        // Both colour pointers aim into this description's own colors array, so a copy has to
        // carry over the position, not the address.
        geom->label_color = &geom->colors[s.colors - 1];
        geom->base_color = &geom->colors[0];
    }
    geom->num_shapes = geom->sz_shapes = uint16_t(s.shapes);
    geom->shapes = zeroed<XkbShapeRec>(s.shapes);
    for (unsigned i = 0; i < s.shapes; ++i) {
        XkbShapeRec& shape = geom->shapes[i];
        shape.name = 200 + i;
        shape.num_outlines = shape.sz_outlines = uint16_t(s.outlines);
        shape.outlines = zeroed<XkbOutlineRec>(s.outlines);
        for (unsigned o = 0; o < s.outlines; ++o) {
            XkbOutlineRec& out = shape.outlines[o];
            out.num_points = out.sz_points = uint16_t(1 + (o + i) % s.points);
            out.points = zeroed<XkbPointRec>(out.num_points);
            for (unsigned p = 0; p < out.num_points; ++p) out.points[p] = {int16_t(p), int16_t(i)};
            out.corner_radius = uint16_t(o);
        }
        shape.primary = &shape.outlines[0];
        shape.approx = &shape.outlines[s.outlines - 1];
        shape.bounds = {0, 0, int16_t(i), int16_t(s.seed)};
    }
    geom->num_sections = geom->sz_sections = uint16_t(s.sections);
    geom->sections = zeroed<XkbSectionRec>(s.sections);
    for (unsigned i = 0; i < s.sections; ++i) {
        XkbSectionRec& section = geom->sections[i];
        section.name = 300 + i;
        section.width = uint16_t(100 + i);
        section.num_rows = section.sz_rows = uint16_t(s.rows);
        section.rows = zeroed<XkbRowRec>(s.rows);
        for (unsigned r = 0; r < s.rows; ++r) {
            XkbRowRec& row = section.rows[r];
            row.top = int16_t(r * 20);
            row.num_keys = row.sz_keys = uint16_t(s.keys - r % 2);
            row.keys = zeroed<XkbKeyRec>(row.num_keys);
            for (unsigned k = 0; k < row.num_keys; ++k) row.keys[k].shape_ndx = uint8_t(k % s.shapes);
        }
        section.num_doodads = section.sz_doodads = uint16_t(s.doodads);
        section.doodads = zeroed<XkbDoodadRec>(s.doodads);
        for (unsigned d = 0; d < s.doodads; ++d) section.doodads[d] = makeDoodad(d + i, s.seed);
        section.num_overlays = section.sz_overlays = uint16_t(s.overlays);
        section.overlays = zeroed<XkbOverlayRec>(s.overlays);
        for (unsigned o = 0; o < s.overlays; ++o) {
            XkbOverlayRec& ov = section.overlays[o];
            ov.name = 400 + o;
            // A pointer back to the enclosing section. It stays valid because the sections array
            // was allocated at full length before the loop.
            ov.section_under = &section;
            ov.num_rows = ov.sz_rows = 2;
            ov.rows = zeroed<XkbOverlayRowRec>(2);
            for (unsigned r = 0; r < 2; ++r) {
                ov.rows[r].row_under = uint16_t(r);
                ov.rows[r].num_keys = ov.rows[r].sz_keys = uint16_t(r + 1);
                ov.rows[r].keys = zeroed<XkbOverlayKeyRec>(r + 1);
            }
        }
    }
    geom->num_doodads = geom->sz_doodads = uint16_t(s.doodads + 1);
    geom->doodads = zeroed<XkbDoodadRec>(s.doodads + 1);
    // One doodad more than a section has, hence the inclusive bound. In kSmall the arguments 1 and
    // 3 give a text and a logo doodad, so both kinds that own strings occur.
    for (unsigned d = 0; d <= s.doodads; ++d) geom->doodads[d] = makeDoodad(d * 2 + 1, s.seed);
    geom->num_key_aliases = geom->sz_key_aliases = uint16_t(s.aliases);
    geom->key_aliases = zeroed<XkbKeyAliasRec>(s.aliases);
    return xkb;
}

XkbDescPtr fresh() { return zeroed<XkbDescRec>(1); }

TEST(XkbCopy, CopyEqualsItsSourceWhateverTheDestinationHeld) {
    struct Case {
        const char* name;
        Size src;
        const Size* dst;  // null: a fresh zero-filled description
    } cases[] = {
        {"small into fresh", kSmall, nullptr},
        {"large into fresh", kLarge, nullptr},
        {"small onto large", kSmall, &kLarge},
        {"large onto small", kLarge, &kSmall},
        {"small without label font onto large", {4, 2, 60, 0, 0, 3, 0, 2, 2, 1, 2, 1, 1, 3, 0, 0, false, 3}, &kLarge},
    };
    // The last case has no aliases, radio groups, properties, doodads or overlays, so arrays that
    // kLarge filled must disappear, not just shrink.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XkbDescPtr src = makeDesc(c.src);
        XkbDescPtr dst = c.dst ? makeDesc(*c.dst) : fresh();
        // Values the source does not have: makeDesc leaves defined and flags at 0 and sets
        // device_spec to XkbUseCoreKbd, so a copy that overwrote them would show.
        dst->defined = 0x55;
        dst->flags = 3;
        dst->device_spec = 7;
        ASSERT_TRUE(XkbCopyKeymap(dst, src));
        EXPECT_EQ(descDiff(dst, src), "");
        EXPECT_EQ(dst->defined, 0x55u);
        EXPECT_EQ(dst->flags, 3);
        EXPECT_EQ(dst->device_spec, 7);
        EXPECT_EQ(dst->map->size_types, src->map->num_types);
        // Pointers into the copy's own arrays, never into the source's.
        if (src->geom->label_font) {
            EXPECT_EQ(dst->geom->label_color, &dst->geom->colors[dst->geom->num_colors - 1]);
            EXPECT_EQ(dst->geom->base_color, &dst->geom->colors[0]);
        } else {
            EXPECT_EQ(dst->geom->label_font, nullptr);
            EXPECT_EQ(dst->geom->label_color, nullptr);
            EXPECT_EQ(dst->geom->base_color, nullptr);
        }
        for (unsigned i = 0; i < dst->geom->num_shapes; ++i) {
            EXPECT_EQ(dst->geom->shapes[i].primary, &dst->geom->shapes[i].outlines[0]);
            EXPECT_EQ(dst->geom->shapes[i].approx, &dst->geom->shapes[i].outlines[c.src.outlines - 1]);
        }
        // The source can go without taking anything of the copy with it.
        SrvXkbFreeKeyboard(src, 0);
        // makeDesc gives the same contents for the same Size, so a second build can take the place
        // of the freed source in the comparison.
        XkbDescPtr again = makeDesc(c.src);
        EXPECT_EQ(descDiff(dst, again), "");
        SrvXkbFreeKeyboard(again, 0);
        SrvXkbFreeKeyboard(dst, 0);
    }
}

TEST(XkbCopy, NamesKeyCountAndIdentityStay) {
    XkbDescPtr src = makeDesc(kSmall);
    XkbDescPtr dst = makeDesc(kLarge);
    const uint8_t before = dst->names->num_keys;
    ASSERT_TRUE(XkbCopyKeymap(dst, src));
    EXPECT_EQ(dst->names->num_keys, before);
    SrvXkbFreeKeyboard(src, 0);
    SrvXkbFreeKeyboard(dst, 0);
}

TEST(XkbCopy, CopyOntoItselfChangesNothing) {
    XkbDescPtr xkb = makeDesc(kLarge);
    // The reference is a separate copy, since comparing xkb with itself afterwards would find no
    // difference whatever had been lost.
    XkbDescPtr before = fresh();
    ASSERT_TRUE(XkbCopyKeymap(before, xkb));
    EXPECT_TRUE(XkbCopyKeymap(xkb, xkb));
    EXPECT_EQ(descDiff(xkb, before), "");
    SrvXkbFreeKeyboard(xkb, 0);
    SrvXkbFreeKeyboard(before, 0);
}

TEST(XkbCopy, PartsTheSourceLacksAreReleased) {
    XkbDescPtr src = makeDesc(kSmall);
    SrvXkbFreeGeometry(src->geom);
    src->geom = nullptr;
    free(src->indicators);
    src->indicators = nullptr;
    // Key types without types: both counts become 0.
    for (unsigned t = 0; t < src->map->num_types; ++t) {
        // The inner arrays go first, because types holds the only pointers to them. Some are null,
        // such as the map of type 0, and free ignores those.
        free(src->map->types[t].map);
        free(src->map->types[t].preserve);
        free(src->map->types[t].level_names);
    }
    free(src->map->types);
    src->map->types = nullptr;
    src->map->num_types = src->map->size_types = 0;
    XkbDescPtr dst = makeDesc(kLarge);
    ASSERT_TRUE(XkbCopyKeymap(dst, src));
    EXPECT_EQ(dst->geom, nullptr);
    EXPECT_EQ(dst->indicators, nullptr);
    EXPECT_EQ(dst->map->types, nullptr);
    EXPECT_EQ(dst->map->num_types, 0);
    EXPECT_EQ(dst->map->size_types, 0);
    EXPECT_EQ(descDiff(dst, src), "");

    // Without names the names record goes, but not the key types' level names.
    XkbDescPtr named = makeDesc(kSmall);
    XkbDescPtr unnamed = makeDesc(kSmall);
    // A record holding nothing but the names is handed to SrvXkbFreeNames, so that it cannot reach
    // the key types' level names through unnamed->map.
    XkbDescRec namesOnly = {};
    namesOnly.names = unnamed->names;
    SrvXkbFreeNames(&namesOnly);
    // The call could clear only the pointer in namesOnly, so this one still holds the old address
    // and must not reach the copy.
    unnamed->names = nullptr;
    ASSERT_TRUE(XkbCopyKeymap(named, unnamed));
    EXPECT_EQ(named->names, nullptr);
    EXPECT_EQ(descDiff(named, unnamed), "");
    SrvXkbFreeKeyboard(named, 0);
    SrvXkbFreeKeyboard(unnamed, 0);
    SrvXkbFreeKeyboard(src, 0);
    SrvXkbFreeKeyboard(dst, 0);
}

// A built-in interpretation table (size 0) is never resized or freed by the copy.
TEST(XkbCopy, BorrowedInterpretationTableIsReplacedNotFreed) {
    // Static storage, so handing it to free or realloc would be undefined behaviour.
    static XkbSymInterpretRec builtIn[2] = {};
    XkbDescPtr src = makeDesc(kSmall);
    XkbDescPtr dst = fresh();
    dst->compat = zeroed<XkbCompatMapRec>(1);
    dst->compat->sym_interpret = builtIn;
    dst->compat->num_si = 2;
    dst->compat->size_si = 0;
    ASSERT_TRUE(XkbCopyKeymap(dst, src));
    EXPECT_NE(dst->compat->sym_interpret, builtIn);
    EXPECT_EQ(dst->compat->size_si, src->compat->num_si);
    EXPECT_EQ(descDiff(dst, src), "");
    SrvXkbFreeKeyboard(src, 0);
    SrvXkbFreeKeyboard(dst, 0);
}

TEST(XkbCopy, RefusesNullAndInconsistentGeometryArrays) {
    XkbDescPtr src = makeDesc(kSmall);
    EXPECT_FALSE(XkbCopyKeymap(nullptr, src));
    EXPECT_FALSE(XkbCopyKeymap(src, nullptr));
    // A destination colour array with entries but no allocated size.
    XkbDescPtr dst = fresh();
    dst->geom = zeroed<XkbGeometryRec>(1);
    dst->geom->colors = zeroed<XkbColorRec>(2);
    dst->geom->sz_colors = 0;
    EXPECT_FALSE(XkbCopyKeymap(dst, src));
    // The colours are released by hand and the pointer cleared, so the final free meets a geometry
    // without the mismatched array.
    free(dst->geom->colors);
    dst->geom->colors = nullptr;
    SrvXkbFreeKeyboard(dst, 0);
    SrvXkbFreeKeyboard(src, 0);
}

TEST(XkbCopy, DeviceApplyCopiesIntoTheKeyClassOnly) {
    XkbDescPtr src = makeDesc(kSmall);
    XkbSrvInfoRec info = {};
    // info, key and dev live on the stack; only the description is on the heap, which is why the
    // end of the test frees info.desc alone.
    info.desc = fresh();
    KeyClassRec key = {};
    key.xkbInfo = &info;
    DeviceIntRec dev = {};
    XkbDeviceApplyKeymap(&dev, src);  // no key class: nothing
    dev.key = &key;
    XkbDeviceApplyKeymap(&dev, nullptr);
    // Still the empty description: the call with a null source has left it as it was.
    EXPECT_EQ(info.desc->map, nullptr);
    XkbDeviceApplyKeymap(&dev, src);
    EXPECT_EQ(descDiff(info.desc, src), "");
    SrvXkbFreeKeyboard(info.desc, 0);
    SrvXkbFreeKeyboard(src, 0);
}

}  // namespace
