// Window properties.  No notification of any kind is produced: this server
// delivers no events.
#include <cstdlib>
#include <cstring>

#include "xserver/include/privates.h"
#include "xserver/include/property.h"
#include "xserver/include/window.h"

// Keeps each window's properties in a linked list under its optional record.
// dixChangeWindowProperty calls dixLookupProperty and takes BadMatch as the sign to add a new
// property at the head of the list; otherwise it replaces or extends the one found. A property
// owns its data block, and its size counts units of the format, not bytes. New data is allocated
// and copied before the old block is freed, so a failed allocation leaves the old value in place.
int dixLookupProperty(PropertyPtr* result, WindowPtr pWin, Atom propertyName, ClientPtr client, AccessMode) {
    client->errorValue = propertyName;
    *result = nullptr;
    if (!pWin->optional) return BadMatch;
    for (PropertyPtr p = pWin->optional->userProps; p; p = p->next) {
        if (p->propertyName == propertyName) {
            *result = p;
            return Success;
        }
    }
    return BadMatch;
}

int dixChangeWindowProperty(ClientPtr pClient, WindowPtr pWin, Atom property, Atom type, int format, int mode,
                            unsigned long len, const void* value, Bool) {
    // len counts units: format 32 and len 3 give 12 bytes.
    const size_t sizeInBytes = size_t(format >> 3);
    size_t totalSize;
    if (__builtin_mul_overflow(size_t(len), sizeInBytes, &totalSize)) return BadAlloc;
    PropertyPtr pProp;
    const int rc = dixLookupProperty(&pProp, pWin, property, pClient, DixWriteAccess);
    if (rc == BadMatch) {
        if (!pWin->optional && !MakeWindowOptional(pWin)) return BadAlloc;
        pProp = dixAllocateObjectWithPrivates(PropertyRec, PRIVATE_PROPERTY);
        if (!pProp) return BadAlloc;
        void* data = totalSize ? malloc(totalSize) : nullptr;
        // An empty value has null data, so null is a failure only when len is not 0.
        if (!data && len) {
            dixFreeObjectWithPrivates(pProp, PRIVATE_PROPERTY);
            return BadAlloc;
        }
        if (totalSize) memcpy(data, value, totalSize);
        pProp->propertyName = property;
        pProp->type = type;
        pProp->format = uint32_t(format);
        pProp->data = data;
        pProp->size = uint32_t(len);
        // Linked last, so the list never holds a property that could not be filled.
        pProp->next = pWin->optional->userProps;
        pWin->optional->userProps = pProp;
        return Success;
    }
    if (rc != Success) return rc;
    // A prepend or append must keep the property's format and type.
    if (mode != PropModeReplace && (uint32_t(format) != pProp->format || type != pProp->type)) return BadMatch;
    if (mode == PropModeReplace) {
        void* data = totalSize ? malloc(totalSize) : nullptr;
        if (!data && len) return BadAlloc;
        if (totalSize) memcpy(data, value, totalSize);
        free(pProp->data);
        pProp->data = data;
        pProp->size = uint32_t(len);
        pProp->type = type;
        pProp->format = uint32_t(format);
    } else if (len == 0) {
        // nothing to add
    } else if (mode == PropModeAppend || mode == PropModePrepend) {
        // The formats match here, so sizeInBytes fits the old data too: 3 units of format 16 plus
        // 2 more make 6 + 4 = 10 bytes.
        const size_t oldBytes = size_t(pProp->size) * sizeInBytes;
        size_t total;
        // size is kept in 32 bits, so the unit count must fit as well as the byte total.
        if (__builtin_add_overflow(oldBytes, totalSize, &total) || size_t(pProp->size) + len > 0xFFFFFFFFu)
            return BadAlloc;
        char* data = static_cast<char*>(malloc(total));
        if (!data) return BadAlloc;
        if (mode == PropModeAppend) {
            if (oldBytes) memcpy(data, pProp->data, oldBytes);
            memcpy(data + oldBytes, value, totalSize);
        } else {
            memcpy(data, value, totalSize);
            if (oldBytes) memcpy(data + totalSize, pProp->data, oldBytes);
        }
        free(pProp->data);
        pProp->data = data;
        pProp->size += uint32_t(len);
    }
    return Success;
}

void DeleteAllWindowProperties(WindowPtr pWin) {
    if (!pWin->optional) return;
    for (PropertyPtr p = pWin->optional->userProps, next; p; p = next) {
        // Read before the record is freed.
        next = p->next;
        free(p->data);
        dixFreeObjectWithPrivates(p, PRIVATE_PROPERTY);
    }
    pWin->optional->userProps = nullptr;
}
