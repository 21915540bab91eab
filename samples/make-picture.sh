#!/usr/bin/env bash
# Draws the bundled sample picture, a 64 x 48 plain PGM: a grey ramp from
# left to right, a dark disc in the middle and a light diagonal band, so
# that orientation and grey levels are both visible in a conversion.
# Usage: samples/make-picture.sh > samples/picture.pgm
set -euo pipefail
awk 'BEGIN {
  w = 64; h = 48
  printf "P2\n# qveps sample picture\n%d %d\n255\n", w, h
  for (y = 0; y < h; y++) {
    line = ""
    for (x = 0; x < w; x++) {
      v = int(x * 255 / (w - 1))
      dx = x - 40; dy = y - 20
      if (dx * dx + dy * dy <= 100) v = 32
      d = x - y; if (d < 0) d = -d
      if (d <= 2) v = 230
      line = line (x ? " " : "") v
    }
    print line
  }
}'
