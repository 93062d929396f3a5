#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each one for a bounded time.
#
#   fuzz/run.sh [seconds]     seconds per target, 20 by default
#
# The targets go to build/fuzz; the corpus each run grows is kept there too,
# and the committed seeds under fuzz/corpus are only read. A crash or a
# failed property leaves its input in build/fuzz/artifacts and makes the
# script exit 1. Without clang++ (or its fuzzer runtime) the script prints
# one line saying so and exits 0, or 1 when DATEMARK_REQUIRE_WINDOWS=1
# demands that nothing be skipped (tools/switches.sh).
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$root/tools/switches.sh"
seconds="${1:-20}"
out="$root/build/fuzz"
targets=(split_path command_line arguments)

skip() {
    switches_skip fuzz "fuzzing: $*"
    exit
}

cxx="${DATEMARK_FUZZ_CXX:-}"
if [ -z "$cxx" ]; then
    for candidate in clang++-14 clang++; do
        if command -v "$candidate" >/dev/null 2>&1; then
            cxx="$candidate"
            break
        fi
    done
fi
[ -n "$cxx" ] || skip "clang++ is not on PATH"

mkdir -p "$out/obj" "$out/artifacts"
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
# The unit tests' support header gives the lead-byte tables both use.
# _GNU_SOURCE as the build sets it for the Linux layer.
cxxflags=(-std=c++17 -O1 -g -Wall -Wextra -D_GNU_SOURCE=1 -I"$root/src" -I"$root/tests/unit" $sanitize)

probe="$out/probe.cpp"
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' >"$probe"
if ! "$cxx" -fsanitize=fuzzer $sanitize "$probe" -o "$out/probe" >"$out/probe.log" 2>&1; then
    skip "$cxx cannot link with -fsanitize=fuzzer (is clang's runtime, libclang-rt-14-dev, installed?)"
fi

echo "== Building the fuzz targets with $cxx"
# The program's own code, without its entry point, instrumented for the
# fuzzer's coverage as well as for the sanitizers.
# Every source but the entry point and the Windows platform layer, with the
# Linux build's pool of workers rather than the Windows build's walk in turn.
mapfile -t core < <(cd "$root/src" && find . -name '*.cpp' ! -name main.cpp ! -name 'win32*.cpp' ! -name pool_serial.cpp | sed 's|^\./||' | sort)
objects=()
for source in "${core[@]}"; do
    object="$out/obj/$(echo "$source" | tr '/' '_').o"
    if ! "$cxx" "${cxxflags[@]}" -fsanitize=fuzzer-no-link -c "$root/src/$source" -o "$object"; then
        echo "fuzz: compiling src/$source failed"
        exit 1
    fi
    objects+=("$object")
done
for target in "${targets[@]}"; do
    if ! "$cxx" "${cxxflags[@]}" -fsanitize=fuzzer -I"$root/fuzz" "$root/fuzz/${target}_fuzz.cpp" \
        "${objects[@]}" -o "$out/${target}_fuzz"; then
        echo "fuzz: building the target $target failed"
        exit 1
    fi
done

status=0
for target in "${targets[@]}"; do
    echo "== Fuzzing $target for ${seconds} s"
    mkdir -p "$out/corpus/$target"
    log="$out/$target.log"
    if "$out/${target}_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$out/artifacts/$target-" "$out/corpus/$target" "$root/fuzz/corpus/$target" >"$log" 2>&1; then
        grep -E '^stat::number_of_executed_units|^Done ' "$log" | tail -n 2
        echo "fuzz: $target: no failure"
    else
        status=1
        tail -n 60 "$log"
        echo "fuzz: $target FAILED; the input is in $out/artifacts (full log: $log)"
    fi
done
exit "$status"
