// Directory-to-zip stream: opened on a folder, its read side yields, chunk by chunk,
// the bytes of a zip archive of the folder's tree.  The tree is walked lazily and
// file data is compressed block by block, only as far as each read needs; output
// that does not fit the caller's buffer waits in `pending` for the next read.
//
// Archive: for every real directory and regular file below the folder, in walk
// order, a local entry (directories stored with a trailing "/", files deflated at
// level 6 followed by a data descriptor with ZIP64 sizes); then an empty central
// directory and the end record.  Symbolic links, devices, FIFOs and sockets are left
// out and never followed.  Files that cannot be opened are left out silently; a read
// failure inside a file sets `error` and the walk goes on.
//
// Reached through the stream calls of zip_stream.h:
//   void* s = kpz_dir_zip_stream_create();
//   mz_stream_open(s, folder, MZ_OPEN_MODE_READ);
//   while ((n = mz_stream_read(s, buf, size)) > 0) send(buf, n);   // -101 at the end
//   mz_stream_delete(&s);
// One thread at a time.
#pragma once

#include <dirent.h>

#include <cstdint>

#include "foundation/bstring.h"
#include "foundation/dyna_buf.h"
#include "foundation/zip_stream.h"
#include "foundation/zip_writer.h"

struct dir_info {
    DIR* dir;      // open directory handle
    bstring path;  // the directory's path with a trailing "/"
};

struct kpz_dir_zip_stream {
    mz_stream stream;
    ZipWriter* zip;
    int file;  // descriptor of the file being added, -1 when none
    bstring root_path;
    bstring path_in_zip;
    DynaBuf dir_stack;  // stack of dir_info records
    dir_info di;
    uint64_t file_size;
    uint64_t written;
    int64_t sent;
    int32_t error;
    uint8_t* user_buffer;
    int32_t user_buffer_size;
    int32_t user_buffer_pos;
    DynaBuf pending;
    uint32_t pending_pos;  // bytes of pending already delivered
    void* progress_data;
    kpz_zip_progress progress;
    uint8_t* block;      // file data read for one compression step
    bstring scratch;     // path being built
};

extern mz_stream_vtbl kpz_dir_zip_stream_vtbl;

void* kpz_dir_zip_stream_create(void);
void kpz_dir_zip_stream_set_progress_cb(void* stream, void* data, kpz_zip_progress progress);

int32_t kpz_dir_zip_stream_open(void* stream, const char* path, int32_t mode);
int32_t kpz_dir_zip_stream_is_open(void* stream);
int32_t kpz_dir_zip_stream_read(void* stream, void* buf, int32_t size);
int32_t kpz_dir_zip_stream_write(void* stream, const void* buf, int32_t size);
int64_t kpz_dir_zip_stream_tell(void* stream);
int32_t kpz_dir_zip_stream_close(void* stream);
int32_t kpz_dir_zip_stream_error(void* stream);
void kpz_dir_zip_stream_delete(void** stream);
