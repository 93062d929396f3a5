# The rows in one thread: rename, -s, one large copy, a sparse copy, many
# small copies and one folder of them, each against the minimal C loop of
# the job and the tools people use instead. Sourced by bench/run after
# bench/common.sh.

# --- The contenders -----------------------------------------------------------
# Each runs in a subshell whose current directory is the work directory; $stamp
# is the 14-digit stamp that a contender other than datemark is to insert.

cmd_datemark_rename() { exec "${timer[@]}" "$dm" '*.txt'; }
cmd_c_rename() { exec "${timer[@]}" "$bin/rename_loop" "$stamp"; }
cmd_perl_rename() {
    # 100,000 names may exceed the default limit on an argument list.
    ulimit -s 65536 2>/dev/null
    exec "${timer[@]}" "$perl_rename" "s/\\.txt\$/$stamp.txt/" *.txt
}
cmd_mv_loop() {
    exec "${timer[@]}" bash -c 'for f in *.txt; do mv -n -- "$f" "${f%.txt}$1.txt"; done' mv-loop "$stamp"
}
cmd_datemark_times() { exec "${timer[@]}" "$dm" -s '*.txt'; }
cmd_c_times() { exec "${timer[@]}" "$bin/times_loop" "$stamp"; }
cmd_find_touch() { exec "${timer[@]}" find . -name '*.txt' -exec touch {} +; }
cmd_datemark_big() { exec "${timer[@]}" "$dm" -c big.bin; }
cmd_cp() { exec "${timer[@]}" cp --preserve=mode,timestamps big.bin "big$stamp.bin"; }
cmd_datemark_sparse() { exec "${timer[@]}" "$dm" -c sparse.bin; }
cmd_cp_sparse() { exec "${timer[@]}" cp --preserve=mode,timestamps sparse.bin "sparse$stamp.bin"; }
cmd_datemark_copy() { exec "${timer[@]}" "$dm" -c '*.txt'; }
cmd_c_copy() { exec "${timer[@]}" "$bin/copy_loop" "$stamp"; }
cmd_before_rename() { exec "${timer[@]}" "$before" '*.txt'; }
cmd_before_times() { exec "${timer[@]}" "$before" -s '*.txt'; }
cmd_before_copy() { exec "${timer[@]}" "$before" -c '*.txt'; }
cmd_datemark_folder() { exec "${timer[@]}" "$dm" -f -c tree; }
cmd_before_folder() { exec "${timer[@]}" "$before" -f -c tree; }
cmd_cp_folder() { exec "${timer[@]}" cp -a tree "tree$stamp"; }

# --- Workloads ----------------------------------------------------------------

workload_rename() {
    local n="$1" with_mv="$2" round c key used
    local contenders=(datemark c perl)
    [ "$with_mv" = 1 ] && contenders+=(mv)
    [ -n "$before" ] && contenders+=(before)
    label["rename:$n:before"]="the same, with --against"
    label["rename:$n:datemark"]="datemark '*.txt' >file"
    label["rename:$n:c"]="minimal C loop (renameat2)"
    label["rename:$n:perl"]="perl rename 's/...' *.txt"
    label["rename:$n:mv"]="shell loop of mv -n"
    [ -z "$perl_rename" ] && skip["rename:$n:perl"]="perl rename not installed (package 'rename')"
    for ((round = 0; round < runs; round++)); do
        for c in $(ordered "$round" "${contenders[@]}"); do
            key="rename:$n:$c"
            [ -n "${skip[$key]:-}" ] && continue
            fresh_files "$n" 0
            new_stamp
            case "$c" in
                datemark) measure "$key" cmd_datemark_rename ;;
                c) measure "$key" cmd_c_rename ;;
                perl) measure "$key" cmd_perl_rename ;;
                mv) measure "$key" cmd_mv_loop ;;
                before) measure "$key" cmd_before_rename ;;
            esac
            show_progress "rename $n" $((round + 1)) "$c"
            used="$stamp"
            if [ "$c" = datemark ] || [ "$c" = before ]; then
                check_run "rename $n datemark" "$n" 1 || continue
                used="$(datemark_stamp)"
            else
                check_run "rename $n $c" "$n" 0 || continue
            fi
            check_renamed "rename $n $c" "$n" "$used"
        done
    done
}

