// The X protocol's error codes, which the session protocol's handlers return as
// their results and which the embedded X server uses as its own.
//
// They are spelled and valued exactly as in the X11 protocol headers, so a file that
// also includes those headers sees identical definitions.  Those headers are not
// included here: their `unsigned long` XID would clash with the embedded server's
// 32-bit one in any file that has both.
#pragma once

#ifndef Success
#define Success 0
#endif
#define BadRequest 1
#define BadValue 2
#define BadWindow 3
#define BadPixmap 4
#define BadAtom 5
#define BadCursor 6
#define BadFont 7
#define BadMatch 8
#define BadDrawable 9
#define BadAccess 10
#define BadAlloc 11
#define BadColor 12
#define BadGC 13
#define BadIDChoice 14
#define BadName 15
#define BadLength 16
#define BadImplementation 17

// The protocol's name of an error code 0 to 17 ("Success" to "BadImplementation");
// null for any other value.
inline const char* xErrorCodeName(int code) {
    static const char* const kNames[] = {
        "Success",   "BadRequest", "BadValue", "BadWindow",   "BadPixmap", "BadAtom",
        "BadCursor", "BadFont",    "BadMatch", "BadDrawable", "BadAccess", "BadAlloc",
        "BadColor",  "BadGC",      "BadIDChoice", "BadName",  "BadLength", "BadImplementation",
    };
    return code >= 0 && code <= BadImplementation ? kNames[code] : nullptr;
}
