#!/usr/bin/env bash
# Builds the install tree and the packages of datemark in build trees of its
# own under the directory it is given, and checks what they hold: the manual
# page renders without warnings, `cmake --install` lays out bin/ and the
# manual page, the .deb holds exactly the executable and the page under usr/,
# and the Windows .zip holds datemark.exe and the README. Every package must
# carry the version that project() sets, which is also the one that the
# usage text shows.
#
# Usage: tests/package/check.sh BUILD-DIR
#
# DATEMARK_PACKAGE_INSTALL=1 also installs the .deb into this very system
# with dpkg -i, runs datemark from PATH and removes the package again; it
# needs root and refuses to touch a datemark that is already installed.
# DATEMARK_REQUIRE_WINDOWS=1 turns the skip of the .zip into a failure;
# CI=true or DATEMARK_WERROR=1 builds with warnings as errors
# (tools/switches.sh).
set -uo pipefail

if [ "$#" -ne 1 ] || [ -z "$1" ]; then
    echo "usage: $0 BUILD-DIR" >&2
    exit 2
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
mkdir -p "$1" || exit 2
work="$(cd "$1" && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"
. "$root/tools/switches.sh"
werror="$(switches_werror_option)"

failures=0
fail() {
    echo "package check: FAIL: $*"
    failures=$((failures + 1))
}
pass() { echo "package check: ok: $*"; }
step() { printf '== %s\n' "$*"; }

# Runs a command with its output in a log that is shown only when it fails,
# so that a passing check stays short.
quietly() {
    local log
    log="$(mktemp)"
    if "$@" >"$log" 2>&1; then
        rm -f "$log"
        return 0
    fi
    cat "$log"
    rm -f "$log"
    return 1
}

for tool in cmake cpack dpkg-deb; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "package check: $tool is not on PATH"
        exit 1
    fi
done

# The usage text of a datemark run with no argument, CR LF and all: status 1
# and the version line and usage line that this version prints.
check_usage() {
    local what="$1" version="$2"
    shift 2
    local err status
    err="$(mktemp)"
    "$@" </dev/null >/dev/null 2>"$err"
    status=$?
    if [ "$status" -ne 1 ]; then
        fail "$what: exit status $status without an argument, expected 1"
    elif ! head -n 1 "$err" | LC_ALL=C grep -q "^datemark ver${version//./\\.}"; then
        fail "$what: the usage text does not begin with 'datemark ver$version'"
    elif ! sed -n 2p "$err" | LC_ALL=C grep -qx $'Usage: datemark \\[-options\\] (infile)\r'; then
        fail "$what: the second line of the usage text is not the usage line"
    else
        pass "$what prints the usage text of version $version and exits 1"
    fi
    rm -f "$err"
}

# True when dpkg knows no datemark package, or only its leftover
# configuration.
package_absent() {
    local state
    state="$(dpkg-query -W -f='${db:Status-Status}' datemark 2>/dev/null)"
    case "$state" in
    "" | not-installed | config-files) return 0 ;;
    *) return 1 ;;
    esac
}

# Lists the files (not the directories) of a .deb, without the leading "./".
deb_files() {
    dpkg-deb -c "$1" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort
}

step "Manual page"
page="$root/docs/datemark.1"
if command -v groff >/dev/null 2>&1; then
    # The default device shows the romanised messages, utf8 the Japanese ones;
    # both must come out clean.
    for device in ps utf8 ascii; do
        warnings="$(groff -ww -man -z -T"$device" "$page" 2>&1)"
        if [ -n "$warnings" ]; then
            fail "groff -T$device warns about docs/datemark.1:"
            printf '%s\n' "$warnings"
        else
            pass "groff -ww -man -T$device renders docs/datemark.1 without warnings"
        fi
    done
else
    echo "package check: groff is not on PATH, so the page was not rendered"
fi
if command -v lexgrog >/dev/null 2>&1; then
    if lexgrog "$page" | grep -q '"datemark - '; then
        pass "lexgrog reads the NAME section"
    else
        fail "lexgrog cannot read the NAME section of docs/datemark.1"
    fi
fi

step "Linux build, install tree and .deb"
linux="$work/linux"
if ! quietly cmake -S "$root" -B "$linux" -DCMAKE_BUILD_TYPE=Release -DDATEMARK_TESTS=OFF \
        -DDATEMARK_WERROR="$werror" ||
    ! quietly cmake --build "$linux" -j "$jobs"; then
    echo "package check: the Linux build failed"
    exit 1
fi
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$linux/CMakeCache.txt")"
if [ -z "$version" ]; then
    echo "package check: no project version in the Linux build's cache"
    exit 1
fi
echo "package check: project version $version"

