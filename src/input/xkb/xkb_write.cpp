/*
 * Writes a keyboard description as keymap source text, either one section at a time or as a whole
 * keymap. XkbWriteXKBKeymapForNames decides for each component whether to include it by name,
 * write it from the description or fall back to a recorded name, then opens the fitting wrapper
 * and runs the section writers in order. Each section writer checks the data it needs before
 * printing, returns FALSE if it is absent, and otherwise prints a head, its entries and an end
 * that may carry an include line. Names, masks and actions come from the text routines, whose
 * results live in a small ring of buffers, so they are printed promptly and not stored.
 */
#include "input/xkb/xkb_write.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "input/xkb/xkb_text.h"
#include "input/xkb/xkm_load.h"
#include "xserver/include/atom.h"
#include "xserver/include/os.h"

namespace {

// Keymap parts a whole keymap needs, those a semantics section may hold, and those
// a layout section needs and may hold.
constexpr unsigned XkmKeymapRequired = XkmTypesMask | XkmCompatMapMask | XkmSymbolsMask | XkmKeyNamesMask;
// The required mask is tested for presence and the legal mask for absence of anything else, so a
// wrapper is chosen only when both tests hold.
constexpr unsigned XkmSemanticsRequired = XkmCompatMapMask;
constexpr unsigned XkmSemanticsLegal = XkmTypesMask | XkmCompatMapMask | XkmIndicatorsMask | XkmVirtualModsMask;
constexpr unsigned XkmLayoutRequired = XkmTypesMask | XkmSymbolsMask | XkmKeyNamesMask;
constexpr unsigned XkmLayoutLegal = XkmLayoutRequired | XkmGeometryMask | XkmVirtualModsMask;
// A key type list needs at least the four canonical types.
constexpr unsigned XkbNumRequiredTypes = 4;

// Present, not merged onto something else ("+", "|") and without a variable reference.
bool complete(const char* name) { return name && name[0] != '+' && name[0] != '|' && !strchr(name, '%'); }

// Replaces *slot with a copy of the atom's name.
void takeRecordedName(char** slot, Atom atom) {
    // The copy is made before the old string is freed, and an atom without a name gives an empty
    // string. The slot must hold null or a string from malloc, and it owns the new copy.
    const char* name = NameForAtom(atom);
    char* copy = XNFstrdup(name ? name : "");
    free(*slot);
    *slot = copy;
}

// An unset name leaves out the quoted part, giving "xkb_types {" instead of an empty pair of
// quotes. The after text is only the line spacing that follows the brace.
void sectionHead(FILE* file, const char* word, Atom name, const char* after) {
    if (name)
        fprintf(file, "xkb_%s \"%s\" {%s", word, XkbAtomText(name), after);
    else
        fprintf(file, "xkb_%s {%s", word, after);
}

// The include goes last inside the section, after the entries written from the description.
void sectionEnd(FILE* file, const char* name) {
    _AddIncl(file, name);
    fprintf(file, "};\n\n");
}

// The pointer to member lets one null check on names serve whichever component the caller asks
// for.
Atom recorded(const XkbDescRec* xkb, Atom XkbNamesRec::*field) { return xkb->names ? xkb->names->*field : 0; }

// Returns the bare name without brackets and outside the text ring; the length limit matters
// because a four-character name has no NUL.
std::string keyName4(const char* name) { return std::string(name, strnlen(name, XkbKeyNameLength)); }

}  // namespace

// A null name and a lone "%" write nothing, so callers may pass on a component name unchecked.
void _AddIncl(FILE* file, const char* name) {
    if (name && strcmp(name, "%") != 0) fprintf(file, "    include \"%s\"\n", name);
}

// Here name is the section word, such as "symbols", and fileName the component to include. The
// word is padded to 20 columns to line up the braces.
Bool XkbWriteSectionFromName(FILE* file, const char* name, const char* fileName) {
    fprintf(file, "    xkb_%-20s { include \"%s\" };\n", name, fileName);
    return TRUE;
}

