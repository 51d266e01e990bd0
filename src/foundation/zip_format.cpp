/*
 * Converts between zip_file_info or descriptor values and the little-endian bytes of a zip stream,
 * and cleans entry names. The builders write through a pointer that each put call moves on, so the
 * final pointer minus out is the length; none checks the room in out. On the reading side
 * zip_parse_local_fixed comes first, then the caller points extrafield at the bytes that follow
 * the name, and zip_parse_local_extra completes the sizes. The zip64 flag it sets decides how wide
 * the sizes are that zip_parse_descriptor reads and zip_descriptor_matches compares.
 */
#include "foundation/zip_format.h"

#include <cstring>
#include <ctime>

#include "foundation/wire_cursor.h"

namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr uint64_t kNtfsEpochOffset = 116444736000000000ull;

// Times before 1970 become 0, but 0 itself becomes the 1970 offset, so a time left unset beside a
// set one is written as 1970. One second gives 116444736010000000.
uint64_t toNtfs(int64_t t) {
    if (t < 0) return 0;
    return static_cast<uint64_t>(t) * 10000000ull + kNtfsEpochOffset;
}

// Stores the low 16 bits, low byte first, and returns the position after them. put32 and put64
// build on it: 0x04034b50 comes out as 50 4b 03 04.
uint8_t* put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    return p + 2;
}

uint8_t* put32(uint8_t* p, uint32_t v) {
    p = put16(p, v & 0xFFFF);
    return put16(p, v >> 16);
}

uint8_t* put64(uint8_t* p, uint64_t v) {
    p = put32(p, static_cast<uint32_t>(v));
    return put32(p, static_cast<uint32_t>(v >> 32));
}

}  // namespace

// Uses the process's time zone. 2024-03-05 10:20:31 local packs to date 0x5865 (44, 3, 5) and time
// 0x528F (10, 20, 15), giving 0x5865528F; seconds are halved, so odd ones are lost.
uint32_t zip_time_to_dos(int64_t t) {
    time_t tt = static_cast<time_t>(t);
    struct tm tm;
    if (!localtime_r(&tt, &tm)) return 0;
    if (tm.tm_year < 80) {  // MS-DOS dates start in 1980
        tm.tm_year = 80;
        tm.tm_mon = 0;
        tm.tm_mday = 1;
        tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    } else if (tm.tm_year > 207) {
        // The year has seven bits, so 2107 (207 - 80 = 127) is the last that fits; month, day and
        // time stay as they were.
        tm.tm_year = 207;
    }
    uint32_t date = static_cast<uint32_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    uint32_t tim = static_cast<uint32_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    return date << 16 | tim;
}

size_t zip_build_local_header(const zip_file_info* info, uint8_t* out) {
    const bool descriptor = info->flag & MZ_ZIP_FLAG_DATA_DESCRIPTOR;
    const bool times = info->modified_date || info->accessed_date || info->creation_date;
    // The extra length is written before the name, so it is summed up front: each field counts a
    // 4-byte header plus its payload. With both fields and 10 caller bytes it is 20 + 36 + 10 =
    // 66.
    size_t extra = info->extrafield_size;
    if (info->zip64) extra += 4 + 16;
    if (times) extra += 4 + 32;
    if (extra > 0xFFFF || !info->filename) return 0;

    uint32_t crc = descriptor ? 0 : info->crc;
    uint64_t csize = descriptor ? 0 : info->compressed_size;
    uint64_t usize = descriptor ? 0 : info->uncompressed_size;

    uint8_t* p = put32(out, MZ_ZIP_MAGIC_LOCALHEADER);
    p = put16(p, info->version_needed);
    p = put16(p, info->flag);
    p = put16(p, info->compression_method);
    // A given dos_date wins over modified_date. With both 0 the clamp yields 1980-01-01,
    // 0x00210000.
    p = put32(p, info->dos_date ? info->dos_date : zip_time_to_dos(info->modified_date));
    p = put32(p, crc);
    // The all-ones value sends a reader to the ZIP64 field for the real size.
    p = put32(p, info->zip64 ? kZip32Max : static_cast<uint32_t>(csize));
    p = put32(p, info->zip64 ? kZip32Max : static_cast<uint32_t>(usize));
    p = put16(p, info->filename_size);
    p = put16(p, static_cast<uint32_t>(extra));
    memcpy(p, info->filename, info->filename_size);
    p += info->filename_size;
    if (info->zip64) {
        p = put16(p, MZ_ZIP_EXTENSION_ZIP64);
        p = put16(p, 16);
        // Uncompressed comes first here, the reverse of the fixed part; zip_parse_local_extra
        // relies on this order.
        p = put64(p, usize);
        p = put64(p, csize);
    }
    if (times) {
        p = put16(p, MZ_ZIP_EXTENSION_NTFS);
        p = put16(p, 32);
        p = put32(p, 0);   // reserved
        p = put16(p, 1);   // attribute tag 1: the three times
        p = put16(p, 24);
        p = put64(p, toNtfs(info->modified_date));
        p = put64(p, toNtfs(info->accessed_date));
        p = put64(p, toNtfs(info->creation_date));
    }
    if (info->extrafield_size) {
        memcpy(p, info->extrafield, info->extrafield_size);
        p += info->extrafield_size;
    }
    return static_cast<size_t>(p - out);
}

