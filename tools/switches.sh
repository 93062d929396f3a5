# shellcheck shell=bash
# The two switches that CI sets, read here and nowhere else by ./test and by
# the scripts that it runs. This file is sourced, not run.
#
#   DATEMARK_REQUIRE_WINDOWS=1   nothing may be skipped: a suite or a check
#                                that this machine cannot run (no Wine, no
#                                clang++, a missing locale) fails instead.
#                                The name is older than the checks it covers.
#   DATEMARK_WERROR=1 (or 0)     warnings are errors (or are not); when it is
#                                unset, CI=true makes them errors.
#
# Under CTest the build's cache decides: ./test configures it from these
# variables, and CTest hands both to every test as 1 or 0.

# True when nothing may be skipped.
switches_require_all() {
    [ "${DATEMARK_REQUIRE_WINDOWS:-0}" = "1" ]
}

# ON or OFF, for -DDATEMARK_REQUIRE_WINDOWS.
switches_require_all_option() {
    if switches_require_all; then echo ON; else echo OFF; fi
}

# ON or OFF, for -DDATEMARK_WERROR.
switches_werror_option() {
    case "${DATEMARK_WERROR:-}" in
    1) echo ON ;;
    "") if [ "${CI:-}" = "true" ]; then echo ON; else echo OFF; fi ;;
    *) echo OFF ;;
    esac
}

# Reports on one line that a part of a check cannot run here, as
# "WHO: skipped: WHY", and returns 0. When nothing may be skipped, it says
# so and returns 1 instead; that line does not read "skipped:", so that
# CTest counts the test as failed rather than skipped.
switches_skip() {
    local who="$1"
    shift
    if switches_require_all; then
        echo "$who: not possible here: $*; DATEMARK_REQUIRE_WINDOWS=1 allows no skip, so that is a failure"
        return 1
    fi
    echo "$who: skipped: $*"
}
