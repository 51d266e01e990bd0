/*
 * Turns a folder into a zip archive on demand, with the reader's calls driving the work. Each read
 * first hands out leftover bytes, then runs steps until the buffer is full or the folder walk
 * ends. A step either compresses one block of the open file or takes the next directory name,
 * descending depth-first with the parent directories kept on a stack. The zip writer is opened
 * with this same stream as its output, so its bytes come back through the write call into the
 * reader's buffer, and the surplus waits in `pending`. Open must come first, and close must come
 * before another open.
 */
#include "foundation/dir_zip_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

// There is no seek, because bytes already handed to the reader are gone.
mz_stream_vtbl kpz_dir_zip_stream_vtbl = {
    kpz_dir_zip_stream_open,
    kpz_dir_zip_stream_is_open,
    kpz_dir_zip_stream_read,
    kpz_dir_zip_stream_write,
    kpz_dir_zip_stream_tell,
    nullptr,  // seek
    kpz_dir_zip_stream_close,
    kpz_dir_zip_stream_error,
    kpz_dir_zip_stream_create,
    kpz_dir_zip_stream_delete,
    nullptr,  // get_prop_int64
    nullptr,  // set_prop_int64
};

namespace {

constexpr int32_t kBlockSize = 64 * 1024;

// Outcome of one production step.
enum Step { kStepOn, kStepWalkDone };

kpz_dir_zip_stream* self(void* stream) { return static_cast<kpz_dir_zip_stream*>(stream); }

void closeFile(kpz_dir_zip_stream* s) {
    if (s->file >= 0) close(s->file);
    s->file = -1;
}

// Clears both fields, so a second call on the same dir_info does nothing; close relies on this
// after a finished walk.
void freeDirInfo(dir_info* d) {
    if (d->dir) closedir(d->dir);
    d->dir = nullptr;
    bdestroy(d->path);
    d->path = nullptr;
}

// Read-only means that no write bit is set for anyone: a regular file with mode 0444 gives 0x21,
// one with 0644 gives 0x20.
uint32_t dosAttributes(mode_t mode) {
    uint32_t a = S_ISDIR(mode) ? 0x10 : 0x20;  // directory, or archive
    if (!(mode & 0222)) a |= 0x01;             // read-only
    return a;
}

// `name` is stored as a pointer into path_in_zip, so `info` must not outlive the current step.
// Callers check that `len` fits 16 bits before the cast.
void describe(const struct stat& st, const char* name, size_t len, zip_file_info* info) {
    *info = zip_file_info{};
    info->version_madeby = MZ_VERSION_MADEBY;
    info->flag = MZ_ZIP_FLAG_UTF8;
    info->compression_method = S_ISDIR(st.st_mode) ? MZ_COMPRESS_METHOD_STORE : MZ_COMPRESS_METHOD_DEFLATE;
    info->modified_date = st.st_mtime;
    info->accessed_date = st.st_atime;
    info->creation_date = st.st_ctime;
    info->uncompressed_size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    // Unix mode in the high half, DOS attributes in the low: a regular file with mode 0644
    // (0x81A4) gives 0x81A40020.
    info->external_fa = (static_cast<uint32_t>(st.st_mode) << 16) | dosAttributes(st.st_mode);
    info->filename = name;
    info->filename_size = static_cast<uint16_t>(len);
}

// Delivers undelivered pending bytes into buf; returns the count.
int32_t deliverPending(kpz_dir_zip_stream* s, uint8_t* buf, int32_t size) {
    uint32_t avail = bufLen(s->pending) - s->pending_pos;
    uint32_t n = avail < static_cast<uint32_t>(size) ? avail : static_cast<uint32_t>(size);
    if (n) memcpy(buf, s->pending->buf + s->pending_pos, n);
    s->pending_pos += n;
    // Rewinding once everything is delivered lets the next surplus reuse the buffer from its
    // start. With 100 bytes pending and reads of 40, pending_pos goes 40, 80, then back to 0.
    if (s->pending && s->pending_pos == s->pending->len) {
        s->pending->len = 0;
        s->pending_pos = 0;
    }
    return static_cast<int32_t>(n);
}

// The entry name for path_in_zip: without leading "/" or "\".
void entryName(const kpz_dir_zip_stream* s, const char** name, size_t* len) {
    // A file named "\a" directly in the root becomes "a"; one named just "\" leaves length 0,
    // which callers must check.
    const char* p = bdata(s->path_in_zip);
    size_t n = static_cast<size_t>(blength(s->path_in_zip));
    while (n > 0 && (*p == '/' || *p == '\\')) {
        p++;
        n--;
    }
    *name = p;
    *len = n;
}

// Compresses the next block of the open file, or ends its entry.  Returns a
// negative code only when the archive itself cannot be continued.
int32_t stepFile(kpz_dir_zip_stream* s) {
    ssize_t n;
    do {
        n = read(s->file, s->block, kBlockSize);
    } while (n < 0 && errno == EINTR);
    // Reading goes on to the end of the file, whatever file_size says, so `written` can pass
    // file_size if the file grows meanwhile.
    if (n > 0) {
        int32_t r = zip_writer_entry_write(s->zip, s->block, static_cast<int32_t>(n));
        if (r < 0) return r;
        s->written += static_cast<uint64_t>(n);
        return MZ_OK;
    }
    // A failed read ends the entry with the bytes compressed so far, and the walk goes on. The
    // error is kept for the error call and the progress status, while the stream's read still
    // returns byte counts.
    if (n < 0) {
        s->error = MZ_READ_ERROR;
        s->written = s->file_size;
    }
    closeFile(s);
    return zip_writer_entry_close(s->zip);
}

// Starts the entry of a regular file; on any failure the file is left out.
int32_t startFile(kpz_dir_zip_stream* s, const char* name) {
    // The name may have been replaced since the lstat: O_NOFOLLOW refuses a symbolic link, and
    // O_NONBLOCK keeps a FIFO from blocking the open.
    int fd = openat(dirfd(s->di.dir), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return MZ_OK;
    struct stat st;
    // What was opened must still be the regular file that lstat saw.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return MZ_OK;
    }
    const char* entry;
    size_t len;
    entryName(s, &entry, &len);
    if (len == 0 || len > 0xFFFF) {
        close(fd);
        return MZ_OK;
    }
    zip_file_info info;
    describe(st, entry, len, &info);
    int32_t r = zip_writer_entry_open(s->zip, &info);
    if (r != MZ_OK) {
        close(fd);
        // Only a failed output ends the archive; a refused entry is left out.
        return r == MZ_PARAM_ERROR ? MZ_OK : r;
    }
    // Setting `file` hands the descriptor to the stream and makes the following steps go to
    // stepFile until the entry ends.
    s->file = fd;
    s->file_size = info.uncompressed_size;
    return MZ_OK;
}

// Adds the entry of a directory and descends into it.
int32_t startDir(kpz_dir_zip_stream* s, const char* name, const struct stat& st) {
    const char* entry;
    size_t len;
    entryName(s, &entry, &len);
    // A directory whose name is empty or too long gets no entry of its own but is still descended
    // into.
    if (len > 0 && len < 0xFFFF) {
        zip_file_info info;
        describe(st, entry, len, &info);
        int32_t r = zip_writer_add_dir(s->zip, &info);
        if (r != MZ_OK && r != MZ_PARAM_ERROR) return r;
    }
    int fd = openat(dirfd(s->di.dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return MZ_OK;
    // On success the DIR owns the descriptor and closedir closes it; only on failure must it be
    // closed by hand.
    DIR* d = fdopendir(fd);
    if (!d) {
        close(fd);
        return MZ_OK;
    }
    bstring path = bstrcpy(s->scratch);
    if (!path || mz_kpz_append_slash(path) != 0) {
        bdestroy(path);
        closedir(d);
        return MZ_MEM_ERROR;
    }
    // Room is reserved before `di` changes, so a failure leaves the current directory as it was.
    DynaBuf stack = bufReserve(s->dir_stack, sizeof(dir_info));
    if (!stack) {
        s->dir_stack = nullptr;
        bdestroy(path);
        closedir(d);
        return MZ_MEM_ERROR;
    }
    s->dir_stack = stack;
    // Ownership of the parent's DIR and path moves to the stack with this byte copy; `di` is then
    // overwritten, not freed.
    memcpy(stack->buf + stack->len, &s->di, sizeof(dir_info));
    stack->len += sizeof(dir_info);
    s->di.dir = d;
    s->di.path = path;
    return MZ_OK;
}

// One production step: a block of the open file, or the next name of the walk.
int32_t step(kpz_dir_zip_stream* s, Step* out) {
    *out = kStepOn;
    if (s->file >= 0) return stepFile(s);

    errno = 0;
    struct dirent* de = readdir(s->di.dir);
    // Directory exhausted: its parent is popped and continues from its own DIR position. With
    // nothing on the stack, the directory was the root.
    if (!de) {
        freeDirInfo(&s->di);
        if (bufLen(s->dir_stack) >= sizeof(dir_info)) {
            s->dir_stack->len -= sizeof(dir_info);
            memcpy(&s->di, s->dir_stack->buf + s->dir_stack->len, sizeof(dir_info));
            return MZ_OK;
        }
        // The walk is over: the empty central directory and the end record.
        *out = kStepWalkDone;
        return zip_writer_close(s->zip);
    }
    const char* name = de->d_name;
    // Following "." would descend without end, and ".." would leave the folder.
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return MZ_OK;

    int name_len = static_cast<int>(strlen(name));
    // With root "/data/", current path "/data/a/" and name "b.txt", scratch becomes
    // "/data/a/b.txt" and path_in_zip, cut after 6 characters, "a/b.txt". startDir reuses scratch
    // as the path of the new level.
    if (bassign(s->scratch, s->di.path) != BSTR_OK || bcatblk(s->scratch, name, name_len) != BSTR_OK)
        return MZ_MEM_ERROR;
    int root_len = blength(s->root_path);
    if (bassignmidstr(s->path_in_zip, s->scratch, root_len, blength(s->scratch) - root_len) != BSTR_OK)
        return MZ_MEM_ERROR;
    s->file_size = 0;
    s->written = 0;

    // lstat: only regular files and real directories go into the archive.
    struct stat st;
    if (fstatat(dirfd(s->di.dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return MZ_OK;
    if (S_ISREG(st.st_mode)) return startFile(s, name);
    if (S_ISDIR(st.st_mode)) return startDir(s, name, st);
    return MZ_OK;
}

// An earlier error outranks both other states. Once the writer is closed, every further read
// reports the end again.
void report(kpz_dir_zip_stream* s) {
    if (!s->progress) return;
    bool done = !s->zip || zip_writer_is_closed(s->zip);
    int32_t status = s->error ? KPZ_ZIP_FAILED : done ? KPZ_ZIP_FINISHED : KPZ_ZIP_WORKING;
    if (done)
        s->progress(s->progress_data, "", 0, 0, status);
    else
        s->progress(s->progress_data, s->path_in_zip ? bdata(s->path_in_zip) : "", s->file_size, s->written, status);
}

}  // namespace

void* kpz_dir_zip_stream_create(void) {
    kpz_dir_zip_stream* s = static_cast<kpz_dir_zip_stream*>(calloc(1, sizeof(kpz_dir_zip_stream)));
    if (!s) return nullptr;
    s->stream.vtbl = &kpz_dir_zip_stream_vtbl;
    // Zero from calloc would be a valid descriptor, so "none" has to be set explicitly.
    s->file = -1;
    return s;
}

void kpz_dir_zip_stream_set_progress_cb(void* stream, void* data, kpz_zip_progress progress) {
    if (!stream) return;
    self(stream)->progress_data = data;
    self(stream)->progress = progress;
}

int32_t kpz_dir_zip_stream_open(void* stream, const char* path, int32_t mode) {
    kpz_dir_zip_stream* s = self(stream);
    if (!s || !path) return MZ_PARAM_ERROR;
    if (s->zip) return MZ_OPEN_ERROR;
    if (mode & MZ_OPEN_MODE_UNSERVED) return MZ_INTERNAL_ERROR;

    s->error = 0;
    s->sent = 0;
    // Bytes left from an earlier archive are dropped here, since close keeps the buffer and its
    // contents.
    if (s->pending) s->pending->len = 0;
    s->pending_pos = 0;

    DIR* d = opendir(path);
    if (!d) return MZ_OPEN_ERROR;
    s->di.dir = d;
    s->di.path = bfromcstr(path);
    if (!s->block) s->block = static_cast<uint8_t*>(malloc(kBlockSize));
    if (!s->di.path || mz_kpz_append_slash(s->di.path) != 0 || !s->block) {
        freeDirInfo(&s->di);
        return MZ_MEM_ERROR;
    }
    s->zip = zip_writer_create();
    s->root_path = bstrcpy(s->di.path);
    s->path_in_zip = bfromcstr("");
    s->scratch = bfromcstr("");
    if (!s->zip || !s->root_path || !s->path_in_zip || !s->scratch) {
        kpz_dir_zip_stream_close(s);
        return MZ_MEM_ERROR;
    }
    s->file_size = 0;
    s->written = 0;
    zip_writer_set_level(s->zip, 6);
    return zip_writer_open(s->zip, s);
}

int32_t kpz_dir_zip_stream_is_open(void* stream) {
    kpz_dir_zip_stream* s = self(stream);
    return s && s->zip ? MZ_OK : MZ_OPEN_ERROR;
}

// A count below `size` means the archive has ended; the following read returns MZ_END_OF_STREAM.
int32_t kpz_dir_zip_stream_read(void* stream, void* buf, int32_t size) {
    kpz_dir_zip_stream* s = self(stream);
    if (!s || size < 0 || (!buf && size > 0)) return MZ_PARAM_ERROR;
    if (!s->zip) return MZ_OPEN_ERROR;

    uint8_t* out = static_cast<uint8_t*>(buf);
    int32_t delivered = deliverPending(s, out, size);
    if (delivered == size && size > 0) {
        report(s);
        return delivered;
    }
    // After the walk `di` holds no directory, so step must not run again; the closed writer is the
    // sign of that.
    if (zip_writer_is_closed(s->zip)) {
        report(s);
        return delivered ? delivered : MZ_END_OF_STREAM;
    }

    // Pending is empty at this point, so writing straight into the caller's buffer keeps the bytes
    // in order.
    s->user_buffer = out + delivered;
    s->user_buffer_size = size - delivered;
    s->user_buffer_pos = 0;
    int32_t failure = MZ_OK;
    // One step may yield no output at all, for instance for a skipped name, so steps repeat until
    // the buffer is full.
    while (s->user_buffer_pos < s->user_buffer_size) {
        Step st;
        int32_t r = step(s, &st);
        if (r < 0) {
            failure = r;
            break;
        }
        if (st == kStepWalkDone) break;
    }
    int32_t produced = s->user_buffer_pos;
    // The buffer belongs to the caller and is valid only during this call; later writes must go to
    // `pending`.
    s->user_buffer = nullptr;
    s->user_buffer_size = 0;
    s->user_buffer_pos = 0;
    if (failure != MZ_OK) {
        // The archive cannot be continued (out of memory): report it and stop.
        if (!s->error) s->error = failure;
        report(s);
        return failure;
    }
    report(s);
    return delivered + produced;
}

// Called by the zip writer, not by the consumer. With room for 100 bytes, a write of 130 puts 100
// in the reader's buffer and 30 in `pending`, and still returns 130.
int32_t kpz_dir_zip_stream_write(void* stream, const void* buf, int32_t size) {
    kpz_dir_zip_stream* s = self(stream);
    if (!s || size < 0 || (!buf && size > 0)) return MZ_PARAM_ERROR;
    if (!s->zip) return MZ_OPEN_ERROR;
    const uint8_t* in = static_cast<const uint8_t*>(buf);
    int32_t fit = 0;
    if (s->user_buffer) {
        int32_t room = s->user_buffer_size - s->user_buffer_pos;
        fit = size < room ? size : room;
        if (fit) memcpy(s->user_buffer + s->user_buffer_pos, in, static_cast<size_t>(fit));
        s->user_buffer_pos += fit;
    }
    if (fit < size) {
        uint32_t rest = static_cast<uint32_t>(size - fit);
        DynaBuf p = bufReserve(s->pending, rest);
        if (!p) {
            s->pending = nullptr;
            s->pending_pos = 0;
            return MZ_MEM_ERROR;
        }
        memcpy(p->buf + p->len, in + fit, rest);
        p->len += rest;
        s->pending = p;
    }
    s->sent += size;
    return size;
}

// Counts what the writer has produced, including bytes still pending, so it can run ahead of what
// the reader has received.
int64_t kpz_dir_zip_stream_tell(void* stream) {
    kpz_dir_zip_stream* s = self(stream);
    return s ? s->sent : MZ_PARAM_ERROR;
}

int32_t kpz_dir_zip_stream_close(void* stream) {
    kpz_dir_zip_stream* s = self(stream);
    if (!s) return MZ_PARAM_ERROR;
    // Closing now would free the writer and directories that the running step still uses.
    if (s->user_buffer) return MZ_OK;  // a read is in progress
    closeFile(s);
    zip_writer_delete(&s->zip);
    freeDirInfo(&s->di);
    bdestroy(s->root_path);
    bdestroy(s->path_in_zip);
    bdestroy(s->scratch);
    s->root_path = s->path_in_zip = s->scratch = nullptr;
    // A walk abandoned midway leaves parent directories on the stack, each owning an open DIR and
    // a path.
    while (bufLen(s->dir_stack) >= sizeof(dir_info)) {
        s->dir_stack->len -= sizeof(dir_info);
        dir_info d;
        memcpy(&d, s->dir_stack->buf + s->dir_stack->len, sizeof(dir_info));
        freeDirInfo(&d);
    }
    return MZ_OK;
}

int32_t kpz_dir_zip_stream_error(void* stream) {
    kpz_dir_zip_stream* s = self(stream);
    return s ? s->error : MZ_PARAM_ERROR;
}

void kpz_dir_zip_stream_delete(void** stream) {
    if (!stream || !*stream) return;
    kpz_dir_zip_stream* s = self(*stream);
    // Cleared so that close cannot take its early return and leave everything allocated.
    s->user_buffer = nullptr;
    kpz_dir_zip_stream_close(s);
    free(s->pending);
    free(s->dir_stack);
    free(s->block);
    free(s);
    *stream = nullptr;
}
