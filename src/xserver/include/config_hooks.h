// Configuration the X server core asks of the engine above it.  The core links only
// the foundation, so it cannot read the session configuration record itself; the
// engine installs one record of function pointers at start-up.  A null record or a
// null entry gives the answer of the default configuration.  Tests install their own.
// Engine thread only.
#pragma once

struct XserverConfigHooks {
    // How the server redirects windows on its own: 0 only windows whose depth or
    // visual differs from their parent's; any other value also every child of the
    // root.  Null: 2 (the default configuration's answer).
    int (*implicitRedirectMode)(void);
};

// The installed record (kept by pointer; null removes it) and the one in force.
void xserverInstallConfigHooks(const XserverConfigHooks* hooks);
const XserverConfigHooks* xserverConfigHooks(void);

// The mode in force (the entry's answer, or 2).
int xserverImplicitRedirectMode(void);
