#!/bin/sh
# The benchmark: korvalis against the floor (cp + wc -l) and its peers on generated pages.
# Environment: BENCH_LARGE=1 adds the 1000 MB page, BENCH_RUNS (default 5), BENCH_DIR (scratch).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
tool=$root/build/korvalis
runs=${BENCH_RUNS:-5}
sizes="10 100"
[ "${BENCH_LARGE:-0}" = 1 ] && sizes="$sizes 1000"
work=${BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/korvalis-bench.XXXXXX")}
mkdir -p "$work"
results=$root/bench/results.md
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }
python=/usr/bin/python3
[ -x "$python" ] || python=python3
awk=$(command -v mawk || command -v gawk || command -v awk)

[ -x "$tool" ] || { echo "build the tool first: make" >&2; exit 1; }
g++ -O2 -std=c++20 -o "$work/genpage" "$root/bench/genpage.cpp"

# measure NAME SIZE COMMAND: median wall seconds and median peak RSS (KiB) of RUNS runs, in $dir.
measure() {
    name=$1 size=$2
    shift 2
    set -- $("$python" "$root/bench/measure.py" "$runs" "$dir" "$*")
    echo "$size $name $1 $2" >> "$work/table"
    printf '%6s MB  %-26s %8s s  %8s KiB\n' "$size" "$name" "$1" "$2"
}

: > "$work/table"
for size in $sizes; do
    dir=$work/p$size
    mkdir -p "$dir"
    [ -f "$dir/page.htm" ] || "$work/genpage" "$size" crlf "$dir/page.htm"
    [ -f "$dir/lf.htm" ] || "$work/genpage" "$size" lf "$dir/lf.htm"
    printf 'Artikel\r\nSumme\r\n' > "$dir/KORVALIS.INP"
    measure "korvalis text" "$size" "$tool page.htm"
    measure "korvalis all" "$size" "$tool -all page.htm"
    measure "korvalis text, LF page" "$size" "$tool lf.htm"
    measure "floor: cp + wc -l" "$size" "cp page.htm floor.htm && wc -l floor.htm"
    if [ "$size" -le 100 ]; then
        measure "awk scan ($(basename "$awk"))" "$size" \
            "LC_ALL=C $awk -v startWord=Artikel -v endWord=Summe -v aus=awk.aus -v csv=awk.csv -f $root/bench/scan.awk page.htm"
        if "$python" -c 'import lxml' 2>/dev/null; then
            measure "lxml" "$size" "$python $root/bench/lxml_peer.py page.htm lxml.csv"
        else
            echo "lxml skipped: python3-lxml is not installed" | tee -a "$work/notes"
        fi
    else
        echo "awk and lxml skipped at $size MB (minutes per run)" | tee -a "$work/notes"
    fi
done

instructions=""
if command -v valgrind >/dev/null 2>&1 && [ -d "$work/p100" ]; then
    ir=$(cd "$work/p100" && valgrind --tool=callgrind --callgrind-out-file=/dev/null "$tool" page.htm 2>&1 >/dev/null |
        awk '/refs:/ {gsub(",", "", $NF); print $NF}')
    bytes=$(wc -c < "$work/p100/page.htm")
    instructions=$(awk -v ir="$ir" -v b="$bytes" 'BEGIN {printf "%.2f", ir / b}')
    echo "callgrind, text mode, 100 MB page: $ir instructions, $instructions per input byte"
fi

{
    echo "# Benchmark results"
    echo
    echo "$(date -u +%Y-%m-%d), $(uname -m), $(nproc) cores; median of $runs runs, each after a sync outside the timing; peak resident memory from /usr/bin/time."
    echo
    echo "| MB | command | wall s | MB/s | peak RSS MiB | korvalis / floor | peer / korvalis |"
    echo "|---:|---|---:|---:|---:|---:|---:|"
    awk '
        { size[NR]=$1; wall[NR]=$(NF-1); rss[NR]=$NF; name=$2; for (i=3; i<NF-1; i++) name=name " " $i; cmd[NR]=name
          if (name == "korvalis text") k[$1]=$(NF-1); if (name ~ /^floor/) f[$1]=$(NF-1) }
        END { for (i=1; i<=NR; i++) {
            s=size[i]; w=wall[i]; mbs = w > 0 ? sprintf("%.0f", s / w) : "-"
            kf = (cmd[i] ~ /^korvalis/ && f[s] > 0) ? sprintf("%.2f", w / f[s]) : ""
            pk = (cmd[i] !~ /^korvalis/ && cmd[i] !~ /^floor/ && k[s] > 0) ? sprintf("%.0f", w / k[s]) : ""
            printf "| %s | %s | %.4f | %s | %.1f | %s | %s |\n", s, cmd[i], w, mbs, rss[i] / 1024, kf, pk } }' "$work/table"
    [ -n "$instructions" ] && { echo; echo "Instructions per input byte (callgrind, text mode, 100 MB page): $instructions"; }
    [ -f "$work/notes" ] && { echo; sed 's/^/- /' "$work/notes"; }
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
