// Rules files: the table that maps model, layout, variant and options to the five
// keymap component names (keycodes, types, compat, symbols, geometry).
#pragma once

#include <cstdint>
#include <cstdio>

#include "input/xkb/xkb_write.h"
#include "xserver/include/misc.h"

// Rule kinds and the transient mark used while resolving.
#define XkbRF_PendingMatch (1u << 1)
#define XkbRF_Option (1u << 2)
#define XkbRF_Append (1u << 3)
#define XkbRF_Normal (1u << 4)

// One data line.  Strings owned; match columns absent when the header has none.
typedef struct _XkbRF_Rule {
    int number;      // mapping header the line belongs to
    int layout_num;  // layout and variant index of the header's columns, 0 = none
    int variant_num;
    char* model;
    char* layout;
    char* variant;
    char* option;
    char* keycodes;
    char* symbols;
    char* types;
    char* compat;
    char* geometry;
    unsigned flags;
} XkbRF_RuleRec, *XkbRF_RulePtr;

// One group definition: `number` zero-terminated words in `words`.
typedef struct _XkbRF_Group {
    int number;
    char* name;  // with its leading "$"
    char* words;
} XkbRF_GroupRec, *XkbRF_GroupPtr;

// The rules table; created zero-filled by the caller.
typedef struct _XkbRF_Rules {
    uint16_t sz_rules;
    uint16_t num_rules;
    XkbRF_RulePtr rules;
    uint16_t sz_groups;
    uint16_t num_groups;
    XkbRF_GroupPtr groups;
} XkbRF_RulesRec, *XkbRF_RulesPtr;

// The request (strings not owned).
typedef struct _XkbRF_VarDefs {
    const char* model;
    const char* layout;
    const char* variant;
    const char* options;
} XkbRF_VarDefsRec, *XkbRF_VarDefsPtr;

// The request as matched: entry 0 of layout and variant holds the whole string
// when it has no comma, else entries 1..4 its first four items.  Strings owned.
typedef struct _XkbRF_MultiDefs {
    const char* model;
    char* layout[5];
    char* variant[5];
    char* options;  // a copy without spaces
} XkbRF_MultiDefsRec, *XkbRF_MultiDefsPtr;

// Appends every rule and group of `file` to `rules`.  False when either is missing.
Bool XkbRF_LoadRules(FILE* file, XkbRF_RulesPtr rules);

// Resolves the five names into `names` (owned by the caller afterwards, all five
// null on entry); true only when all five are present.
Bool XkbRF_GetComponents(XkbRF_RulesPtr rules, XkbRF_VarDefsPtr defs, XkbComponentNamesPtr names);

// One matching pass over the rules whose kind is `flags`.
void XkbRF_CheckApplyRules(XkbRF_RulesPtr rules, XkbRF_MultiDefsPtr mdefs, XkbComponentNamesPtr names,
                           unsigned flags);
// Applies the rules marked pending, in file order, and clears their marks.
void XkbRF_ApplyPartialMatches(XkbRF_RulesPtr rules, XkbComponentNamesPtr names);
// Merges one rule value into one component name.
void Apply(const char* src, char** dst);
// `name` with its %-references expanded; the old string is released when a new one
// is returned.
char* XkbRF_SubstituteVars(char* name, XkbRF_MultiDefsPtr mdefs);

// Releases every string of every rule and group, both arrays and the table itself.
void XkbRF_Free(XkbRF_RulesPtr rules);
