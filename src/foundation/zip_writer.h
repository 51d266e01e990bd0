// A zip writer for outputs that cannot seek: each entry is a local header, its
// deflated data and a data descriptor with ZIP64 sizes; directories are header-only
// entries.  Closing writes an empty central directory and the end record.  No
// central-directory records are kept, so memory does not grow with the archive.
// Everything produced goes to the output stream through mz_stream_write.
#pragma once

#include <cstdint>

#include "foundation/zip_format.h"

struct ZipWriter;

ZipWriter* zip_writer_create();
// Frees the writer (an open entry is abandoned, nothing more is written).
void zip_writer_delete(ZipWriter** writer);
// Deflate level of later entries, 0..9 (default 6).
void zip_writer_set_level(ZipWriter* writer, int level);

// Starts an archive on `out` (an mz_stream).  MZ_PARAM_ERROR when already open.
int32_t zip_writer_open(ZipWriter* writer, void* out);
// Starts a deflated file entry described by info (name, times, flags; the data
// descriptor flag and ZIP64 sizes are added).  MZ_PARAM_ERROR when the writer is not
// open, an entry is open or the name does not fit a header.
int32_t zip_writer_entry_open(ZipWriter* writer, const zip_file_info* info);
// Compresses len bytes of the open entry.  Returns len or an error.
int32_t zip_writer_entry_write(ZipWriter* writer, const void* data, int32_t len);
// Ends the open entry: the rest of the deflate stream and the data descriptor.
int32_t zip_writer_entry_close(ZipWriter* writer);
// Writes a directory entry (stored, no data, no descriptor); a "/" is appended to the
// name when it has none.
int32_t zip_writer_add_dir(ZipWriter* writer, const zip_file_info* info);
// Ends an open entry, then writes the empty central directory and the end record.
// Later calls do nothing.
int32_t zip_writer_close(ZipWriter* writer);
bool zip_writer_is_closed(const ZipWriter* writer);
// Bytes written so far.
uint64_t zip_writer_offset(const ZipWriter* writer);
