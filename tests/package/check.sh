#!/usr/bin/env bash
# Builds the install tree and the packages of datemark in build trees of its
# own under the directory it is given, and checks what they hold: the manual
# page renders without warnings; the tool alone builds without GoogleTest and
# `cmake --install --strip` lays out a stripped bin/, the manual page and the
# bash and zsh completions, which complete as they should (the zsh one in a
# real zsh); the .deb holds exactly the executable, the page, the two
# completions, the DEP-5 copyright, the Debian
# changelog and the lintian overrides, passes lintian and carries every
# protection that hardening-check knows; the Windows .zip holds
# datemark.exe, LICENSE.txt and a README.txt for Windows users, and the .exe
# is marked for ASLR and DEP and carries its version resource and manifest. Every package must carry the version that
# project() sets, which is also the one that the usage text shows.
#
# Usage: tests/package/check.sh BUILD-DIR
#
# DATEMARK_PACKAGE_INSTALL=1 also installs the .deb into this very system
# with dpkg -i, runs datemark from PATH and removes the package again; it
# needs root and refuses to touch a datemark that is already installed.
# DATEMARK_REQUIRE_WINDOWS=1 turns the skip of the .zip, and a missing
# lintian or hardening-check, into a failure; CI=true or DATEMARK_WERROR=1
# builds with warnings as errors (tools/switches.sh).
set -uo pipefail
# Under pipefail a grep that quits at its first match (-q) can end the
# command before it with SIGPIPE and fail a check that found what it wanted,
# so the greps here read all their input and send it to /dev/null instead.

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

