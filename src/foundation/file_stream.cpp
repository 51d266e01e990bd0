/*
 * Implements the stream operation table over a POSIX descriptor. Each call first checks that the
 * handle carries this table, then works on the descriptor, which is -1 while closed. System call
 * failures are turned into MZ_ codes with errno kept in the stream, whereas bad arguments and
 * calls on a closed stream return a code without touching the stored errno.
 */
#include "foundation/file_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

mz_stream_vtbl file_stream_vtbl = {
    file_stream_open,
    file_stream_is_open,
    file_stream_read,
    file_stream_write,
    file_stream_tell,
    file_stream_seek,
    file_stream_close,
    file_stream_error,
    file_stream_create,
    file_stream_delete,
    nullptr,  // get_prop_int64
    nullptr,  // set_prop_int64
};

namespace {

file_stream* self(void* stream) {
    auto* s = static_cast<file_stream*>(stream);
    // Comparing the table address turns away streams of another kind before their memory is read
    // as a file_stream.
    return s && s->stream.vtbl == &file_stream_vtbl ? s : nullptr;
}

// Call it straight after the failing system call, before anything else can overwrite errno.
int32_t fail(file_stream* s, int32_t code) {
    s->error = errno;
    return code;
}

}  // namespace

void* file_stream_create(void) {
    auto* s = static_cast<file_stream*>(calloc(1, sizeof(file_stream)));
    if (!s) return nullptr;
    s->stream.vtbl = &file_stream_vtbl;
    // Zero from calloc would be a valid descriptor, so closed needs its own value.
    s->fd = -1;
    return s;
}

int32_t file_stream_open(void* stream, const char* path, int32_t mode) {
    file_stream* s = self(stream);
    if (!s || !path || !*path) return MZ_PARAM_ERROR;
    // Reopening drops the previous file even when the new mode or path then fails.
    if (s->fd >= 0) file_stream_close(s);
    int flags = O_NOFOLLOW | O_CLOEXEC;
    // Both bits are tested first; otherwise a read-write request would match the write branch and
    // lose reading.
    if ((mode & MZ_OPEN_MODE_READWRITE) == MZ_OPEN_MODE_READWRITE)
        flags |= O_RDWR;
    else if (mode & MZ_OPEN_MODE_WRITE)
        flags |= O_WRONLY;
    else if (mode & MZ_OPEN_MODE_READ)
        flags |= O_RDONLY;
    else
        return MZ_PARAM_ERROR;
    // Append, create and exclusive count only together with write, and exclusive only together
    // with create. Truncation needs create without append, existing or exclusive, so write alone
    // keeps the old contents.
    if (mode & MZ_OPEN_MODE_WRITE) {
        if (mode & MZ_OPEN_MODE_APPEND) flags |= O_APPEND;
        if (mode & MZ_OPEN_MODE_CREATE) {
            flags |= O_CREAT;
            if (mode & FILE_STREAM_MODE_EXCLUSIVE)
                flags |= O_EXCL;
            else if (!(mode & (MZ_OPEN_MODE_APPEND | MZ_OPEN_MODE_EXISTING)))
                flags |= O_TRUNC;
        }
    }
    int fd;
    do fd = open(path, flags, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(s, MZ_OPEN_ERROR);
    s->fd = fd;
    s->error = 0;
    return MZ_OK;
}

// Returns a status code, not a boolean: MZ_OK, which is zero, means open.
int32_t file_stream_is_open(void* stream) {
    file_stream* s = self(stream);
    if (!s) return MZ_PARAM_ERROR;
    return s->fd >= 0 ? MZ_OK : MZ_OPEN_ERROR;
}

int32_t file_stream_read(void* stream, void* buf, int32_t size) {
    file_stream* s = self(stream);
    if (!s || size < 0 || (!buf && size)) return MZ_PARAM_ERROR;
    if (s->fd < 0) return MZ_READ_ERROR;
    // Fill as much of the buffer as the file holds: callers compare the count with
    // what is left of the file.
    int32_t done = 0;
    while (done < size) {
        ssize_t n = read(s->fd, static_cast<char*>(buf) + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        // Bytes read before the failure are not reported, though the file position has moved past
        // them.
        if (n < 0) return fail(s, MZ_READ_ERROR);
        if (n == 0) break;
        done += static_cast<int32_t>(n);
    }
    return done;
}

int32_t file_stream_write(void* stream, const void* buf, int32_t size) {
    file_stream* s = self(stream);
    if (!s || size < 0 || (!buf && size)) return MZ_PARAM_ERROR;
    if (s->fd < 0) return MZ_WRITE_ERROR;
    int32_t done = 0;
    while (done < size) {
        ssize_t n = write(s->fd, static_cast<const char*>(buf) + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        // Treating a zero count as failure keeps the loop from spinning without progress. Earlier
        // parts of the buffer may already be in the file.
        if (n <= 0) return fail(s, MZ_WRITE_ERROR);
        done += static_cast<int32_t>(n);
    }
    return done;
}

int64_t file_stream_tell(void* stream) {
    file_stream* s = self(stream);
    if (!s) return MZ_PARAM_ERROR;
    if (s->fd < 0) return MZ_SEEK_ERROR;
    // Seeking by zero from the current position reports the offset without moving it.
    off_t at = lseek(s->fd, 0, SEEK_CUR);
    if (at < 0) return fail(s, MZ_SEEK_ERROR);
    return at;
}

int32_t file_stream_seek(void* stream, int64_t offset, int32_t origin) {
    file_stream* s = self(stream);
    if (!s) return MZ_PARAM_ERROR;
    if (s->fd < 0) return MZ_SEEK_ERROR;
    int whence;
    switch (origin) {
    case MZ_SEEK_SET: whence = SEEK_SET; break;
    case MZ_SEEK_CUR: whence = SEEK_CUR; break;
    case MZ_SEEK_END: whence = SEEK_END; break;
    default: return MZ_PARAM_ERROR;
    }
    // Success returns MZ_OK rather than the new offset; file_stream_tell gives that.
    if (lseek(s->fd, static_cast<off_t>(offset), whence) < 0) return fail(s, MZ_SEEK_ERROR);
    return MZ_OK;
}

int32_t file_stream_close(void* stream) {
    file_stream* s = self(stream);
    if (!s) return MZ_PARAM_ERROR;
    if (s->fd < 0) return MZ_OK;
    int r = close(s->fd);
    // Cleared before the result is examined, so a second close cannot hit a descriptor number that
    // has since been reused.
    s->fd = -1;
    // The descriptor is released even when close reports a failure (a delayed write
    // error); the caller still learns of it.
    if (r != 0 && errno != EINTR) return fail(s, MZ_CLOSE_ERROR);
    return MZ_OK;
}

int32_t file_stream_error(void* stream) {
    file_stream* s = self(stream);
    return s ? s->error : MZ_PARAM_ERROR;
}

void file_stream_delete(void** stream) {
    if (!stream || !*stream) return;
    // The close result is dropped here, so a writer that must learn of a delayed write error calls
    // close itself first.
    file_stream_close(*stream);
    free(*stream);
    *stream = nullptr;
}
