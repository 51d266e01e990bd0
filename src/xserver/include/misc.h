// Basic types, truth values and X error codes (from the foundation's header) of the
// embedded X server.
//
// The macros carry exactly the values and spellings of the X11 protocol headers, so a
// file that also includes those headers sees identical definitions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/x_error_codes.h"

typedef uint32_t XID;
typedef uint32_t Atom;
typedef uint32_t Mask;
typedef uint32_t RESTYPE;
typedef uint32_t CARD32;
typedef uint16_t CARD16;
typedef uint8_t CARD8;
typedef uint32_t BITS32;
typedef int32_t INT32;
typedef int16_t INT16;
typedef int Bool;
typedef void* pointer;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Property change modes.
#define PropModeReplace 0
#define PropModePrepend 1
#define PropModeAppend 2

// Close-down modes of a client.
#define DestroyAll 0
#define RetainPermanent 1
#define RetainTemporary 2

// Highest atom the X11 core protocol predefines (WM_TRANSIENT_FOR).
#define XA_LAST_PREDEFINED 68

// Number of set bits of a 32-bit mask.
int Ones(unsigned long mask);

// Does nothing (the delete function of resource type 0).
void NoopDDA(void);
