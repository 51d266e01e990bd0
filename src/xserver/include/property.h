// Window properties, stored without any notification (this server delivers no
// events).  Engine thread only.
#pragma once

#include "xserver/include/dix.h"
#include "xserver/include/propertyst.h"

// 0 with the property, or BadMatch with null when the window has no property of that
// name; the client's errorValue is set to the name in both cases.
int dixLookupProperty(PropertyPtr* result, WindowPtr pWin, Atom propertyName, ClientPtr client,
                      AccessMode access_mode);
// Creates or changes a property: 0, BadMatch (format or type of a prepend or append
// differs) or BadAlloc (the property is then unchanged).  sendevent is ignored.
int dixChangeWindowProperty(ClientPtr pClient, WindowPtr pWin, Atom property, Atom type, int format, int mode,
                            unsigned long len, const void* value, Bool sendevent);
// Frees every property of the window (the window's destruction).
void DeleteAllWindowProperties(WindowPtr pWin);
