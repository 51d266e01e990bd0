// Plain file stream over the operation table of zip_stream.h: the stream the file
// transfers read an upload from and write a download to, reached through the same
// mz_stream_* calls as the directory zip and unzip streams.
//
//   void* s = file_stream_create();
//   mz_stream_open(s, path, MZ_OPEN_MODE_WRITE | MZ_OPEN_MODE_CREATE);   // truncates
//   mz_stream_write(s, buf, n);
//   mz_stream_delete(&s);                                              // closes
//
// Every open adds O_NOFOLLOW and O_CLOEXEC: a symbolic link as the last component
// of the path is refused (MZ_OPEN_ERROR), and the descriptor does not leak into
// programs started later.  Modes:
//   MZ_OPEN_MODE_READ                       read an existing file
//   MZ_OPEN_MODE_WRITE | MZ_OPEN_MODE_CREATE create or truncate, write
//   MZ_OPEN_MODE_WRITE | MZ_OPEN_MODE_EXISTING  write an existing file, no truncation
//   ... | MZ_OPEN_MODE_APPEND               writes go to the end
//   ... | FILE_STREAM_MODE_EXCLUSIVE        with CREATE: fail when the path exists
// Reads return the count read, 0 at the end of the file, MZ_READ_ERROR on failure.
// Seek origins are those of minizip: MZ_SEEK_SET, MZ_SEEK_CUR, MZ_SEEK_END.
// error() gives the errno of the last failed call (0 when none).  One thread at a time.
#pragma once

#include <cstdint>

#include "foundation/zip_stream.h"

#ifndef MZ_SEEK_SET
#define MZ_SEEK_SET (0)
#define MZ_SEEK_CUR (1)
#define MZ_SEEK_END (2)
#endif
#ifndef MZ_SEEK_ERROR
#define MZ_SEEK_ERROR (-113)
#endif

// Create the file only when it does not exist yet (O_EXCL): a temporary file made
// beside a target can never be a file or link someone else put there.
#define FILE_STREAM_MODE_EXCLUSIVE (0x20)

struct file_stream {
    mz_stream stream;
    int fd;         // -1 while closed
    int32_t error;  // errno of the last failure
};

extern mz_stream_vtbl file_stream_vtbl;

void* file_stream_create(void);
int32_t file_stream_open(void* stream, const char* path, int32_t mode);
int32_t file_stream_is_open(void* stream);
int32_t file_stream_read(void* stream, void* buf, int32_t size);
int32_t file_stream_write(void* stream, const void* buf, int32_t size);
int64_t file_stream_tell(void* stream);
int32_t file_stream_seek(void* stream, int64_t offset, int32_t origin);
int32_t file_stream_close(void* stream);
int32_t file_stream_error(void* stream);
void file_stream_delete(void** stream);
