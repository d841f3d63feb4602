#!/bin/sh
# Makes a short video clip with the ffmpeg tool, for the video player's tests, benchmark and demo.
#
#   make_video_clip.sh OUT KIND WIDTHxHEIGHT RATE SECONDS
#
# KIND is "bars" (the top half red, the bottom half blue: colours and orientation can be checked
# pixel by pixel), "pattern" (FFmpeg's moving test pattern, for load) or "tone" (the pattern with
# a 440 Hz sine at half strength as its sound, in AAC). The clip is H.264 in MP4; "bars" is coded
# losslessly so that its colours come back as they went in.
# Exit code 0 when the clip was made; 2 when the ffmpeg tool is missing.
set -e
out=$1 kind=$2 size=$3 rate=$4 seconds=$5
command -v ffmpeg >/dev/null 2>&1 || { echo "ffmpeg is not installed" >&2; exit 2; }
w=${size%x*} h=${size#*x}
half=$((h / 2))
case "$kind" in
  bars)
    ffmpeg -v error -y \
      -f lavfi -i "color=c=red:s=${w}x${half}:r=${rate}:d=${seconds}" \
      -f lavfi -i "color=c=blue:s=${w}x${half}:r=${rate}:d=${seconds}" \
      -filter_complex "[0:v]format=yuv444p[top];[1:v]format=yuv444p[bottom];[top][bottom]vstack" \
      -c:v libx264 -qp 0 -preset ultrafast -g 5 -movflags +faststart "$out" ;;
  pattern)
    ffmpeg -v error -y -f lavfi -i "testsrc2=s=${size}:r=${rate}:d=${seconds}" \
      -pix_fmt yuv420p -c:v libx264 -preset veryfast -crf 23 -movflags +faststart "$out" ;;
  tone)
    ffmpeg -v error -y -f lavfi -i "testsrc2=s=${size}:r=${rate}:d=${seconds}" \
      -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=${seconds},volume=4" \
      -pix_fmt yuv420p -c:v libx264 -preset veryfast -crf 23 -c:a aac -b:a 96k -shortest \
      -movflags +faststart "$out" ;;
  *)
    echo "unknown clip kind: $kind" >&2; exit 1 ;;
esac
