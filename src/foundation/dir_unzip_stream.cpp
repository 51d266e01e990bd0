/*
 * Unpacks a zip archive that arrives in successive writes into files below one root directory,
 * without ever seeking. Each write runs a loop of state handlers: local header, then a stored,
 * deflate or zstd body, then the data descriptor if the entry has one, then the next header.
 * Handlers read bytes kept from earlier writes before the new chunk, and what they cannot use yet
 * is kept for the next write. The first error ends the loop and is returned by later writes until
 * the stream is opened again. Create, open, write, close and delete follow in that order.
 */
#include "foundation/dir_unzip_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdlib>
#include <cstring>

// Filled by position, so the order must stay that of the fields of mz_stream_vtbl.
mz_stream_vtbl kpz_dir_unzip_stream_vtbl = {
    kpz_dir_unzip_stream_open,
    kpz_dir_unzip_stream_is_open,
    kpz_dir_unzip_stream_read,
    kpz_dir_unzip_stream_write,
    nullptr,  // tell
    nullptr,  // seek
    kpz_dir_unzip_stream_close,
    kpz_dir_unzip_stream_error,
    kpz_dir_unzip_stream_create,
    kpz_dir_unzip_stream_delete,
    nullptr,  // get_prop_int64
    nullptr,  // set_prop_int64
};