// Each wanted component is settled in three steps: a complete name is included, otherwise usable
// data in xkb is written out, otherwise the name recorded in xkb is taken over. The names struct
// must exist, while xkb may be null, which leaves complete names as the one source. On FALSE
// nothing has been written to the file, but name slots already replaced keep their new strings.
Bool XkbWriteXKBKeymapForNames(FILE* file, XkbComponentNamesPtr names, XkbDescPtr xkb, unsigned want,
                               unsigned need) {
    unsigned complete_ = 0;
    if (complete(names->keycodes)) complete_ |= XkmKeyNamesMask;
    if (complete(names->types)) complete_ |= XkmTypesMask;
    if (complete(names->compat)) complete_ |= XkmCompatMapMask;
    if (complete(names->symbols)) complete_ |= XkmSymbolsMask;
    if (complete(names->geometry)) complete_ |= XkmGeometryMask;
    // Components with a complete name are written even if the caller did not ask for them.
    want |= complete_ | need;
    // Symbols refer to key names and key types, so asking for them pulls in both.
    if (want & XkmSymbolsMask) want |= XkmKeyNamesMask | XkmTypesMask;
    if (want == 0) return FALSE;

    unsigned wantConfig = 0;
    if (xkb) {
        // This changes the caller's description: defined is rebuilt from the data present,
        // whatever ends up being written.
        xkb->defined = 0;
        if (xkb->names && xkb->names->keys) xkb->defined |= XkmKeyNamesMask;
        if (xkb->map && xkb->map->types) xkb->defined |= XkmTypesMask;
        if (xkb->compat) xkb->defined |= XkmCompatMapMask;
        if (xkb->map && xkb->map->num_syms) xkb->defined |= XkmSymbolsMask;
        if (xkb->indicators) xkb->defined |= XkmIndicatorsMask;
        if (xkb->geom) xkb->defined |= XkmGeometryMask;

        // Starts with all that is wanted but lacks a complete name, then drops each part whose
        // data is too thin to write. Types, for example, need at least four entries, the same
        // limit at which XkbWriteXKBKeyTypes refuses.
        wantConfig = want & ~complete_;
        if (!xkb->map || xkb->map->num_types < XkbNumRequiredTypes) wantConfig &= ~XkmTypesMask;
        if (!xkb->compat || xkb->compat->num_si < 1) wantConfig &= ~XkmCompatMapMask;
        if (!xkb->map || !xkb->map->key_sym_map) wantConfig &= ~XkmSymbolsMask;
        if (!xkb->indicators) wantConfig &= ~XkmIndicatorsMask;
        if (!xkb->names || !xkb->names->keys) wantConfig &= ~XkmKeyNamesMask;
        if (!xkb->geom) wantConfig &= ~XkmGeometryMask;
    }
    complete_ |= wantConfig;

    // Components still wanted take the names the description was made from.
    unsigned wantDflts = 0;
    // What is left has neither a complete name nor usable data.
    const unsigned wantNames = want & ~complete_;
    if (xkb && xkb->names) {
        const XkbNamesRec* old = xkb->names;
        const struct {
            unsigned bit;
            Atom atom;
            char** slot;
            bool mayDefault;
        } parts[] = {
            {XkmTypesMask, old->types, &names->types, true},
            {XkmCompatMapMask, old->compat, &names->compat, true},
            {XkmKeyNamesMask, old->keycodes, &names->keycodes, true},
            {XkmSymbolsMask, old->symbols, &names->symbols, false},
            {XkmGeometryMask, old->geometry, &names->geometry, false},
        };
        // A recorded name turns the component into a plain include further down. Without one,
        // types, compat and keycodes are merely noted as defaults, while missing symbols or
        // geometry fail the call.
        for (const auto& p : parts) {
            if (!(wantNames & p.bit)) continue;
            if (p.atom != 0)
                takeRecordedName(p.slot, p.atom);
            else if (p.mayDefault)
                wantDflts |= p.bit;
            else
                return FALSE;
            // Set for defaults as well, so the need test and the choice of wrapper count them as
            // present.
            complete_ |= p.bit;
        }
    }
    // These two parts have no section of their own. The compatibility section carries the
    // indicator maps and the virtual modifiers, and the symbols and types sections bring virtual
    // modifiers alone.
    if (complete_ & XkmCompatMapMask)
        complete_ |= XkmIndicatorsMask | XkmVirtualModsMask;
    else if (complete_ & (XkmSymbolsMask | XkmTypesMask))
        complete_ |= XkmVirtualModsMask;
    // With a null xkb nothing could fill the gaps, so this is where a needed component without a
    // complete name is caught.
    if (need & ~complete_) return FALSE;
    if ((complete_ & XkmSymbolsMask) && ((XkmKeyNamesMask | XkmTypesMask) & ~complete_)) return FALSE;

    bool multiSection = true;
    // Virtual modifiers are removed before counting, since types alone always arrives with that
    // bit set.
    const unsigned single = complete_ & ~XkmVirtualModsMask;
    // The order of the tests matters, the widest wrapper first. Compat alone ends up as
    // xkb_semantics, since its added indicator and virtual modifier bits are legal there.
    // Keycodes, types or geometry alone go without a wrapper; single & (single - 1) is 0 exactly
    // when one bit is left. Keycodes with types only fits no form and fails.
    if ((complete_ & XkmKeymapRequired) == XkmKeymapRequired) {
        fprintf(file, "xkb_keymap \"default\" {\n");
    } else if ((complete_ & XkmSemanticsRequired) == XkmSemanticsRequired && (complete_ & ~XkmSemanticsLegal) == 0) {
        fprintf(file, "xkb_semantics \"default\" {\n");
    } else if ((complete_ & XkmLayoutRequired) == XkmLayoutRequired && (complete_ & ~XkmLayoutLegal) == 0) {
        fprintf(file, "xkb_layout \"default\" {\n");
    } else if (single != 0 && (single & (single - 1)) == 0) {
        multiSection = false;
    } else {
        return FALSE;
    }

    // Parts written from the description or left to defaults are taken out; the rest have a usable
    // name by now.
    const unsigned included = complete_ & ~(wantConfig | wantDflts);
    // The array order is the order in the output, with keycodes and types ahead of the symbols
    // that refer to them. A null noDefault suits symbols and geometry, whose bits cannot get into
    // wantDflts.
    const struct {
        unsigned bit;
        const char* word;
        const char* name;
        Bool (*write)(FILE*, XkbDescPtr, const char*);
        const char* noDefault;
    } sections[] = {
        {XkmKeyNamesMask, "keycodes", names->keycodes, XkbWriteXKBKeycodes, "Default symbols not implemented yet!\n"},
        {XkmTypesMask, "types", names->types, XkbWriteXKBKeyTypes, "Default types not implemented yet!\n"},
        {XkmCompatMapMask, "compatibility", names->compat, XkbWriteXKBCompatMap,
         "Default interps not implemented yet!\n"},
        {XkmSymbolsMask, "symbols", names->symbols, XkbWriteXKBSymbols, nullptr},
        {XkmGeometryMask, "geometry", names->geometry, XkbWriteXKBGeometry, nullptr},
    };
    // A section written from xkb still receives the component name. With a partial name such as
    // "+extra" the data is printed first and the section then ends with an include of "+extra".
    for (const auto& s : sections) {
        if (wantConfig & s.bit)
            s.write(file, xkb, s.name);
        else if ((wantDflts & s.bit) && s.noDefault)
            fputs(s.noDefault, stderr);
        else if (included & s.bit)
            XkbWriteSectionFromName(file, s.word, s.name);
    }
    // Closes the wrapper opened above; a single section has already closed itself.
    if (multiSection) fprintf(file, "};\n");
    return TRUE;
}