workload_times() {
    local n="$1" round c key
    label["times:$n:datemark"]="datemark -s '*.txt' >file"
    label["times:$n:c"]="minimal C loop (utimensat)"
    label["times:$n:find"]="find -exec touch {} +"
    label["times:$n:before"]="the same, with --against"
    local contenders=(datemark c find)
    [ -n "$before" ] && contenders+=(before)
    for ((round = 0; round < runs; round++)); do
        for c in $(ordered "$round" "${contenders[@]}"); do
            key="times:$n:$c"
            fresh_files "$n" 0
            touch -d "@$((EPOCHSECONDS - 1))" "$tmp/ref"
            new_stamp
            case "$c" in
                datemark)
                    measure "$key" cmd_datemark_times
                    show_progress "-s $n" $((round + 1)) "$c"
                    check_run "-s $n datemark" "$n" 1 || continue
                    ;;
                c)
                    measure "$key" cmd_c_times
                    show_progress "-s $n" $((round + 1)) "$c"
                    check_run "-s $n C loop" "$n" 0 || continue
                    ;;
                before)
                    measure "$key" cmd_before_times
                    show_progress "-s $n" $((round + 1)) "$c"
                    check_run "-s $n before" "$n" 1 || continue
                    ;;
                find)
                    measure "$key" cmd_find_touch
                    show_progress "-s $n" $((round + 1)) "$c"
                    check_run "-s $n find+touch" "$n" 0 || continue
                    ;;
            esac
            check_retimed "-s $n $c" "$n"
        done
    done
}

workload_big() {
    local round c key used
    label["big:datemark"]="datemark -c big.bin >file"
    label["big:cp"]="cp --preserve=mode,timestamps"
    rm -rf "$work"
    mkdir "$work"
    (cd "$work" && "$bin/make_files" 1 "$bigsize" big .bin && mv big0.bin big.bin) || { note "making fixtures failed"; exit 2; }
    echo big.bin >"$tmp/big.names"
    # One untimed copy settles the file system's allocation of a large file,
    # which otherwise makes the first timed copy several times slower.
    cp "$work/big.bin" "$work/warm-up.bin" && rm -f "$work/warm-up.bin"
    [ "$quick" = 1 ] || rounds=$((2 * runs + 1))
    for ((round = 0; round < rounds; round++)); do
        for c in $(ordered "$round" datemark cp); do
            key="big:$c"
            find "$work" -name 'big?*.bin' -delete
            # The last copy's dirty pages are written out before the next
            # copy is timed; the source stays in the page cache.
            sync
            new_stamp
            if [ "$c" = datemark ]; then
                measure "$key" cmd_datemark_big
                show_progress "-c $biglabel" $((round + 1)) "$c"
                check_run "-c $biglabel datemark" 1 1 || continue
                used="$(datemark_stamp)"
            else
                measure "$key" cmd_cp
                show_progress "-c $biglabel" $((round + 1)) "$c"
                check_run "-c $biglabel cp" 1 0 || continue
                used="$stamp"
            fi
            check_copied "-c $biglabel $c" "$tmp/big.names" "$used"
        done
    done
}

# The sparse copy: time, and the copy's allocated blocks against the
# source's, besides the usual checks (content, permission bits, last-write
# time), which read only the data regions.
declare -A blocks=()  # key -> largest allocated size of its copies, in 512-byte blocks
source_blocks=0
workload_sparse() {
    local round c key used copy got
    rounds="$runs"
    label["sparse:datemark"]="datemark -c sparse.bin >file"
    label["sparse:cp"]="cp --preserve=mode,timestamps"
    rm -rf "$work"
    mkdir "$work"
    "$bin/sparse_file" make "$work/sparse.bin" "$sparsesize" || { note "making fixtures failed"; exit 2; }
    echo sparse.bin >"$tmp/sparse.names"
    source_blocks="$(stat -c %b "$work/sparse.bin")"
    for ((round = 0; round < runs; round++)); do
        for c in $(ordered "$round" datemark cp); do
            key="sparse:$c"
            find "$work" -name 'sparse?*.bin' -delete
            sync
            new_stamp
            if [ "$c" = datemark ]; then
                measure "$key" cmd_datemark_sparse
                show_progress "-c $sparselabel" $((round + 1)) "$c"
                check_run "-c $sparselabel datemark" 1 1 || continue
                used="$(datemark_stamp)"
            else
                measure "$key" cmd_cp_sparse
                show_progress "-c $sparselabel" $((round + 1)) "$c"
                check_run "-c $sparselabel cp" 1 0 || continue
                used="$stamp"
            fi
            copy="$work/sparse$used.bin"
            if [ ! -f "$copy" ]; then
                fail "-c $sparselabel $c: no copy named sparse$used.bin"
                continue
            fi
            if ! "$bin/sparse_file" same "$work/sparse.bin" "$copy"; then
                fail "-c $sparselabel $c: the copy differs in size or content"
            fi
            if [ "$(stat -c '%a %.9Y' "$work/sparse.bin")" != "$(stat -c '%a %.9Y' "$copy")" ]; then
                fail "-c $sparselabel $c: the copy differs in permission bits or last-write time"
            fi
            got="$(stat -c %b "$copy")"
            [ "$got" -gt "${blocks[$key]:-0}" ] && blocks[$key]="$got"
        done
    done
}

