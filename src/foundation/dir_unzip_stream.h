// Zip-to-directory stream: opened on a target folder, every write takes the next
// bytes of a zip archive, in chunks of any size, and extracts the entries below the
// folder as their bytes arrive.  The archive is never held: only an incomplete local
// header or data descriptor is kept in `pending` until the next write completes it,
// and file data passes through a 32 KiB buffer.  The first central-directory record
// (or an end record, for archives whose central directory is empty) ends the archive.
//
// Entries: stored (the header must give the size), deflate and zstd; a data
// descriptor follows the data exactly when flag bit 3 is set.  Data beyond the size a
// header announces, a short entry and a CRC-32 mismatch are errors.  Every name is
// resolved inside the folder ("..", "/", "\" and empty components cannot leave it);
// directories are created and files opened relative to the folder, component by
// component, without following symbolic links.
//
// Reached through the stream calls of zip_stream.h:
//   void* s = kpz_dir_unzip_stream_create();
//   mz_stream_open(s, folder, MZ_OPEN_MODE_WRITE);
//   mz_stream_write(s, chunk, n);   // n, an error code, or -101 after the end
//   mz_stream_close(s); mz_stream_delete(&s);
// One thread at a time.
#pragma once

#include <cstdint>

#include "foundation/bstring.h"
#include "foundation/dyna_buf.h"
#include "foundation/zip_format.h"
#include "foundation/zip_stream.h"

struct z_stream_s;
struct ZSTD_DCtx_s;

enum UnzipState {
    ReadHeader = 0,
    CopyBody = 1,
    InflateBody = 2,
    ZstdBody = 3,
    ReadFooter = 4,
    UnzipDone = 5,
};

struct kpz_dir_unzip_stream {
    mz_stream stream;
    z_stream_s* z;        // raw-deflate decompressor, made on first use
    ZSTD_DCtx_s* zstd;    // zstd decompressor, made on first use
    int file;             // output descriptor, -1 when none
    bstring root_path;    // target folder with a trailing "/"
    bstring full_path;    // root_path + the current entry's resolved name
    zip_file_info info;   // the current entry's local header
    DynaBuf info_extra;   // the header's name and extra field
    uint32_t crc32;       // CRC of the entry's data so far
    uint64_t written;     // bytes of the entry's data so far
    uint64_t body_read;   // bytes of the entry's stored or compressed body so far
    int32_t error;        // first error, sticky
    int32_t state;        // UnzipState
    const uint8_t* user_buffer;
    int32_t user_buffer_size;
    int32_t user_buffer_pos;
    DynaBuf pending;        // received bytes kept for later parsing
    uint32_t pending_pos;   // bytes of pending consumed
    void* progress_data;
    kpz_zip_progress progress;
    int root_fd;            // the target folder, -1 when not open
    int parent_fd;          // directory of the last entry, -1 when none
    bstring parent;         // its path relative to the root
    bstring name;           // the current entry's name, terminated
    bstring resolved;       // the current entry's resolved relative path
    uint8_t* out_buf;       // decompressed data on its way to the file
    bool out_full;          // the last decompressor call filled out_buf
    bool discard;           // data of a directory entry: checked, not written
};

extern mz_stream_vtbl kpz_dir_unzip_stream_vtbl;

void* kpz_dir_unzip_stream_create(void);
void kpz_dir_unzip_stream_set_progress_cb(void* stream, void* data, kpz_zip_progress progress);

int32_t kpz_dir_unzip_stream_open(void* stream, const char* path, int32_t mode);
int32_t kpz_dir_unzip_stream_is_open(void* stream);
int32_t kpz_dir_unzip_stream_read(void* stream, void* buf, int32_t size);
int32_t kpz_dir_unzip_stream_write(void* stream, const void* buf, int32_t size);
int32_t kpz_dir_unzip_stream_close(void* stream);
int32_t kpz_dir_unzip_stream_error(void* stream);
void kpz_dir_unzip_stream_delete(void** stream);