// ---- keycodes ----

Bool XkbWriteXKBKeycodes(FILE* file, XkbDescPtr xkb, const char* name) {
    // The key name table is the one hard requirement. Indicators and aliases are optional and are
    // tested where they are used.
    if (!xkb || !xkb->names || !xkb->names->keys) return FALSE;
    const XkbNamesRec* names = xkb->names;
    sectionHead(file, "keycodes", names->keycodes, "\n");
    fprintf(file, "    minimum = %d;\n", xkb->min_key_code);
    fprintf(file, "    maximum = %d;\n", xkb->max_key_code);
    for (unsigned kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
        if (names->keys[kc].name[0] == '\0') continue;
        // The look-up returns the lowest code with a name. If codes 50 and 62 share one, 50 is
        // written plainly and 62 is marked alternate, so the name still resolves to 50 when the
        // text is read back.
        const bool alternate = XkbFindKeycodeByName(xkb, names->keys[kc].name) != int(kc);
        fprintf(file, "    %s%6s = %d;\n", alternate ? "alternate " : "", XkbKeyNameText(names->keys[kc].name), kc);
    }
    if (xkb->indicators) {
        for (unsigned i = 0; i < XkbNumIndicators; ++i) {
            if (names->indicators[i] == 0) continue;
            // An indicator without its bit in phys_indicators is declared virtual. Numbers are
            // written from 1, so bit 0 is indicator 1.
            const bool phys = xkb->indicators->phys_indicators & (1ul << i);
            fprintf(file, "%sindicator %d = \"%s\";\n", phys ? "    " : "    virtual ", i + 1,
                    XkbAtomText(names->indicators[i]));
        }
    }
    // The null check sits in the loop condition, so a description without aliases skips the loop
    // whatever its count says.
    for (unsigned a = 0; names->key_aliases && a < names->num_key_aliases; ++a) {
        // The first text is kept while the second is made, which is fine because each takes a
        // separate ring buffer.
        const char* alias = XkbKeyNameText(names->key_aliases[a].alias);
        fprintf(file, "    alias %6s = %6s;\n", alias, XkbKeyNameText(names->key_aliases[a].real));
    }
    sectionEnd(file, name);
    return TRUE;
}

// ---- key types ----

void WriteXKBVModDecl(FILE* file, XkbDescPtr xkb) {
    if (!xkb || !xkb->names) return;
    // Counts the names printed: the first one brings the keyword, later ones a comma, and the
    // closing semicolon appears only if there was at least one. An index without a name is
    // skipped, since there is nothing to declare.
    int written = 0;
    for (unsigned v = 0; v < XkbNumVirtualMods; ++v) {
        if (xkb->names->vmods[v] == 0) continue;
        fprintf(file, "%s%s", written == 0 ? "    virtual_modifiers " : ",", XkbAtomText(xkb->names->vmods[v]));
        ++written;
    }
    if (written) fprintf(file, ";\n\n");
}

// Refuses a list shorter than the four canonical types before printing anything. Virtual modifiers
// are declared ahead of the types because the modifier masks below refer to them by name.
Bool XkbWriteXKBKeyTypes(FILE* file, XkbDescPtr xkb, const char* name) {
    if (!xkb || !xkb->map || !xkb->map->types || xkb->map->num_types < XkbNumRequiredTypes) return FALSE;
    sectionHead(file, "types", recorded(xkb, &XkbNamesRec::types), "\n\n");
    WriteXKBVModDecl(file, xkb);
    for (unsigned t = 0; t < xkb->map->num_types; ++t) {
        const XkbKeyTypeRec& type = xkb->map->types[t];
        fprintf(file, "    type \"%s\" {\n", XkbAtomText(type.name));
        fprintf(file, "        modifiers= %s;\n", XkbVModMaskText(xkb, type.mods.real_mods, type.mods.vmods));
        // Levels are stored from 0 and written from 1, so an entry with level 1 prints as Level2.
        // The null test on map guards a type that has a count but no table.
        for (unsigned e = 0; type.map && e < type.map_count; ++e) {
            const XkbKTMapEntryRec& entry = type.map[e];
            const char* mods = XkbVModMaskText(xkb, entry.mods.real_mods, entry.mods.vmods);
            fprintf(file, "        map[%s]= Level%d;\n", mods, entry.level + 1);
            // preserve runs parallel to map and shares its index. It may be missing altogether,
            // and entries that preserve nothing are not written. The mods text from above is used
            // again here, with just one more ring buffer taken in between.
            if (type.preserve && (type.preserve[e].real_mods || type.preserve[e].vmods)) {
                fprintf(file, "        preserve[%s]= ", mods);
                fprintf(file, "%s;\n", XkbVModMaskText(xkb, type.preserve[e].real_mods, type.preserve[e].vmods));
            }
        }
        for (unsigned l = 0; type.level_names && l < type.num_levels; ++l) {
            // Levels without a name are skipped; the index in the output keeps the remaining names
            // attached to the right level.
            if (type.level_names[l] == 0) continue;
            fprintf(file, "        level_name[Level%d]= \"%s\";\n", l + 1, XkbAtomText(type.level_names[l]));
        }
        fprintf(file, "    };\n");
    }
    sectionEnd(file, name);
    return TRUE;
}

