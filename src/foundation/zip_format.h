// Zip record layouts for the streaming writer and reader: signatures, flags,
// methods, the entry description, building local headers, data descriptors and end
// records, and parsing local headers and data descriptors out of received bytes.
//
// Only what a stream needs is here: archives are written front to back without
// seeking (sizes and CRC go into a data descriptor after the data), and read front to
// back from their local headers (the central directory is never consulted).
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/bstring.h"
#include "foundation/wire_cursor.h"

#define MZ_ZIP_MAGIC_LOCALHEADER 0x04034b50u
#define MZ_ZIP_MAGIC_CENTRALHEADER 0x02014b50u
#define MZ_ZIP_MAGIC_ENDHEADER 0x06054b50u
#define MZ_ZIP_MAGIC_ENDHEADER64 0x06064b50u
#define MZ_ZIP_MAGIC_ENDLOCHEADER64 0x07064b50u
#define MZ_ZIP_MAGIC_DATADESCRIPTOR 0x08074b50u

#define MZ_ZIP_FLAG_ENCRYPTED 0x0001u
#define MZ_ZIP_FLAG_DATA_DESCRIPTOR 0x0008u
#define MZ_ZIP_FLAG_UTF8 0x0800u

#define MZ_COMPRESS_METHOD_STORE 0
#define MZ_COMPRESS_METHOD_DEFLATE 8
#define MZ_COMPRESS_METHOD_ZSTD 93

#define MZ_ZIP_EXTENSION_ZIP64 0x0001u
#define MZ_ZIP_EXTENSION_NTFS 0x000au

#define MZ_HOST_SYSTEM_MSDOS 0
#define MZ_HOST_SYSTEM_UNIX 3
#define MZ_VERSION_MADEBY ((MZ_HOST_SYSTEM_UNIX << 8) | 45)  // 813: Unix, zip 4.5

// Fixed part of a local header after its signature, and the largest header.
constexpr size_t kZipLocalFixed = 26;
constexpr size_t kZipLocalHeaderMax = 4 + kZipLocalFixed + 0xFFFF + 0xFFFF;
// Longest data descriptor: signature, CRC and two 64-bit sizes.
constexpr size_t kZipDescriptorMax = 24;
constexpr uint32_t kZip32Max = 0xFFFFFFFFu;

// One entry's description.  Version made by and the external attributes belong to
// the central directory; local headers carry neither, so a parsed header leaves them 0.
struct zip_file_info {
    uint16_t version_madeby = 0;
    uint16_t version_needed = 0;
    uint16_t flag = 0;
    uint16_t compression_method = 0;
    int64_t modified_date = 0;  // seconds since 1970
    int64_t accessed_date = 0;
    int64_t creation_date = 0;
    uint32_t dos_date = 0;  // MS-DOS time (low 16 bits) and date (high 16 bits)
    uint32_t crc = 0;
    uint64_t compressed_size = 0;
    uint64_t uncompressed_size = 0;
    uint16_t filename_size = 0;
    uint16_t extrafield_size = 0;
    uint32_t external_fa = 0;
    const char* filename = nullptr;  // filename_size bytes, not terminated
    const uint8_t* extrafield = nullptr;
    bool zip64 = false;  // sizes of the data descriptor are 64-bit
};

// Seconds since 1970 to an MS-DOS local date and time.
uint32_t zip_time_to_dos(int64_t t);

// Local header of `info` into out (at least kZipLocalHeaderMax bytes): returns its
// length.  With the data-descriptor flag the CRC and sizes are written as unknown
// (0, and 0xFFFFFFFF for the sizes of a ZIP64 entry, whose extra field then holds 0s);
// a ZIP64 entry gets the ZIP64 extra field; non-zero times give the NTFS time field.
// 0 when the name or extra data do not fit a header.
size_t zip_build_local_header(const zip_file_info* info, uint8_t* out);
// Data descriptor with signature; 64-bit sizes when zip64.  Returns its length.
size_t zip_build_descriptor(uint32_t crc, uint64_t compressed, uint64_t uncompressed, bool zip64, uint8_t* out);
// End of an archive whose central directory is empty and starts at `offset`:
// the ZIP64 end record and locator when the offset needs them, then the end record.
// out needs 98 bytes.  Returns the length.
size_t zip_build_empty_end(uint64_t offset, uint8_t* out);

// Reads a local header's signature and the 26 fixed bytes after it into info (the
// name and extra field are not read).  Fails, without moving, when the cursor does
// not start with the signature or holds fewer than 30 bytes.
[[nodiscard]] bool zip_parse_local_fixed(WireCursor* c, zip_file_info* info);
// Reads the extra field of a parsed local header: a ZIP64 field replaces the sizes
// given as 0xFFFFFFFF and marks the entry zip64.  Malformed extra data is ignored.
void zip_parse_local_extra(zip_file_info* info);

// What a data descriptor records about the entry before it.
struct zip_descriptor {
    uint32_t crc = 0;
    uint64_t compressed = 0;
    uint64_t uncompressed = 0;
};
// Reads the data descriptor at the cursor: 12 or 20 bytes without signature, 16 or
// 24 with (64-bit sizes when zip64).  `crc` is the CRC computed over the data, used to
// tell a signature from a CRC equal to it.  Fails, without moving, when the cursor
// holds less than the whole descriptor.
[[nodiscard]] bool zip_parse_descriptor(WireCursor* c, bool zip64, uint32_t crc, zip_descriptor* out);
// Whether the descriptor's sizes are those of the data read (compressed) and
// written (uncompressed); without zip64 the descriptor holds their low 32 bits.
bool zip_descriptor_matches(const zip_descriptor& d, bool zip64, uint64_t compressed, uint64_t uncompressed);

// Turns an entry name into a path relative to the extraction root, in out: "/" and
// "\" both separate; empty and "." components are dropped; ".." removes the previous
// component but never climbs above the root.  *is_dir tells whether the name ends
// with a separator.  Fails (false) for an empty name or one holding a zero byte.
// The result may be empty (the root itself).
bool zip_resolve_name(const char* name, size_t len, bstring out, bool* is_dir);

// Appends "/" to a path unless it already ends with one.  -1 on failure.
int mz_kpz_append_slash(bstring path);