stage="$work/stage-linux"
rm -rf "$stage"
if quietly cmake --install "$linux" --prefix "$stage"; then
    if [ -x "$stage/bin/datemark" ]; then
        pass "cmake --install puts bin/datemark"
        check_usage "the installed bin/datemark" "$version" "$stage/bin/datemark"
    else
        fail "cmake --install puts no executable bin/datemark"
    fi
    man_page="$(find "$stage/share/man/man1" -name 'datemark.1*' 2>/dev/null)"
    same=no
    case "$man_page" in
    *.1.gz) gzip -dc "$man_page" | cmp -s - "$page" && same=yes ;;
    *.1) cmp -s "$man_page" "$page" && same=yes ;;
    esac
    if [ "$same" = yes ]; then
        pass "cmake --install puts ${man_page#"$stage/"}, the same text as docs/datemark.1"
    else
        fail "cmake --install puts no share/man/man1/datemark.1 with the text of docs/datemark.1"
    fi
else
    fail "cmake --install failed"
fi

debs="$work/out-linux"
rm -rf "$debs"
if quietly cpack --config "$linux/CPackConfig.cmake" -G DEB -B "$debs"; then
    deb="$(find "$debs" -maxdepth 1 -name "datemark_${version}_*.deb")"
    if [ -z "$deb" ] || [ "$(printf '%s\n' "$deb" | wc -l)" -ne 1 ]; then
        fail "cpack made no single datemark_${version}_ARCH.deb:"
        ls "$debs"
        deb=""
    fi
else
    fail "cpack -G DEB failed"
    deb=""
fi

if [ -n "$deb" ]; then
    files="$(deb_files "$deb" | tr '\n' ' ')"
    case "$files" in
    "usr/bin/datemark usr/share/man/man1/datemark.1.gz " | "usr/bin/datemark usr/share/man/man1/datemark.1 ")
        pass "the .deb holds exactly: $files"
        ;;
    *) fail "the .deb holds '$files', expected usr/bin/datemark and usr/share/man/man1/datemark.1(.gz)" ;;
    esac
    if dpkg-deb -c "$deb" | grep -Eq '^-rwxr-xr-x root/root .* \./usr/bin/datemark$'; then
        pass "usr/bin/datemark is rwxr-xr-x and owned by root"
    else
        fail "usr/bin/datemark in the .deb is not rwxr-xr-x root/root"
    fi
    for field in Package:datemark "Version:$version" Section:utils; do
        value="$(dpkg-deb -f "$deb" "${field%%:*}")"
        if [ "$value" = "${field#*:}" ]; then
            pass "the .deb's ${field%%:*} is $value"
        else
            fail "the .deb's ${field%%:*} is '$value', expected '${field#*:}'"
        fi
    done
    if [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] && [ -n "$(dpkg-deb -f "$deb" Description)" ]; then
        pass "the .deb names a maintainer and has a description"
    else
        fail "the .deb lacks a Maintainer or Description field"
    fi
    depends="$(dpkg-deb -f "$deb" Depends)"
    if printf '%s' "$depends" | grep -q 'libc6' && printf '%s' "$depends" | grep -q 'libstdc++6'; then
        pass "the .deb depends on: $depends"
    else
        fail "the .deb's Depends '$depends' lacks libc6 or libstdc++6"
    fi

    # The page as the package installs it must render too, through man-db as
    # a user's man would.
    unpacked="$work/deb-root"
    rm -rf "$unpacked"
    if dpkg-deb -x "$deb" "$unpacked" && command -v man >/dev/null 2>&1; then
        packaged_page="$(find "$unpacked/usr/share/man/man1" -name 'datemark.1*' 2>/dev/null | head -n 1)"
        if [ -n "$packaged_page" ]; then
            warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$packaged_page" 2>&1 >/dev/null)"
            if [ -z "$warnings" ]; then
                pass "man -l renders the packaged page without warnings"
            else
                fail "man -l warns about the packaged page: $warnings"
            fi
        fi
    fi
fi

step "Installing the .deb into this system"
if [ "${DATEMARK_PACKAGE_INSTALL:-0}" != "1" ]; then
    echo "package check: dpkg -i skipped: set DATEMARK_PACKAGE_INSTALL=1 to install the .deb into this system"
elif [ -z "$deb" ]; then
    fail "no .deb to install"
elif [ "$(id -u)" -ne 0 ]; then
    fail "DATEMARK_PACKAGE_INSTALL=1 needs root for dpkg -i"
elif ! package_absent || [ -e /usr/bin/datemark ]; then
    # Someone's own datemark stays as it is: this check would remove it.
    fail "a datemark is already installed here; remove it before DATEMARK_PACKAGE_INSTALL=1"
elif ! quietly dpkg -i "$deb"; then
    fail "dpkg -i $(basename "$deb") failed"
    quietly dpkg -r datemark || true