// ---- compatibility map ----

void WriteXKBIndicatorMap(FILE* file, XkbDescPtr xkb, Atom name, const XkbIndicatorMapRec* led, const char* incl) {
    // Writes one indicator block and leaves out whatever is unset. The caller has already decided
    // that the map holds something.
    fprintf(file, "    indicator \"%s\" {\n", XkbAtomText(name));
    if (led->flags & 0x80) fprintf(file, "        !allowExplicit;\n");
    if (led->flags & 0x20) fprintf(file, "        indicatorDrivesKeyboard;\n");
    if (led->which_groups) {
        // 0x08 is the effective state, which is what the language assumes when no state is named,
        // so only other choices are spelled out. The same holds for the modifiers below.
        if (led->which_groups != 0x08)
            fprintf(file, "        whichGroupState= %s;\n", XkbIMWhichStateMaskText(led->which_groups));
        fprintf(file, "        groups= 0x%02x;\n", led->groups);
    }
    if (led->which_mods) {
        if (led->which_mods != 0x08)
            fprintf(file, "        whichModState= %s;\n", XkbIMWhichStateMaskText(led->which_mods));
        fprintf(file, "        modifiers= %s;\n", XkbVModMaskText(xkb, led->mods.real_mods, led->mods.vmods));
    }
    if (led->ctrls) fprintf(file, "        controls= %s;\n", XkbControlsMaskText(led->ctrls));
    _AddIncl(file, incl);
    fprintf(file, "    };\n");
}

// Needs the interpretation table; group maps and indicator maps are added when present. Entries
// keep the order of the table.
Bool XkbWriteXKBCompatMap(FILE* file, XkbDescPtr xkb, const char* name) {
    if (!xkb || !xkb->compat || !xkb->compat->sym_interpret) return FALSE;
    const XkbCompatMapRec* compat = xkb->compat;
    sectionHead(file, "compatibility", recorded(xkb, &XkbNamesRec::compat), "\n\n");
    WriteXKBVModDecl(file, xkb);
    // These three lines set the defaults for the entries that follow, so each entry writes only
    // what departs from them: level1, locking or repeat.
    fprintf(file, "    interpret.useModMapMods= AnyLevel;\n");
    fprintf(file, "    interpret.repeat= FALSE;\n");
    fprintf(file, "    interpret.locking= FALSE;\n");
    for (unsigned i = 0; i < compat->num_si; ++i) {
        const XkbSymInterpretRec& si = compat->sym_interpret[i];
        // Keysym 0 matches any symbol here, so it is written as "Any" and not as the "NoSymbol"
        // that XkbKeysymText would give. The call uses at most three ring buffers at once.
        fprintf(file, "    interpret %s+%s(%s) {\n", si.sym == 0 ? "Any" : XkbKeysymText(si.sym),
                XkbSIMatchText(si.match), XkbModMaskText(si.mods));
        // 255 marks an entry without a virtual modifier.
        if (si.virtual_mod != 255)
            fprintf(file, "        virtualModifier= %s;\n", XkbVModIndexText(xkb, si.virtual_mod));
        // This is the bit that XkbSIMatchText masks off the match value above.
        if (si.match & 0x80) fprintf(file, "        useModMapMods=level1;\n");
        if (si.flags & 0x02) fprintf(file, "        locking= TRUE;\n");
        if (si.flags & 0x01) fprintf(file, "        repeat= TRUE;\n");
        // The interpretation stores its action in a type of its own. Copying the bytes into an
        // XkbAction avoids reading one type through a pointer to another, and needs si.act to be
        // at least as large as act.
        XkbAction act;
        memcpy(&act, &si.act, sizeof act);
        fprintf(file, "        action= %s;\n", XkbActionText(xkb, &act));
        fprintf(file, "    };\n");
    }
    for (unsigned g = 0; g < XkbNumKbdGroups; ++g) {
        const XkbModsRec& gc = compat->groups[g];
        // A group without real or virtual modifiers has no mapping to state.
        if (gc.real_mods == 0 && gc.vmods == 0) continue;
        fprintf(file, "    group %d = %s;\n", g + 1, XkbVModMaskText(xkb, gc.real_mods, gc.vmods));
    }
    if (xkb->indicators) {
        for (unsigned i = 0; i < XkbNumIndicators; ++i) {
            const XkbIndicatorMapRec& map = xkb->indicators->maps[i];
            // An indicator map with every field zero is treated as unused. The name atom may be 0
            // or names missing, in which case the block gets an empty name.
            if (map.flags || map.which_groups || map.groups || map.which_mods || map.mods.real_mods ||
                map.mods.vmods || map.ctrls)
                WriteXKBIndicatorMap(file, xkb, xkb->names ? xkb->names->indicators[i] : 0, &map, name);
        }
    }
    sectionEnd(file, name);
    return TRUE;
}

// ---- symbols ----

