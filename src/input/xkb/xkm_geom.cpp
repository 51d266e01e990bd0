// The geometry section of a compiled keymap.  Colour and shape indexes of keys and
// doodads are stored as read; whoever uses them checks them against the counts.
#include <cstdlib>
#include <cstring>

#include "input/xkb/xkb_alloc.h"
#include "input/xkb/xkm_load.h"
#include "input/xkb/xkm_read.h"
#include "xserver/include/os.h"

using xkm::atomOf;
using xkm::countedString;
using xkm::readBytes;
using xkm::Rec;

namespace {

constexpr int kShort = -1;

// Room for `need` entries from index 0 of an array whose allocated size is `*size`.
template <typename T>
bool roomFor(T** array, uint16_t* size, unsigned need) {
    // A null array counts as empty whatever its size says, both here and where the clearing
    // starts.
    if (*array && *size >= need) return true;
    // At least one entry is requested, because realloc with a size of zero may free the block or
    // return null, which would look like a failure. When realloc does fail, the old array and its
    // size stay as they were.
    T* grown = static_cast<T*>(realloc(*array, size_t(need ? need : 1) * sizeof(T)));
    if (!grown) return false;
    unsigned from = *array ? *size : 0;
    // Clears just the added tail. With 3 entries allocated and 5 needed, entries 3 and 4 become
    // zero and entries 0 to 2 keep their contents.
    if (from < need) memset(static_cast<void*>(grown + from), 0, size_t(need - from) * sizeof(T));
    *array = grown;
    *size = uint16_t(need);
    return true;
}

// An overlay points at its section, so every move of the sections array re-points them.
void repointOverlays(XkbGeometryPtr geom) {
    // The walk ends at num_sections, so readSection calls this before it counts a new slot, whose
    // overlay pointer is not cleared yet.
    for (unsigned s = 0; geom->sections && s < geom->num_sections; ++s)
        for (unsigned o = 0; geom->sections[s].overlays && o < geom->sections[s].num_overlays; ++o)
            geom->sections[s].overlays[o].section_under = &geom->sections[s];
}

// Stretches the box to take in p and never shrinks it. The bounds of a new shape start at zero, so
// its box contains the origin too: points (10,5) and (30,20) give a box from (0,0) to (30,20).
void widen(XkbBoundsPtr b, const XkbPointRec& p) {
    if (p.x < b->x1) b->x1 = p.x;
    if (p.x > b->x2) b->x2 = p.x;
    if (p.y < b->y1) b->y1 = p.y;
    if (p.y > b->y2) b->y2 = p.y;
}

// Shapes: false when the reading ends here (a nameless shape, no memory); *cut when
// the stream ended.
bool readShape(FILE* file, XkbGeometryPtr geom, int* nRead, bool* cut) {
    char buf[100];
    Rec<4> desc;
    // The assignment sets *cut and its negation yields false, so one expression records the cause
    // and ends the read. The other readers that take cut use the same form.
    if (!countedString(file, buf, nRead) || !desc.read(file, nRead)) return !(*cut = true);
    Atom name = atomOf(buf);
    // *cut stays unset here, so ReadXkmGeometry stops at this shape, whose outlines are still
    // unread, and returns its byte count instead of kShort.
    if (name == 0 || name == BAD_RESOURCE) return false;
    const unsigned nOutlines = desc.u8(0), primary = desc.u8(1), approx = desc.u8(2);
    XkbShapePtr shape = nullptr;
    // A shape whose name is already present is extended, not replaced: its outlines and bounds
    // stay, and the outlines read here are added after them.
    for (unsigned i = 0; i < geom->num_shapes; ++i)
        if (geom->shapes[i].name == name) shape = &geom->shapes[i];
    if (!shape) {
        if (geom->num_shapes >= geom->sz_shapes && SrvXkbAllocGeomShapes(geom, 1) != Success) return false;
        shape = &geom->shapes[geom->num_shapes++];
        // The slot is already counted, so it is cleared at once; the outline count and the bounds
        // must start at zero for the loop below.
        memset(shape, 0, sizeof *shape);
        shape->name = name;
    }
    // Outlines may move below; the pointers into them are set again at the end.
    shape->primary = shape->approx = nullptr;
    for (unsigned o = 0; o < nOutlines; ++o) {
        Rec<4> od;
        if (!od.read(file, nRead)) return !(*cut = true);
        if (SrvXkbAllocGeomOutlines(shape, 1) != Success) return false;
        // Taken after the allocation, which may move the array, and not used beyond this pass of
        // the loop for the same reason.
        XkbOutlinePtr outline = &shape->outlines[shape->num_outlines++];
        const unsigned nPoints = od.u8(0);
        outline->corner_radius = od.u8(1);
        if (SrvXkbAllocGeomPoints(outline, int(nPoints)) != Success) return false;
        for (unsigned p = 0; p < nPoints; ++p) {
            Rec<4> pd;
            if (!pd.read(file, nRead)) return !(*cut = true);
            XkbPointRec point = {pd.s16(0), pd.s16(2)};
            outline->points[outline->num_points++] = point;
            widen(&shape->bounds, point);
        }
    }
    // 0xff stands for no such outline. Another index must name an outline the shape has, so with
    // two outlines 0 and 1 are accepted and 2 leaves the pointer null.
    if (primary != 0xff && primary < shape->num_outlines) shape->primary = &shape->outlines[primary];
    if (approx != 0xff && approx < shape->num_outlines) shape->approx = &shape->outlines[approx];
    return true;
}

// Overlay rows of one overlay (`overlay` null: read and dropped).
bool readOverlayRows(FILE* file, XkbSectionPtr section, XkbOverlayPtr overlay, unsigned nRows, int* nRead,
                     bool* cut) {
    // Once cleared, this is not set again for the overlay, so good rows after a bad one are
    // dropped as well.
    bool storing = overlay != nullptr;
    for (unsigned r = 0; r < nRows; ++r) {
        Rec<4> rd;
        if (!rd.read(file, nRead)) return !(*cut = true);
        const unsigned rowUnder = rd.u8(0), nKeys = rd.u8(1);
        // A row that is not one of the section's ends the overlay; its bytes are still
        // consumed so that the next record is read where it starts.
        if (rowUnder >= section->num_rows) storing = false;
        XkbOverlayRowPtr row = nullptr;
        if (storing) {
            // A second row over the same section row reuses the first one's entry, and its keys
            // are overwritten from index 0.
            for (unsigned i = 0; i < overlay->num_rows; ++i)
                if (overlay->rows[i].row_under == rowUnder) row = &overlay->rows[i];
            if (!row) {
                if (overlay->num_rows >= overlay->sz_rows && SrvXkbAllocGeomOverlayRows(overlay, 1) != Success)
                    return false;
                row = &overlay->rows[overlay->num_rows++];
                // The null key array this leaves is what roomFor takes as empty.
                memset(row, 0, sizeof *row);
                row->row_under = uint16_t(rowUnder);
            }
            if (!roomFor(&row->keys, &row->sz_keys, nKeys)) return false;
        }
        for (unsigned k = 0; k < nKeys; ++k) {
            Rec<8> kd;
            if (!kd.read(file, nRead)) return !(*cut = true);
            if (row) {
                // Key names are fixed-length fields and a name that fills its field has no
                // terminator, so they are copied as bytes and not as strings.
                memcpy(row->keys[k].over.name, kd.b, XkbKeyNameLength);
                memcpy(row->keys[k].under.name, kd.b + 4, XkbKeyNameLength);
            }
        }
        // Set once the keys are in. If the stream is cut before this, the old count remains and
        // still fits the array, because roomFor does not shrink it.
        if (row) row->num_keys = uint16_t(nKeys);
    }
    return true;
}

// Reads one section in stream order: its record, the rows with their keys, the doodads, then the
// overlays. The rows must be in place before the overlays, whose rows are checked against the
// section's row count. The section pointer holds to the end because nothing grows geom->sections
// after it is set.
bool readSection(FILE* file, XkbGeometryPtr geom, int* nRead, bool* cut) {
    char buf[100];
    Rec<16> desc;
    if (!countedString(file, buf, nRead) || !desc.read(file, nRead)) return !(*cut = true);
    const Atom name = atomOf(buf);
    const unsigned nRows = desc.u8(11), nDoodads = desc.u8(12), nOverlays = desc.u8(13);
    XkbSectionPtr section = nullptr;
    for (unsigned i = 0; i < geom->num_sections; ++i)
        if (geom->sections[i].name == name) section = &geom->sections[i];
    if (section) {
        // A section of the same name is merged: its position, size, angle and priority are
        // overwritten below, the rows are appended, and doodads and overlays are matched by name.
        if (SrvXkbAllocGeomRows(section, int(nRows)) != Success ||
            SrvXkbAllocGeomSectionDoodads(section, int(nDoodads)) != Success ||
            SrvXkbAllocGeomOverlays(section, int(nOverlays)) != Success)
            return false;
    } else {
        if (geom->num_sections >= geom->sz_sections) {
            if (SrvXkbAllocGeomSections(geom, 1) != Success) return false;
            repointOverlays(geom);
        }
        section = &geom->sections[geom->num_sections++];
        // The row, doodad and overlay counts are used below as the index of the next free entry,
        // so they must start at zero.
        memset(section, 0, sizeof *section);
        section->name = name;
        if (SrvXkbAllocGeomRows(section, int(nRows)) != Success ||
            SrvXkbAllocGeomSectionDoodads(section, int(nDoodads)) != Success)
            return false;
    }
    section->top = desc.s16(0);
    section->left = desc.s16(2);
    section->width = desc.u16(4);
    section->height = desc.u16(6);
    section->angle = desc.s16(8);
    section->priority = desc.u8(10);
    for (unsigned r = 0; r < nRows; ++r) {
        Rec<8> rd;
        if (!rd.read(file, nRead)) return !(*cut = true);
        if (section->num_rows >= section->sz_rows && SrvXkbAllocGeomRows(section, 1) != Success) return false;
        XkbRowPtr row = &section->rows[section->num_rows++];
        memset(row, 0, sizeof *row);
        const unsigned nKeys = rd.u8(4);
        row->top = rd.s16(0);
        row->left = rd.s16(2);
        row->vertical = rd.u8(5);
        if (SrvXkbAllocGeomKeys(row, int(nKeys)) != Success) return false;
        for (unsigned k = 0; k < nKeys; ++k) {
            Rec<8> kd;
            if (!kd.read(file, nRead)) return !(*cut = true);
            XkbKeyPtr key = &row->keys[row->num_keys++];
            memcpy(key->name.name, kd.b, XkbKeyNameLength);
            key->gap = kd.s16(4);
            key->shape_ndx = kd.u8(6);
            key->color_ndx = kd.u8(7);
        }
    }
    for (unsigned d = 0; d < nDoodads; ++d) {
        // A doodad that was read but could not be stored still returns its byte count, so 0 stands
        // for a cut stream alone.
        int n = ReadXkmGeomDoodad(file, geom, section);
        if (n == 0) return !(*cut = true);
        *nRead += n;
    }
    for (unsigned o = 0; o < nOverlays; ++o) {
        Rec<4> od;
        if (!countedString(file, buf, nRead) || !od.read(file, nRead)) return !(*cut = true);
        const Atom oname = atomOf(buf);
        const unsigned nORows = od.u8(0);
        XkbOverlayPtr overlay = nullptr;
        // An overlay without a name or without rows is not created. Its rows, if it has some, are
        // still consumed through the null overlay, so the next one is read from its start.
        if (oname != 0 && nORows > 0) {
            for (unsigned i = 0; i < section->num_overlays; ++i)
                if (section->overlays[i].name == oname) overlay = &section->overlays[i];
            if (!overlay) {
                if (section->num_overlays >= section->sz_overlays && SrvXkbAllocGeomOverlays(section, 1) != Success)
                    return false;
                overlay = &section->overlays[section->num_overlays++];
                memset(overlay, 0, sizeof *overlay);
                overlay->name = oname;
                overlay->section_under = section;
            }
        }
        if (!readOverlayRows(file, section, overlay, nORows, nRead, cut)) return false;
    }
    return true;
}

}  // namespace

