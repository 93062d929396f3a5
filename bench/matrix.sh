# The rows of the matrix, on each of its file systems: the bench's own
# (where $TMPDIR is), a tmpfs and an XFS image on a loop device, both of
# which the bench mounts in its temporary folder when it runs as root.
#
# - The workers' rows: datemark with the workers it chooses, pinned by taskset
#   to the first 1, 2 or 4 CPUs, against --jobs 1 (the walk in one thread)
#   and against the loop or the tool that does the job in one thread.
# - The serial rows: rename, and -s with --jobs 1, against the job's C loop,
#   once in a folder of the run's own and once in a folder that other users
#   may change too (mode 0777), where the loops that the ratio is taken
#   against also look at each entry before they act on it.
#
# Within a round the file systems, the sets of CPUs, the jobs and the
# contenders all take turns, so that one run of the bench gives every ratio.
# Sourced by bench/run after bench/common.sh.

# --- The file systems ------------------------------------------------------------

fs_names=()           # the file systems of the matrix, in the order asked for
declare -A fs_dir=()  # name -> the bench's folder on it
mounts=()             # what the bench mounted, unmounted at its end

# Makes the file systems of the matrix ready: $1 is the type of the bench's
# own, $2 the comma-separated names asked for ("" for all; in quick mode the
# bench's own alone). A name that the bench cannot mount here is skipped
# with a note; one that it does not know ends the bench.
matrix_mount() {
    local own="$1" wanted="$2" name
    if [ -z "$wanted" ]; then
        wanted="$own"
        [ "$quick" = 1 ] || wanted="$own,tmpfs,xfs"
    fi
    for name in ${wanted//,/ }; do
        [ -n "${fs_dir[$name]:-}" ] && continue
        case "$name" in
            "$own")
                fs_dir[$name]="$tmp"
                ;;
            tmpfs | xfs)
                if [ "$(id -u)" != 0 ]; then
                    note "the $name rows need root to mount $name; skipped"
                    continue
                fi
                mkdir -p "$tmp/$name" || continue
                if [ "$name" = tmpfs ]; then
                    mount -t tmpfs -o size=2g tmpfs "$tmp/tmpfs" || { note "mounting a tmpfs failed; its rows are skipped"; continue; }
                elif ! command -v mkfs.xfs >/dev/null 2>&1; then
                    note "missing: mkfs.xfs (Debian package 'xfsprogs'); the XFS rows are skipped"
                    continue
                elif ! { truncate -s 2g "$tmp/xfs.img" && mkfs.xfs -q "$tmp/xfs.img" && mount -o loop "$tmp/xfs.img" "$tmp/xfs"; }; then
                    note "mounting an XFS image failed; its rows are skipped"
                    continue
                fi
                mounts+=("$tmp/$name")
                fs_dir[$name]="$tmp/$name"
                ;;
            *)
                note "--fs: no file system '$name' here (the bench's own is $own; it mounts tmpfs and xfs)"
                return 2
                ;;
        esac
        fs_names+=("$name")
    done
}

matrix_unmount() {
    local m
    for m in "${mounts[@]}"; do
        umount "$m" 2>/dev/null
    done
}

# --- The contenders -----------------------------------------------------------
# dm_args holds datemark's arguments for the job at hand, pin the taskset
# that the row runs under (none for the serial rows).

pin=()
dm_args=()
cmd_m_datemark() { exec "${pin[@]}" "${timer[@]}" "$dm" "${dm_args[@]}"; }
cmd_m_serial() { exec "${pin[@]}" "${timer[@]}" "$dm" --jobs 1 "${dm_args[@]}"; }
cmd_m_before() { exec "${pin[@]}" "${timer[@]}" "$before" "${dm_args[@]}"; }
cmd_m_before_serial() { exec "${pin[@]}" "${timer[@]}" "$before" --jobs 1 "${dm_args[@]}"; }
cmd_m_times_c() { exec "${pin[@]}" "${timer[@]}" "$bin/times_loop" "$stamp"; }
cmd_m_times_look() { exec "${pin[@]}" "${timer[@]}" "$bin/times_loop" "$stamp" stat; }
cmd_m_times_path() { exec "${pin[@]}" "${timer[@]}" "$bin/times_loop" "$stamp" path; }
cmd_m_rename_c() { exec "${pin[@]}" "${timer[@]}" "$bin/rename_loop" "$stamp"; }
cmd_m_rename_look() { exec "${pin[@]}" "${timer[@]}" "$bin/rename_loop" "$stamp" stat; }
cmd_m_rename_path() { exec "${pin[@]}" "${timer[@]}" "$bin/rename_loop" "$stamp" path; }
cmd_m_copy_c() { exec "${pin[@]}" "${timer[@]}" "$bin/copy_loop" "$stamp"; }
cmd_m_copy_job() { exec "${pin[@]}" "${timer[@]}" "$bin/copy_job_loop" "$stamp"; }
cmd_m_tree_cp() { printf '%s\n' d* | exec "${pin[@]}" "${timer[@]}" xargs -d '\n' -I{} cp -a {} "{}$stamp"; }
cmd_m_tree_xargs() { printf '%s\n' d* | exec "${pin[@]}" "${timer[@]}" xargs -d '\n' -P4 -I{} cp -a {} "{}$stamp"; }
cmd_m_one_cp() { exec "${pin[@]}" "${timer[@]}" cp -a one "one$stamp"; }
cmd_m_flat_cp() { exec "${pin[@]}" "${timer[@]}" cp -a flat "flat$stamp"; }