namespace {

// Levels of one group of a key that its symbol row can hold.
unsigned groupLevels(const XkbDescRec* xkb, unsigned kc, int g) {
    // The smaller of the type's level count and the key's width, so a type with more levels than
    // the key stores cannot read into the next group or past the row. A two-level type on a key of
    // width 4 gives 2. A type index outside the table counts as one level, and g & 3 keeps the
    // index within the four groups.
    const XkbClientMapRec* map = xkb->map;
    const unsigned kt = map->key_sym_map[kc].kt_index[g & 3];
    const unsigned levels = kt < map->num_types ? map->types[kt].num_levels : 1;
    const unsigned width = XkbKeyGroupsWidth(xkb, kc);
    return levels < width ? levels : width;
}

// Groups lie one after another, each as wide as the key's width, so group 1 of a key with width 2
// starts at symbol 2. Each symbol is printed by its own call, so the number of levels is not
// limited by the text ring.
void writeSymbolRow(FILE* file, const XkbDescRec* xkb, unsigned kc, int g) {
    const KeySym* syms = XkbKeySymsPtr(xkb, kc) + g * XkbKeyGroupsWidth(xkb, kc);
    const unsigned levels = groupLevels(xkb, kc, g);
    for (unsigned l = 0; l < levels; ++l) fprintf(file, "%s%15s", l ? ", " : "", XkbKeysymText(syms[l]));
}

// An index outside the type table gives an empty name instead of a read past its end.
const char* typeName(const XkbDescRec* xkb, unsigned kt) {
    return kt < xkb->map->num_types ? XkbAtomText(xkb->map->types[kt].name) : "";
}

}  // namespace

// Each key is written as optional attributes followed by either a bare symbol list or labelled
// lists per group. The server map is optional: without it types, repeat and behaviours are not
// written. Modifier map lines follow after all the keys.
Bool XkbWriteXKBSymbols(FILE* file, XkbDescPtr xkb, const char* name) {
    if (!xkb || !xkb->map || !xkb->map->syms || !xkb->map->key_sym_map || !xkb->names || !xkb->names->keys)
        return FALSE;
    const XkbClientMapRec* map = xkb->map;
    const XkbServerMapRec* srv = xkb->server;
    sectionHead(file, "symbols", xkb->names->symbols, "\n\n");
    bool anyGroupName = false;
    for (unsigned g = 0; g < XkbNumKbdGroups; ++g) {
        if (xkb->names->groups[g] == 0) continue;
        fprintf(file, "    name[group%d]=\"%s\";\n", g + 1, XkbAtomText(xkb->names->groups[g]));
        anyGroupName = true;
    }
    if (anyGroupName) fprintf(file, "\n");
    for (unsigned kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
        const int nGroups = XkbKeyNumGroups(xkb, kc);
        // A key without symbols gets no entry at all, even if it has a behaviour or explicit
        // settings.
        if (XkbKeyNumSyms(xkb, kc) < 1) continue;
        // Of several keys with the same name only the one the look-up finds is written, because an
        // entry is addressed by name alone.
        if (XkbFindKeycodeByName(xkb, xkb->names->keys[kc].name) != int(kc)) continue;
        // Stays true while the key can be written in the short form "[ a, A ]". Types, repeat,
        // behaviours, actions and a second group force the labelled form; virtualMods and the
        // group range lines do not.
        bool simple = true;
        fprintf(file, "    key %6s {", XkbKeyNameText(xkb->names->keys[kc].name));
        const XkbSymMapRec& sm = map->key_sym_map[kc];
        if (srv && srv->explicit_) {
            const unsigned expl = srv->explicit_[kc];
            // The low four bits mark one group each whose type was set explicitly. If all groups
            // share a type, a single line covers them. If not, only marked groups are listed: 0x02
            // writes type[group2] and nothing for the first group.
            if (expl & 0x0f) {
                bool multi = false;
                for (int g = 1; g < nGroups && !multi; ++g)
                    if (sm.kt_index[g & 3] != sm.kt_index[0]) multi = true;
                if (multi) {
                    for (int g = 0; g < nGroups; ++g)
                        if (expl & (1u << g))
                            fprintf(file, "\n%s      type[group%d]= \"%s\",", "  ", g + 1,
                                    typeName(xkb, sm.kt_index[g & 3]));
                } else {
                    fprintf(file, "\n%s      type= \"%s\",", "  ", typeName(xkb, sm.kt_index[0]));
                }
                simple = false;
            }
            if ((expl & 0x20) && xkb->ctrls) {
                // per_key_repeat is a bitmap with eight keys to the byte: key code 38 is bit 6 of
                // byte 4.
                const bool repeats = xkb->ctrls->per_key_repeat[kc / 8] & (1u << (kc % 8));
                fprintf(file, repeats ? "\n        repeat= Yes," : "\n        repeat= No,");
                simple = false;
            }
            if ((expl & 0x80) && srv->vmodmap && srv->vmodmap[kc])
                fprintf(file, "\n        virtualMods= %s,", XkbVModMaskText(xkb, 0, srv->vmodmap[kc]));
        }
        // The top two bits say what happens to a group number out of range, and bits 4 and 5 hold
        // the redirect target, counted from 0. A group_info of 0x92 means two groups redirected to
        // Group2. Other values print nothing.
        switch (sm.group_info & 0xc0) {
            case 0x40: fprintf(file, "\n        groupsClamp,"); break;
            case 0x80: fprintf(file, "\n        groupsRedirect= Group%d,", ((sm.group_info >> 4) & 3) + 1); break;
            default: break;
        }
        if (srv && srv->behaviors && (srv->behaviors[kc].type & 0x7f) != 0) {
            fprintf(file, "\n        %s,", XkbBehaviorText(xkb, &srv->behaviors[kc]));
            simple = false;
        }
        // Actions are written when marked explicit by bit 0x10, or when there is no table to tell.
        // The test for actions comes first, so srv is not dereferenced here for a key without any.
        const bool showActions = XkbKeyHasActions(xkb, kc) && (!srv->explicit_ || (srv->explicit_[kc] & 0x10));
        if (nGroups > 1 || showActions) simple = false;
        if (simple) {
            fprintf(file, "         [ ");
            writeSymbolRow(file, xkb, kc, 0);
            fprintf(file, " ] };\n");
            continue;
        }
        // The pointer is used below only when showActions is set.
        const XkbAction* acts = XkbKeyActionsPtr(xkb, kc);
        for (int g = 0; g < nGroups; ++g) {
            if (g) fprintf(file, ",");
            fprintf(file, "\n        symbols[Group%d]= [ ", g + 1);
            writeSymbolRow(file, xkb, kc, g);
            fprintf(file, " ]");
            if (showActions) {
                fprintf(file, ",\n        actions[Group%d]= [ ", g + 1);
                // Actions are laid out like the symbols, the key's width apart per group, so both
                // lists of a group have the same number of entries.
                const unsigned levels = groupLevels(xkb, kc, g);
                for (unsigned l = 0; l < levels; ++l)
                    fprintf(file, "%s%s", l ? ", " : "",
                            XkbActionText(xkb, &acts[g * XkbKeyGroupsWidth(xkb, kc) + l]));
                fprintf(file, " ]");
            }
        }
        fprintf(file, "\n    };\n");
    }
    // A key can carry several modifiers and gets one line for each: a modmap byte of 0x05 writes a
    // Shift and a Control line. Unlike the entries above, this covers all key codes, including
    // those without symbols.
    for (unsigned kc = xkb->min_key_code; map->modmap && kc <= xkb->max_key_code; ++kc) {
        for (unsigned m = 0; m < 8; ++m)
            if (map->modmap[kc] & (1u << m))
                fprintf(file, "    modifier_map %s { <%s> };\n", XkbModIndexText(m),
                        keyName4(xkb->names->keys[kc].name).c_str());
    }
    sectionEnd(file, name);
    return TRUE;
}

