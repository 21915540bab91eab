#!/bin/sh
# Fails when the library's dynamic symbol table defines anything but the
# three entry points.
set -eu
library=$1
symbols=$(nm -D --defined-only "$library" | awk '$2 ~ /^[A-Za-z]$/ && $2 != "A" { print $3 }' | sort | tr '\n' ' ')
expected="fltInfo fltLoad fltSave "
if [ "$symbols" != "$expected" ]; then
  echo "exported: $symbols"
  echo "expected: $expected"
  exit 1
fi
echo "exports: $symbols"
