#!/bin/sh
# The benchmark: korvalis against its I/O floor, against cp + wc -l and against its peers, on
# generated pages.
# Environment: BENCH_LARGE=1 adds the 1000 MB page, BENCH_SIZES (MB, overrides), BENCH_RUNS (default 5),
# BENCH_DIR (scratch).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
tool=$root/build/korvalis
runs=${BENCH_RUNS:-5}
sizes="10 100"
[ "${BENCH_LARGE:-0}" = 1 ] && sizes="$sizes 1000"
sizes=${BENCH_SIZES:-$sizes}
work=${BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/korvalis-bench.XXXXXX")}
mkdir -p "$work"
results=$root/bench/results.md
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }
python=/usr/bin/python3
[ -x "$python" ] || python=python3
awk=$(command -v mawk || command -v gawk || command -v awk)
twoCores="taskset -c 0,1"
command -v taskset >/dev/null 2>&1 || twoCores=""

[ -x "$tool" ] || { echo "build the tool first: make" >&2; exit 1; }
g++ -O2 -std=c++20 -o "$work/genpage" "$root/bench/genpage.cpp"
# The I/O floor goes through the tool's own platform layer, so that its calls are the tool's calls.
g++ -O2 -std=c++20 -I"$root" -o "$work/iofloor" "$root/bench/iofloor.cpp" "$root/textio/platform.cpp"
g++ -O2 -std=c++20 -pthread -o "$work/handoff" "$root/bench/handoff.cpp"