size_t zip_build_descriptor(uint32_t crc, uint64_t compressed, uint64_t uncompressed, bool zip64, uint8_t* out) {
    uint8_t* p = put32(out, MZ_ZIP_MAGIC_DATADESCRIPTOR);
    p = put32(p, crc);
    if (zip64) {
        p = put64(p, compressed);
        p = put64(p, uncompressed);
    } else {
        p = put32(p, static_cast<uint32_t>(compressed));
        p = put32(p, static_cast<uint32_t>(uncompressed));
    }
    return static_cast<size_t>(p - out);
}

size_t zip_build_empty_end(uint64_t offset, uint8_t* out) {
    uint8_t* p = out;
    // An offset of exactly 0xFFFFFFFF takes this branch too, since that value in the end record
    // means "see the ZIP64 record".
    if (offset >= kZip32Max) {
        p = put32(p, MZ_ZIP_MAGIC_ENDHEADER64);
        // The signature and this length are not counted: 2 + 2 + 4 + 4 + 4 * 8 = 44.
        p = put64(p, 44);  // size of the rest of this record
        p = put16(p, MZ_VERSION_MADEBY);
        p = put16(p, 45);
        p = put32(p, 0);  // this disk
        p = put32(p, 0);  // disk of the central directory
        p = put64(p, 0);  // entries on this disk
        p = put64(p, 0);  // entries
        p = put64(p, 0);  // central directory size
        p = put64(p, offset);
        p = put32(p, MZ_ZIP_MAGIC_ENDLOCHEADER64);
        p = put32(p, 0);
        p = put64(p, offset);  // the ZIP64 end record starts where the directory does
        p = put32(p, 1);
    }
    p = put32(p, MZ_ZIP_MAGIC_ENDHEADER);
    p = put16(p, 0);
    p = put16(p, 0);
    p = put16(p, 0);
    p = put16(p, 0);
    p = put32(p, 0);
    p = put32(p, offset >= kZip32Max ? kZip32Max : static_cast<uint32_t>(offset));
    p = put16(p, 0);  // comment length
    return static_cast<size_t>(p - out);
}

bool zip_parse_local_fixed(WireCursor* c, zip_file_info* info) {
    static const uint8_t kSignature[4] = {0x50, 0x4b, 0x03, 0x04};
    return c->exact(4 + kZipLocalFixed, [info](WireCursor& h) {
        uint32_t csize = 0, usize = 0;
        // Filled aside so that a failure leaves *info untouched. Success replaces the whole of
        // *info, which resets filename and extrafield to null; set them afterwards.
        zip_file_info r;
        if (!h.expect(kSignature, 4) || !h.u16(&r.version_needed) || !h.u16(&r.flag) ||
            !h.u16(&r.compression_method) || !h.u32(&r.dos_date) || !h.u32(&r.crc) || !h.u32(&csize) ||
            !h.u32(&usize) || !h.u16(&r.filename_size) || !h.u16(&r.extrafield_size))
            return false;
        r.compressed_size = csize;
        r.uncompressed_size = usize;
        *info = r;
        return true;
    });
}

