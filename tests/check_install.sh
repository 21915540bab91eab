#!/bin/sh
# Installs the build into a fresh prefix and uses it as a person and a host
# developer would. Usage: check_install.sh CMAKE BUILD PREFIX
set -eu
cmake=$1 build=$2 prefix=$3
rm -rf "$prefix"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "check_install: $*" >&2; exit 1; }

for f in bin/qveps include/qveps/qveps.h include/qveps/qvhost.h include/qveps/qvkernel.h lib/qveps/qveps.so \
         lib/libqveps.so.1 \
         lib/cmake/qveps/qvepsConfig.cmake lib/cmake/qveps/qvepsConfigVersion.cmake share/doc/qveps/LICENSE; do
  [ -e "$prefix/$f" ] || fail "$f is not installed"
done
if command -v help2man >/dev/null 2>&1; then
  [ -e "$prefix/share/man/man1/qveps.1" ] || fail "the manual page is not installed"
  grep -q "jobs" "$prefix/share/man/man1/qveps.1" || fail "the manual page does not list the options"
fi
# The Python module, in the site directory of the system's Python under the
# prefix (lib/python3.X/dist-packages for /usr/local on Debian), else in
# lib/python3/dist-packages.
module=$(find "$prefix/lib" -path '*-packages/qveps/__init__.py' | head -n 1)
[ -n "$module" ] || fail "the Python module is not installed"
site=$(dirname "$(dirname "$module")")
[ -e "$site/qveps/_installed.py" ] || fail "the Python module does not know where the library lies"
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
# Programs of libqveps, as docs/embedding.md shows them: the C example
# built as C and as C++, with pkg-config and with find_package, and the
# Python example, each run on the bundled sample. An example is the LANG
# block of the section with that heading.
source=$(cd "$(dirname "$0")/.." && pwd)
sample=$source/samples/picture.eps
docs_block() { awk -v lang="$1" -v heading="## $2" '$0 == heading { in_section = 1; next } /^## / { in_section = 0 }
  in_section && $0 == "```" lang { take = 1; next } take && $0 == "```" { take = 0 } take { print }' \
  "$source/docs/embedding.md"; }
expected="64 x 48, first pixel 230"
if [ -n "${QV_HOST_CC:-}" ] && [ -n "${QV_HOST_CXX:-}" ] && command -v pkg-config >/dev/null 2>&1; then
  PKG_CONFIG_PATH=$(dirname "$pc")
  export PKG_CONFIG_PATH
  libdir=$(pkg-config --variable=libdir qveps)
  docs_block c "The C library" >"$work/example.c"
  [ -s "$work/example.c" ] || fail "docs/embedding.md has no C example"
  # shellcheck disable=SC2086
  $QV_HOST_CC -std=c99 -Wall -Wextra -Werror "$work/example.c" -o "$work/example-c" $(pkg-config --cflags --libs qveps) \
    -Wl,-rpath,"$libdir" || fail "the C example does not build with pkg-config"
  # shellcheck disable=SC2086
  $QV_HOST_CXX -x c++ -Wall -Wextra -Werror "$work/example.c" -o "$work/example-cxx" \
    $(pkg-config --cflags --libs qveps) -Wl,-rpath,"$libdir" || fail "the C example does not build as C++"
  for program in example-c example-cxx; do
    got=$("$work/$program" "$sample") || fail "$program failed on the sample"
    [ "$got" = "$expected" ] || fail "$program said '$got', expected '$expected'"
  done
  # The conversion's example: the sample at 48 pixels per inch, as PNG
  # where this build writes PNG, else as PGM.
  docs_block c "A conversion in C" >"$work/convert.c"
  [ -s "$work/convert.c" ] || fail "docs/embedding.md has no conversion example"
  # shellcheck disable=SC2086
  $QV_HOST_CC -std=c99 -Wall -Wextra -Werror "$work/convert.c" -o "$work/convert-c" $(pkg-config --cflags --libs qveps) \
    -Wl,-rpath,"$libdir" || fail "the conversion example does not build with pkg-config"
  for kind in png pgm; do
    got=$("$work/convert-c" "$sample" "$work/converted.$kind" 2>"$work/err") && break
  done
  case "$got" in "PNG of 32 x 24"|"PGM of 32 x 24") ;; *) fail "the conversion example said '$got' ($(cat "$work/err"))" ;; esac
  [ -s "$work/converted.$kind" ] || fail "the conversion example wrote nothing"
  "$work/example-c" "$work/absent.eps" 2>"$work/err" && fail "the C example did not fail on a missing file"
  grep -q "cannot open for reading" "$work/err" || fail "the C example's error does not say why"
  pkg-config --static --libs qveps | grep -q -- "-ldl" || fail "pkg-config --static lacks -ldl"
  pkg-config --static --libs qveps | grep -q -- "-lstdc++" || fail "pkg-config --static lacks the C++ runtime"
  # The installed headers compile as C99, C11 and C++.
  for header in qveps.h qvkernel.h qvpdf.h eps_sections.h; do
    printf '#include <%s>\nint main(void) { return 0; }\n' "$header" >"$work/header.c"
    # shellcheck disable=SC2086
    $QV_HOST_CC -std=c99 -Wall -Wextra -Werror $(pkg-config --cflags qveps) -fsyntax-only "$work/header.c" ||
      fail "$header does not compile as C99"
    # shellcheck disable=SC2086
    $QV_HOST_CC -std=c11 -Wall -Wextra -Werror $(pkg-config --cflags qveps) -fsyntax-only "$work/header.c" ||
      fail "$header does not compile as C11"
  done
  printf '#include <qveps.h>\nint main(void) { return 0; }\n' >"$work/header.c"
  # shellcheck disable=SC2086
  $QV_HOST_CC -std=c99 -pedantic -Wall -Wextra -Werror $(pkg-config --cflags qveps) -fsyntax-only "$work/header.c" ||
    fail "qveps.h is not strict C99"
  if command -v "$cmake" >/dev/null 2>&1; then
    mkdir -p "$work/consumer"
    cp "$work/example.c" "$work/consumer/example.c"
    printf '#include "example.c"\n' >"$work/consumer/example.cpp"
    cat >"$work/consumer/CMakeLists.txt" <<'END'
