#!/usr/bin/env bash
# Builds the release tree and exports the default synthetic sequence (colour
# bars, gradients and frame numbers with a test tone per channel) to a Hap
# movie with audio and a timecode track, then shows what ffprobe reads in it.
#   scripts/export-demo.sh [OUTPUT.mov] [more orvel-export options...]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-out/demo.mov}
shift || true
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs" --target orvel-export orvel_hap_exporter
mkdir -p "$(dirname "$out")"
# The demo's own choices, each unless the options given make it: the tool
# refuses an option given twice.
given=" $* "
demo=()
[[ $given == *" --timecode "* ]] || demo+=(--timecode)
[[ $given == *" --start-timecode"* ]] || demo+=(--start-timecode 90000)
[[ $given == *" --frames"* ]] || demo+=(--frames 100)
build/platform/host/orvel-export "${demo[@]}" "$@" "$out"

if command -v ffprobe >/dev/null; then
  echo "== ffprobe $out"
  ffprobe -v error -show_entries \
    format=format_name,duration,size:stream=index,codec_type,codec_name,codec_tag_string,width,height,r_frame_rate,nb_frames,sample_rate,channels:stream_tags=timecode \
    -of default=noprint_wrappers=1 "$out"
else
  echo "ffprobe is not installed (apt-get install ffmpeg) to show the movie"
fi
