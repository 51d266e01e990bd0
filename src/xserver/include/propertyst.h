// The property record.  A window's properties form a list, newest first, in the
// userProps field of its optional record.
#pragma once

#include "xserver/include/misc.h"

struct _Private;

typedef struct _Property {
    struct _Property* next;
    Atom propertyName;
    Atom type;
    uint32_t format;  // 8, 16 or 32
    uint32_t size;    // number of elements of format / 8 bytes
    void* data;
    struct _Private* devPrivates;
} PropertyRec, *PropertyPtr;
