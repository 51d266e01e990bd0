#!/bin/sh
# 1080p H.264 decode: ffmpeg's own single-threaded decode beside ours, on one
# stream made here, in one run.
#   sh bench/h264_decode.sh [build-dir]      (default build-rel: a Release build)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build-rel}
bin="$build/bench/bench_h264_decode"
[ -x "$bin" ] || { echo "build $bin first (cmake -B $build -DCMAKE_BUILD_TYPE=Release && ninja -C $build)"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
frames=240
ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v $frames \
    -c:v libx264 -preset medium -bf 0 -x264-params aud=1 -pix_fmt yuv420p -f h264 "$tmp/s.h264"
echo "stream: 1920x1080, $frames frames, $(wc -c < "$tmp/s.h264") bytes"

echo "== reference: ffmpeg -benchmark -threads 1 -i s.h264 -f null -"
ffmpeg -hide_banner -nostats -benchmark -threads 1 -i "$tmp/s.h264" -f null - 2>&1 |
    awk -v n=$frames '/^bench: utime/ {
        for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] + 0 }
        printf "ffmpeg: rtime %.3fs utime %.3fs -> %.1f fps (%.2f ms/frame, user time)\n",
               v["rtime"], v["utime"], n / v["utime"], 1000 * v["utime"] / n }'

echo "== ours"
"$bin" --stream="$tmp/s.h264" --benchmark_min_time=2 2>&1