// Reads one doodad into the section, or into the geometry itself when section is null, and returns
// the bytes consumed, or 0 when the stream ended. The record and its strings are read in full
// before anything is stored, so each later return leaves the stream at the next record, whether or
// not the doodad was kept. With a null geom the doodad is just read past.
int ReadXkmGeomDoodad(FILE* file, XkbGeometryPtr geom, XkbSectionPtr section) {
    int nRead = 0;
    char buf[100];
    Rec<16> desc;
    if (!countedString(file, buf, &nRead) || !desc.read(file, &nRead)) return 0;
    const Atom name = atomOf(buf);
    const unsigned type = desc.u8(0);
    // Text and logo doodads carry strings after the record.
    char text[100] = "", font[100] = "";
    // The type alone decides how many strings follow, so this must be settled before the checks
    // that may drop the doodad.
    if (type == XkbTextDoodad) {
        if (!countedString(file, text, &nRead) || !countedString(file, font, &nRead)) return 0;
    } else if (type == XkbLogoDoodad) {
        if (!countedString(file, text, &nRead)) return 0;
    }
    if (!geom || name == 0 || name == BAD_RESOURCE) return nRead;

    XkbDoodadPtr list = section ? section->doodads : geom->doodads;
    unsigned count = section ? section->num_doodads : geom->num_doodads;
    XkbDoodadPtr doodad = nullptr;
    for (unsigned i = 0; list && i < count; ++i)
        if (list[i].any.name == name) doodad = &list[i];
    if (doodad) {
        // Must run before the memset below, which would wipe the pointers the old doodad holds.
        // The doodad keeps its slot in the list.
        _XkbClearDoodad(doodad);
    } else {
        if (section) {
            if (section->num_doodads >= section->sz_doodads && SrvXkbAllocGeomSectionDoodads(section, 1) != Success)
                return nRead;
            doodad = &section->doodads[section->num_doodads++];
        } else {
            if (geom->num_doodads >= geom->sz_doodads && SrvXkbAllocGeomDoodads(geom, 1) != Success) return nRead;
            doodad = &geom->doodads[geom->num_doodads++];
        }
    }
    // Clears the whole union, so a type without a case below ends up with its common fields set
    // and the rest zero.
    memset(doodad, 0, sizeof *doodad);
    doodad->any.name = name;
    doodad->any.type = uint8_t(type);
    doodad->any.priority = desc.u8(1);
    doodad->any.top = desc.s16(2);
    doodad->any.left = desc.s16(4);
    // The bytes from offset 6 on change meaning with the type: byte 8 is the colour of a shape or
    // logo, the off colour of an indicator, and part of the width of a text.
    switch (type) {
        case XkbOutlineDoodad:
        case XkbSolidDoodad:
            doodad->shape.angle = desc.s16(6);
            doodad->shape.color_ndx = desc.u8(8);
            doodad->shape.shape_ndx = desc.u8(9);
            break;
        case XkbTextDoodad:
            doodad->text.angle = desc.s16(6);
            doodad->text.width = desc.s16(8);
            doodad->text.height = desc.s16(10);
            doodad->text.color_ndx = desc.u8(12);
            // The strings sit in local buffers, so the doodad needs copies of its own.
            doodad->text.text = Xstrdup(text);
            doodad->text.font = Xstrdup(font);
            break;
        case XkbIndicatorDoodad:
            doodad->indicator.shape_ndx = desc.u8(6);
            doodad->indicator.on_color_ndx = desc.u8(7);
            doodad->indicator.off_color_ndx = desc.u8(8);
            break;
        case XkbLogoDoodad:
            doodad->logo.angle = desc.s16(6);
            doodad->logo.color_ndx = desc.u8(8);
            doodad->logo.shape_ndx = desc.u8(9);
            doodad->logo.logo_name = Xstrdup(text);
            break;
        default:
            break;
    }
    return nRead;
}

