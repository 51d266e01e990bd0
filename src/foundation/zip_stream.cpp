/*
 * Forwards each stream call to the function in the stream's own operation table and hands back its
 * result unchanged, so callers need not know which kind of stream they hold.
 */
#include "foundation/zip_stream.h"

namespace {

// The cast relies on the record beginning with an mz_stream. A null result covers both a null
// stream and a missing table, which leaves each caller only its own slot to check.
mz_stream_vtbl* table(void* stream) {
    if (!stream) return nullptr;
    return static_cast<mz_stream*>(stream)->vtbl;
}

}  // namespace

int32_t mz_stream_open(void* stream, const char* path, int32_t mode) {
    mz_stream_vtbl* t = table(stream);
    if (!t || !t->open) return MZ_PARAM_ERROR;
    return t->open(stream, path, mode);
}

int32_t mz_stream_is_open(void* stream) {
    mz_stream_vtbl* t = table(stream);
    if (!t || !t->is_open) return MZ_PARAM_ERROR;
    return t->is_open(stream);
}

int32_t mz_stream_read(void* stream, void* buf, int32_t size) {
    mz_stream_vtbl* t = table(stream);
    if (!t || !t->read) return MZ_PARAM_ERROR;
    return t->read(stream, buf, size);
}

int32_t mz_stream_write(void* stream, const void* buf, int32_t size) {
    mz_stream_vtbl* t = table(stream);
    if (!t || !t->write) return MZ_PARAM_ERROR;
    return t->write(stream, buf, size);
}

int64_t mz_stream_tell(void* stream) {
    mz_stream_vtbl* t = table(stream);
    if (!t || !t->tell) return MZ_PARAM_ERROR;
    return t->tell(stream);
}

int32_t mz_stream_seek(void* stream, int64_t offset, int32_t origin) {
    mz_stream_vtbl* t = table(stream);
    if (!t || !t->seek) return MZ_PARAM_ERROR;
    return t->seek(stream, offset, origin);
}

int32_t mz_stream_close(void* stream) {
    mz_stream_vtbl* t = table(stream);
    if (!t || !t->close) return MZ_PARAM_ERROR;
    return t->close(stream);
}

int32_t mz_stream_error(void* stream) {
    mz_stream_vtbl* t = table(stream);
    if (!t || !t->error) return MZ_PARAM_ERROR;
    return t->error(stream);
}

// destroy receives the address of the caller's pointer, not the stream itself. The pointer is
// cleared whether or not there is a destroy slot, so a second call on it does nothing.
void mz_stream_delete(void** stream) {
    if (!stream || !*stream) return;
    mz_stream_vtbl* t = table(*stream);
    if (t && t->destroy) {
        t->destroy(stream);
    }
    *stream = nullptr;
}
