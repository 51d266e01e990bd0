#!/bin/sh
# Generates a tree of mixed files under /tmp (1 GiB by default; TREE_MIB=... to
# change), reads it once so that every contender finds it in the page cache, runs
# bench_dir_zip on it (our streams against zip -qr -6 and bsdtar -xf), then removes it.
#
#   bench/dir_zip.sh [BUILD_DIR] [benchmark flags...]
set -eu
build=${1:-build}
[ $# -gt 0 ] && shift
bin="$build/bench/bench_dir_zip"
[ -x "$bin" ] || { echo "no $bin: build the benchmarks first" >&2; exit 1; }
mib=${TREE_MIB:-1024}
tree=$(mktemp -d /tmp/qor_dir_zip_tree.XXXXXX)
trap 'rm -rf "$tree"' EXIT INT TERM

/usr/bin/python3 - "$tree" "$mib" <<'EOF'
import os, random, sys
root, mib = sys.argv[1], int(sys.argv[2])
rnd = random.Random(1234)
words = [w.encode() for w in ("zip stream folder entry deflate header chunk data the of and "
                               "session transfer client server 0123456789 ").split()]

def text_block(n):
    out = bytearray()
    while len(out) < n:
        if rnd.random() < 0.04:
            out += rnd.randbytes(48)          # a little noise in the text
        else:
            out += rnd.choice(words) + (b"\n" if rnd.random() < 0.1 else b" ")
    return bytes(out[:n])

text = text_block(1 << 20)

def write(path, size, kind):
    with open(path, "wb") as f:
        left, k = size, 0
        while left > 0:
            n = min(left, 1 << 20)
            if kind == "text":
                s = (k * 7919) % len(text)
                f.write((text[s:] + text[:s])[:n])
            elif kind == "noise":
                f.write(rnd.randbytes(n))
            else:
                f.write(bytes(n))
            left -= n
            k += 1

budget = mib << 20
big = [("text", 0.36), ("noise", 0.18), ("zero", 0.06)]   # large files: 60 %
for kind, share in big:
    n = max(1, int(budget * share) // (96 << 20))
    for i in range(n):
        write(os.path.join(root, "%s_%d.bin" % (kind, i)), int(budget * share) // n, kind)
small_budget = budget - sum(os.path.getsize(os.path.join(root, f)) for f in os.listdir(root))
done, i = 0, 0
while done < small_budget:
    d = os.path.join(root, "d%02d" % (i % 40), "e%02d" % (i % 7), "f%d" % (i % 3))
    os.makedirs(d, exist_ok=True)
    size = 0 if i % 50 == 0 else int(rnd.expovariate(1 / 24000)) + 1
    kind = "noise" if i % 5 == 0 else "text"
    write(os.path.join(d, "file%05d.%s" % (i, "dat" if kind == "noise" else "txt")), size, kind)
    done += size
    i += 1
for j in range(20):
    os.makedirs(os.path.join(root, "empty", "e%d" % j), exist_ok=True)
print("generated %d MiB: %d small files beside the large ones" % (mib, i))
EOF

find "$tree" -type f -exec cat {} + > /dev/null
"$bin" --tree "$tree" "$@"