workload_copies() {
    local n="$1" round c key used
    rounds="$runs"
    label["copies:$n:datemark"]="datemark -c '*.txt' >file"
    label["copies:$n:c"]="minimal C copy loop"
    label["copies:$n:before"]="the same, with --against"
    local contenders=(datemark c)
    [ -n "$before" ] && contenders+=(before)
    for ((round = 0; round < runs; round++)); do
        for c in $(ordered "$round" "${contenders[@]}"); do
            key="copies:$n:$c"
            fresh_files "$n" 4096
            new_stamp
            if [ "$c" = datemark ] || [ "$c" = before ]; then
                measure "$key" "cmd_${c}_copy"
                show_progress "-c $n x 4 KiB" $((round + 1)) "$c"
                check_run "-c $n $c" "$n" 1 || continue
                used="$(datemark_stamp)"
            else
                measure "$key" cmd_c_copy
                show_progress "-c $n x 4 KiB" $((round + 1)) "$c"
                check_run "-c $n C loop" "$n" 0 || continue
                used="$stamp"
            fi
            check_copied "-c $n $c" "$(names_file "$n")" "$used"
        done
    done
}

# A folder of small files copied whole with -f -c, against cp -a.
workload_folder() {
    local n="$1" round c key used
    label["folder:$n:datemark"]="datemark -f -c tree >file"
    label["folder:$n:cp"]="cp -a"
    label["folder:$n:before"]="the same, with --against"
    local contenders=(datemark cp)
    [ -n "$before" ] && contenders+=(before)
    for ((round = 0; round < runs; round++)); do
        for c in $(ordered "$round" "${contenders[@]}"); do
            key="folder:$n:$c"
            rm -rf "$work"
            mkdir -p "$work/tree"
            (cd "$work/tree" && "$bin/make_files" "$n" 4096 f .txt) || { note "making fixtures failed"; exit 2; }
            sync
            new_stamp
            measure "$key" "cmd_${c}_folder"
            show_progress "-f -c $n x 4 KiB" $((round + 1)) "$c"
            if [ "$c" = cp ]; then
                check_run "-f -c $n cp" 1 0 || continue
                used="$stamp"
            else
                check_run "-f -c $n $c" 1 1 || continue
                used="$(datemark_stamp)"
            fi
            if ! diff -r "$work/tree" "$work/tree$used" >/dev/null; then
                fail "-f -c $n $c: the copy tree$used differs from its source"
            fi
        done
    done
}

# Renames of 1,000,000 files, datemark alone, for the growth of its cost per
# file; the fixture alone takes a while, so at most three runs.
workload_rename_huge() {
    local n="$1" round key="rename:$1:datemark" used
    label[$key]="datemark '*.txt' >file"
    rounds=$((runs < 3 ? runs : 3))
    for ((round = 0; round < rounds; round++)); do
        fresh_files "$n" 0
        measure "$key" cmd_datemark_rename
        show_progress "rename $n" $((round + 1)) datemark
        check_run "rename $n datemark" "$n" 1 || continue
        used="$(datemark_stamp)"
        check_renamed "rename $n datemark" "$n" "$used"
    done
    rm -rf "$work"
}