void zip_parse_local_extra(zip_file_info* info) {
    WireCursor c(info->extrafield, info->extrafield_size);
    for (;;) {
        uint16_t id, size;
        WireCursor field;
        if (!c.u16(&id) || !c.u16(&size) || !c.sub(&field, size)) return;
        // Other fields are passed over whole, as sub has already taken their payload from c.
        if (id != MZ_ZIP_EXTENSION_ZIP64) continue;
        info->zip64 = true;
        uint64_t v;
        // The field holds only the sizes marked in the header. If just the compressed size is
        // marked, the first 8 bytes are that one.
        if (info->uncompressed_size == kZip32Max) {
            if (!field.u64(&v)) return;
            info->uncompressed_size = v;
        }
        if (info->compressed_size == kZip32Max) {
            if (!field.u64(&v)) return;
            info->compressed_size = v;
        }
    }
}

bool zip_parse_descriptor(WireCursor* c, bool zip64, uint32_t crc, zip_descriptor* out) {
    // A descriptor may start with its signature or directly with the CRC.  When the
    // first word is the signature it is one, unless the data's CRC has that very value
    // and the second word is not that CRC.
    uint32_t w0, w1;
    // Eight bytes are fewer than the shortest descriptor's 12, so this turns away no complete one.
    if (!c->peekAt(0, &w0, 4) || !c->peekAt(4, &w1, 4)) return false;
    const bool sig = w0 == MZ_ZIP_MAGIC_DATADESCRIPTOR && (crc != MZ_ZIP_MAGIC_DATADESCRIPTOR || w1 == crc);
    // The signature may already be skipped when the body turns out too short, so the start is kept
    // for going back.
    const WireCursor mark = *c;
    zip_descriptor d;
    const bool ok = (!sig || c->skip(4)) && c->exact(zip64 ? 20 : 12, [&](WireCursor& body) {
        if (!body.u32(&d.crc)) return false;
        if (zip64) return body.u64(&d.compressed) && body.u64(&d.uncompressed);
        uint32_t cs, us;
        if (!body.u32(&cs) || !body.u32(&us)) return false;
        d.compressed = cs;
        d.uncompressed = us;
        return true;
    });
    if (!ok) {
        *c = mark;
        return false;
    }
    *out = d;
    return true;
}

bool zip_descriptor_matches(const zip_descriptor& d, bool zip64, uint64_t compressed, uint64_t uncompressed) {
    // Without ZIP64 the fields hold 32 bits: writers that stream an entry of 4 GiB or
    // more without ZIP64 keep the low 32 bits of its sizes.
    const uint64_t mask = zip64 ? ~uint64_t{0} : kZip32Max;
    // For 5 GiB (0x140000000) without ZIP64, a recorded 0x40000000 matches.
    return d.compressed == (compressed & mask) && d.uncompressed == (uncompressed & mask);
}

// Builds out one component at a time: "a/./b/../c/" goes through "a", "a/b" and "a" to "a/c", with
// *is_dir true. After a failed append out may hold part of the path.
bool zip_resolve_name(const char* name, size_t len, bstring out, bool* is_dir) {
    if (!name || len == 0 || !out) return false;
    if (memchr(name, 0, len)) return false;
    *is_dir = name[len - 1] == '/' || name[len - 1] == '\\';
    if (btrunc(out, 0) != BSTR_OK) return false;
    size_t i = 0;
    while (i < len) {
        size_t j = i;
        while (j < len && name[j] != '/' && name[j] != '\\') j++;
        size_t n = j - i;
        const char* comp = name + i;
        i = j + 1;
        if (n == 0 || (n == 1 && comp[0] == '.')) continue;
        if (n == 2 && comp[0] == '.' && comp[1] == '.') {
            // Drop the last component, never the root.
            int k = blength(out);
            while (k > 0 && out->data[k - 1] != '/') k--;
            // k is just past the last slash, so k - 1 drops the slash as well; with a single
            // component k is 0 and out becomes empty.
            if (btrunc(out, k > 0 ? k - 1 : 0) != BSTR_OK) return false;
            continue;
        }
        // The separator goes only between components, so "/etc" becomes the relative "etc".
        if (blength(out) > 0 && bconchar(out, '/') != BSTR_OK) return false;
        if (bcatblk(out, comp, static_cast<int>(n)) != BSTR_OK) return false;
    }
    return true;
}

// An empty path becomes "/"; a path that already ends in a slash counts as success and is left
// alone.
int mz_kpz_append_slash(bstring path) {
    if (!path) return -1;
    int n = blength(path);
    if (n > 0 && path->data[n - 1] == '/') return 0;
    return bconchar(path, '/') == BSTR_OK ? 0 : -1;
}