namespace {

// Size of out_buf, and so the most that one decompression step can produce.
constexpr size_t kOutSize = 32 * 1024;

// What a state handler asks of the loop.
enum Next { kGoOn, kWait, kStop };

// A null stream stays null through the cast, so callers can test the result.
kpz_dir_unzip_stream* self(void* stream) { return static_cast<kpz_dir_unzip_stream*>(stream); }

// The root path doubles as the open flag: a successful open leaves it non-empty and close sets it
// to null.
bool isOpen(const kpz_dir_unzip_stream* s) { return s->root_path && blength(s->root_path) > 0; }

Next fail(kpz_dir_unzip_stream* s, int32_t code) {
    // Only the first error is kept, since later ones are often its consequences. Returning kStop
    // lets a handler report and leave in one statement.
    if (!s->error) s->error = code;
    return kStop;
}

// ---- input: unread pending bytes first, then the unread part of the chunk ----

uint64_t available(const kpz_dir_unzip_stream* s) {
    // Summed in 64 bits, because two 32-bit counts may exceed 32 bits together.
    return uint64_t{bufLen(s->pending) - s->pending_pos} +
           static_cast<uint64_t>(s->user_buffer_size - s->user_buffer_pos);
}

// The next contiguous run of unread input.
void nextRun(const kpz_dir_unzip_stream* s, const uint8_t** p, size_t* n) {
    uint32_t pend = bufLen(s->pending) - s->pending_pos;
    if (pend) {
        *p = s->pending->buf + s->pending_pos;
        *n = pend;
    } else {
        *p = s->user_buffer ? s->user_buffer + s->user_buffer_pos : nullptr;
        *n = static_cast<size_t>(s->user_buffer_size - s->user_buffer_pos);
    }
}

// Moves the read positions only; the bytes stay where they are, so a pointer from nextRun remains
// usable afterwards. With 10 bytes pending, consuming 15 takes those 10 and then 5 of the chunk.
// The caller must not ask for more than is available.
void consume(kpz_dir_unzip_stream* s, size_t n) {
    uint32_t pend = bufLen(s->pending) - s->pending_pos;
    size_t a = n < pend ? n : pend;
    s->pending_pos += static_cast<uint32_t>(a);
    n -= a;
    s->user_buffer_pos += static_cast<int32_t>(n);
}

// Copies up to n of the next unread bytes into out without consuming them; returns
// how many were copied.
size_t peekInput(const kpz_dir_unzip_stream* s, uint8_t* out, size_t n) {
    // A record may straddle two writes. With 20 bytes pending and 30 wanted, 20 come from pending
    // and up to 10 from the chunk, joined in out.
    const uint32_t pend = bufLen(s->pending) - s->pending_pos;
    const size_t a = n < pend ? n : pend;
    if (a) memcpy(out, s->pending->buf + s->pending_pos, a);
    const size_t chunk = static_cast<size_t>(s->user_buffer_size - s->user_buffer_pos);
    const size_t b = n - a < chunk ? n - a : chunk;
    if (b) memcpy(out + a, s->user_buffer + s->user_buffer_pos, b);
    return a + b;
}

// Moves past the next n unread bytes, copying them into out; fails, consuming
// nothing, when fewer than n are there.
[[nodiscard]] bool take(kpz_dir_unzip_stream* s, void* out, size_t n) {
    // Checked before anything moves, which makes the call all or nothing.
    if (available(s) < n) return false;
    uint8_t* o = static_cast<uint8_t*>(out);
    while (n > 0) {
        const uint8_t* p;
        size_t run;
        nextRun(s, &p, &run);
        if (run > n) run = n;
        memcpy(o, p, run);
        consume(s, run);
        o += run;
        n -= run;
    }
    return true;
}

// ---- output files and directories, relative to the root, never through a link ----

// Opens (creating it when missing) the directory `name` inside dir.  -1 on failure.
int openSubdir(int dir, const char* name) {
    // O_NOFOLLOW with O_DIRECTORY makes a symbolic link or a plain file of that name fail here.
    // Only a missing name goes on to be created.
    int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    // EEXIST means that something appeared since the first attempt. The second open decides
    // whether it is a real directory.
    if (mkdirat(dir, name, 0755) != 0 && errno != EEXIST) return -1;
    return openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Makes the directory rel (len bytes, relative to the root, no empty components)
// with its parents, and keeps it as the cached parent.  Returns its descriptor, or -1.
int makeDirs(kpz_dir_unzip_stream* s, const char* rel, int len) {
    // The returned descriptor belongs to the stream, as root or as cached parent, so callers must
    // not close it.
    if (len == 0) return s->root_fd;
    // Consecutive entries often share a directory, and a hit here saves walking the path again.
    if (s->parent_fd >= 0 && blength(s->parent) == len && memcmp(bdata(s->parent), rel, static_cast<size_t>(len)) == 0)
        return s->parent_fd;
    char comp[NAME_MAX + 1];
    int fd = s->root_fd;
    int i = 0;
    // Walks one component at a time, each opened relative to the one before: for "a/b/c", a in the
    // root, b in a, c in b. A single open of the whole path would apply O_NOFOLLOW to the last
    // component only.
    while (i < len) {
        int j = i;
        while (j < len && rel[j] != '/') j++;
        int n = j - i;
        int next = -1;
        // An over-long component leaves next at -1, and so takes the failure path below, after the
        // current level has been closed.
        if (n <= NAME_MAX) {
            memcpy(comp, rel + i, static_cast<size_t>(n));
            comp[n] = 0;
            next = openSubdir(fd, comp);
        }
        // Each level is closed once the next has been tried, except the root, which stays open for
        // the whole stream.
        if (fd != s->root_fd) close(fd);
        if (next < 0) return -1;
        fd = next;
        i = j + 1;
    }
    // The old entry is given up only now, so a walk that failed above leaves the cache intact.
    if (s->parent_fd >= 0) close(s->parent_fd);
    s->parent_fd = fd;
    if (bassignblk(s->parent, rel, len) != BSTR_OK) {
        // Without its key the cache entry cannot be used again.
        s->parent_fd = -1;
        close(fd);
        return -1;
    }
    return fd;
}

// Creates or truncates the regular file at the resolved path.
int32_t openOutput(kpz_dir_unzip_stream* s) {
    const char* rel = bdata(s->resolved);
    int len = blength(s->resolved);
    // Finds where the last component starts. For "docs/a.txt" slash becomes 5, makeDirs gets the 4
    // bytes "docs" and the leaf is "a.txt"; without a slash the file goes into the root.
    int slash = len;
    while (slash > 0 && rel[slash - 1] != '/') slash--;
    int dir = makeDirs(s, rel, slash > 0 ? slash - 1 : 0);
    if (dir < 0) return MZ_OPEN_ERROR;
    const char* leaf = rel + slash;
    if (strlen(leaf) > NAME_MAX) return MZ_OPEN_ERROR;
    // O_NONBLOCK: a FIFO in the way fails instead of blocking.
    int fd = openat(dir, leaf, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return MZ_OPEN_ERROR;
    struct stat st;
    // The check is made on the descriptor, so it concerns the very object that was opened and not
    // whatever the name may mean later.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return MZ_OPEN_ERROR;
    }
    s->file = fd;
    return MZ_OK;
}

int32_t closeOutput(kpz_dir_unzip_stream* s) {
    // No open file counts as success, so this can be called at any time.
    if (s->file < 0) return MZ_OK;
    int r = close(s->file);
    // Cleared even when close fails, so the same descriptor number is never closed twice. A
    // failure matters because a delayed write error can surface at close.
    s->file = -1;
    return r == 0 ? MZ_OK : MZ_CLOSE_ERROR;
}

// Hands n decompressed bytes to the entry: size limit, CRC, file.
Next emit(kpz_dir_unzip_stream* s, const uint8_t* p, size_t n) {
    if (n == 0) return kGoOn;
    // With a data descriptor the real sizes follow the body, so no limit is applied here and
    // readFooter compares them instead.
    const bool sized = !(s->info.flag & MZ_ZIP_FLAG_DATA_DESCRIPTOR);
    // Testing written first keeps the subtraction from wrapping. With 100 bytes announced and 90
    // written, 10 more pass and 11 fail.
    if (sized && (s->written > s->info.uncompressed_size || n > s->info.uncompressed_size - s->written))
        return fail(s, MZ_DATA_ERROR);
    s->crc32 = static_cast<uint32_t>(crc32_z(s->crc32, p, n));
    s->written += n;
    // Discarded data has already been counted and added to the CRC, so the entry is still checked
    // at its end.
    if (s->discard || s->file < 0) return kGoOn;
    while (n > 0) {
        // write may take only part of the data, so the loop goes on with the rest. A result of 0
        // is treated as an error, as repeating it could go on forever.
        ssize_t w = ::write(s->file, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return fail(s, MZ_WRITE_ERROR);
        p += w;
        n -= static_cast<size_t>(w);
    }
    return kGoOn;
}

// ---- the states ----

Next entryDone(kpz_dir_unzip_stream* s) {
    // The file is closed before the checks, so a close error is reported ahead of a size or CRC
    // mismatch.
    int32_t r = closeOutput(s);
    if (r != MZ_OK) return fail(s, r);
    s->discard = false;
    s->out_full = false;
    // Size and CRC are known only from the descriptor that comes next, so the checks below are
    // left to readFooter.
    if (s->info.flag & MZ_ZIP_FLAG_DATA_DESCRIPTOR) {
        s->state = ReadFooter;
        return kGoOn;
    }
    if (s->written != s->info.uncompressed_size) return fail(s, MZ_DATA_ERROR);
    if (s->crc32 != s->info.crc) return fail(s, MZ_CRC_ERROR);
    s->state = ReadHeader;
    return kGoOn;
}

Next selectBody(kpz_dir_unzip_stream* s) {
    switch (s->info.compression_method) {
        case MZ_COMPRESS_METHOD_STORE:
            s->state = CopyBody;
            return kGoOn;
        case MZ_COMPRESS_METHOD_DEFLATE:
            // The decompressor is made for the first deflate entry and reset for later ones. It
            // lives until close.
            if (!s->z) {
                s->z = static_cast<z_stream*>(calloc(1, sizeof(z_stream)));
                if (!s->z) return fail(s, MZ_MEM_ERROR);
                // Negative window bits select raw deflate, which is how zip stores it, without a
                // zlib header or checksum.
                if (inflateInit2(s->z, -MAX_WBITS) != Z_OK) {
                    // Cleared so that the next use or freeDecompressors does not take it for an
                    // initialised stream.
                    free(s->z);
                    s->z = nullptr;
                    return fail(s, MZ_MEM_ERROR);
                }
            } else if (inflateReset(s->z) != Z_OK) {
                return fail(s, MZ_INTERNAL_ERROR);
            }
            s->state = InflateBody;
            return kGoOn;
        case MZ_COMPRESS_METHOD_ZSTD:
            if (!s->zstd) {
                s->zstd = ZSTD_createDStream();
                if (!s->zstd) return fail(s, MZ_MEM_ERROR);
            }
            // Drops any half-read frame of an earlier entry while keeping the context's
            // parameters.
            if (ZSTD_isError(ZSTD_DCtx_reset(s->zstd, ZSTD_reset_session_only))) return fail(s, MZ_INTERNAL_ERROR);
            s->state = ZstdBody;
            return kGoOn;
        default:
            return fail(s, MZ_SUPPORT_ERROR);
    }
}

// A parsed local header: resolve the name, create what it names, pick the body state.
Next startEntry(kpz_dir_unzip_stream* s) {
    s->crc32 = 0;
    s->written = 0;
    s->body_read = 0;
    s->out_full = false;
    s->discard = false;
    // The name as the archive spells it is what progress reports show; files are created from the
    // resolved one.
    if (bassignblk(s->name, s->info.filename, s->info.filename_size) != BSTR_OK) return fail(s, MZ_MEM_ERROR);
    bool is_dir = false;
    if (!zip_resolve_name(s->info.filename, s->info.filename_size, s->resolved, &is_dir))
        return fail(s, MZ_FORMAT_ERROR);
    if (bassign(s->full_path, s->root_path) != BSTR_OK || bconcat(s->full_path, s->resolved) != BSTR_OK)
        return fail(s, MZ_MEM_ERROR);
    // The path could not be opened by name.
    if (blength(s->full_path) >= PATH_MAX) return fail(s, MZ_OPEN_ERROR);

    const uint16_t method = s->info.compression_method;
    // Tested before anything is created, so an entry with an unsupported method leaves no file or
    // directory behind.
    if (method != MZ_COMPRESS_METHOD_STORE && method != MZ_COMPRESS_METHOD_DEFLATE && method != MZ_COMPRESS_METHOD_ZSTD)
        return fail(s, MZ_SUPPORT_ERROR);

    if (is_dir) {
        if (makeDirs(s, bdata(s->resolved), blength(s->resolved)) < 0) return fail(s, MZ_OPEN_ERROR);
        // A directory has no data, but some writers give it an empty compressed
        // stream or a descriptor: read past it without writing anything.
        if (!(s->info.flag & MZ_ZIP_FLAG_DATA_DESCRIPTOR) && s->info.compressed_size == 0) {
            if (s->info.uncompressed_size != 0) return fail(s, MZ_DATA_ERROR);
            s->state = ReadHeader;
            return kGoOn;
        }
        // Makes emit count and check the data without writing it. entryDone clears it again.
        s->discard = true;
        return selectBody(s);
    }
    // A file entry whose name resolves to the root itself has no leaf to create.
    if (blength(s->resolved) == 0) return fail(s, MZ_FORMAT_ERROR);
    int32_t r = openOutput(s);
    if (r != MZ_OK) return fail(s, r);
    return selectBody(s);
}

// Consumes nothing until the fixed part, the name and the extra field are all there. A kWait
// therefore leaves the input as it was, and the next write parses the header again from its first
// byte.
Next readHeader(kpz_dir_unzip_stream* s) {
    uint8_t fixed[4 + kZipLocalFixed];
    WireCursor c(fixed, peekInput(s, fixed, sizeof fixed));
    uint32_t sig;
    if (!c.peek(&sig, 4)) return kWait;
    if (sig != MZ_ZIP_MAGIC_LOCALHEADER) {
        // The central directory, or an end record in an archive without entries, follows the last
        // local entry, so unpacking ends here.
        if (sig == MZ_ZIP_MAGIC_CENTRALHEADER || sig == MZ_ZIP_MAGIC_ENDHEADER || sig == MZ_ZIP_MAGIC_ENDHEADER64) {
            s->state = UnzipDone;
            return kStop;
        }
        return fail(s, MZ_FORMAT_ERROR);
    }
    zip_file_info info;
    if (!zip_parse_local_fixed(&c, &info)) return kWait;  // the fixed part is not all there
    const uint32_t var = uint32_t{info.filename_size} + info.extrafield_size;
    if (available(s) < sizeof fixed + uint64_t{var}) return kWait;
    // The extra byte keeps the request above zero when both name and extra field are empty.
    DynaBuf extra = bufReserve(s->info_extra, var + 1);
    if (!extra) {
        s->info_extra = nullptr;
        return fail(s, MZ_MEM_ERROR);
    }
    s->info_extra = extra;
    extra->len = 0;
    // The available() test above has already covered both lengths, so a failure here would be an
    // internal fault.
    if (!take(s, fixed, sizeof fixed) || !take(s, extra->buf, var)) return fail(s, MZ_INTERNAL_ERROR);
    extra->len = var;
    // Both pointers lead into info_extra and hold only until the next header or close. For a
    // 9-byte name and a 20-byte extra field, the name is bytes 0 to 8 and the extra field starts
    // at 9. No terminator separates them, so filename_size must be used.
    info.filename = reinterpret_cast<const char*>(extra->buf);
    info.extrafield = extra->buf + info.filename_size;
    // Needs the extra field pointer set just above, and has to run before the info is stored and
    // the entry started.
    zip_parse_local_extra(&info);
    s->info = info;
    return startEntry(s);
}

Next copyBody(kpz_dir_unzip_stream* s) {
    // Tested before asking for input, so an empty file is finished without waiting for another
    // byte.
    if (s->written >= s->info.uncompressed_size) return entryDone(s);
    const uint8_t* p;
    size_t n;
    nextRun(s, &p, &n);
    if (n == 0) return kWait;
    uint64_t left = s->info.uncompressed_size - s->written;
    // With 100 bytes left in the entry and a run of 150, only 100 are taken; the other 50 belong
    // to the next record.
    if (n > left) n = static_cast<size_t>(left);
    consume(s, n);
    s->body_read += n;
    return emit(s, p, n);
}

Next inflateBody(kpz_dir_unzip_stream* s) {
    const uint8_t* p;
    size_t n;
    nextRun(s, &p, &n);
    // After a full output buffer zlib may still hold finished data, so it is called again even
    // without input.
    if (n == 0 && !s->out_full) return kWait;
    // avail_in is a uInt, so a longer run is cut to 1 GiB and the rest is taken in the next round.
    uInt in = n > 0x40000000 ? 0x40000000 : static_cast<uInt>(n);
    s->z->next_in = const_cast<Bytef*>(p);
    s->z->avail_in = in;
    s->z->next_out = s->out_buf;
    s->z->avail_out = kOutSize;
    int ret = inflate(s->z, Z_BLOCK);
    size_t used = in - s->z->avail_in;
    size_t made = kOutSize - s->z->avail_out;
    // Only what zlib really used is consumed. Bytes behind the end of the deflate stream stay
    // unread for the descriptor or the next header.
    consume(s, used);
    s->body_read += used;
    s->out_full = s->z->avail_out == 0;
    if (emit(s, s->out_buf, made) == kStop) return kStop;
    if (ret == Z_STREAM_END) return entryDone(s);
    if (ret == Z_OK) return kGoOn;
    // No progress in either direction is harmless when the input ran out, but with input on hand
    // it means that the data cannot be decoded.
    if (ret == Z_BUF_ERROR && used == 0 && made == 0) {
        // Nothing more comes out without input.
        s->out_full = false;
        return n == 0 ? kWait : fail(s, Z_BUF_ERROR);
    }
    // Z_NEED_DICT is a positive code, which a caller of write would take for a byte count, so it
    // is replaced by a negative one.
    return fail(s, ret == Z_NEED_DICT ? Z_DATA_ERROR : ret);
}

Next zstdBody(kpz_dir_unzip_stream* s) {
    const uint8_t* p;
    size_t n;
    nextRun(s, &p, &n);
    // As with deflate, a full output buffer may mean that more is waiting inside the decoder.
    if (n == 0 && !s->out_full) return kWait;
    ZSTD_inBuffer in = {p, n, 0};
    ZSTD_outBuffer out = {s->out_buf, kOutSize, 0};
    size_t ret = ZSTD_decompressStream(s->zstd, &out, &in);
    if (ZSTD_isError(ret)) return fail(s, MZ_ZSTD_DATA_ERROR);
    consume(s, in.pos);
    s->body_read += in.pos;
    s->out_full = out.pos == out.size;
    if (emit(s, s->out_buf, out.pos) == kStop) return kStop;
    // Zero means that the frame is both decoded and fully flushed, so no output is still held
    // back.
    if (ret == 0) {
        // A frame is complete.  An entry of announced size may hold further frames.
        if ((s->info.flag & MZ_ZIP_FLAG_DATA_DESCRIPTOR) || s->written >= s->info.uncompressed_size)
            return entryDone(s);
        return kGoOn;
    }
    // Neither side moved, so calling again with the same input would loop; more has to arrive
    // first.
    if (in.pos == 0 && out.pos == 0) {
        s->out_full = false;
        return kWait;
    }
    return kGoOn;
}

Next readFooter(kpz_dir_unzip_stream* s) {
    uint8_t d[kZipDescriptorMax];
    WireCursor c(d, peekInput(s, d, sizeof d));
    zip_descriptor desc;
    if (!zip_parse_descriptor(&c, s->info.zip64, s->crc32, &desc)) return kWait;  // not all there yet
    // The peek may reach into the next header, so only the bytes the parser went through are
    // consumed.
    consume(s, static_cast<size_t>(c.data() - d));
    if (desc.crc != s->crc32) return fail(s, MZ_CRC_ERROR);
    // Sizes that differ from the data read and written mean a damaged or forged
    // entry, as a wrong CRC does.
    if (!zip_descriptor_matches(desc, s->info.zip64, s->body_read, s->written)) return fail(s, MZ_DATA_ERROR);
    s->state = ReadHeader;
    return kGoOn;
}

Next runState(kpz_dir_unzip_stream* s) {
    // One call does one step. The write loop calls again as long as the answer is kGoOn.
    switch (s->state) {
        case ReadHeader: return readHeader(s);
        case CopyBody: return copyBody(s);
        case InflateBody: return inflateBody(s);
        case ZstdBody: return zstdBody(s);
        case ReadFooter: return readFooter(s);
        case UnzipDone: return kStop;
        default: return fail(s, MZ_INTERNAL_ERROR);
    }
}

// Keeps the unread input for the next write: drops the consumed part of pending and
// appends the chunk's unread bytes.
int32_t keepUnread(kpz_dir_unzip_stream* s) {
    if (s->pending) {
        uint32_t rest = s->pending->len - s->pending_pos;
        // Moves the rest to the front: with 100 bytes held and 60 consumed, 40 are moved. memmove
        // is needed because the two ranges can overlap.
        if (rest && s->pending_pos) memmove(s->pending->buf, s->pending->buf + s->pending_pos, rest);
        s->pending->len = rest;
    }
    s->pending_pos = 0;
    uint32_t unread = static_cast<uint32_t>(s->user_buffer_size - s->user_buffer_pos);
    if (unread == 0) return MZ_OK;
    // The chunk belongs to the caller and is gone after the write, so its unread bytes have to be
    // copied.
    DynaBuf p = bufReserve(s->pending, unread);
    if (!p) {
        s->pending = nullptr;
        return MZ_MEM_ERROR;
    }
    memcpy(p->buf + p->len, s->user_buffer + s->user_buffer_pos, unread);
    p->len += unread;
    s->pending = p;
    s->user_buffer_pos = s->user_buffer_size;
    return MZ_OK;
}

void report(kpz_dir_unzip_stream* s) {
    if (!s->progress) return;
    // The end is reported with an empty name and zero sizes, since no entry is current any more.
    if (s->state == UnzipDone) {
        s->progress(s->progress_data, "", 0, 0, s->error ? KPZ_ZIP_FAILED : KPZ_ZIP_FINISHED);
        return;
    }
    s->progress(s->progress_data, s->name ? bdata(s->name) : "", s->info.uncompressed_size, s->written,
                s->error ? KPZ_ZIP_FAILED : KPZ_ZIP_WORKING);
}

void freeDecompressors(kpz_dir_unzip_stream* s) {
    if (s->z) {
        // inflateEnd releases zlib's internal state and must come before the structure itself is
        // freed.
        inflateEnd(s->z);
        free(s->z);
        s->z = nullptr;
    }
    ZSTD_freeDStream(s->zstd);
    s->zstd = nullptr;
}

}  // namespace

void* kpz_dir_unzip_stream_create(void) {
    kpz_dir_unzip_stream* s = static_cast<kpz_dir_unzip_stream*>(calloc(1, sizeof(kpz_dir_unzip_stream)));
    if (!s) return nullptr;
    s->stream.vtbl = &kpz_dir_unzip_stream_vtbl;
    // Zero is a valid descriptor, so the zeroes from calloc cannot stand for "not open".
    s->file = -1;
    s->root_fd = -1;
    s->parent_fd = -1;
    return s;
}

void kpz_dir_unzip_stream_set_progress_cb(void* stream, void* data, kpz_zip_progress progress) {
    if (!stream) return;
    self(stream)->progress_data = data;
    self(stream)->progress = progress;
}

int32_t kpz_dir_unzip_stream_open(void* stream, const char* path, int32_t mode) {
    kpz_dir_unzip_stream* s = self(stream);
    if (!s || !path || isOpen(s)) return MZ_PARAM_ERROR;
    if (mode & MZ_OPEN_MODE_UNSERVED) return MZ_INTERNAL_ERROR;
    if (!*path) return MZ_OPEN_ERROR;
    // The root must already exist. Links are followed in this path, which the caller chose; the
    // ban on links applies to names below it.
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return MZ_OPEN_ERROR;

    s->error = 0;
    s->state = ReadHeader;
    // A reopened stream keeps its buffer but not the bytes left from the previous archive.
    if (s->pending) s->pending->len = 0;
    s->pending_pos = 0;
    s->info = zip_file_info{};
    s->root_fd = fd;
    s->root_path = bfromcstr(path);
    s->full_path = s->root_path ? bstrcpy(s->root_path) : nullptr;
    s->parent = bfromcstr("");
    s->name = bfromcstr("");
    s->resolved = bfromcstr("");
    if (!s->out_buf) s->out_buf = static_cast<uint8_t*>(malloc(kOutSize));
    s->info_extra = bufReserve(s->info_extra, 1024);
    // All allocations are tested together, and close frees whichever of them succeeded.
    if (!s->root_path || mz_kpz_append_slash(s->root_path) != 0 || !s->full_path || !s->parent || !s->name ||
        !s->resolved || !s->out_buf || !s->info_extra) {
        kpz_dir_unzip_stream_close(s);
        return MZ_MEM_ERROR;
    }
    // Copied again because the slash was added to root_path after full_path had been made.
    bassign(s->full_path, s->root_path);
    return MZ_OK;
}

int32_t kpz_dir_unzip_stream_is_open(void* stream) {
    kpz_dir_unzip_stream* s = self(stream);
    return s && isOpen(s) ? MZ_OK : MZ_OPEN_ERROR;
}

// Hands out input that the unpacker has not used, not unpacked data. After the last entry that is
// the archive from its central directory on, as far as it has been written.
int32_t kpz_dir_unzip_stream_read(void* stream, void* buf, int32_t size) {
    kpz_dir_unzip_stream* s = self(stream);
    if (!s || size < 0 || (!buf && size > 0)) return MZ_PARAM_ERROR;
    if (!isOpen(s)) return MZ_OPEN_ERROR;
    uint8_t* out = static_cast<uint8_t*>(buf);
    int32_t done = 0;
    while (done < size) {
        const uint8_t* p;
        size_t n;
        nextRun(s, &p, &n);
        if (n == 0) break;
        size_t want = static_cast<size_t>(size - done);
        if (n > want) n = want;
        memcpy(out + done, p, n);
        consume(s, n);
        done += static_cast<int32_t>(n);
    }
    return done;
}

int32_t kpz_dir_unzip_stream_write(void* stream, const void* buf, int32_t size) {
    kpz_dir_unzip_stream* s = self(stream);
    if (!s || size < 0 || (!buf && size > 0)) return MZ_PARAM_ERROR;
    if (!isOpen(s)) return MZ_OPEN_ERROR;
    if (s->error) return s->error;
    // Unpacking ended in an earlier write. The finish is reported once more and the new bytes are
    // not kept.
    if (s->state == UnzipDone) {
        report(s);
        return MZ_END_OF_STREAM;
    }
    // The chunk is borrowed for this call only. The pointer also tells close that a write is
    // running.
    s->user_buffer = static_cast<const uint8_t*>(buf);
    s->user_buffer_size = size;
    s->user_buffer_pos = 0;
    for (;;) {
        Next next = runState(s);
        if (next != kGoOn) break;
    }
    if (!s->error) {
        int32_t r = keepUnread(s);
        if (r != MZ_OK) s->error = r;
    }
    // Cleared before the report, so a close made from the progress callback is carried out and not
    // turned away.
    s->user_buffer = nullptr;
    s->user_buffer_size = 0;
    s->user_buffer_pos = 0;
    report(s);
    // Success answers with the full size even if part of the chunk was only stored for later.
    return s->error ? s->error : size;
}

int32_t kpz_dir_unzip_stream_close(void* stream) {
    kpz_dir_unzip_stream* s = self(stream);
    if (!s) return MZ_PARAM_ERROR;
    // Freeing now would pull the buffers from under the running handler.
    if (s->user_buffer) return MZ_OK;  // a write is in progress
    bdestroy(s->root_path);
    bdestroy(s->full_path);
    bdestroy(s->parent);
    bdestroy(s->name);
    bdestroy(s->resolved);
    s->root_path = s->full_path = s->parent = s->name = s->resolved = nullptr;
    free(s->info_extra);
    s->info_extra = nullptr;
    // These pointed into info_extra, which has just been freed.
    s->info.filename = nullptr;
    s->info.extrafield = nullptr;
    int32_t r = closeOutput(s);
    if (r != MZ_OK && !s->error) s->error = r;
    freeDecompressors(s);
    if (s->parent_fd >= 0) close(s->parent_fd);
    if (s->root_fd >= 0) close(s->root_fd);
    s->parent_fd = -1;
    s->root_fd = -1;
    // Returns the stream's first error, so a failed unpack still shows at close. pending and
    // out_buf stay allocated for a reopen, and delete frees them.
    return s->error;
}

int32_t kpz_dir_unzip_stream_error(void* stream) {
    kpz_dir_unzip_stream* s = self(stream);
    return s ? s->error : MZ_PARAM_ERROR;
}

void kpz_dir_unzip_stream_delete(void** stream) {
    if (!stream || !*stream) return;
    kpz_dir_unzip_stream* s = self(*stream);
    // Otherwise close could return early, and the descriptors and strings would be lost when the
    // stream is freed.
    s->user_buffer = nullptr;
    kpz_dir_unzip_stream_close(s);
    free(s->pending);
    free(s->out_buf);
    free(s);
    *stream = nullptr;
}