# The usage text and the version of a (Linux) datemark, its lines ending in
# LF alone: --help writes the usage on standard output with status 0, its
# version line and usage line reading alike in every catalogue, and
# --version names this version.
check_usage() {
    local what="$1" version="$2"
    shift 2
    local out status
    out="$(mktemp)"
    "$@" --help </dev/null >"$out" 2>/dev/null
    status=$?
    if [ "$status" -ne 0 ]; then
        fail "$what: exit status $status after --help, expected 0"
    elif ! head -n 1 "$out" | LC_ALL=C grep -q "^datemark ver${version//./\\.}"; then
        fail "$what: the usage text does not begin with 'datemark ver$version'"
    elif ! sed -n 2p "$out" | LC_ALL=C grep -qx 'Usage: datemark \[-options\] (infile)'; then
        fail "$what: the second line of the usage text is not the usage line"
    elif [ "$("$@" --version </dev/null 2>/dev/null | head -n 1)" != "datemark $version" ]; then
        fail "$what: --version does not name 'datemark $version'"
    else
        pass "$what prints the usage text and the version $version"
    fi
    rm -f "$out"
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
    if lexgrog "$page" | grep '"datemark - ' >/dev/null; then
        pass "lexgrog reads the NAME section"
    else
        fail "lexgrog cannot read the NAME section of docs/datemark.1"
    fi
fi

# A tool that CI must have: its absence fails there and is only named
# elsewhere.
have_tool() {
    if command -v "$1" >/dev/null 2>&1; then
        return 0
    fi
    switches_skip "package check" "$1 is not on PATH (Debian package $2), so $3" || fail "$1 is missing"
    return 1
}

# Every protection of the Linux build, as hardening-check reports it. The
# start files of the C library (Debian 12's among them) carry no CET
# marking, so the linker cannot mark any executable for control-flow
# protection; that one check is left out rather than forced on.
check_hardening() {
    local what="$1" file="$2" report
    if report="$(hardening-check --nocfprotection "$file" 2>&1)"; then
        pass "hardening-check finds PIE, stack protector, fortify, RELRO and BIND_NOW in $what"
    else
        fail "hardening-check on $what:"
        printf '%s\n' "$report"
    fi
}

# The bash completion as installed under a share/ folder: the text of
# completions/datemark, found by bash-completion's loader there, and offering
# what it should (tests/package/completion.sh).
check_completion() {
    local what="$1" share="$2" report
    if ! cmp -s "$share/bash-completion/completions/datemark" "$root/completions/datemark"; then
        fail "$what has no bash-completion/completions/datemark with the text of completions/datemark"
        return
    fi
    if [ ! -f /usr/share/bash-completion/bash_completion ]; then
        switches_skip "package check" "bash-completion is not installed, so the completion in $what was not tried" ||
            fail "bash-completion is missing"
        return
    fi
    if report="$("$root/tests/package/completion.sh" "$share" 2>&1)"; then
        pass "the bash completion in $what offers options, files and, with -f, folders"
    else
        fail "the bash completion in $what:"
        printf '%s\n' "$report" | grep -v ': ok: '
    fi
    if ! cmp -s "$share/zsh/vendor-completions/_datemark" "$root/completions/_datemark"; then
        fail "$what has no zsh/vendor-completions/_datemark with the text of completions/_datemark"
        return
    fi
    if ! command -v zsh >/dev/null; then
        switches_skip "package check" "zsh is not installed, so the zsh completion in $what was not tried" ||
            fail "zsh is missing"
        return
    fi
    if report="$(timeout 120 "$root/tests/package/zsh_completion.sh" "$share" 2>&1)"; then
        pass "the zsh completion in $what offers options, files and, with -f, folders in a real zsh"
    else
        fail "the zsh completion in $what:"
        printf '%s\n' "$report" | grep -v ': ok: '
    fi
}

# A Linux executable without a symbol table and without the compilers'
# .comment section.
check_stripped() {
    local what="$1" file="$2" sections
    sections="$(LC_ALL=C readelf -SW "$file" 2>/dev/null)"
    if [ -z "$sections" ]; then
        fail "readelf cannot read $what"
    elif printf '%s\n' "$sections" | grep -E '[[:space:]]\.(symtab|comment|debug_[a-z]+)[[:space:]]' >/dev/null; then
        fail "$what is not stripped: it has a .symtab, .comment or .debug section"
    else
        pass "$what is stripped (no .symtab, .comment or .debug section)"
    fi
}

step "Linux build of the tool alone, without GoogleTest, and its install tree"
linux="$work/linux"
configure_log="$work/linux-configure.log"
rm -rf "$linux"
# The README's install recipe, on a machine where GoogleTest is missing.
if ! cmake -S "$root" -B "$linux" -DCMAKE_BUILD_TYPE=Release -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
        -DDATEMARK_WERROR="$werror" >"$configure_log" 2>&1 ||
    ! quietly cmake --build "$linux" --target datemark -j "$jobs"; then
    cat "$configure_log"
    echo "package check: the Linux build failed"
    exit 1
fi
if [ "$(grep -c 'Tests off: GoogleTest was not found' "$configure_log")" -eq 1 ] &&
    grep -qx 'DATEMARK_TESTS_BUILT:INTERNAL=OFF' "$linux/CMakeCache.txt"; then
    pass "without GoogleTest, configuring says once that the tests are off: $(grep 'Tests off' "$configure_log" | sed 's/^-- //')"
else
    fail "without GoogleTest, configuring did not say once that the tests are off:"
    cat "$configure_log"
fi
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$linux/CMakeCache.txt")"
if [ -z "$version" ]; then
    echo "package check: no project version in the Linux build's cache"
    exit 1
fi
echo "package check: project version $version"

stage="$work/stage-linux"
rm -rf "$stage"
if quietly cmake --install "$linux" --strip --prefix "$stage"; then
    if [ -x "$stage/bin/datemark" ]; then
        pass "cmake --install --strip puts bin/datemark"
        check_usage "the installed bin/datemark" "$version" "$stage/bin/datemark"
        check_stripped "the installed bin/datemark" "$stage/bin/datemark"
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
    check_completion "the install tree's share/" "$stage/share"
    # The Debian changelog and the lintian overrides are the package's, not
    # a source install's.
    if [ -e "$stage/share/lintian" ] || [ -e "$stage/share/doc/datemark/changelog.Debian.gz" ]; then
        fail "cmake --install puts files that belong only in the .deb: $(cd "$stage" && find share/lintian share/doc -type f 2>/dev/null | tr '\n' ' ')"
    else
        pass "cmake --install leaves the Debian-only files out"
    fi
else
    fail "cmake --install failed"
fi

step ".deb"

debs="$work/out-linux"
rm -rf "$debs"
if quietly cpack --config "$linux/CPackConfig.cmake" -G DEB -B "$debs"; then
    deb="$(find "$debs" -maxdepth 1 -name "datemark_${version}-*_*.deb")"
    if [ -z "$deb" ] || [ "$(printf '%s\n' "$deb" | wc -l)" -ne 1 ]; then
        fail "cpack made no single datemark_${version}-REVISION_ARCH.deb:"
        ls "$debs"
        deb=""
    fi
else
    fail "cpack -G DEB failed"
    deb=""
fi

if [ -n "$deb" ]; then
    files="$(deb_files "$deb" | tr '\n' ' ')"
    expected="usr/bin/datemark usr/share/bash-completion/completions/datemark"
    expected="$expected usr/share/doc/datemark/changelog.Debian.gz usr/share/doc/datemark/copyright"
    expected="$expected usr/share/lintian/overrides/datemark usr/share/man/man1/datemark.1.gz"
    expected="$expected usr/share/zsh/vendor-completions/_datemark "
    if [ "$files" = "$expected" ]; then
        pass "the .deb holds exactly: $files"
    else
        fail "the .deb holds '$files', expected '$expected'"
    fi
    if dpkg-deb -c "$deb" | grep -E '^-rwxr-xr-x root/root .* \./usr/bin/datemark$' >/dev/null; then
        pass "usr/bin/datemark is rwxr-xr-x and owned by root"
    else
        fail "usr/bin/datemark in the .deb is not rwxr-xr-x root/root"
    fi
    for field in Package:datemark Section:utils; do
        value="$(dpkg-deb -f "$deb" "${field%%:*}")"
        if [ "$value" = "${field#*:}" ]; then
            pass "the .deb's ${field%%:*} is $value"
        else
            fail "the .deb's ${field%%:*} is '$value', expected '${field#*:}'"
        fi
    done
    # The upstream version and a Debian revision.
    deb_version="$(dpkg-deb -f "$deb" Version)"
    if printf '%s\n' "$deb_version" | grep -Ex "${version//./\\.}-[0-9]+" >/dev/null; then
        pass "the .deb's Version is $deb_version"
    else
        fail "the .deb's Version is '$deb_version', expected $version-REVISION"
    fi
    if [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] && [ -n "$(dpkg-deb -f "$deb" Description)" ]; then
        pass "the .deb names a maintainer and has a description"
    else
        fail "the .deb lacks a Maintainer or Description field"
    fi
    depends="$(dpkg-deb -f "$deb" Depends)"
    if printf '%s' "$depends" | grep 'libc6' >/dev/null && printf '%s' "$depends" | grep 'libstdc++6' >/dev/null; then
        pass "the .deb depends on: $depends"
    else
        fail "the .deb's Depends '$depends' lacks libc6 or libstdc++6"
    fi

    unpacked="$work/deb-root"
    rm -rf "$unpacked"
    if ! dpkg-deb -x "$deb" "$unpacked"; then
        fail "dpkg-deb -x cannot unpack the .deb"
    fi
    doc="$unpacked/usr/share/doc/datemark"
    check_stripped "the .deb's usr/bin/datemark" "$unpacked/usr/bin/datemark"
    check_completion "the .deb's usr/share/" "$unpacked/usr/share"
    if have_tool hardening-check devscripts "hardening-check of the .deb's executable"; then
        check_hardening "the .deb's usr/bin/datemark" "$unpacked/usr/bin/datemark"
    fi

    # The copyright file in Debian's machine-readable format, with the
    # holder and the terms of LICENSE.
    holder="$(sed -n 's/^Copyright (c) //p' "$root/LICENSE")"
    terms="$(sed -n '/^Permission is hereby granted/,$p' "$root/LICENSE")"
    copyright="$doc/copyright"
    if [ "$(head -n 1 "$copyright" 2>/dev/null)" != "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]; then
        fail "usr/share/doc/datemark/copyright does not begin with the DEP-5 Format line"
    elif ! grep -qx 'Files: \*' "$copyright" || ! grep -qx "Copyright: $holder" "$copyright" ||
        ! grep -qx 'License: Expat' "$copyright"; then
        fail "usr/share/doc/datemark/copyright lacks 'Files: *', 'Copyright: $holder' or 'License: Expat'"
    elif [ "$(sed -n '/^License: Expat$/,$p' "$copyright" | sed '1d; s/^ //; s/^\.$//')" != "$terms" ]; then
        fail "the licence text in usr/share/doc/datemark/copyright is not LICENSE's"
    else
        pass "usr/share/doc/datemark/copyright is DEP-5, Expat, $holder, with LICENSE's terms"
    fi

    # gzip -9n: no file name and no time in the header, maximum compression.
    changelog="$doc/changelog.Debian.gz"
    header="$(od -An -tu1 -N9 "$changelog" 2>/dev/null | tr -s ' ' | sed 's/^ //; s/ $//')"
    first="$(gzip -dc "$changelog" 2>/dev/null | head -n 1)"
    if ! printf '%s\n' "$header" | grep -Ex '31 139 8 0 0 0 0 0 2' >/dev/null; then
        fail "changelog.Debian.gz is not gzip -9n (header bytes: $header)"
    elif [ "$first" != "datemark ($deb_version) unstable; urgency=medium" ]; then
        fail "changelog.Debian.gz begins '$first', expected the entry of $deb_version"
    else
        pass "changelog.Debian.gz is gzip -9n and begins with the entry of $deb_version"
    fi

    if have_tool lintian lintian "lintian"; then
        # -I shows the informational tags too: each must be fixed or
        # overridden in the package.
        report="$(lintian -I --fail-on error,warning "$deb" 2>&1)"
        status=$?
        # lintian warns about running as root on stderr; that is not a finding.
        findings="$(printf '%s\n' "$report" | grep -v '^running with root privileges is not recommended!$' | grep -v '^$')"
        if [ "$status" -eq 0 ] && [ -z "$findings" ]; then
            pass "lintian -I --fail-on error,warning finds nothing in $(basename "$deb")"
        else
            fail "lintian on $(basename "$deb") (status $status):"
            printf '%s\n' "$findings"
        fi
    fi

    # The page as the package installs it must render too, through man-db as
    # a user's man would.
    if command -v man >/dev/null 2>&1; then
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
    check_completion "the installed /usr/share/" /usr/share
    if have_tool hardening-check devscripts "hardening-check of /usr/bin/datemark"; then
        check_hardening "the installed /usr/bin/datemark" /usr/bin/datemark
    fi

    # One real run: the installed command renames a file to its stamped name.
    scratch="$(mktemp -d)"
    : >"$scratch/report.txt"
    (cd "$scratch" && env -i PATH="$system_path" datemark report.txt >/dev/null 2>&1)
    status=$?
    renamed="$(cd "$scratch" && ls)"
    if [ "$status" -eq 0 ] && printf '%s\n' "$renamed" | grep -Ex 'report[0-9]{14}\.txt' >/dev/null; then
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

# The version resource and the application manifest of a Windows
# executable, as windres reads them back out of its .rsrc section: the
# version of project() in numbers and in words, the file's names and the
# copyright line of LICENSE; a manifest that runs as the invoker and names
# Windows 7 to 11, and no activeCodePage, which would move the byte-string
# calls off the system's ANSI code page.
check_resources() {
    local what="$1" exe="$2" version="$3" resources
    if ! resources="$(x86_64-w64-mingw32-windres --input-format=coff -i "$exe" -O rc 2>&1)"; then
        fail "windres cannot read the resources of $what: $resources"
        return
    fi
    local numbers copyright missing="" key value
    numbers="$(printf '%s' "$version" | awk -F. '{ printf "%d, %d, %d, %d", $1, $2, $3, $4 }')"
    copyright="$(grep -m 1 '^Copyright ' "$root/LICENSE")"
    grep -Fx " FILEVERSION $numbers" <<<"$resources" >/dev/null || missing="$missing [FILEVERSION $numbers]"
    grep -Fx " PRODUCTVERSION $numbers" <<<"$resources" >/dev/null || missing="$missing [PRODUCTVERSION $numbers]"
    for pair in "FileVersion=$version" "ProductVersion=$version" "ProductName=datemark" \
        "OriginalFilename=datemark.exe" "LegalCopyright=$copyright"; do
        key="${pair%%=*}"
        value="$(sed -n "s/^ *VALUE \"$key\", \"\\(.*\\)\"\$/\\1/p" <<<"$resources")"
        [ "$value" = "${pair#*=}" ] || missing="$missing [$key '$value', expected '${pair#*=}']"
    done
    value="$(sed -n 's/^ *VALUE "FileDescription", "\(.*\)"$/\1/p' <<<"$resources")"
    [ -n "$value" ] || missing="$missing [FileDescription]"
    if [ -z "$missing" ]; then
        pass "$what carries a version resource of $version: $value, $copyright"
    else
        fail "$what lacks in its version resource:$missing"
    fi

    # The manifest's text, from the quoted lines that windres writes for a
    # resource of type 24 (RT_MANIFEST).
    local manifest
    manifest="$(awk '/^1 24 /{ inside = 1; next } inside && /^END/{ exit } inside && /^ *"/' <<<"$resources" |
        sed 's/^ *"//; s/"$//; s/\\n$//; s/""/"/g')"
    missing=""
    if [ -z "$manifest" ]; then
        missing=" [the manifest itself]"
    else
        grep -F 'requestedExecutionLevel level="asInvoker"' <<<"$manifest" >/dev/null || missing="$missing [asInvoker]"
        for os in "7:35138b9a-5d96-4fbd-8e2d-a2440225f93a" "8:4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38" \
            "8.1:1f676c76-80e1-4239-95bb-83d0f6d0da78" "10 and 11:8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"; do
            grep -F "<supportedOS Id=\"{${os#*:}}\"/>" <<<"$manifest" >/dev/null || missing="$missing [Windows ${os%%:*}]"
        done
        ! grep -i '<[^!]*activeCodePage' <<<"$manifest" >/dev/null || missing="$missing [not an activeCodePage: it names one]"
    fi
    if [ -z "$missing" ]; then
        pass "$what carries a manifest: asInvoker, Windows 7 to 11, no activeCodePage"
    else
        fail "$what: its manifest is not as it should be:$missing"
    fi
}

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
            expected="$top/LICENSE.txt $top/README.txt $top/bin/datemark.exe "
            if [ "$files" = "$expected" ]; then
                pass "the .zip holds exactly: $files"
            else
                fail "the .zip holds '$files', expected '$expected'"
            fi

            # LICENSE.txt is LICENSE with CR LF line ends.
            if unzip -p "$zip" "$top/LICENSE.txt" | cmp -s - <(sed 's/$/\r/' "$root/LICENSE"); then
                pass "the .zip's LICENSE.txt is LICENSE with CR LF line ends"
            else
                fail "the .zip's LICENSE.txt is not LICENSE with CR LF line ends"
            fi

            # README.txt: a UTF-8 byte order mark, CR LF after every line and
            # nowhere else, valid UTF-8, and the text of
            # docs/README-windows.txt with this version in it.
            readme="$work/zip-README.txt"
            unzip -p "$zip" "$top/README.txt" >"$readme"
            lines="$(wc -l <"$readme")"
            crlf="$(grep -c $'\r$' "$readme")"
            if [ "$(head -c 3 "$readme" | od -An -tx1 | tr -d ' ')" != "efbbbf" ]; then
                fail "the .zip's README.txt does not begin with a UTF-8 byte order mark"
            elif [ "$lines" -eq 0 ] || [ "$crlf" -ne "$lines" ] || [ "$(tail -c 2 "$readme" | od -An -tx1 | tr -d ' ')" != "0d0a" ]; then
                fail "the .zip's README.txt has $lines lines, $crlf of them ending in CR LF, or no CR LF at its end"
            elif [ "$(tr -cd '\r' <"$readme" | wc -c)" -ne "$lines" ]; then
                fail "the .zip's README.txt has a CR that does not end a line"
            elif ! iconv -f UTF-8 -t UTF-8 "$readme" >/dev/null 2>&1; then
                fail "the .zip's README.txt is not valid UTF-8"
            elif ! tail -c +4 "$readme" | tr -d '\r' |
                cmp -s - <(sed "s/@VERSION@/$version/g" "$root/docs/README-windows.txt"); then
                fail "the .zip's README.txt is not the text of docs/README-windows.txt"
            else
                pass "the .zip's README.txt is docs/README-windows.txt as UTF-8 with a BOM and CR LF line ends"
            fi
            # What a Windows user needs from it, in both languages.
            missing=""
            for needle in "datemark $version for Windows" "chcp 932" '"%~dp0datemark.exe"' "for /d %%D in" \
                "if errorlevel 1" "Exit status" "Messages" "日本語" "終了コード" "メッセージ" \
                "ファイル名は１つだけ指定してください" "カレントディレクトリが取得できません" \
                "ファイル(" "ファイル日時変更　失敗!!" "コピー　失敗!!" "リネーム　失敗!!" \
                "ファイル名にコードページで表せない文字があります" \
                "の名前にはコードページで表せない文字か、パスに使えない文字があります"; do
                grep -qF -- "$needle" "$readme" || missing="$missing [$needle]"
            done
            if [ -z "$missing" ]; then
                pass "the .zip's README.txt covers chcp 932, %~dp0, a for loop, if errorlevel, the exit status and the messages, in English and Japanese"
            else
                fail "the .zip's README.txt lacks:$missing"
            fi
            rm -f "$readme"

            exe="$work/zip-datemark.exe"
            unzip -p "$zip" "$top/bin/datemark.exe" >"$exe"
            if [ "$(head -c 2 "$exe")" != "MZ" ]; then
                fail "bin/datemark.exe in the .zip is not a Windows executable"
            elif command -v x86_64-w64-mingw32-objdump >/dev/null 2>&1; then
                # The archive carries no DLL, so the .exe may import only what
                # every Windows has.
                headers="$(x86_64-w64-mingw32-objdump -p "$exe")"
                dlls="$(printf '%s\n' "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u | tr '\n' ' ')"
                if printf '%s' "$dlls" | grep -Ei 'libstdc|libgcc|libwinpthread|libssp' >/dev/null; then
                    fail "datemark.exe needs MinGW runtime DLLs that the .zip lacks: $dlls"
                else
                    pass "datemark.exe imports only system DLLs: $dlls"
                fi
                # ASLR with 64-bit addresses, and DEP.
                flags="$(printf '%s\n' "$headers" | sed -n '/^DllCharacteristics/,/^[A-Z]/p')"
                absent=""
                for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
                    grep -qw "$flag" <<<"$flags" || absent="$absent $flag"
                done
                if [ -z "$absent" ]; then
                    pass "datemark.exe is marked HIGH_ENTROPY_VA, DYNAMIC_BASE and NX_COMPAT"
                else
                    fail "datemark.exe lacks the DllCharacteristics:$absent"
                fi
                # The stack protector, seen in the unstripped build; its
                # runtime is linked in, as the DLL list above shows.
                # Not a pipe into grep -q: it would stop reading early and,
                # under pipefail, fail the pipe.
                symbols="$(x86_64-w64-mingw32-objdump -t "$windows/datemark.exe" 2>/dev/null)"
                if grep -qw '__stack_chk_fail' <<<"$symbols"; then
                    pass "datemark.exe is built with the stack protector, its runtime linked in"
                else
                    fail "datemark.exe carries no stack protector (__stack_chk_fail not found)"
                fi
                check_resources "datemark.exe" "$exe" "$version"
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
