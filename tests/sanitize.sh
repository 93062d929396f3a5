#!/usr/bin/env bash
# Builds the program and its test suites with AddressSanitizer and
# UndefinedBehaviorSanitizer (the "asan" configure preset, build/asan) and
# runs the unit suite and the end-to-end suite against the instrumented
# Linux binary. Any sanitizer report fails the run: the reports go to
# standard error, where the end-to-end cases compare the exact bytes, and
# they end the process with a status (86) that no case expects.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
. tools/switches.sh

echo "== Sanitizer build (build/asan)"
# The Windows suite is left out: Wine runs the uninstrumented .exe.
cmake --preset asan -DDATEMARK_WERROR="$(switches_werror_option)" \
    -DDATEMARK_REQUIRE_WINDOWS="$(switches_require_all_option)" -DDATEMARK_WINDOWS_EXE= >/dev/null || exit 1
cmake --build build/asan -j "$(nproc)" || exit 1

# The end-to-end runs that need a fixed clock preload libfaketime, which
# then comes before the sanitizer's runtime; the runtime works so, and
# would otherwise refuse to start.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:exitcode=86:strict_string_checks=1:detect_stack_use_after_return=1:verify_asan_link_order=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=86"

echo "== Test suites under the sanitizers"
# Only the suites: the build's other tests are the checks that run this one.
ctest --test-dir build/asan -j "$(nproc)" --output-on-failure -L '^(unit|e2e)$'
