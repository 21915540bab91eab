#!/bin/sh
# Fails when libqveps exports anything but the functions qveps.h declares,
# under the version node QVEPS_1, or lacks its SONAME.
set -eu
library=$1 header=$2
symbols=$(nm -D --defined-only "$library" | awk '$2 ~ /^[A-Za-z]$/ && $2 != "A" { print $3 }' | sort | tr '\n' ' ')
expected=$(sed -n 's/^QVEPS_API [^(]*[ *]\(qveps_[a-z_]*\)(.*/\1@@QVEPS_1/p' "$header" | sort | tr '\n' ' ')
if [ -z "$expected" ] || [ "$symbols" != "$expected" ]; then
  echo "exported: $symbols"
  echo "declared: $expected"
  exit 1
fi
soname=$(objdump -p "$library" | awk '$1 == "SONAME" { print $2 }')
[ "$soname" = "libqveps.so.1" ] || { echo "SONAME: '$soname', expected libqveps.so.1"; exit 1; }
echo "exports: $symbols"
echo "SONAME: $soname"
