// Where compiled keymaps are written and read.
#pragma once

#include <cstddef>

#include "xserver/include/misc.h"

// Writes the output directory, absolute and with its trailing "/", into `outdir`
// (`size` bytes, 4096 in practice).  In order: "compiled/" under the working
// directory, then $XDG_RUNTIME_DIR, each only when it is a real directory (not a
// link) owned by this user, writable and searchable by it and writable by nobody
// else; otherwise a private directory "/tmp/qorc-xkb-XXXXXX" (mode 0700) made once
// per process and removed with its contents at exit.  FALSE (and an empty buffer)
// when none of these can be had.
Bool OutputDirectory(char* outdir, size_t size);