cmake_minimum_required(VERSION 3.16)
project(consumer C CXX)
find_package(qveps 0.1 REQUIRED)
add_executable(example-c example.c)
add_executable(example-cxx example.cpp)
target_link_libraries(example-c PRIVATE qveps::qveps)
target_link_libraries(example-cxx PRIVATE qveps::qveps)
END
    "$cmake" -S "$work/consumer" -B "$work/consumer/build" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_C_COMPILER="${QV_HOST_CC%% *}" -DCMAKE_CXX_COMPILER="${QV_HOST_CXX%% *}" \
      -DCMAKE_C_FLAGS="${QV_HOST_CC#* }" -DCMAKE_CXX_FLAGS="${QV_HOST_CXX#* }" \
      -DCMAKE_BUILD_RPATH="$libdir" >/dev/null || fail "find_package(qveps) fails"
    "$cmake" --build "$work/consumer/build" >/dev/null || fail "the find_package consumer does not build"
    for program in example-c example-cxx; do
      got=$("$work/consumer/build/$program" "$sample") || fail "the find_package $program failed"
      [ "$got" = "$expected" ] || fail "the find_package $program said '$got'"
    done
  fi
fi
if [ -n "${QV_PYTHON:-}" ]; then
  docs_block python "The Python module" >"$work/example.py"
  [ -s "$work/example.py" ] || fail "docs/embedding.md has no Python example"
  got=$(cd "$work" && PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1 \
        "$QV_PYTHON" example.py "$sample") || fail "the Python example failed"
  [ "$got" = "$expected" ] || fail "the Python example said '$got'"
  [ -s "$work/copy.eps" ] || fail "the Python example wrote no copy"
fi
echo "installed layout under $prefix is complete"