# datemark's arguments for a job.
set_dm_args() {
    case "$1" in
        rename) dm_args=('*.txt') ;;
        times) dm_args=(-s '*.txt') ;;
        serial_times) dm_args=(--jobs 1 -s '*.txt') ;;
        copy) dm_args=(-c '*.txt') ;;
        tree) dm_args=(-f -c 'd*') ;;
        one) dm_args=(-f -c one) ;;
        flat) dm_args=(-f -c flat) ;;
    esac
}

# --- Fixtures and checks --------------------------------------------------------

# pfolders folders of pinside files of 4 KiB each, in $1.
fresh_tree_in() {
    local at="$1" d
    for ((d = 0; d < pfolders; d++)); do
        mkdir "$at/d$d"
        (cd "$at/d$d" && "$bin/make_files" "$pinside" 4096 f .txt) || { note "making fixtures failed"; exit 2; }
    done
}

# The tree: the folders side by side, each matched by the pattern.
fresh_tree() {
    rm -rf "$work"
    mkdir "$work"
    fresh_tree_in "$work"
    sync
}

# The same tree inside one folder, a walk of one entry, whose folders and
# files the folder copy hands to workers of its own.
fresh_one() {
    rm -rf "$work"
    mkdir -p "$work/one"
    fresh_tree_in "$work/one"
    sync
}

# One folder of pflat files of 4 KiB, all in one directory.
fresh_flat() {
    rm -rf "$work"
    mkdir -p "$work/flat"
    (cd "$work/flat" && "$bin/make_files" "$pflat" 4096 f .txt) || { note "making fixtures failed"; exit 2; }
    sync
}

