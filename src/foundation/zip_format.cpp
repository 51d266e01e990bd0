#include "foundation/zip_format.h"

#include <cstring>
#include <ctime>

#include "foundation/wire_cursor.h"

namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr uint64_t kNtfsEpochOffset = 116444736000000000ull;

uint64_t toNtfs(int64_t t) {
    if (t < 0) return 0;
    return static_cast<uint64_t>(t) * 10000000ull + kNtfsEpochOffset;
}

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

uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint64_t le64(const uint8_t* p) { return uint64_t{le32(p)} | uint64_t{le32(p + 4)} << 32; }

}  // namespace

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
        tm.tm_year = 207;
    }
    uint32_t date = static_cast<uint32_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    uint32_t tim = static_cast<uint32_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    return date << 16 | tim;
}

size_t zip_build_local_header(const zip_file_info* info, uint8_t* out) {
    const bool descriptor = info->flag & MZ_ZIP_FLAG_DATA_DESCRIPTOR;
    const bool times = info->modified_date || info->accessed_date || info->creation_date;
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
    p = put32(p, info->dos_date ? info->dos_date : zip_time_to_dos(info->modified_date));
    p = put32(p, crc);
    p = put32(p, info->zip64 ? kZip32Max : static_cast<uint32_t>(csize));
    p = put32(p, info->zip64 ? kZip32Max : static_cast<uint32_t>(usize));
    p = put16(p, info->filename_size);
    p = put16(p, static_cast<uint32_t>(extra));
    memcpy(p, info->filename, info->filename_size);
    p += info->filename_size;
    if (info->zip64) {
        p = put16(p, MZ_ZIP_EXTENSION_ZIP64);
        p = put16(p, 16);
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
    if (offset >= kZip32Max) {
        p = put32(p, MZ_ZIP_MAGIC_ENDHEADER64);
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

void zip_parse_local_fixed(const uint8_t* p, zip_file_info* info) {
    WireCursor c(p, kZipLocalFixed);
    uint32_t csize = 0, usize = 0;
    bool ok = c.u16(&info->version_needed) && c.u16(&info->flag) && c.u16(&info->compression_method) &&
              c.u32(&info->dos_date) && c.u32(&info->crc) && c.u32(&csize) && c.u32(&usize) &&
              c.u16(&info->filename_size) && c.u16(&info->extrafield_size);
    (void)ok;  // 26 bytes always hold the fields
    info->compressed_size = csize;
    info->uncompressed_size = usize;
    info->version_madeby = 0;
    info->external_fa = 0;
    info->zip64 = false;
}

void zip_parse_local_extra(zip_file_info* info) {
    WireCursor c(info->extrafield, info->extrafield_size);
    for (;;) {
        uint16_t id, size;
        WireCursor field;
        if (!c.u16(&id) || !c.u16(&size) || !c.sub(&field, size)) return;
        if (id != MZ_ZIP_EXTENSION_ZIP64) continue;
        info->zip64 = true;
        uint64_t v;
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

size_t zip_descriptor_length(const uint8_t* p, bool zip64, uint32_t crc) {
    // A descriptor may start with its signature or directly with the CRC.  When the
    // first word is the signature it is one, unless the data's CRC has that very value
    // and the second word is not that CRC.
    uint32_t w0 = le32(p), w1 = le32(p + 4);
    bool sig = w0 == MZ_ZIP_MAGIC_DATADESCRIPTOR && (crc != MZ_ZIP_MAGIC_DATADESCRIPTOR || w1 == crc);
    return (sig ? 4u : 0u) + (zip64 ? 20u : 12u);
}

void zip_parse_descriptor(const uint8_t* p, size_t len, bool zip64, uint32_t* crc, uint64_t* compressed,
                          uint64_t* uncompressed) {
    const uint8_t* q = p + (len == 16 || len == 24 ? 4 : 0);
    *crc = le32(q);
    if (zip64) {
        *compressed = le64(q + 4);
        *uncompressed = le64(q + 12);
    } else {
        *compressed = le32(q + 4);
        *uncompressed = le32(q + 8);
    }
}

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
            if (btrunc(out, k > 0 ? k - 1 : 0) != BSTR_OK) return false;
            continue;
        }
        if (blength(out) > 0 && bconchar(out, '/') != BSTR_OK) return false;
        if (bcatblk(out, comp, static_cast<int>(n)) != BSTR_OK) return false;
    }
    return true;
}

int mz_kpz_append_slash(bstring path) {
    if (!path) return -1;
    int n = blength(path);
    if (n > 0 && path->data[n - 1] == '/') return 0;
    return bconchar(path, '/') == BSTR_OK ? 0 : -1;
}
