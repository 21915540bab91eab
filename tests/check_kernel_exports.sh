#!/bin/sh
# Fails when the installed kernel library exports anything but its
# documented API (the kernel operations, this host's extensions, the loader
# class), under the version node QVKERNEL_1, or lacks its SONAME.
set -eu
library=$1
symbols=$(nm -D --defined-only "$library" | awk '$2 ~ /^[A-Za-z]$/ && $2 != "A" { print $3 }' | c++filt | sort -u |
          tr '\n' ' ')
loader="Qv_DllLoader::AddFunction(char const*)@@QVKERNEL_1 Qv_DllLoader::GetFunction(char const*)@@QVKERNEL_1 \
Qv_DllLoader::IsFunctionOk(char const*)@@QVKERNEL_1 Qv_DllLoader::IsLoaded()@@QVKERNEL_1 \
Qv_DllLoader::LoadWithPath(void*, char16_t const*, char16_t const*, void*)@@QVKERNEL_1 \
Qv_DllLoader::Qv_DllLoader()@@QVKERNEL_1 Qv_DllLoader::~Qv_DllLoader()@@QVKERNEL_1 "
expected=""
for name in BitmapFree BitmapInit BitmapSetPalette ExchangeIoCallbacks FileClose FileOpen FileRead FileSeek \
            FileWrite KernelLostWrites KernelSetPluginDirectory MemAlloc MemCopy MemFill MemFree; do
  expected="$expected$name@@QVKERNEL_1 "
done
expected="$expected$loader"
if [ "$symbols" != "$expected" ]; then
  echo "exported: $symbols"
  echo "expected: $expected"
  exit 1
fi
soname=$(objdump -p "$library" | awk '$1 == "SONAME" { print $2 }')
[ "$soname" = "libqvkernel.so.1" ] || { echo "SONAME: '$soname', expected libqvkernel.so.1"; exit 1; }
echo "exports: $symbols"
echo "SONAME: $soname"
