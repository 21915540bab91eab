#!/bin/sh
# Installs the build into a fresh prefix and uses it as a person and a host
# developer would. Usage: check_install.sh CMAKE BUILD PREFIX
set -eu
cmake=$1 build=$2 prefix=$3
rm -rf "$prefix"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "check_install: $*" >&2; exit 1; }

for f in bin/qveps include/qveps/qvhost.h include/qveps/qvkernel.h lib/qveps/qveps.so \
         lib/cmake/qveps/qvepsConfig.cmake lib/cmake/qveps/qvepsConfigVersion.cmake share/doc/qveps/LICENSE; do
  [ -e "$prefix/$f" ] || fail "$f is not installed"
done
if command -v help2man >/dev/null 2>&1; then
  [ -e "$prefix/share/man/man1/qveps.1" ] || fail "the manual page is not installed"
  grep -q "jobs" "$prefix/share/man/man1/qveps.1" || fail "the manual page does not list the options"
fi
pc=$(find "$prefix" -name qveps.pc | head -n 1)
[ -n "$pc" ] || fail "qveps.pc is not installed"
kernel=$(find "$prefix" -name 'libqvkernel.so*' | head -n 1)
[ -n "$kernel" ] || fail "the kernel library is not installed"
[ -e "$(dirname "$kernel")/qveps.so" ] && fail "the filter sits beside the kernel instead of in its own directory"

# The installed program loads the filter from its plug-in directory and
# writes an EPS file with it.
work=$prefix/work
mkdir -p "$work"
printf 'P2\n3 2\n255\n0 128 255\n255 128 0\n' >"$work/pic.pgm"
"$prefix/bin/qveps" convert "$work/pic.pgm" "$work/pic.eps" || fail "the installed qveps cannot save"
head -n 1 "$work/pic.eps" | grep -q '^%!PS-Adobe-3.0 EPSF-3.0' || fail "the installed qveps wrote no EPS"

# pkg-config describes the prefix the files landed in, wherever that is.
if command -v pkg-config >/dev/null 2>&1; then
  dir=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --variable=plugindir qveps)
  [ -e "$dir/qveps.so" ] || fail "pkg-config's plugindir $dir does not hold the filter"
  cflags=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags qveps | tr -d " ")
  [ -e "${cflags#-I}/qvkernel.h" ] || fail "pkg-config's include directory ${cflags#-I} lacks qvkernel.h"
fi
# A host that sets no plug-in directory finds the installed filter: the
# kernel looks in lib/qveps/ beside itself.
if [ -n "${QV_HOST_CXX:-}" ] && command -v pkg-config >/dev/null 2>&1; then
  cat >"$work/host.cpp" <<'END'
#include <qvkernel.h>
int main() {
  Qv_DllLoader filter;
  if (!filter.LoadWithPath(nullptr, u"QVEPS.DLL", u"QVEPS.DLL", nullptr)) return 1;
  filter.AddFunction("fltInfo");
  return filter.IsFunctionOk("fltInfo") ? 0 : 2;
}
END
  PKG_CONFIG_PATH=$(dirname "$pc")
  export PKG_CONFIG_PATH
  libdir=$(pkg-config --variable=libdir qveps)
  # shellcheck disable=SC2086
  $QV_HOST_CXX -std=c++17 $(pkg-config --cflags qveps) "$work/host.cpp" -o "$work/host" \
    $(pkg-config --libs qveps) -Wl,-rpath,"$libdir" || fail "a host cannot be built against the installed kernel"
  "$work/host" || fail "a host that sets no plug-in directory does not find the installed filter"
fi
echo "installed layout under $prefix is complete"