// ---- geometry ----
//
// Shape and colour indexes are stored as they were read: an attribute whose index is
// past its table is left out rather than read from past the table's end.

namespace {

std::string spaces(unsigned n) { return std::string(n, ' '); }

// Null tells the caller to leave the attribute out; an empty string would be a real, if unnamed,
// shape.
const char* shapeName(const XkbGeometryRec* geom, unsigned ndx) {
    return ndx < geom->num_shapes ? XkbAtomText(geom->shapes[ndx].name) : nullptr;
}

// Like shapeName, null for an index past the table, which callers test before printing.
const char* colorSpec(const XkbGeometryRec* geom, unsigned ndx) {
    return ndx < geom->num_colors ? XkbStringText(geom->colors[ndx].spec) : nullptr;
}

}  // namespace

// Writes one outline. The first line is indented by first and continuation lines by indent. The
// corner radius is printed only when it differs from lastRadius, which the caller carries from
// outline to outline. A null shape selects the compact form, without a line break after the corner
// and without a role label.
void WriteXKBOutline(FILE* file, const XkbShapeRec* shape, const XkbOutlineRec* outline, int lastRadius, int first,
                     int indent) {
    fprintf(file, "%s", spaces(unsigned(first)).c_str());
    if (outline->corner_radius != lastRadius) {
        fprintf(file, "corner= %s,", XkbGeomFPText(outline->corner_radius));
        if (shape) fprintf(file, "\n%s", spaces(unsigned(indent)).c_str());
    }
    if (shape) {
        // The role is found by comparing addresses, so outline must point into the shape's own
        // array; a copy would lose its label.
        if (outline == shape->approx)
            fprintf(file, "approx= ");
        else if (outline == shape->primary)
            fprintf(file, "primary= ");
    }
    fprintf(file, "{");
    for (unsigned i = 0; outline->points && i < outline->num_points; ++i) {
        // Four points go on a line: the break comes before points 4, 8 and so on.
        if (i == 0)
            fprintf(file, " ");
        else if (i % 4 == 0)
            fprintf(file, ",\n%s  ", spaces(unsigned(indent)).c_str());
        else
            fprintf(file, ", ");
        const char* x = XkbGeomFPText(outline->points[i].x);
        fprintf(file, "[ %3s, %3s ]", x, XkbGeomFPText(outline->points[i].y));
    }
    fprintf(file, " }");
}

