/*
 * Writes a ZIP archive strictly front to back, so checksums and sizes follow the data they
 * describe. A writer goes through create, open, entries and directories, close and delete; the
 * open, closed and entry_open flags refuse entry calls made out of that order. Entry bytes are
 * checksummed, then compressed by runDeflate into outbuf; flushOut empties that buffer through
 * emit, which alone touches the output stream and counts the offset. Closing an entry drains the
 * deflate stream before building the descriptor, because the compressed size is known only then.
 */
#include "foundation/zip_writer.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/zip_stream.h"

namespace {

constexpr uInt kOutSize = 64 * 1024;

}  // namespace

struct ZipWriter {
    void* out = nullptr;
    // Set by zip_writer_open and not cleared by zip_writer_close, so one writer produces one
    // archive.
    bool open = false;
    bool closed = false;
    int level = 6;
    uint64_t offset = 0;

    z_stream zs{};
    // Tells zip_writer_delete whether deflateEnd is due, and zip_writer_entry_open whether to
    // build the deflate state or reset it.
    bool zs_ready = false;
    bool entry_open = false;
    uint32_t crc = 0;
    uint64_t usize = 0;
    uint64_t csize = 0;

    uint8_t* outbuf = nullptr;  // deflate output not yet written
    uInt outlen = 0;
    uint8_t* header = nullptr;  // room for one local header
};

namespace {

// Writes all len bytes or fails. mz_stream_write takes an int32_t count, hence pieces of at most 1
// GiB; a short write counts as MZ_WRITE_ERROR, and offset grows only by pieces written whole.
int32_t emit(ZipWriter* w, const void* data, size_t len) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (len > 0) {
        int32_t n = len > 0x40000000 ? 0x40000000 : static_cast<int32_t>(len);
        int32_t r = mz_stream_write(w->out, p, n);
        if (r < 0) return r;
        if (r != n) return MZ_WRITE_ERROR;
        p += n;
        len -= static_cast<size_t>(n);
        w->offset += static_cast<uint64_t>(n);
    }
    return MZ_OK;
}

// csize grows only here, so it leaves out the local header and the descriptor, which go straight
// to emit.
int32_t flushOut(ZipWriter* w) {
    if (w->outlen == 0) return MZ_OK;
    int32_t r = emit(w, w->outbuf, w->outlen);
    w->csize += w->outlen;
    w->outlen = 0;
    return r;
}

// Runs deflate over the input already set in zs with the given flush mode until it
// has taken all input (and, for Z_FINISH, ended the stream).
int32_t runDeflate(ZipWriter* w, int flush) {
    for (;;) {
        w->zs.next_out = w->outbuf + w->outlen;
        w->zs.avail_out = kOutSize - w->outlen;
        int r = deflate(&w->zs, flush);
        w->outlen = kOutSize - w->zs.avail_out;
        if (r == Z_STREAM_ERROR) return MZ_INTERNAL_ERROR;
        // A full buffer may mean that deflate has more to give even with no input left, so it is
        // emptied and deflate runs again. If nothing was left, that extra call may return
        // Z_BUF_ERROR, which is not treated as a failure.
        if (w->outlen == kOutSize) {
            int32_t e = flushOut(w);
            if (e != MZ_OK) return e;
            continue;
        }
        if (flush == Z_FINISH ? r == Z_STREAM_END : w->zs.avail_in == 0) return MZ_OK;
    }
}

}  // namespace

ZipWriter* zip_writer_create() {
    ZipWriter* w = new (std::nothrow) ZipWriter;
    if (!w) return nullptr;
    w->outbuf = static_cast<uint8_t*>(malloc(kOutSize));
    w->header = static_cast<uint8_t*>(malloc(kZipLocalHeaderMax));
    if (!w->outbuf || !w->header) {
        // Either buffer may be null here; zip_writer_delete copes because free takes null and
        // zs_ready is still false.
        zip_writer_delete(&w);
        return nullptr;
    }
    return w;
}

void zip_writer_delete(ZipWriter** writer) {
    if (!writer || !*writer) return;
    ZipWriter* w = *writer;
    if (w->zs_ready) deflateEnd(&w->zs);
    free(w->outbuf);
    free(w->header);
    delete w;
    *writer = nullptr;
}

void zip_writer_set_level(ZipWriter* writer, int level) {
    if (writer && level >= 0 && level <= 9) writer->level = level;
}

int32_t zip_writer_open(ZipWriter* w, void* out) {
    if (!w || !out || w->open) return MZ_PARAM_ERROR;
    w->out = out;
    w->open = true;
    w->closed = false;
    w->offset = 0;
    return MZ_OK;
}