// Reads the section in stream order: header, label font, properties, colours, shapes, sections,
// doodads, key aliases. Into a geometry that already exists the entries are merged by name, except
// the key aliases, which are replaced. A cut stream gives kShort and leaves in xkb->geom what was
// read up to there; other early ends return the byte count.
int ReadXkmGeometry(FILE* file, XkbDescPtr xkb) {
    int nRead = 0;
    char buf[100];
    Rec<20> desc;
    if (!countedString(file, buf, &nRead) || !desc.read(file, &nRead)) return kShort;
    const unsigned baseNdx = desc.u8(4), labelNdx = desc.u8(5);
    const unsigned nProps = desc.u16(6), nColors = desc.u16(8), nShapes = desc.u16(10), nSections = desc.u16(12),
                   nDoodads = desc.u16(14), nAliases = desc.u16(16);
    if (!xkb->geom) xkb->geom = static_cast<XkbGeometryPtr>(calloc(1, sizeof(XkbGeometryRec)));
    XkbGeometryPtr geom = xkb->geom;
    // Colours may move below; the pointers into them are set once they are read.
    if (geom) geom->base_color = geom->label_color = nullptr;
    if (!geom || SrvXkbAllocGeomProps(geom, int(nProps)) != Success ||
        SrvXkbAllocGeomColors(geom, int(nColors)) != Success || SrvXkbAllocGeomShapes(geom, int(nShapes)) != Success ||
        SrvXkbAllocGeomSections(geom, int(nSections)) != Success ||
        SrvXkbAllocGeomDoodads(geom, int(nDoodads)) != Success ||
        SrvXkbAllocGeomKeyAliases(geom, int(nAliases)) != Success) {
        // A failed allocation drops the whole geometry, including what an earlier load put there,
        // and xkb->geom is cleared so that it does not keep the freed pointer.
        SrvXkbFreeGeometry(geom);
        xkb->geom = nullptr;
        return nRead;
    }
    // Sections from an earlier load may have been moved by the allocation above.
    repointOverlays(geom);
    geom->name = atomOf(buf);
    geom->width_mm = desc.u16(0);
    geom->height_mm = desc.u16(2);
    if (!countedString(file, buf, &nRead)) return kShort;
    free(geom->label_font);
    geom->label_font = Xstrdup(buf);

    for (unsigned i = 0; i < nProps; ++i) {
        char value[1024];
        // Both strings are read before the search, so a property that is already present leaves
        // the stream in step too.
        if (!countedString(file, buf, &nRead) || !countedString(file, value, &nRead)) return kShort;
        XkbPropertyPtr prop = nullptr;
        for (unsigned p = 0; p < geom->num_properties; ++p)
            if (geom->properties[p].name && strcmp(geom->properties[p].name, buf) == 0) prop = &geom->properties[p];
        // Names stay unique in the list, and the value read last wins.
        if (prop) {
            free(prop->value);
            prop->value = Xstrdup(value);
            continue;
        }
        if (geom->num_properties >= geom->sz_properties && SrvXkbAllocGeomProps(geom, 1) != Success) return nRead;
        prop = &geom->properties[geom->num_properties++];
        prop->name = Xstrdup(buf);
        prop->value = Xstrdup(value);
    }

    for (unsigned i = 0; i < nColors; ++i) {
        if (!countedString(file, buf, &nRead)) return kShort;
        XkbColorPtr color = nullptr;
        for (unsigned c = 0; c < geom->num_colors; ++c)
            if (geom->colors[c].spec && strcmp(geom->colors[c].spec, buf) == 0) color = &geom->colors[c];
        // A colour already in the list keeps its slot, and pixel takes the place in the stream.
        // For red, blue, red the list gets two entries, and red ends with pixel 2.
        if (!color) {
            if (geom->num_colors >= geom->sz_colors && SrvXkbAllocGeomColors(geom, 1) != Success) return nRead;
            color = &geom->colors[geom->num_colors++];
            color->spec = Xstrdup(buf);
        }
        color->pixel = i;
    }
    // An index past the last colour leaves its pointer null, as set before the colours were read.
    if (baseNdx < geom->num_colors) geom->base_color = &geom->colors[baseNdx];
    if (labelNdx < geom->num_colors) geom->label_color = &geom->colors[labelNdx];

    bool cut = false;
    for (unsigned i = 0; i < nShapes; ++i)
        if (!readShape(file, geom, &nRead, &cut)) return cut ? kShort : nRead;
    for (unsigned i = 0; i < nSections; ++i)
        if (!readSection(file, geom, &nRead, &cut)) return cut ? kShort : nRead;
    for (unsigned i = 0; i < nDoodads; ++i) {
        int n = ReadXkmGeomDoodad(file, geom, nullptr);
        if (n == 0) return kShort;
        nRead += n;
    }
    if (nAliases > 0) {
        // The aliases are read as one block straight into the array from index 0, so it must hold
        // them all beforehand.
        if (!geom->key_aliases || geom->sz_key_aliases < nAliases) return kShort;
        if (!readBytes(file, geom->key_aliases, nAliases * sizeof(XkbKeyAliasRec), &nRead)) return kShort;
    }
    // Also runs when there are no aliases, which empties a list left from an earlier load.
    geom->num_key_aliases = uint16_t(nAliases);
    return nRead;
}