// The fields under any are common to all doodads and are written first; the type then selects the
// union member for the rest. An unknown type still gives a complete block with just the common
// fields. The same routine serves whole-geometry and section doodads, which differ in indent.
void WriteXKBDoodad(FILE* file, unsigned indent, const XkbGeometryRec* geom, const XkbDoodadRec* doodad) {
    const std::string in = spaces(indent);
    const char* i = in.c_str();
    fprintf(file, "%s%s \"%s\" {\n", i, XkbDoodadTypeText(doodad->any.type), XkbAtomText(doodad->any.name));
    fprintf(file, "%s    top=      %s;\n", i, XkbGeomFPText(doodad->any.top));
    fprintf(file, "%s    left=     %s;\n", i, XkbGeomFPText(doodad->any.left));
    fprintf(file, "%s    priority= %d;\n", i, doodad->any.priority);
    // A zero angle is the default and is left out.
    auto angle = [&] {
        if (doodad->any.angle != 0) fprintf(file, "%s    angle=  %s;\n", i, XkbGeomFPText(doodad->any.angle));
    };
    // Colour 0 is left out as the default, and so is an index past the table.
    auto color = [&](unsigned ndx) {
        const char* spec = colorSpec(geom, ndx);
        if (ndx != 0 && spec) fprintf(file, "%s    color= \"%s\";\n", i, spec);
    };
    auto shape = [&](unsigned ndx) {
        if (const char* name = shapeName(geom, ndx)) fprintf(file, "%s    shape= \"%s\";\n", i, name);
    };
    switch (doodad->any.type) {
        case XkbOutlineDoodad:
        case XkbSolidDoodad:
            angle();
            color(doodad->shape.color_ndx);
            shape(doodad->shape.shape_ndx);
            break;
        case XkbTextDoodad:
            angle();
            if (doodad->text.width != 0)
                fprintf(file, "%s    width=  %s;\n", i, XkbGeomFPText(doodad->text.width));
            if (doodad->text.height != 0)
                fprintf(file, "%s    height=  %s;\n", i, XkbGeomFPText(doodad->text.height));
            color(doodad->text.color_ndx);
            fprintf(file, "%s    XFont= \"%s\";\n", i, XkbStringText(doodad->text.font));
            fprintf(file, "%s    text=  \"%s\";\n", i, XkbStringText(doodad->text.text));
            break;
        case XkbIndicatorDoodad:
            // Indicator colours are looked up directly and not through the color helper, so index
            // 0 is written here too.
            if (const char* on = colorSpec(geom, doodad->indicator.on_color_ndx))
                fprintf(file, "%s    onColor= \"%s\";\n", i, on);
            if (const char* off = colorSpec(geom, doodad->indicator.off_color_ndx))
                fprintf(file, "%s    offColor= \"%s\";\n", i, off);
            shape(doodad->indicator.shape_ndx);
            break;
        case XkbLogoDoodad:
            fprintf(file, "%s    logoName= \"%s\";\n", i, XkbStringText(doodad->logo.logo_name));
            angle();
            color(doodad->logo.color_ndx);
            shape(doodad->logo.shape_ndx);
            break;
        default: break;
    }
    fprintf(file, "%s};\n", i);
}

// Writes pairs of the key underneath and the key that replaces it. Rows leave no trace in the
// output, since all pairs run on in one list.
void WriteXKBOverlay(FILE* file, unsigned indent, const XkbOverlayRec* ol) {
    const std::string in = spaces(indent);
    const char* i = in.c_str();
    if (ol->name)
        fprintf(file, "%soverlay \"%s\" {\n", i, XkbAtomText(ol->name));
    else
        fprintf(file, "%soverlay {\n", i);
    unsigned nOut = 0;
    for (unsigned r = 0; ol->rows && r < ol->num_rows; ++r) {
        const XkbOverlayRowRec& row = ol->rows[r];
        // nOut counts across rows and is not reset, so lines break after every fourth pair of the
        // whole overlay.
        for (unsigned k = 0; row.keys && k < row.num_keys; ++k, ++nOut) {
            const char* under = XkbKeyNameText(row.keys[k].under.name);
            const char* over = XkbKeyNameText(row.keys[k].over.name);
            if (nOut == 0)
                fprintf(file, "%s    %6s=%6s", i, under, over);
            else if (nOut % 4 == 0)
                fprintf(file, ",\n%s    %6s=%6s", i, under, over);
            else
                fprintf(file, ", %6s=%6s", under, over);
        }
    }
    fprintf(file, "\n%s};\n", i);
}

