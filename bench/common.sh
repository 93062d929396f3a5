# The parts of the benchmark that every row uses: timing a contender, the
# fixtures and checks of the file rows, the order of the contenders in a
# round, and the table's rows. Sourced by bench/run, which sets the paths
# ($tmp, $bin, $dm, $work, $out, $err, $rssfile) and the timer first.

note() { printf 'bench: %s\n' "$*" >&2; }

declare -A runtimes=()  # key -> microseconds of each run, space-separated
declare -A peak=()   # key -> largest peak resident set of its runs, KiB
declare -A label=()  # key -> what the row shows
declare -A skip=()   # key -> why the contender did not run
declare -A targets=()  # key -> the most that datemark's median over its median may be
failures=0
last_us=0
last_rc=0

usec() { local t="${1//[.,]/}"; echo "$((10#$t))"; }

# Runs one contender's command function inside the work directory, standard
# output and standard error to files, and records its time and memory.
measure() {
    local key="$1" fn="$2" t0 t1 kib
    rm -f "$rssfile"
    t0=$EPOCHREALTIME
    (cd "$work" && "$fn") >"$out" 2>"$err"
    last_rc=$?
    t1=$EPOCHREALTIME
    last_us=$(($(usec "$t1") - $(usec "$t0")))
    runtimes[$key]="${runtimes[$key]:-} $last_us"
    if [ -n "$gnu_time" ] && [ -s "$rssfile" ]; then
        kib="$(tail -n 1 "$rssfile")"
        if [[ "$kib" =~ ^[0-9]+$ ]] && [ "$kib" -gt "${peak[$key]:-0}" ]; then
            peak[$key]="$kib"
        fi
    fi
}

fail() {
    note "CHECK FAILED: $*"
    failures=$((failures + 1))
}

stamp=""
rounds="$runs"  # of the workload at hand

# --- Fixtures and checks --------------------------------------------------------

# The sorted names f0.txt .. f<N-1>.txt, made once per N.
names_file() {
    local n="$1" file="$tmp/names.$1"
    if [ ! -f "$file" ]; then
        seq -f 'f%.0f.txt' 0 $((n - 1)) | sort >"$file"
    fi
    echo "$file"
}

fresh_files() {
    local n="$1" size="$2"
    rm -rf "$work"
    mkdir "$work"
    (cd "$work" && "$bin/make_files" "$n" "$size" f .txt) || { note "making fixtures failed"; exit 2; }
    sync
}

listing() { ls -AU "$work" | sort; }

# The stamp that datemark used, read from its first To line.
datemark_stamp() {
    local line
    line="$(grep -a -m 1 '^To   = ' "$out" | tr -d '\r')"
    line="${line##*/}"
    line="${line%.*}"
    echo "${line: -14}"
}

# Exit status 0, nothing on standard error, and (for datemark) one From and
# one To line per entry.
check_run() {
    local what="$1" entries="$2" is_datemark="$3" froms tos
    if [ "$last_rc" != 0 ]; then
        fail "$what: exit status $last_rc"
        head -c 2000 "$err" >&2
        return 1
    fi
    if [ -s "$err" ]; then
        fail "$what: wrote to standard error"
        head -c 2000 "$err" >&2
        return 1
    fi
    if [ "$is_datemark" = 1 ]; then
        froms="$(grep -a -c '^From = ' "$out")"
        tos="$(grep -a -c '^To   = ' "$out")"
        if [ "$froms" != "$entries" ] || [ "$tos" != "$entries" ]; then
            fail "$what: $froms From and $tos To lines for $entries entries"
            return 1
        fi
    fi
    return 0
}

# Every file renamed exactly once: the directory holds exactly the stamped
# names, each once, and nothing else.
check_renamed() {
    local what="$1" n="$2" used="$3"
    sed "s/\\.txt\$/$used.txt/" "$(names_file "$n")" | sort >"$tmp/expected"
    listing >"$tmp/got"
    if ! cmp -s "$tmp/expected" "$tmp/got"; then
        fail "$what: the directory does not hold exactly the $n stamped names"
        diff "$tmp/expected" "$tmp/got" | head -n 10 >&2
    fi
}

# Every file re-timed and none renamed.
check_retimed() {
    local what="$1" n="$2" newer
    listing >"$tmp/got"
    if ! cmp -s "$(names_file "$n")" "$tmp/got"; then
        fail "$what: the names changed"
        return
    fi
    newer="$(find "$work" -name '*.txt' -newer "$tmp/ref" | wc -l)"
    if [ "$newer" != "$n" ]; then
        fail "$what: $newer of $n files re-timed"
    fi
}