else
    pass "dpkg -i $(basename "$deb")"
    trap 'dpkg -r datemark >/dev/null 2>&1 || true' EXIT
    system_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
    found="$(env -i PATH="$system_path" sh -c 'command -v datemark')"
    if [ "$found" = /usr/bin/datemark ]; then
        pass "datemark is found on PATH as /usr/bin/datemark"
    else
        fail "datemark on PATH is '$found', expected /usr/bin/datemark"
    fi
    check_usage "datemark from PATH" "$version" env -i PATH="$system_path" datemark

    # One real run: the installed command renames a file to its stamped name.
    scratch="$(mktemp -d)"
    : >"$scratch/report.txt"
    (cd "$scratch" && env -i PATH="$system_path" datemark report.txt >/dev/null 2>&1)
    status=$?
    renamed="$(cd "$scratch" && ls)"
    if [ "$status" -eq 0 ] && printf '%s\n' "$renamed" | grep -Eqx 'report[0-9]{14}\.txt'; then
        pass "the installed datemark renamed report.txt to $renamed"
    else
        fail "the installed datemark left '$renamed' (status $status), expected report and 14 digits .txt"
    fi
    rm -rf "$scratch"

    # Slim images tell dpkg to leave out manual pages; there the page is
    # missing by the system's choice, not the package's.
    if grep -Eqs '^path-exclude=?[[:space:]]*/usr/share/man' /etc/dpkg/dpkg.cfg /etc/dpkg/dpkg.cfg.d/*; then
        echo "package check: man -w skipped: this system's dpkg leaves out manual pages"
    elif command -v man >/dev/null 2>&1; then
        where="$(man -w datemark 2>/dev/null)"
        case "$where" in
        /usr/share/man/man1/datemark.1*) pass "man finds the installed page at $where" ;;
        *) fail "man -w datemark gives '$where'" ;;
        esac
    fi

    if quietly dpkg -r datemark; then
        trap - EXIT
        if ! package_absent || [ -e /usr/bin/datemark ]; then
            fail "dpkg -r datemark left the package or /usr/bin/datemark behind"
        else
            pass "dpkg -r datemark removes it again"
        fi
    else
        fail "dpkg -r datemark failed"
    fi
fi

step "Windows build and .zip"
if ! command -v x86_64-w64-mingw32-g++ >/dev/null 2>&1; then
    switches_skip "package check" "the Windows .zip: x86_64-w64-mingw32-g++ is not on PATH" ||
        failures=$((failures + 1))
elif ! command -v unzip >/dev/null 2>&1; then
    fail "unzip is not on PATH, so the .zip cannot be checked"
else
    windows="$work/windows"
    zips="$work/out-windows"
    rm -rf "$zips"
    if ! quietly cmake -S "$root" -B "$windows" --toolchain "$root/cmake/mingw-w64-x86_64.cmake" \
            -DCMAKE_BUILD_TYPE=Release -DDATEMARK_WERROR="$werror" ||
        ! quietly cmake --build "$windows" -j "$jobs"; then
        fail "the Windows build failed"
    elif ! quietly cpack --config "$windows/CPackConfig.cmake" -G ZIP -B "$zips"; then
        fail "cpack -G ZIP failed"
    else
        top="datemark-${version}-win64"
        zip="$zips/$top.zip"
        if [ ! -f "$zip" ]; then
            fail "cpack made no $top.zip:"
            ls "$zips"
        else
            files="$(unzip -Z1 "$zip" | grep -v '/$' | sort | tr '\n' ' ')"
            if [ "$files" = "$top/README.md $top/bin/datemark.exe " ]; then
                pass "the .zip holds exactly: $files"
            else
                fail "the .zip holds '$files', expected $top/bin/datemark.exe and $top/README.md"
            fi
            if unzip -p "$zip" "$top/README.md" | cmp -s - "$root/README.md"; then
                pass "the .zip's README.md is the project's README.md"
            else
                fail "the .zip's README.md differs from the project's README.md"
            fi
            exe="$work/zip-datemark.exe"
            unzip -p "$zip" "$top/bin/datemark.exe" >"$exe"
            if [ "$(head -c 2 "$exe")" != "MZ" ]; then
                fail "bin/datemark.exe in the .zip is not a Windows executable"
            elif command -v x86_64-w64-mingw32-objdump >/dev/null 2>&1; then
                # The archive carries no DLL, so the .exe may import only what
                # every Windows has.
                dlls="$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u | tr '\n' ' ')"
                if printf '%s' "$dlls" | grep -Eiq 'libstdc|libgcc|libwinpthread'; then
                    fail "datemark.exe needs MinGW runtime DLLs that the .zip lacks: $dlls"
                else
                    pass "datemark.exe imports only system DLLs: $dlls"
                fi
            fi
            rm -f "$exe"
        fi
    fi
fi

if [ "$failures" -ne 0 ]; then
    echo "package check: $failures failure(s)"
    exit 1
fi
echo "package check: passed"
