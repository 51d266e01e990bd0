#!/bin/sh
# Makes video_probe_frame.cpp: the probe's 1920x1080 H.264 intra frame, one
# High-profile IDR picture of ffmpeg's testsrc2 pattern encoded by x264, with its
# sequence and picture parameter sets in front.  Run from any folder:
#   sh src/media/video_probe_frame.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=1 -frames:v 1 \
    -c:v libx264 -profile:v high -preset medium -bf 0 -crf 35 -pix_fmt yuv420p -f h264 "$tmp/frame.h264"
/usr/bin/python3 - "$tmp/frame.h264" "$here/video_probe_frame.cpp" "$(ffmpeg -version | head -n 1 | cut -d" " -f1-3)" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
lines = []
for i in range(0, len(data), 24):
    lines.append('    ' + ','.join(str(b) for b in data[i:i + 24]) + ',')
with open(sys.argv[2], 'w') as f:
    f.write('// The probe\'s built-in frame, made by video_probe_frame.sh (%s): do not edit.\n' % sys.argv[3])
    f.write('#include "media/video_decode.h"\n\n')
    f.write('const uint8_t h264_iframe_buf[] = {\n')
    f.write('\n'.join(lines) + '\n};\n')
    f.write('const size_t h264_iframe_len = sizeof h264_iframe_buf;\n')
PY
