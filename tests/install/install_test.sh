#!/bin/bash
# cmake --install into a fresh prefix, then a program from outside the tree
# built against that prefix twice, through find_package and through
# pkg-config, and run. Windows builds are cross-built and run under Wine.
#
#   install_test.sh BUILD WORK CONSUMER_SOURCE [WINE_RUN...]
#
# The consumer is built with CONSUMER_CXX, CONSUMER_CXXFLAGS and
# CONSUMER_LDFLAGS, and cross-built with CONSUMER_TOOLCHAIN when that is set.
set -uo pipefail
source "$(dirname "$0")/../lib/common.sh"

build=$1
work=$2
source=$3
shift 3
wine_run=("$@")
cxx=$CONSUMER_CXX
cxxflags=$CONSUMER_CXXFLAGS
ldflags=$CONSUMER_LDFLAGS
toolchain=${CONSUMER_TOOLCHAIN:-}

fresh_work "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "cmake --install"; }

# Exactly these files: the public headers and nothing internal, the library,
# the package and comm.pc, and the programs with their units and manual
# pages.
headers=(com.h export.h pipe.h serial.h stdio.h tcpip.h)
package=(lib/cmake/comm/commConfig.cmake lib/cmake/comm/commConfigVersion.cmake
         lib/cmake/comm/commTargets.cmake lib/pkgconfig/comm.pc)
if [ -n "$toolchain" ]; then
  library=(bin/comm.dll lib/comm.dll.a)
  programs=(bin/serialnode.exe bin/tcphost.exe bin/tcpnode.exe bin/pipehost.exe bin/pipedoor.exe bin/localcon.exe)
else
  library=(lib/libcomm.so)
  programs=(bin/serialnode lib/systemd/system/serialnode@.service
            bin/tcphost bin/tcpnode bin/pipehost bin/pipedoor bin/localcon
            lib/systemd/system/tcphost.service lib/systemd/system/tcphost.socket
            lib/systemd/system/tcpnode@.service lib/systemd/system/tcpnode.socket)
fi
programs+=(share/man/man8/tcphost.8 share/man/man8/serialnode.8 share/man/man1/pipehost.1 share/man/man1/localcon.1)
# Beside them, what the build's optional parts install (INSTALLED_TOO: the
# web page's files when tcpnode has its web front).
expected=$(
  for h in "${headers[@]}"; do echo "include/comm/transport/$h"; done
  printf '%s\n' "${library[@]}" "${package[@]}" "${programs[@]}"
  for f in ${INSTALLED_TOO:-}; do echo "$f"; done
)
# The per-configuration part of the package is named after the build type.
installed=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' |
            grep -v '^lib/cmake/comm/commTargets-[a-z]*\.cmake$' | sort)
ls "$prefix"/lib/cmake/comm/commTargets-*.cmake >/dev/null 2>&1 || fail "no per-configuration targets file"
if [ "$installed" != "$(sort <<<"$expected")" ]; then
  diff <(sort <<<"$expected") <(echo "$installed") | sed 's/^/  /'
  fail "installed files differ from the expected ones (< expected, > installed)"
fi

# The programs that need only comm run as installed, finding it in the
# prefix by themselves (beside them on Windows).
for p in tcphost pipehost; do
  if [ -n "$toolchain" ]; then
    out=$("${wine_run[@]}" "$prefix/bin/$p.exe" --help 2>&1 | tr -d '\r')
  else
    out=$(env -u LD_LIBRARY_PATH "$prefix/bin/$p" --help 2>&1)
  fi
  grep -q "^usage: $p" <<<"$out" || fail "the installed $p --help wrote: $out"
done

# The manual pages render, with nothing for man to warn about.
if command -v man >/dev/null 2>&1; then
  for page in "$prefix"/share/man/man*/*; do
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man -l ${page#"$prefix"/}: $warnings"
  done
else
  echo "man is not installed: the manual pages are not rendered (scripts/setup.sh installs man-db)"
fi

# Each public header stands on its own with only the installed ones.
for h in "${headers[@]}"; do
  echo "#include \"transport/$h\"" >"$work/only_$h.cpp"
  $cxx -std=c++20 -fsyntax-only -I"$prefix/include/comm" "$work/only_$h.cpp" ||
    fail "transport/$h does not compile from the installed headers alone"
done

# The program's run: on Windows with comm.dll copied beside it, as a program
# is deployed there, and the compiler's runtime DLLs when it links them;
# natively the installed library is found by its path.
run() {
  local exe=$1 out dll
  shift
  if [ -n "$toolchain" ]; then
    cp "$prefix/bin/comm.dll" "$(dirname "$exe")/" || fail "copy comm.dll"
    for dll in "$@"; do
      cp "$($cxx -print-file-name="$dll")" "$(dirname "$exe")/" || fail "copy $dll"
    done
    out=$("${wine_run[@]}" "$exe" | tr -d '\r')
  else
    out=$(LD_LIBRARY_PATH="$prefix/lib" "$exe")
  fi
  local status=$?
  [ $status -eq 0 ] || fail "$exe ended with status $status"
  [ "$out" = "31 bytes each way" ] || fail "$exe wrote '$out'"
}

# 1. find_package(comm) from a CMake project.
args=(-S "$source" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=RelWithDebInfo
      -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags")
if [ -n "$toolchain" ]; then
  args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_FIND_ROOT_PATH="$prefix")
else
  args+=(-DCMAKE_CXX_COMPILER="$cxx")
fi
cmake "${args[@]}" >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "configure with find_package"; }
cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "build with find_package"; }
exe=$work/cmake/consumer
[ -n "$toolchain" ] && exe=$exe.exe
run "$exe"

# 2. pkg-config, straight to the compiler. A static MinGW link would take
# no import library, so the Windows program links the runtime's DLLs.
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
flags=$(pkg-config --cflags --libs comm) || fail "pkg-config does not know comm"
mkdir -p "$work/pkg-config"
exe=$work/pkg-config/consumer
runtime=()
if [ -n "$toolchain" ]; then
  exe=$exe.exe
  ldflags=
  runtime=(libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
fi
# shellcheck disable=SC2086
$cxx -std=c++20 $cxxflags "$source/consumer.cpp" -o "$exe" $flags $ldflags ||
  fail "build with pkg-config's flags: $flags"
run "$exe" "${runtime[@]}"
echo "installed, and used through find_package and pkg-config"