# Every folder of the tree copied whole under its stamped name, and nothing
# else made.
check_tree() {
    local what="$1" used="$2" copies files d
    copies="$(find "$work" -mindepth 1 -maxdepth 1 -name "d*$used" -type d | wc -l)"
    files="$(find "$work" -mindepth 2 -path "*$used/*" -type f | wc -l)"
    if [ "$copies" != "$pfolders" ] || [ "$files" != $((pfolders * pinside)) ]; then
        fail "$what: $copies folder copies holding $files files, for $pfolders of $pinside"
        return
    fi
    for d in 0 $((pfolders - 1)); do
        if ! diff -r "$work/d$d" "$work/d$d$used" >/dev/null; then
            fail "$what: the copy of d$d differs"
        fi
    done
}

# The one folder $2 copied whole under its stamped name, holding $3 files,
# and nothing else made.
check_whole() {
    local what="$1" name="$2" count="$3" used="$4" made files
    made="$(find "$work" -mindepth 1 -maxdepth 1 | wc -l)"
    files="$(find "$work/$name$used" -type f 2>/dev/null | wc -l)"
    if [ "$made" != 2 ] || [ "$files" != "$count" ]; then
        fail "$what: $made entries, the copy holding $files files, for $count"
        return
    fi
    if ! diff -r "$work/$name" "$work/$name$used" >/dev/null; then
        fail "$what: the copy of $name differs"
    fi
}

# One timed run of a row of the matrix: the fixture, the run, its checks.
# $2 is the job, $3 the contender, $4 what the progress line calls the row;
# $5 is "shared" for the serial rows' folder that others may change.
matrix_run() {
    local key="$1" job="$2" c="$3" what="$4" folder="${5:-}" used entries=1 is_dm=0 fn
    case "$job" in
        rename) fresh_files "$sn" 0 ;;
        times) fresh_files "$([ -n "$folder" ] && echo "$sn" || echo "$ptimes")" 0 ;;
        copy) fresh_files "$pcopies" 4096 ;;
        tree) fresh_tree ;;
        one) fresh_one ;;
        flat) fresh_flat ;;
    esac
    [ "$folder" = shared ] && chmod 0777 "$work"
    touch -d "@$((EPOCHSECONDS - 1))" "$tmp/ref"
    new_stamp
    case "$c" in
        datemark | serial | before | before_serial) fn="cmd_m_$c" is_dm=1 ;;
        *) fn="cmd_m_${job}_$c" ;;
    esac
    measure "$key" "$fn"
    show_progress "$what" $((round + 1)) "$c"
    case "$job" in
        rename | times) entries="$([ -n "$folder" ] && echo "$sn" || echo "$ptimes")" ;;
        copy) entries="$pcopies" ;;
        tree) entries="$pfolders" ;;
    esac
    check_run "$what $c" "$entries" "$is_dm" || return
    used="$stamp"
    [ "$is_dm" = 1 ] && used="$(datemark_stamp)"
    case "$job" in
        rename) check_renamed "$what $c" "$entries" "$used" ;;
        times) check_retimed "$what $c" "$entries" ;;
        copy) check_copied "$what $c" "$(names_file "$pcopies")" "$used" ;;
        tree) check_tree "$what $c" "$used" ;;
        one) check_whole "$what $c" one $((pfolders * pinside)) "$used" ;;
        flat) check_whole "$what $c" flat "$pflat" "$used" ;;
    esac
}

# --- The workers' rows ----------------------------------------------------------

cpu_set_of() { case "$1" in 1) echo 0 ;; 2) echo 0,1 ;; *) echo "0-$(($1 - 1))" ;; esac; }

# The contenders of a job in the workers' rows.
workers_contenders() {
    local list=(datemark serial)
    case "$1" in
        times) list+=(c) ;;
        copy) list+=(job c) ;;
        tree) list+=(cp xargs) ;;
        one | flat) list+=(cp) ;;
    esac
    [ -n "$before" ] && list+=(before before_serial)
    echo "${list[@]}"
}

workers_labels() {
    local p fs n job
    for fs in "${fs_names[@]}"; do
        for n in "${w_cpus[@]}"; do
            for job in "${w_jobs[@]}"; do
                p="w:$fs:$n:$job"
                set_dm_args "$job"
                label[$p:datemark]="datemark ${dm_args[*]}"
                label[$p:serial]="datemark --jobs 1"
                label[$p:before]="the same, with --against"
                label[$p:before_serial]="--against, --jobs 1"
                # No parallel row slower than the walk in one thread.
                targets[$p:serial]=1.05
            done
            p="w:$fs:$n"
            label[$p:times:c]="C loop, one utimensat each"
            label[$p:copy:job]="C loop of its copy, serial"
            label[$p:copy:c]="minimal C copy loop"
            label[$p:tree:cp]="cp -a of each folder"
            label[$p:tree:xargs]="xargs -P4 cp -a"
            label[$p:one:cp]="cp -a of the folder"
            label[$p:flat:cp]="cp -a of the folder"
            case "$n" in
                2) targets+=([$p:times:c]=0.70 [$p:copy:job]=0.70 [$p:tree:cp]=0.55 [$p:one:cp]=0.55 [$p:flat:cp]=0.55) ;;
                4) targets+=([$p:times:c]=0.45 [$p:copy:job]=0.45 [$p:tree:cp]=0.35 [$p:tree:xargs]="<1.00"
                    [$p:one:cp]=0.35 [$p:flat:cp]=0.45) ;;
            esac
        done
    done
}

workers_rows() {
    local fs n job c
    [ ${#w_jobs[@]} -gt 0 ] && [ ${#w_cpus[@]} -gt 0 ] || return
    rounds="$runs"
    workers_labels
    for ((round = 0; round < runs; round++)); do
        for fs in $(ordered "$round" "${fs_names[@]}"); do
            work="${fs_dir[$fs]}/w"
            for n in $(ordered "$round" "${w_cpus[@]}"); do
                pin=(taskset -c "$(cpu_set_of "$n")")
                for job in $(ordered "$round" "${w_jobs[@]}"); do
                    set_dm_args "$job"
                    # shellcheck disable=SC2046 # the names are words
                    for c in $(ordered "$round" $(workers_contenders "$job")); do
                        matrix_run "w:$fs:$n:$job:$c" "$job" "$c" "$job on $fs, $n CPU"
                    done
                done
            done
            rm -rf "$work"
        done
    done
    pin=()
}

# --- The serial rows ------------------------------------------------------------

serial_labels() {
    local p fs folder
    for fs in "${fs_names[@]}"; do
        for folder in own shared; do
            p="s:$fs:$folder"
            label[$p:rename:datemark]="datemark '*.txt' >file"
            label[$p:rename:c]="C loop (renameat2)"
            label[$p:rename:look]="C loop, fstatat before each"
            label[$p:rename:path]="C loop, O_PATH + fstat each"
            label[$p:rename:before]="the same, with --against"
            label[$p:times:datemark]="datemark --jobs 1 -s '*.txt'"
            label[$p:times:c]="C loop (utimensat)"
            label[$p:times:look]="C loop, fstatat before each"
            label[$p:times:path]="C loop, O_PATH + fstat each"
            label[$p:times:before]="the same, with --against"
        done
        # Where only the run's user may change the folder the listing's word
        # is enough; where others may, each entry is looked at first.
        targets+=([s:$fs:own:rename:c]=1.05 [s:$fs:own:times:c]=1.05
            [s:$fs:shared:rename:look]=1.05 [s:$fs:shared:times:look]=1.05
            [s:$fs:shared:rename:path]=1.05 [s:$fs:shared:times:path]=1.05)
    done
}

serial_rows() {
    local fs folder job c list
    [ ${#s_jobs[@]} -gt 0 ] || return
    rounds="$runs"
    serial_labels
    for ((round = 0; round < runs; round++)); do
        for fs in $(ordered "$round" "${fs_names[@]}"); do
            work="${fs_dir[$fs]}/w"
            for folder in $(ordered "$round" own shared); do
                for job in $(ordered "$round" "${s_jobs[@]}"); do
                    set_dm_args "$([ "$job" = times ] && echo serial_times || echo rename)"
                    list="datemark c"
                    [ "$folder" = shared ] && list="$list look path"
                    [ -n "$before" ] && list="$list before"
                    # shellcheck disable=SC2086 # the names are words
                    for c in $(ordered "$round" $list); do
                        matrix_run "s:$fs:$folder:$job:$c" "$job" "$c" "serial $job on $fs, $folder" "$folder"
                    done
                done
            done
            rm -rf "$work"
        done
    done
}

# --- The table ------------------------------------------------------------------

matrix_table() {
    local fs n job folder title a b r first
    for fs in "${fs_names[@]}"; do
        for n in "${w_cpus[@]}"; do
            [ -n "${med[w:$fs:$n:${w_jobs[0]:-}:datemark]:-}" ] || continue
            printf '\nworkers on %s, %s CPU (taskset -c %s)\n' "$fs" "$n" "$(cpu_set_of "$n")"
            for job in "${w_jobs[@]}"; do
                case "$job" in
                    times) title="-s $ptimes" ;;
                    copy) title="-c $pcopies x 4 KiB" ;;
                    tree) title="-f -c $pfolders x $pinside" ;;
                    one) title="-f -c 1 x $pfolders x $pinside" ;;
                    flat) title="-f -c 1 x $pflat" ;;
                esac
                print_group "$title" "w:$fs:$n:$job" serial c job cp xargs before before_serial
            done
        done
        # More CPUs never make a row slower.
        first=1
        for job in "${w_jobs[@]}"; do
            a="${med[w:$fs:4:$job:datemark]:-}"
            b="${med[w:$fs:2:$job:datemark]:-}"
            if [ -n "$a" ] && [ -n "$b" ]; then
                [ "$first" = 1 ] && printf '\n%s, 4 CPUs against 2\n' "$fs"
                r="$(ratio "$a" "$b")"
                row "$([ "$first" = 1 ] && echo "datemark on 4 / 2")" "$job" "" "$r" "$(judge "$r" 1.00 "<=")" ""
                first=0
            fi
        done
    done
    for fs in "${fs_names[@]}"; do
        for folder in own shared; do
            [ -n "${med[s:$fs:$folder:${s_jobs[0]:-}:datemark]:-}" ] || continue
            if [ "$folder" = own ]; then
                printf '\nserial, on %s, in a folder of the run'"'"'s own\n' "$fs"
            else
                printf '\nserial, on %s, in a folder that others may change (0777)\n' "$fs"
            fi
            for job in "${s_jobs[@]}"; do
                title="$([ "$job" = times ] && echo "-s" || echo rename) $sn"
                print_group "$title" "s:$fs:$folder:$job" c look path before
            done
        done
    done
}