// Writes the section's own values, then its rows, doodads and overlays. The colour of the very
// first key becomes the section default, and keys then name a colour only where they differ from
// it.
void WriteXKBSection(FILE* file, const XkbGeometryRec* geom, const XkbSectionRec* s) {
    fprintf(file, "    section \"%s\" {\n", XkbAtomText(s->name));
    // -1 means no default could be taken because the first row is missing or has no keys; it
    // equals no stored colour index, so keys in later rows then each state their colour.
    int dfltKeyColor = -1;
    if (s->rows && s->num_rows > 0 && s->rows[0].keys && s->rows[0].num_keys > 0) {
        dfltKeyColor = s->rows[0].keys[0].color_ndx;
        if (const char* spec = colorSpec(geom, unsigned(dfltKeyColor)))
            fprintf(file, "        key.color= \"%s\";\n", spec);
    }
    fprintf(file, "        priority=  %d;\n", s->priority);
    fprintf(file, "        top=       %s;\n", XkbGeomFPText(s->top));
    fprintf(file, "        left=      %s;\n", XkbGeomFPText(s->left));
    fprintf(file, "        width=     %s;\n", XkbGeomFPText(s->width));
    fprintf(file, "        height=    %s;\n", XkbGeomFPText(s->height));
    if (s->angle != 0) fprintf(file, "        angle=  %s;\n", XkbGeomFPText(s->angle));
    for (unsigned r = 0; s->rows && r < s->num_rows; ++r) {
        const XkbRowRec& row = s->rows[r];
        fprintf(file, "        row {\n");
        fprintf(file, "            top=  %s;\n", XkbGeomFPText(row.top));
        fprintf(file, "            left= %s;\n", XkbGeomFPText(row.left));
        if (row.vertical) fprintf(file, "            vertical;\n");
        if (row.keys && row.num_keys > 0) {
            fprintf(file, "            keys {\n");
            fprintf(file, "                ");
            unsigned onLine = 0;
            bool lastColored = false;
            for (unsigned k = 0; k < row.num_keys; ++k) {
                const XkbKeyRec& key = row.keys[k];
                const bool colored = key.color_ndx != dfltKeyColor;
                if (k > 0) {
                    // At most two keys share a line, and a key with its own colour stands alone:
                    // the break comes before it and, through lastColored, after it as well.
                    if (onLine >= 2 || colored || lastColored) {
                        fprintf(file, ",\n                ");
                        onLine = 0;
                    } else {
                        fprintf(file, ", ");
                    }
                }
                fprintf(file, "{ %6s, ", XkbKeyNameText(key.name.name));
                // A shape index past the table drops the shape and its comma together, which
                // leaves a well-formed entry of name and gap.
                if (const char* shape = shapeName(geom, key.shape_ndx)) fprintf(file, "\"%s\", ", shape);
                fprintf(file, "%3s", XkbGeomFPText(key.gap));
                if (colored) {
                    if (const char* spec = colorSpec(geom, key.color_ndx)) fprintf(file, ", color=\"%s\"", spec);
                }
                fprintf(file, " }");
                ++onLine;
                lastColored = colored;
            }
            fprintf(file, "\n            };\n");
        }
        fprintf(file, "        };\n");
    }
    // Doodads and overlays of a section are indented by 8, to sit inside its braces.
    for (unsigned d = 0; s->doodads && d < s->num_doodads; ++d) WriteXKBDoodad(file, 8, geom, &s->doodads[d]);
    for (unsigned o = 0; s->overlays && o < s->num_overlays; ++o) WriteXKBOverlay(file, 8, &s->overlays[o]);
    fprintf(file, "    }; // End of \"%s\" section\n\n", XkbAtomText(s->name));
}

// The section name comes from the geometry itself and not from the recorded component names, so
// this works without a names table. Shapes are written before the sections and doodads that refer
// to them by name.
Bool XkbWriteXKBGeometry(FILE* file, XkbDescPtr xkb, const char* name) {
    if (!xkb || !xkb->geom) return FALSE;
    const XkbGeometryRec* geom = xkb->geom;
    sectionHead(file, "geometry", geom->name, "\n\n");
    fprintf(file, "    width=       %s;\n", XkbGeomFPText(geom->width_mm));
    fprintf(file, "    height=      %s;\n\n", XkbGeomFPText(geom->height_mm));
    // These aliases belong to the geometry and are separate from the ones the keycodes section
    // writes.
    if (geom->key_aliases && geom->num_key_aliases > 0) {
        for (unsigned a = 0; a < geom->num_key_aliases; ++a) {
            const char* alias = XkbKeyNameText(geom->key_aliases[a].alias);
            fprintf(file, "    alias %6s = %6s;\n", alias, XkbKeyNameText(geom->key_aliases[a].real));
        }
        fprintf(file, "\n");
    }
    if (geom->base_color) fprintf(file, "    baseColor=   \"%s\";\n", XkbStringText(geom->base_color->spec));
    if (geom->label_color) fprintf(file, "    labelColor=  \"%s\";\n", XkbStringText(geom->label_color->spec));
    if (geom->label_font) fprintf(file, "    xfont=       \"%s\";\n", XkbStringText(geom->label_font));
    if (geom->properties && geom->num_properties > 0) {
        for (unsigned p = 0; p < geom->num_properties; ++p) {
            // The property name is printed bare and the value in quotes. Both texts may come from
            // the ring, hence the two separate calls.
            const char* pname = XkbStringText(geom->properties[p].name);
            fprintf(file, "    %s= \"%s\";\n", pname, XkbStringText(geom->properties[p].value));
        }
        fprintf(file, "\n");
    }
    for (unsigned sh = 0; geom->shapes && sh < geom->num_shapes; ++sh) {
        const XkbShapeRec& shape = geom->shapes[sh];
        fprintf(file, "    shape \"%s\" {", XkbAtomText(shape.name));
        // Several outlines go on lines of their own with their roles marked; a single one stays on
        // the line of its shape, with no role to tell.
        if (shape.num_outlines > 1) {
            // Starts from a radius of 0 and follows the outlines. Radii of 10, 10 and 0 print
            // "corner= 1," for the first, nothing for the second and "corner= 0," for the third.
            int lastR = 0;
            for (unsigned o = 0; o < shape.num_outlines; ++o) {
                fprintf(file, o == 0 ? "\n" : ",\n");
                WriteXKBOutline(file, &shape, &shape.outlines[o], lastR, 8, 8);
                lastR = shape.outlines[o].corner_radius;
            }
            fprintf(file, "\n    };\n");
        } else {
            // A shape without outlines still gets its braces, so its name stays defined for the
            // keys that use it.
            if (shape.outlines && shape.num_outlines == 1) WriteXKBOutline(file, nullptr, shape.outlines, 0, 1, 8);
            fprintf(file, " };\n");
        }
    }
    for (unsigned s = 0; geom->sections && s < geom->num_sections; ++s) WriteXKBSection(file, geom, &geom->sections[s]);
    for (unsigned d = 0; geom->doodads && d < geom->num_doodads; ++d) WriteXKBDoodad(file, 4, geom, &geom->doodads[d]);
    sectionEnd(file, name);
    return TRUE;
}
