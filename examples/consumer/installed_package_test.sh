#!/usr/bin/env bash
# Installs the libraries of a build tree into a temporary prefix and builds
# this consumer against them twice: as a CMake project that finds the Quarn
# package, and as one compiler call given the pkg-config flags alone. Each
# program then sends a file between two nodes on 127.0.0.1.
#
#   installed_package_test.sh BUILD_DIR CXX [GENERATOR [LAUNCHER [FLAGS]]]
#
# LAUNCHER is a CMake list (words joined by ';'), as CMake's own variable is.
# FLAGS are compile and link flags both builds need besides the package's
# (a sanitizer build's instrumentation); empty otherwise.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build=$1 cxx=$2 generator=${3:-Ninja} launcher=${4:-} flags=${5:-}
# A fixed place in the build tree, so that a compiler cache serves the next run.
work="$(cd "$build" && pwd)/installed-package-test"
rm -rf "$work"
mkdir "$work"
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" --component development >"$work/install.log"

# Only the libraries' own headers are installed, and each one they include is there too.
if find "$work/prefix" -path '*/tests/*' -o -path '*/testing/*' -o -path '*/bench/*' | grep .; then
  echo "test, fixture or benchmark files were installed" >&2
  exit 1
fi
include="$work/prefix/include/tavrin"
missing=0
while IFS= read -r name; do
  if [[ ! -f "$include/$name" ]]; then
    echo "an installed header includes \"$name\", which is not installed" >&2
    missing=1
  fi
done < <(grep -rhoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+"' "$include" | sed -E 's/.*"([^"]+)"/\1/' | sort -u)
((missing == 0))

head -c 200000 /dev/urandom >"$work/file.bin"
mkdir "$work/inbox-cmake" "$work/inbox-pkg-config"

# As a CMake project.
cmake -S "$here" -B "$work/cmake-build" -G "$generator" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" ${launcher:+-DCMAKE_CXX_COMPILER_LAUNCHER="$launcher"} \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$work/configure.log" ||
  { cat "$work/configure.log"; exit 1; }
cmake --build "$work/cmake-build"
"$work/cmake-build/quarn-send-file" "$work/file.bin" "$work/inbox-cmake"

# With the pkg-config flags alone.
pc=$(dirname "$(find "$work/prefix" -name quarn.pc)")
read -ra pkg_flags < <(PKG_CONFIG_PATH="$pc" pkg-config --cflags --libs quarn)
read -ra extra <<<"$flags"
IFS=';' read -ra launch <<<"$launcher"
"${launch[@]}" "$cxx" "${extra[@]}" "$here/QuarnSendFile.cpp" -o "$work/pkg-config-send-file" "${pkg_flags[@]}"
"$work/pkg-config-send-file" "$work/file.bin" "$work/inbox-pkg-config"
