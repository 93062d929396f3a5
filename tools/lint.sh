#!/usr/bin/env bash
# Static analysis of src/: clang-tidy with the checks of .clang-tidy, once
# for the Linux build and once for the Windows build (the MinGW-w64 target,
# with MinGW's headers), and cppcheck. Exits 1 on any finding; a finding is
# mended or suppressed at its line with a reason.
#
# A missing tool is reported on one line and skipped, or is a failure when
# DATEMARK_REQUIRE_WINDOWS=1 demands that nothing be skipped
# (tools/switches.sh).
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
. tools/switches.sh
jobs="$(nproc)"
status=0

skip() {
    switches_skip lint "$*" || status=1
}

# Runs clang-tidy over the given sources with the compile database of a
# build directory; extra arguments for the compiler come after "--".
tidy() {
    local build="$1"
    shift
    local sources=()
    while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do
        sources+=("$1")
        shift
    done
    [ "$#" -gt 0 ] && shift
    local log="$build/clang-tidy.log"
    printf '%s\n' "${sources[@]}" |
        xargs -P "$jobs" -n 1 clang-tidy -p "$build" --quiet "$@" >"$log" 2>&1
    local result=$?
    # clang-tidy prints a count of the warnings it hid in system headers;
    # only the findings in our own files are of interest.
    grep -vE '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter' "$log"
    return "$result"
}

# Each build compiles one of the two platform layers, and one of the walk's
# two forms: the pool of workers on Linux, the walk in one thread on Windows.
mapfile -t linux_sources < <(find src -name '*.cpp' ! -name 'win32*.cpp' ! -name pool_serial.cpp | sort)
mapfile -t windows_sources < <(find src -name '*.cpp' ! -path 'src/platform/posix/*' ! -path 'src/platform/files/*' ! -name pool.cpp | sort)

if command -v clang-tidy >/dev/null 2>&1; then
    echo "== clang-tidy, Linux build"
    cmake -S . -B build/harden-lint -DCMAKE_BUILD_TYPE=Debug -DDATEMARK_TESTS=OFF \
        -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null || exit 1
    tidy build/harden-lint "${linux_sources[@]}" || { status=1; echo "lint: clang-tidy found problems (Linux build)"; }

    if command -v x86_64-w64-mingw32-g++ >/dev/null 2>&1; then
        echo "== clang-tidy, Windows build (x86_64-w64-mingw32)"
        cmake -S . -B build/harden-lint-win -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
            -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null || exit 1
        # clang finds MinGW's C headers by the target, but not the C++
        # library of the MinGW g++, so its include directories are handed
        # over; gcc's own intrinsic headers are left out, since clang has
        # its own and cannot read gcc's.
        extra=(--extra-arg-before=--target=x86_64-w64-mingw32)
        while IFS= read -r dir; do
            extra+=("--extra-arg-before=-isystem$dir")
        done < <(x86_64-w64-mingw32-g++ -std=c++17 -v -E -x c++ /dev/null 2>&1 |
            sed -n '/#include <...> search starts here:/,/End of search list./p' | grep '^ ' | sed 's/^ //' |
            grep -Ev '/gcc/x86_64-w64-mingw32/[^/]*/include(-fixed)?$')
        tidy build/harden-lint-win "${windows_sources[@]}" -- "${extra[@]}" ||
            { status=1; echo "lint: clang-tidy found problems (Windows build)"; }
    else
        skip "the Windows build's sources: x86_64-w64-mingw32-g++ is not on PATH"
    fi
else
    skip "clang-tidy is not on PATH"
fi

# The Linux platform layer hands its state to the functions that use it: the
# writable statics it keeps (the signal deferral's, plain caches) have
# internal linkage, so no object of it may define a writable symbol that
# another file could reach. The one weak reference that the compiler makes
# for exception handling (DW.ref.__gxx_personality_v0) is no state.
if command -v nm >/dev/null 2>&1; then
    echo "== writable symbols of the Linux platform layer"
    cmake --build build/harden-lint --target datemark_core -j "$jobs" >/dev/null ||
        { status=1; echo "lint: the Linux platform layer did not build"; }
    for source in src/platform/posix/*.cpp src/platform/files/*.cpp; do
        object="build/harden-lint/CMakeFiles/datemark_core.dir/$source.o"
        if [ ! -f "$object" ]; then
            status=1
            echo "lint: no object for $source"
            continue
        fi
        writable="$(nm -C "$object" | awk '$2 ~ /^[BDGSVu]$/ && $3 != "DW.ref.__gxx_personality_v0"')"
        if [ -n "$writable" ]; then
            status=1
            echo "lint: $source defines writable symbols with external linkage:"
            echo "$writable"
        fi
    done
else
    skip "nm is not on PATH"
fi

if command -v cppcheck >/dev/null 2>&1; then
    echo "== cppcheck"
    # Every configuration of each file is checked, the Windows one included;
    # system headers are not read, so their absence is no finding.
    if ! cppcheck --enable=warning,performance,portability --error-exitcode=1 --inline-suppr --quiet \
        --std=c++17 --language=c++ -I src -j "$jobs" --suppress=missingIncludeSystem src/; then
        status=1
        echo "lint: cppcheck found problems"
    fi
else
    skip "cppcheck is not on PATH"
fi

if [ "$status" -eq 0 ]; then
    echo "lint: clean"
fi
exit "$status"