# Copies identical to their sources in content, size, permission bits and
# last-write time (nanoseconds included); sources untouched in name.
check_copied() {
    local what="$1" sources="$2" used="$3"
    sed "s/\\.\\([^.]*\\)\$/$used.\\1/" "$sources" >"$tmp/copies"
    sort "$sources" "$tmp/copies" >"$tmp/expected"
    listing >"$tmp/got"
    if ! cmp -s "$tmp/expected" "$tmp/got"; then
        fail "$what: the directory does not hold exactly the sources and one copy of each"
        diff "$tmp/expected" "$tmp/got" | head -n 10 >&2
        return
    fi
    (cd "$work" && xargs -d '\n' stat -c '%s %a %.9Y' <"$sources") >"$tmp/stat.a"
    (cd "$work" && xargs -d '\n' stat -c '%s %a %.9Y' <"$tmp/copies") >"$tmp/stat.b"
    if ! cmp -s "$tmp/stat.a" "$tmp/stat.b"; then
        fail "$what: a copy differs in size, permission bits or last-write time"
        diff "$tmp/stat.a" "$tmp/stat.b" | head -n 6 >&2
        return
    fi
    # Sizes agree pair by pair, so equal concatenations mean equal files.
    if ! cmp -s <(cd "$work" && xargs -d '\n' cat <"$sources") <(cd "$work" && xargs -d '\n' cat <"$tmp/copies"); then
        fail "$what: a copy differs in content"
    fi
}

new_stamp() { stamp="$(date +%Y%m%d%H%M%S)"; }

show_progress() { note "$(printf '%-28s round %d/%d  %-16s %8.3f s' "$1" "$2" "$rounds" "$3" "$(awk -v u="$last_us" 'BEGIN { printf "%.3f", u / 1e6 }')")"; }

# The contenders of a workload in the order of the round: rotated by one
# place every other round, and reversed in every odd round, so that each
# contender comes first and last, and before and after each other one, as
# often as the others, and a drift of the machine spreads over all of them.
ordered() {
    local round="$1"; shift
    local list=("$@") count=$# i j
    for ((i = 0; i < count; i++)); do
        if ((round % 2)); then
            j=$(((count - 1 - i + round / 2) % count))
        else
            j=$(((i + round / 2) % count))
        fi
        echo "${list[$j]}"
    done
}

# --- The table ------------------------------------------------------------------

median() {
    tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{ v[NR] = $1 } END {
        if (NR == 0) { print ""; exit }
        if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

seconds() { awk -v u="$1" 'BEGIN { printf "%.3f s", u / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }

# Says whether a figure meets its target, in full runs only: small N measures
# start-up rather than the work.
judge() {
    local value="$1" limit="$2" how="$3" unit="${4:-}"
    if [ "$quick" = 1 ]; then
        echo "$how $limit$unit (quick: not judged)"
    elif awk -v v="$value" -v l="$limit" -v h="$how" 'BEGIN { v += 0; l += 0; exit !((h == "<=" && v <= l) || (h == "<" && v < l)) }'; then
        echo "$how $limit$unit  met"
    else
        echo "$how $limit$unit  MISSED"
    fi
}

row() { printf '%-24s %-32s %10s  %10s  %-26s %s\n' "$@" | sed 's/ *$//'; }

# Every row's median, once all runs are in.
declare -A med=()
medians() {
    local key
    for key in "${!label[@]}"; do
        if [ -n "${runtimes[$key]:-}" ]; then
            med[$key]="$(median "${runtimes[$key]}")"
        fi
    done
}

# Prints the rows of one workload: datemark first, then each contender that
# ran, with datemark's ratio to it and the target where there is one.

print_group() {
    local title="$1" prefix="$2"; shift 2
    local first=1 c key dmkey="$prefix:datemark" shown r target limit how rss
    for c in datemark "$@"; do
        key="$prefix:$c"
        [ -n "${label[$key]:-}" ] || continue
        if [ -n "${skip[$key]:-}" ]; then
            row "$([ $first = 1 ] && echo "$title")" "${label[$key]}" "skipped" "" "${skip[$key]}" ""
            first=0
            continue
        fi
        [ -n "${med[$key]:-}" ] || continue
        shown="$(seconds "${med[$key]}")"
        r="" target="" rss=""
        if [ "$c" = datemark ]; then
            rss="$([ -n "${peak[$key]:-}" ] && mib "${peak[$key]}" || echo "n/a")"
        elif [ -n "${med[$dmkey]:-}" ]; then
            r="$(ratio "${med[$dmkey]}" "${med[$key]}")"
            limit="${targets[$key]:-}"
            if [ -n "$limit" ]; then
                how="<="
                [ "$limit" = "<1.00" ] && { how="<"; limit=1.00; }
                target="$(judge "$r" "$limit" "$how")"
            fi
        fi
        row "$([ $first = 1 ] && echo "$title")" "${label[$key]}" "$shown" "$r" "$target" "$rss"
        first=0
    done
}