# measure SIZE NAME COMMAND [NAME COMMAND ...]: the commands interleaved, RUNS rounds, in $dir; appends
# the median wall seconds and the median peak RSS (KiB) of each to the table. With MEASURE_SETTLE set,
# each timed run follows an untimed one of its own command (measure.py).
measure() {
    size=$1
    shift
    : > "$work/names"
    pairs=$(($# / 2))
    while [ "$pairs" -gt 0 ]; do
        echo "$1" >> "$work/names"
        set -- "$@" "$2"
        shift 2
        pairs=$((pairs - 1))
    done
    "$python" "$root/bench/measure.py" "$runs" "$dir" "$@" > "$work/medians"
    paste -d ' ' "$work/names" "$work/medians" | while read -r line; do
        echo "$size $line" >> "$work/table"
        printf '%6s MB  %s KiB\n' "$size" "$line"
    done
}

# floorOf MODE PAGE: the I/O floor's command for the result sizes that korvalis MODE leaves for PAGE.
floorOf() {
    (cd "$dir" && "$tool" $1 "$2" > /dev/null)
    stem=${2%%.*}
    echo "$work/iofloor $2 $stem.aus $stem.csv $(wc -c < "$dir/$stem.aus") $(wc -c < "$dir/$stem.csv")"
}

: > "$work/table"
: > "$work/notes"
for size in $sizes; do
    dir=$work/p$size
    mkdir -p "$dir"
    [ -f "$dir/page.htm" ] || "$work/genpage" "$size" crlf "$dir/page.htm"
    [ -f "$dir/lf.htm" ] || "$work/genpage" "$size" lf "$dir/lf.htm"
    printf 'Artikel\r\nSumme\r\n' > "$dir/KORVALIS.INP"
    floorText=$(floorOf "" page.htm)
    floorAll=$(floorOf -all page.htm)
    floorLf=$(floorOf "" lf.htm)
    set -- "korvalis text" "$tool page.htm" "I/O floor text" "$floorText" \
        "korvalis all" "$tool -all page.htm" "I/O floor all" "$floorAll" \
        "korvalis text, LF page" "$tool lf.htm" "I/O floor text, LF page" "$floorLf" \
        "floor: cp + wc -l" "cp page.htm floor.htm && wc -l floor.htm"
    if [ -n "$twoCores" ]; then
        set -- "$@" "korvalis text, 2 cores" "$twoCores $tool page.htm" "I/O floor text, 2 cores" "$twoCores $floorText" \
            "korvalis all, 2 cores" "$twoCores $tool -all page.htm" "I/O floor all, 2 cores" "$twoCores $floorAll"
    fi
    # korvalis and its floors share the work files and results: settled, none starts from the sizes
    # another mode left.
    # Each round starts with how fast processor 0 hands buffers to processor 1 just then: on a
    # virtual machine that moves by the second, and the 2-core runs with it.
    export MEASURE_SETTLE=1 MEASURE_PROBE="$work/handoff 0 1" MEASURE_PROBE_OUT="$work/handoffs"
    : > "$work/handoffs"
    measure "$size" "$@"
    unset MEASURE_SETTLE MEASURE_PROBE MEASURE_PROBE_OUT
    sort -n "$work/handoffs" | "$awk" -v size="$size" '/^[0-9.]+$/ { v[++n] = $1 }
        END { if (n) printf "%s MB: buffers handed from processor 0 to 1 (bench/handoff.cpp) at the start of each round: %s to %s GB/s, median %s\n", size, v[1], v[n], v[int((n + 1) / 2)] }' |
        tee -a "$work/notes"
    if [ "$size" -le 100 ]; then
        measure "$size" "awk scan ($(basename "$awk"))" \
            "LC_ALL=C $awk -v startWord=Artikel -v endWord=Summe -v aus=awk.aus -v csv=awk.csv -f $root/bench/scan.awk page.htm"
        if "$python" -c 'import lxml' 2>/dev/null; then
            measure "$size" "lxml" "$python $root/bench/lxml_peer.py page.htm lxml.csv"
        else
            echo "lxml skipped: python3-lxml is not installed" | tee -a "$work/notes"
        fi
    else
        echo "awk and lxml skipped at $size MB (minutes per run)" | tee -a "$work/notes"
    fi
done

instructions=""
if command -v valgrind >/dev/null 2>&1 && [ -d "$work/p100" ]; then
    # One profile per thread: the run's own (part 01) and its I/O threads (the rest).
    rm -f "$work"/callgrind.out*
    ir=$(cd "$work/p100" && valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file="$work/callgrind.out" \
        "$tool" page.htm 2>&1 >/dev/null | awk '/refs:/ {gsub(",", "", $NF); print $NF}')
    main=$(awk '/^totals:/ {print $2}' "$work"/callgrind.out-01)
    bytes=$(wc -c < "$work/p100/page.htm")
    instructions=$(awk -v ir="$ir" -v m="$main" -v b="$bytes" \
        'BEGIN {printf "%.2f (main thread %.2f, I/O threads %.2f)", ir / b, m / b, (ir - m) / b}')
    echo "callgrind, text mode, 100 MB page: $ir instructions, $instructions per input byte"
fi

{
    echo "# Benchmark results"
    echo
    echo "$(date -u +%Y-%m-%d), $(uname -m), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) at the end; median of $runs interleaved runs, each after a sync outside the timing (korvalis and its I/O floors also after an untimed run of the same command, so that each starts from the files its own mode leaves); peak resident memory from /usr/bin/time."
    echo
    echo "I/O floor: bench/iofloor.cpp does the I/O of a run and nothing else, through the tool's own platform calls: the copy of the page onto the work file, one read of it in the tool's block size, as many bytes written over the two result work files as that mode's run writes, cut there, and the two copies beside the result names renamed over the older results, one step after the other. As the tool, with 3 processors or more it writes each result block to the copy beside its result name as well (starting their write-back every 2 MiB) and only renames at the end; on fewer it copies the result work files beside the result names at the end. \"2 cores\": the command under taskset -c 0,1."
    echo
    echo "| MB | command | wall s | MB/s | peak RSS MiB | korvalis / I/O floor | korvalis / (cp + wc -l) | peer / korvalis |"
    echo "|---:|---|---:|---:|---:|---:|---:|---:|"
    # Each korvalis row is set against the I/O floor of the same mode, page and cores.
    awk '
        { size[NR]=$1; wall[NR]=$(NF-1); rss[NR]=$NF; name=$2; for (i=3; i<NF-1; i++) name=name " " $i; cmd[NR]=name
          t[$1 SUBSEP name]=$(NF-1); if (name ~ /^floor/) f[$1]=$(NF-1) }
        END { for (i=1; i<=NR; i++) {
            s=size[i]; w=wall[i]; n=cmd[i]; mbs = w > 0 ? sprintf("%.0f", s / w) : "-"
            io=n; sub(/^korvalis/, "I/O floor", io)
            ki = (n ~ /^korvalis/ && t[s SUBSEP io] > 0) ? sprintf("%.2f", w / t[s SUBSEP io]) : ""
            kf = (n ~ /^korvalis/ && f[s] > 0) ? sprintf("%.2f", w / f[s]) : ""
            pk = (n !~ /^korvalis/ && n !~ /floor/ && t[s SUBSEP "korvalis text"] > 0) ? sprintf("%.0f", w / t[s SUBSEP "korvalis text"]) : ""
            printf "| %s | %s | %.4f | %s | %.1f | %s | %s | %s |\n", s, n, w, mbs, rss[i] / 1024, ki, kf, pk } }' "$work/table"
    [ -n "$instructions" ] && { echo; echo "Instructions per input byte (callgrind, text mode, 100 MB page): $instructions"; }
    [ -s "$work/notes" ] && { echo; sed 's/^/- /' "$work/notes"; }
} > "$results"
cat "$results"

if command -v gnuplot >/dev/null 2>&1; then
    rm -f "$work"/plot.*
    awk -v dir="$work" '{name=$2; for (i=3; i<NF-1; i++) name=name "_" $i; gsub(/[^A-Za-z0-9_+.-]/, "", name)
        print $1, $(NF-1) > (dir "/plot." name)}' "$work/table"
    plots=""
    for f in "$work"/plot.*; do
        label=$(basename "$f" | sed 's/^plot\.//; s/_/ /g')
        plots="$plots${plots:+, }'$f' using 1:2 with linespoints title '$label'"
    done
    gnuplot -e "set terminal png size 900,600; set output '$root/bench/time-by-size.png'; set logscale xy;
        set xlabel 'page size (MB)'; set ylabel 'wall time (s), median'; set key left top; plot $plots"
    echo "plot: bench/time-by-size.png"
fi
