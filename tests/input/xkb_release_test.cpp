// Releasing a keyboard description: a description with every sub-record and a full
// geometry (every doodad kind, overlays, key aliases) built through the allocators,
// then released; the per-part releases empty their counts; a borrowed interpretation
// table is left alone.  Also built without sanitizers and run under valgrind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "input/xkb/xkb_alloc.h"

namespace {

// Builds heap trees of keyboard data, hands them to the release functions and checks the pointers
// and counts left behind. fullGeometry and fullDescription combine arrays made by the SrvXkbAlloc
// calls with strings and records taken straight from malloc and calloc. The allocators reserve
// room, so the builders set the num_ counts themselves. fullDescription embeds a fullGeometry, and
// the tests release the result either in one call or part by part.
char* dup(const char* s) {
    char* c = static_cast<char*>(malloc(strlen(s) + 1));
    strcpy(c, s);
    return c;
}

// Zeroed memory leaves pointers null and counts 0, so a record can be released even when nothing
// further was filled in.
template <typename T>
T* zeroed(size_t n) {
    return static_cast<T*>(calloc(n, sizeof(T)));
}

// Writes one doodad of each kind to doodads[first] up to doodads[first + 4], so the caller must
// already have room for first + 5 entries. Kinds count from 1, hence the - 1: with first 5, kind 1
// lands at index 5.
void fillDoodads(XkbDoodadPtr doodads, int first) {
    for (int t = XkbOutlineDoodad; t <= XkbLogoDoodad; ++t) {
        XkbDoodadRec& d = doodads[first + t - 1];
        d.any.type = uint8_t(t);
        d.any.name = Atom(100 + t);
        // Text and logo doodads get heap strings of their own, two and one, so a release has to
        // look at the type to know which pointers to free.
        if (t == XkbTextDoodad) {
            d.text.text = dup("Caps");
            d.text.font = dup("helvetica");
        } else if (t == XkbLogoDoodad) {
            d.logo.logo_name = dup("logo");
        }
    }
}

XkbGeometryPtr fullGeometry() {
    XkbGeometryPtr g = zeroed<XkbGeometryRec>(1);
    EXPECT_EQ(SrvXkbAllocGeomProps(g, 2), Success);
    for (int i = 0; i < 2; ++i) g->properties[i] = {dup("name"), dup("value")};
    g->num_properties = 2;
    EXPECT_EQ(SrvXkbAllocGeomColors(g, 3), Success);
    for (int i = 0; i < 3; ++i) g->colors[i] = {uint32_t(i), dup("grey")};
    g->num_colors = 3;
    // Both colours point into the colors array and own nothing. They are set after the array has
    // its size, because growing it could move the entries.
    g->label_color = &g->colors[1];
    g->base_color = &g->colors[0];
    g->label_font = dup("fixed");

    EXPECT_EQ(SrvXkbAllocGeomShapes(g, 2), Success);
    g->num_shapes = 2;
    for (int s = 0; s < 2; ++s) {
        XkbShapePtr shape = &g->shapes[s];
        EXPECT_EQ(SrvXkbAllocGeomOutlines(shape, 2), Success);
        shape->num_outlines = 2;
        for (int o = 0; o < 2; ++o) {
            EXPECT_EQ(SrvXkbAllocGeomPoints(&shape->outlines[o], 4), Success);
            shape->outlines[o].num_points = 4;
        }
        // approx and primary refer to outlines of this same shape, so they must not be freed apart
        // from the array.
        shape->approx = &shape->outlines[0];
        shape->primary = &shape->outlines[1];
    }

    EXPECT_EQ(SrvXkbAllocGeomSections(g, 2), Success);
    g->num_sections = 2;
    for (int s = 0; s < 2; ++s) {
        XkbSectionPtr sec = &g->sections[s];
        EXPECT_EQ(SrvXkbAllocGeomRows(sec, 2), Success);
        sec->num_rows = 2;
        for (int r = 0; r < 2; ++r) {
            EXPECT_EQ(SrvXkbAllocGeomKeys(&sec->rows[r], 3), Success);
            sec->rows[r].num_keys = 3;
            // Copies four characters and no terminator: a key name is a fixed field of four bytes.
            memcpy(sec->rows[r].keys[0].name.name, "AE01", 4);
        }
        EXPECT_EQ(SrvXkbAllocGeomSectionDoodads(sec, 5), Success);
        sec->num_doodads = 5;
        fillDoodads(sec->doodads, 0);
        EXPECT_EQ(SrvXkbAllocGeomOverlays(sec, 1), Success);
        sec->num_overlays = 1;
        XkbOverlayPtr ov = &sec->overlays[0];
        // A pointer back to the section that holds the overlay, not a second owner of it.
        ov->section_under = sec;
        EXPECT_EQ(SrvXkbAllocGeomOverlayRows(ov, 2), Success);
        ov->num_rows = 2;
        for (int r = 0; r < 2; ++r) {
            EXPECT_EQ(SrvXkbAllocGeomOverlayKeys(&ov->rows[r], 2), Success);
            ov->rows[r].num_keys = 2;
        }
    }
    // The keyboard's own doodads, grown twice (the second time keeps the first five).
    EXPECT_EQ(SrvXkbAllocGeomDoodads(g, 5), Success);
    g->num_doodads = 5;
    fillDoodads(g->doodads, 0);
    EXPECT_EQ(SrvXkbAllocGeomDoodads(g, 5), Success);
    // The second argument asks for additional room: 5 entries in use plus 5 more make 10.
    EXPECT_EQ(g->sz_doodads, 10);
    EXPECT_EQ(g->doodads[2].text.text[0], 'C');
    fillDoodads(g->doodads, 5);
    g->num_doodads = 10;
    EXPECT_EQ(SrvXkbAllocGeomKeyAliases(g, 2), Success);
    g->num_key_aliases = 2;
    return g;
}

XkbDescPtr fullDescription() {
    XkbDescPtr xkb = zeroed<XkbDescRec>(1);
    xkb->min_key_code = 8;
    xkb->max_key_code = 255;
    EXPECT_EQ(SrvXkbAllocClientMap(xkb, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, 4), Success);
    xkb->map->num_types = 4;
    for (int t = 0; t < 4; ++t) {
        XkbKeyTypePtr type = &xkb->map->types[t];
        type->map_count = 2;
        type->map = zeroed<XkbKTMapEntryRec>(2);
        type->preserve = zeroed<XkbModsRec>(2);
        type->num_levels = 2;
        // Level names hang off the key types, yet SrvXkbFreeNames is what clears them, as the
        // parts test shows.
        type->level_names = zeroed<Atom>(2);
    }
    EXPECT_EQ(SrvXkbAllocServerMap(xkb, XkbExplicitComponentsMask | XkbKeyActionsMask | XkbKeyBehaviorsMask |
                                             XkbVirtualModMapMask, 10), Success);
    // One group of width 2 gives key 38 two levels, matching the two actions requested next.
    xkb->map->key_sym_map[38].group_info = 1;
    xkb->map->key_sym_map[38].width = 2;
    EXPECT_NE(SrvXkbResizeKeyActions(xkb, 38, 2), nullptr);
    EXPECT_EQ(SrvXkbAllocCompatMap(xkb, 8), Success);
    xkb->indicators = zeroed<XkbIndicatorRec>(1);
    xkb->ctrls = zeroed<XkbControlsRec>(1);
    xkb->names = zeroed<XkbNamesRec>(1);
    // Indexed by key code, so 256 entries reach max_key_code 255.
    xkb->names->keys = zeroed<XkbKeyNameRec>(256);
    xkb->names->key_aliases = zeroed<XkbKeyAliasRec>(3);
    xkb->names->num_key_aliases = 3;
    xkb->names->radio_groups = zeroed<Atom>(2);
    xkb->names->num_rg = 2;
    // The description owns the geometry from here on; SrvXkbFreeKeyboard releases both.
    xkb->geom = fullGeometry();
    return xkb;
}

TEST(XkbRelease, FullDescriptionAndGeometry) {
    // Every block above is released exactly once: the sanitizer (or valgrind) reports
    // any left over, and a double release aborts.
    SrvXkbFreeKeyboard(fullDescription(), 0);
    SrvXkbFreeGeometry(fullGeometry());
    SrvXkbFreeKeyboard(nullptr, 0);
    SrvXkbFreeGeometry(nullptr);
    XkbDescPtr empty = zeroed<XkbDescRec>(1);
    SrvXkbFreeKeyboard(empty, 0);  // every part absent
}

TEST(XkbRelease, PartsEmptyTheirCounts) {
    XkbDescPtr xkb = fullDescription();
    // Names go first, while the map is still there: the loop below reads the level names through
    // map->types.
    SrvXkbFreeNames(xkb);
    EXPECT_EQ(xkb->names, nullptr);
    for (int t = 0; t < 4; ++t) EXPECT_EQ(xkb->map->types[t].level_names, nullptr);
    SrvXkbFreeClientMap(xkb);
    EXPECT_EQ(xkb->map, nullptr);
    SrvXkbFreeServerMap(xkb);
    EXPECT_EQ(xkb->server, nullptr);
    SrvXkbFreeClientMap(xkb);  // twice: nothing left to release
    SrvXkbFreeServerMap(xkb);
    SrvXkbFreeNames(xkb);

    // The section lives on the stack, so _XkbClearSection may free what it points to but not the
    // record itself.
    XkbSectionRec sec{};
    ASSERT_EQ(SrvXkbAllocGeomRows(&sec, 1), Success);
    sec.num_rows = 1;
    ASSERT_EQ(SrvXkbAllocGeomKeys(&sec.rows[0], 2), Success);
    sec.rows[0].num_keys = 2;
    ASSERT_EQ(SrvXkbAllocGeomOverlays(&sec, 1), Success);
    sec.num_overlays = 1;
    _XkbClearSection(&sec);
    EXPECT_EQ(sec.rows, nullptr);
    EXPECT_EQ(sec.overlays, nullptr);
    // One sum covers four counts; as none is negative, it is 0 only if each of them is.
    EXPECT_EQ(sec.num_rows + sec.sz_rows + sec.num_overlays + sec.sz_overlays, 0);

    XkbShapeRec shape{};
    ASSERT_EQ(SrvXkbAllocGeomOutlines(&shape, 1), Success);
    shape.num_outlines = 1;
    // primary would dangle once the outlines are freed, so clearing the shape has to null it as
    // well.
    shape.primary = &shape.outlines[0];
    _XkbClearShape(&shape);
    EXPECT_EQ(shape.outlines, nullptr);
    EXPECT_EQ(shape.primary, nullptr);
    SrvXkbFreeKeyboard(xkb, 0);
}

// size_si tells ownership and num_si tells use: 3 entries in use with a size of 0 mean that the
// table belongs to someone else.
TEST(XkbRelease, BorrowedInterpretationsAreLeftAlone) {
    static XkbSymInterpretRec builtin[3] = {{0xffe5, 0, 0, 0, 255, {}}, {}, {}};
    XkbDescPtr xkb = zeroed<XkbDescRec>(1);
    xkb->compat = zeroed<XkbCompatMapRec>(1);
    xkb->compat->sym_interpret = builtin;
    xkb->compat->num_si = 3;  // size_si 0: not the description's
    SrvXkbFreeKeyboard(xkb, 0);  // a free of the static table would abort
    EXPECT_EQ(builtin[0].sym, 0xffe5u);
}

// With no colour in use, a request beyond the 2 allocated fails, and the array is gone afterwards
// with its size back at 0. In fullGeometry the doodads do grow, because num_doodads is 5 before
// the second request.
TEST(XkbRelease, GeometryArrayWithNothingUsedCannotGrow) {
    XkbGeometryPtr g = zeroed<XkbGeometryRec>(1);
    ASSERT_EQ(SrvXkbAllocGeomColors(g, 2), Success);
    EXPECT_EQ(g->num_colors, 0);
    EXPECT_EQ(SrvXkbAllocGeomColors(g, 4), BadAlloc);
    EXPECT_EQ(g->colors, nullptr);
    EXPECT_EQ(g->sz_colors, 0);
    EXPECT_EQ(SrvXkbAllocGeomColors(nullptr, 1), BadMatch);
    SrvXkbFreeGeometry(g);
}

}  // namespace
