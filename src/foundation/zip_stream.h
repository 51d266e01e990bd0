// The stream object shared by the directory zip streams: a record that starts with
// a pointer to its operation table, and the calls that dispatch through that table.
// The table's slot order and the result codes are those of the minizip-ng stream
// interface, so that callers written against it (the file-transfer code) use the
// directory streams unchanged.
#pragma once

#include <cstdint>

// Result codes.  Negative values are failures.
#define MZ_OK (0)
#define MZ_STREAM_ERROR (-1)
#define MZ_ZSTD_DATA_ERROR (-2)  // the zstd decompressor rejected the data
#define MZ_DATA_ERROR (-3)       // entry data inconsistent with its header (also zlib's Z_DATA_ERROR)
#define MZ_MEM_ERROR (-4)
#define MZ_END_OF_STREAM (-101)
#define MZ_PARAM_ERROR (-102)
#define MZ_FORMAT_ERROR (-103)
#define MZ_INTERNAL_ERROR (-104)
#define MZ_CRC_ERROR (-105)
#define MZ_SUPPORT_ERROR (-109)
#define MZ_OPEN_ERROR (-111)
#define MZ_CLOSE_ERROR (-112)
#define MZ_READ_ERROR (-115)
#define MZ_WRITE_ERROR (-116)

// Open modes.
#define MZ_OPEN_MODE_READ (0x01)
#define MZ_OPEN_MODE_WRITE (0x02)
#define MZ_OPEN_MODE_READWRITE (MZ_OPEN_MODE_READ | MZ_OPEN_MODE_WRITE)
#define MZ_OPEN_MODE_APPEND (0x04)
#define MZ_OPEN_MODE_CREATE (0x08)
#define MZ_OPEN_MODE_EXISTING (0x10)
// A mode bit the directory streams do not serve; opening with it fails with
// MZ_INTERNAL_ERROR.
#define MZ_OPEN_MODE_UNSERVED (0x1000000)

typedef int32_t (*mz_stream_open_cb)(void* stream, const char* path, int32_t mode);
typedef int32_t (*mz_stream_is_open_cb)(void* stream);
typedef int32_t (*mz_stream_read_cb)(void* stream, void* buf, int32_t size);
typedef int32_t (*mz_stream_write_cb)(void* stream, const void* buf, int32_t size);
typedef int64_t (*mz_stream_tell_cb)(void* stream);
typedef int32_t (*mz_stream_seek_cb)(void* stream, int64_t offset, int32_t origin);
typedef int32_t (*mz_stream_close_cb)(void* stream);
typedef int32_t (*mz_stream_error_cb)(void* stream);
typedef void* (*mz_stream_create_cb)(void);
typedef void (*mz_stream_destroy_cb)(void** stream);
typedef int32_t (*mz_stream_get_prop_int64_cb)(void* stream, int32_t prop, int64_t* value);
typedef int32_t (*mz_stream_set_prop_int64_cb)(void* stream, int32_t prop, int64_t value);

struct mz_stream_vtbl {
    mz_stream_open_cb open;
    mz_stream_is_open_cb is_open;
    mz_stream_read_cb read;
    mz_stream_write_cb write;
    mz_stream_tell_cb tell;
    mz_stream_seek_cb seek;
    mz_stream_close_cb close;
    mz_stream_error_cb error;
    mz_stream_create_cb create;
    mz_stream_destroy_cb destroy;
    mz_stream_get_prop_int64_cb get_prop_int64;
    mz_stream_set_prop_int64_cb set_prop_int64;
};

// The header every stream record starts with.
struct mz_stream {
    mz_stream_vtbl* vtbl;
    mz_stream* base;  // the stream this one reads from or writes to, if any
};

// Dispatch through the operation table.  A null stream, a stream without a table or
// an empty slot gives MZ_PARAM_ERROR (MZ_PARAM_ERROR as well from tell).
int32_t mz_stream_open(void* stream, const char* path, int32_t mode);
int32_t mz_stream_is_open(void* stream);
int32_t mz_stream_read(void* stream, void* buf, int32_t size);
int32_t mz_stream_write(void* stream, const void* buf, int32_t size);
int64_t mz_stream_tell(void* stream);
int32_t mz_stream_seek(void* stream, int64_t offset, int32_t origin);
int32_t mz_stream_close(void* stream);
int32_t mz_stream_error(void* stream);
// Destroys *stream through its table and sets *stream to null.
void mz_stream_delete(void** stream);

// Progress of a directory zip stream, called after every read or write:
// (context, name of the current entry or "" at the end, that entry's size in bytes,
// bytes of it done, status).
enum { KPZ_ZIP_WORKING = 0, KPZ_ZIP_FINISHED = 1, KPZ_ZIP_FAILED = 2 };
typedef void (*kpz_zip_progress)(void* data, const char* name, uint64_t total, uint64_t done, int32_t status);