int32_t zip_writer_entry_open(ZipWriter* w, const zip_file_info* info) {
    if (!w || !info || !w->open || w->closed || w->entry_open) return MZ_PARAM_ERROR;
    zip_file_info local = *info;
    local.flag |= MZ_ZIP_FLAG_DATA_DESCRIPTOR;
    local.compression_method = MZ_COMPRESS_METHOD_DEFLATE;
    local.zip64 = true;
    local.version_needed = 45;
    size_t n = zip_build_local_header(&local, w->header);
    if (n == 0) return MZ_PARAM_ERROR;

    // The deflate state is kept between entries. The reset comes before deflateParams, so no data
    // of the last entry is pending when the level changes.
    if (!w->zs_ready) {
        // Negative window bits ask zlib for raw deflate, without the zlib header and Adler-32
        // trailer, as ZIP entries require.
        if (deflateInit2(&w->zs, w->level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return MZ_MEM_ERROR;
        w->zs_ready = true;
    } else if (deflateReset(&w->zs) != Z_OK || deflateParams(&w->zs, w->level, Z_DEFAULT_STRATEGY) != Z_OK) {
        return MZ_INTERNAL_ERROR;
    }
    int32_t r = emit(w, w->header, n);
    if (r != MZ_OK) return r;
    w->entry_open = true;
    w->crc = 0;
    w->usize = 0;
    w->csize = 0;
    w->outlen = 0;
    return MZ_OK;
}

int32_t zip_writer_entry_write(ZipWriter* w, const void* data, int32_t len) {
    if (!w || !w->entry_open || len < 0 || (len > 0 && !data)) return MZ_PARAM_ERROR;
    // Must return before the checksum: for a null pointer crc32_z gives its start value 0, which
    // would wipe the crc gathered so far.
    if (len == 0) return 0;
    w->crc = static_cast<uint32_t>(crc32_z(w->crc, static_cast<const Bytef*>(data), static_cast<size_t>(len)));
    w->usize += static_cast<uint64_t>(len);
    w->zs.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    w->zs.avail_in = static_cast<uInt>(len);
    int32_t r = runDeflate(w, Z_NO_FLUSH);
    return r == MZ_OK ? len : r;
}

int32_t zip_writer_entry_close(ZipWriter* w) {
    if (!w || !w->entry_open) return MZ_PARAM_ERROR;
    // Cleared before the work, so after a failure a second call gets MZ_PARAM_ERROR instead of
    // finishing the stream again.
    w->entry_open = false;
    w->zs.next_in = nullptr;
    w->zs.avail_in = 0;
    int32_t r = runDeflate(w, Z_FINISH);
    // The descriptor needs the final csize. For 70000 compressed bytes runDeflate has written
    // 65536, and this call adds the last 4464.
    if (r == MZ_OK) r = flushOut(w);
    if (r != MZ_OK) return r;
    uint8_t desc[kZipDescriptorMax];
    size_t n = zip_build_descriptor(w->crc, w->csize, w->usize, true, desc);
    return emit(w, desc, n);
}

int32_t zip_writer_add_dir(ZipWriter* w, const zip_file_info* info) {
    if (!w || !info || !w->open || w->closed || w->entry_open) return MZ_PARAM_ERROR;
    zip_file_info local = *info;
    local.flag &= static_cast<uint16_t>(~MZ_ZIP_FLAG_DATA_DESCRIPTOR);
    local.compression_method = MZ_COMPRESS_METHOD_STORE;
    local.version_needed = 20;
    local.zip64 = false;
    local.crc = 0;
    local.compressed_size = local.uncompressed_size = 0;
    // The name with its trailing "/".
    if (!info->filename) return MZ_PARAM_ERROR;
    size_t len = info->filename_size;
    bool slash = len > 0 && info->filename[len - 1] == '/';
    // The name length is a 16-bit field, and the added slash counts: "docs" becomes 5 bytes, while
    // 65535 bytes without a slash would need 65536 and are refused.
    if (len + (slash ? 0 : 1) > 0xFFFF) return MZ_PARAM_ERROR;
    char* name = static_cast<char*>(malloc(len + 1));
    if (!name) return MZ_MEM_ERROR;
    memcpy(name, info->filename, len);
    if (!slash) name[len++] = '/';
    local.filename = name;
    local.filename_size = static_cast<uint16_t>(len);
    size_t n = zip_build_local_header(&local, w->header);
    free(name);
    if (n == 0) return MZ_PARAM_ERROR;
    return emit(w, w->header, n);
}

int32_t zip_writer_close(ZipWriter* w) {
    if (!w || !w->open) return MZ_PARAM_ERROR;
    if (w->closed) return MZ_OK;
    if (w->entry_open) {
        int32_t r = zip_writer_entry_close(w);
        if (r != MZ_OK) return r;
    }
    w->closed = true;
    uint8_t end[98];
    size_t n = zip_build_empty_end(w->offset, end);
    return emit(w, end, n);
}

bool zip_writer_is_closed(const ZipWriter* w) { return w && w->closed; }

uint64_t zip_writer_offset(const ZipWriter* w) { return w ? w->offset : 0; }
