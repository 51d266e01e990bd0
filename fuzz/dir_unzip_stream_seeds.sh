#!/bin/sh
# Remakes the seed corpus of fuzz/dir_unzip_stream.cpp: a small tree archived by
# Info-ZIP zip (seekable and streamed), Python's zipfile (stored, deflated), bsdtar,
# hand-built zstd entries and our own writer, plus hand-built hostile archives.
#
#   fuzz/dir_unzip_stream_seeds.sh BUILD_DIR     (needs BUILD_DIR/bench/bench_dir_zip)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/.." && pwd)
build=$(cd "${1:?build folder}" && pwd)
out="$here/corpus/dir_unzip_stream"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out" "$tmp/t/sub/deeper" "$tmp/t/empty_dir"
printf 'hello, folder\n' > "$tmp/t/sub/hello.txt"
: > "$tmp/t/empty"
printf 'dot\n' > "$tmp/t/.dot"
/usr/bin/python3 -c 'import sys; sys.stdout.write("zip stream entry " * 40)' > "$tmp/t/sub/deeper/words"

cd "$tmp/t"
zip -qr "$out/zip_seekable.zip" .
zip -qr - . | cat > "$out/zip_streamed.zip"
bsdtar --format zip -cf "$out/bsdtar.zip" .
"$build/bench/bench_dir_zip" --zip-stdout . > "$out/our_writer.zip"
fx="$src/tests/support/zip_fixtures.py"
/usr/bin/python3 "$fx" zipfile "$out/python_stored.zip" . stored
/usr/bin/python3 "$fx" zipfile "$out/python_deflated.zip" . deflated
/usr/bin/python3 "$fx" zstd "$out/zstd_sized.zip" . sized
/usr/bin/python3 "$fx" zstd "$out/zstd_descriptor.zip" . descriptor

/usr/bin/python3 - "$out" <<'EOF'
import struct, sys, zlib
out = sys.argv[1]

def local(name, data, method=0, flag=0x800, usize=None, payload=None, desc=False):
    payload = data if payload is None else payload
    crc = zlib.crc32(data)
    usize = len(data) if usize is None else usize
    n = name.encode()
    h = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flag | (8 if desc else 0), method, 0, 0x5821,
                    0 if desc else crc, 0 if desc else len(payload), 0 if desc else usize, len(n), 0)
    b = h + n + payload
    if desc:
        b += struct.pack("<IIII", 0x08074B50, crc, len(payload), len(data))
    return b

def deflate(d):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(d) + c.flush()

central = struct.pack("<I", 0x02014B50) + bytes(42)
seeds = {
    "hostile_names.zip": b"".join(local(n, b"x") for n in
                                  ["../../x", "/abs", "a\\..\\..\\b", "c//d/./e", "ln_dir/evil", "ln_file",
                                   "ln_dir/../ok", ".."]) + central,
    "bomb.zip": local("bomb", b"a" * 100000, 8, usize=10, payload=deflate(b"a" * 100000)) + central,
    "descriptors.zip": local("e", b"", desc=True) + local("d", b"data" * 50, 8, payload=deflate(b"data" * 50),
                                                       desc=True) + central,
}
for name, data in seeds.items():
    with open(f"{out}/{name}", "wb") as f:
        f.write(data)
EOF
ls -l "$out"
