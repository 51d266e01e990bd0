// Compiling keymaps with the external keymap compiler (xkbcomp): keymap source goes
// into the compiler's standard input, the compiler writes a compiled keymap (.xkm)
// into the output directory and LoadXKM reads it back.  Two entry points: a complete
// keymap text, or rules names (rules, model, layout, variant, options) resolved
// through the rules file.  Engine thread only; every compile is synchronous.
#pragma once

#include <cstddef>
#include <cstdio>

#include "input/input.h"
#include "input/xkb/xkb_write.h"
#include "input/xkb/xkbstr.h"
#include "input/xkb/xkm_load.h"

// Rules names; each string owned (malloc'd) or null.
typedef struct _XkbRMLVOSet {
    char* rules;
    char* model;
    char* layout;
    char* variant;
    char* options;
} XkbRMLVOSet;

// Context of xkb_write_keymap_string_cb: `len` bytes of `keymap` (not owned).
typedef struct _XkbKeymapString {
    const char* keymap;
    size_t len;
} XkbKeymapString;

// Writes the keymap source into the compiler's standard input.
typedef void (*xkbcomp_buffer_callback)(FILE* out, void* userdata);

// The rules names the keyboard set-up last used (owned, null until recorded).
extern char* XkbRulesDflt;
extern char* XkbModelDflt;
extern char* XkbLayoutDflt;
extern char* XkbVariantDflt;
extern char* XkbOptionsDflt;

// Fills all five fields with fresh copies of the recorded names, or "evdev", "pc105",
// "us", "" and "" where none is recorded.  The caller frees the five strings.
void XkbGetRulesDflts(XkbRMLVOSet* rmlvo);

// Writes exactly `len` bytes of the XkbKeymapString `userdata` to `out` in one write.
void xkb_write_keymap_string_cb(FILE* out, void* userdata);

// Runs the compiler once, `callback` (with `userdata`) producing its input.  The
// keymap base name (malloc'd; the compiled file is the output directory, that name
// and ".xkm") when the compiler exited with 0; null otherwise.
char* RunXkbComp(xkbcomp_buffer_callback callback, void* userdata);

// Compiles `keymap_length` bytes of keymap text.  A new description providing at
// least types, compat map, symbols, key names and virtual modifiers; when the text
// does not give that, the default rules names compiled with need 0 (possibly null).
// Null without running anything when `dev` or `keymap` is null.  `keymap_length` must
// not be negative.
XkbDescPtr XkbCompileKeymapFromString(DeviceIntPtr dev, const char* keymap, int keymap_length);

// Compiles the keymap the rules file names for `rmlvo`.  `need`: keymap component
// bits (XkmTypesMask ..) the result must provide; a description lacking any of them
// is released and null returned.  With need 0 the result may be null or incomplete.
// `dev`'s current description, if any, is handed to the source writer.
XkbDescPtr XkbCompileKeymapForDevice(DeviceIntPtr dev, XkbRMLVOSet* rmlvo, int need);

// The keymap base name for display name `display`: "server-", the name with every
// character outside [A-Za-z0-9._-] replaced by '_', "-" and the process id.  False
// when it does not fit `size` bytes.
Bool XkbKeymapBaseName(char* buf, size_t size, const char* display);

// The compiler program run by RunXkbComp; null restores "/usr/bin/xkbcomp".  Tests
// put a stand-in here that honours the same words.
void XkbSetCompilerProgram(const char* path);