# --- Workers: copies and re-timings side by side, on 1, 2 and 4 CPUs ----------
# Each contender runs pinned by taskset to the first 1, 2 or 4 CPUs; the sets
# of CPUs, the workloads and the contenders all take turns within a round, so
# that one run of the bench gives every ratio. datemark without --jobs
# chooses its own count; "--jobs 1" is the walk in one thread, the measure of
# what the workers gain or cost, and the C loops of the same calls in one

classic_rows() {
    workload_rename "$small" 1
    workload_rename "$large" 0
    workload_times "$small"
    workload_times "$large"
    workload_big
    workload_sparse
    workload_copies "$copies"
    workload_folder "$copies"
    [ "$huge" -gt 0 ] && workload_rename_huge "$huge"
}

targets+=(
    ["rename:$large:c"]=1.03
    ["rename:$large:perl"]="<1.00"
    ["times:$large:c"]=1.25
    ["times:$large:find"]=0.85
    ["big:cp"]=1.10
    ["copies:$copies:c"]=1.10
    ["copies:$copies:before"]=1.00
    ["folder:$copies:before"]=1.00
)

classic_table() {
    local kind a b r per rss
    print_group "rename $small" "rename:$small" c perl mv before
    print_group "rename $large" "rename:$large" c perl before
    print_group "-s $small" "times:$small" c find before
    print_group "-s $large" "times:$large" c find before
    print_group "-c $biglabel" "big" cp
    print_group "-c $sparselabel" "sparse" cp
    print_group "-c $copies x 4 KiB" "copies:$copies" c before
    print_group "-f -c $copies x 4 KiB" "folder:$copies" cp before
    # How cost grows: datemark's time per file at the large N against the small.
    for kind in rename times; do
        a="${med[$kind:$large:datemark]:-}"
        b="${med[$kind:$small:datemark]:-}"
        if [ -n "$a" ] && [ -n "$b" ]; then
            r="$(awk -v a="$a" -v b="$b" -v n="$large" -v m="$small" 'BEGIN { printf "%.2f", (a / n) / (b / m) }')"
            per="$(awk -v a="$a" -v n="$large" 'BEGIN { printf "%.1f us/file", a / n }')"
            row "$([ $kind = rename ] && echo rename || echo -s) per file" "datemark, $large vs $small" "$per" "$r" "$(judge "$r" 1.15 "<=")" ""
        fi
    done
    rss="${peak[rename:$large:datemark]:-}"
    if [ -n "$rss" ]; then
        row "peak RSS, $large entries" "datemark rename" "$(mib "$rss")" "" "$(judge "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')" 12 "<=" " MiB")" ""
    fi
    # The sparse copy: its time, and its allocated blocks against the source's.
    if [ -n "${med[sparse:datemark]:-}" ]; then
        row "sparse copy, time" "datemark" "$(seconds "${med[sparse:datemark]}")" "" "$(judge "$(awk -v u="${med[sparse:datemark]}" 'BEGIN { print u / 1e6 }')" 0.1 "<=" " s")" ""
    fi
    if [ -n "${blocks[sparse:datemark]:-}" ] && [ "$source_blocks" -gt 0 ]; then
        r="$(ratio "${blocks[sparse:datemark]}" "$source_blocks")"
        row "sparse copy, blocks" "datemark copy vs source" "$((blocks[sparse:datemark] / 2)) KiB" "$r" "$(judge "$r" 2 "<=")" ""
    fi
    if [ "$huge" -gt 0 ]; then
        a="${med[rename:$huge:datemark]:-}"
        b="${med[rename:$large:datemark]:-}"
        if [ -n "$a" ] && [ -n "$b" ]; then
            r="$(awk -v a="$a" -v b="$b" -v n="$huge" -v m="$large" 'BEGIN { printf "%.2f", (a / n) / (b / m) }')"
            per="$(awk -v a="$a" -v n="$huge" 'BEGIN { printf "%.1f us/file", a / n }')"
            row "rename per file" "datemark, $huge vs $large" "$per" "$r" "$(judge "$r" 1.15 "<=")" ""
        fi
        rss="${peak[rename:$huge:datemark]:-}"
        if [ -n "$rss" ]; then
            row "peak RSS, $huge entries" "datemark rename" "$(mib "$rss")" "" "$(judge "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')" 64 "<=" " MiB")" ""
        fi
    fi
}
