#!/bin/sh
# The korvalis-zeilen benchmark: korvalis-zeilen against libxml2's HTML SAX parser and lxml.html on
# generated pages of 10 and 100 MB (BENCH_LARGE=1 adds 1000 MB) in two layouts, and the pipeline
# korvalis-zeilen + korvalis -all against pandas.read_html on the 10 MB pages.
# Environment: BENCH_LARGE=1, BENCH_RUNS (default 5), BENCH_SLOW_RUNS for lxml and pandas
# (default 3), BENCH_PANDAS_LIMIT (seconds, default 120) for pandas on 10 MB, BENCH_DIR (scratch).
# Writes bench/zeilen-results.md.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
zeilen=$root/build/korvalis-zeilen
korvalis=$root/build/korvalis
runs=${BENCH_RUNS:-5}
slowRuns=${BENCH_SLOW_RUNS:-3}
pandasLimit=${BENCH_PANDAS_LIMIT:-120}
sizes="10 100"
[ "${BENCH_LARGE:-0}" = 1 ] && sizes="$sizes 1000"
work=${BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/korvalis-zeilen-bench.XXXXXX")}
mkdir -p "$work"
results=$root/bench/zeilen-results.md
python=/usr/bin/python3
[ -x "$python" ] || python=python3
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }
[ -x "$zeilen" ] && [ -x "$korvalis" ] || { echo "build the tools first: make" >&2; exit 1; }

g++ -O2 -std=c++20 -o "$work/genzeilen" "$root/bench/genzeilen.cpp"
sax=""
if command -v xml2-config >/dev/null 2>&1; then
    gcc -O2 $(xml2-config --cflags) -o "$work/libxml2_sax" "$root/bench/libxml2_sax.c" $(xml2-config --libs)
    sax=$work/libxml2_sax
else
    echo "libxml2 SAX skipped: libxml2-dev is not installed" | tee -a "$work/notes"
fi
haveLxml=0; "$python" -c 'import lxml.html' 2>/dev/null && haveLxml=1
havePandas=0; "$python" -c 'import pandas, lxml' 2>/dev/null && havePandas=1
[ $haveLxml = 1 ] || echo "lxml skipped: python3-lxml is not installed" | tee -a "$work/notes"
[ $havePandas = 1 ] || echo "pandas skipped: python3-pandas is not installed" | tee -a "$work/notes"

# measure RUNS NAME SIZE LAYOUT OUTPUT COMMAND: median wall seconds and peak RSS (KiB), in $dir.
# OUTPUT, the file that COMMAND writes afresh, is removed before each run, outside the timing
# (measure.py). A run that fails is marked: 124 is timeout's stop, anything else a failure.
measure() {
    n=$1 name=$2 size=$3 layout=$4 output=$5
    shift 5
    rm -f "$dir/status"
    set -- $(MEASURE_FRESH=$output "$python" "$root/bench/measure.py" "$n" "$dir" "{ $*; } || echo \$? > status")
    end=ok
    [ -f "$dir/status" ] && { [ "$(cat "$dir/status")" = 124 ] && end=stopped || end=failed; }
    echo "$size|$layout|$name|$1|$2|$end" >> "$work/table"
    printf '%6s MB  %-5s  %-42s %9s s  %8s KiB  %s\n' "$size" "$layout" "$name" "$1" "$2" "$end"
    [ "$end" != failed ] || echo "$size MB $layout: $name failed" | tee -a "$work/notes"
}

: > "$work/table"
rm -f "$work/notes.checks"
for size in $sizes; do
    dir=$work/p$size
    mkdir -p "$dir"
    printf '\r\n\r\n' > "$dir/KORVALIS.INP"
    for layout in lines rows; do
        page=$layout.html
        [ -f "$dir/$page" ] || "$work/genzeilen" "$size" "$layout" "$dir/$page"
        measure "$runs" "korvalis-zeilen" "$size" "$layout" zeilen.out "$zeilen $page > zeilen.out"
        # Both read the same rows: a check that the peer did the whole work.
        if [ -n "$sax" ]; then
            measure "$runs" "libxml2 SAX" "$size" "$layout" sax.out "$sax $page > sax.out"
            z=$(grep -c '^<tr>$' "$dir/zeilen.out" || true)
            s=$(grep -c '^<tr>$' "$dir/sax.out" || true)
            echo "$size MB $layout: rows korvalis-zeilen $z, libxml2 SAX $s" | tee -a "$work/notes.checks"
        fi
        if [ $haveLxml = 1 ] && [ "$size" -le 100 ]; then
            measure "$slowRuns" "lxml.html" "$size" "$layout" lxml.out "$python $root/bench/zeilen_lxml.py $page lxml.out"
        fi
        if [ "$size" -eq 10 ]; then
            measure "$runs" "pipeline: korvalis-zeilen + korvalis -all" "$size" "$layout" "$layout.htm" \
                "$zeilen $page > $layout.htm && $korvalis -all $layout.htm"
            # pandas grows with the square of the page's tables: one run, stopped at a limit.
            [ $havePandas = 1 ] && measure 1 "pandas.read_html" "$size" "$layout" pandas.csv \
                "timeout $pandasLimit $python $root/bench/zeilen_pandas.py $page pandas.csv"
        fi
    done
    rm -f "$dir"/*.out "$dir"/*.htm "$dir"/*.aus "$dir"/*.csv "$dir"/korvalis.*
done
# On 1 MB pages pandas finishes: the pipeline against it in full.
if [ $havePandas = 1 ]; then
    dir=$work/p1
    mkdir -p "$dir"
    printf '\r\n\r\n' > "$dir/KORVALIS.INP"
    for layout in lines rows; do
        page=$layout.html
        [ -f "$dir/$page" ] || "$work/genzeilen" 1 "$layout" "$dir/$page"
        measure "$runs" "pipeline: korvalis-zeilen + korvalis -all" 1 "$layout" "$layout.htm" \
            "$zeilen $page > $layout.htm && $korvalis -all $layout.htm"
        measure "$slowRuns" "pandas.read_html" 1 "$layout" pandas.csv "$python $root/bench/zeilen_pandas.py $page pandas.csv"
    done
fi
[ "${BENCH_LARGE:-0}" = 1 ] && echo "lxml.html skipped at 1000 MB: it holds the whole tree (gigabytes)" >> "$work/notes"

# Instructions per input byte and where they go, for the 100 MB rows page.
profile=""
if command -v valgrind >/dev/null 2>&1 && [ -f "$work/p100/rows.html" ]; then
    (cd "$work/p100" && valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
        "$zeilen" rows.html > /dev/null 2> "$work/callgrind.log")
    ir=$(awk '/refs:/ {gsub(",", "", $NF); print $NF}' "$work/callgrind.log")
    bytes=$(wc -c < "$work/p100/rows.html")
    profile=$(awk -v ir="$ir" -v b="$bytes" 'BEGIN {printf "%.2f", ir / b}')
    callgrind_annotate "$work/callgrind.out" 2>/dev/null | grep -E '^ *[0-9,]+ \(' | head -12 > "$work/hot" || true
fi

{
    echo "# korvalis-zeilen benchmark"
    echo
    echo "$(date -u +%Y-%m-%d), $(uname -m), $(nproc) cores; \`make bench\` (bench/zeilen.sh): median of $runs runs ($slowRuns for lxml.html and pandas), each after a sync and with the output files of the run before removed, both outside the timing; peak resident memory from /usr/bin/time. Pages from bench/genzeilen.cpp: *lines* has one tag or cell text a line (Latin-1), *rows* a whole row on one line with tabs, omitted end tags, entities (UTF-8)."
    echo
    echo "| MB | layout | command | wall s | MB/s | peak RSS MiB | time / korvalis-zeilen |"
    echo "|---:|---|---|---:|---:|---:|---:|"
    awk -F'|' '
        { size[NR]=$1; lay[NR]=$2; cmd[NR]=$3; wall[NR]=$4; rss[NR]=$5; end[NR]=$6
          if ($3 == "korvalis-zeilen") z[$1 "|" $2]=$4; if ($3 ~ /^pipeline/) p[$1 "|" $2]=$4 }
        END { for (i=1; i<=NR; i++) {
            k = size[i] "|" lay[i]; w = wall[i]
            mbs = w > 0 ? sprintf(size[i] / w < 10 ? "%.2f" : "%.0f", size[i] / w) : "-"
            base = (cmd[i] ~ /^pandas/) ? p[k] : z[k]
            ratio = (cmd[i] != "korvalis-zeilen" && cmd[i] !~ /^pipeline/ && base > 0) ? sprintf("%.1f", w / base) : ""
            stopped = end[i] == "stopped"
            if (end[i] == "failed") { ratio = "failed"; mbs = "-" }
            if (cmd[i] ~ /^pandas/ && ratio != "" && !(end[i] == "failed")) ratio = (stopped ? "> " : "") ratio " (pipeline)"
            ws = sprintf("%.4f", w); if (stopped) { ws = "> " w " (stopped)"; mbs = "< " mbs }
            printf "| %s | %s | %s | %s | %s | %.1f | %s |\n", size[i], lay[i], cmd[i], ws, mbs, rss[i] / 1024, ratio } }' "$work/table"
    echo
    echo "pandas.read_html on 10 MB: one run, stopped after $pandasLimit s; its XPath \`//table//*[re:test(text(), '.+')]/ancestor::table\` grows with the square of the page's tables, so it is measured in full on 1 MB pages as well."
    echo
    echo "Targets: at least 300 MB/s, 7 times libxml2 SAX and 60 times lxml.html on 100 MB; peak RSS at most 4 MiB, the same for every size; the pipeline at least 50 times faster than pandas.read_html on 10 MB."
    awk -F'|' '
        $6 != "ok" && $6 != "stopped" { next }
        { k = $1 "|" $2; t[k "|" $3] = $4; if ($3 == "korvalis-zeilen") { r = $5 / 1024; lo = (lo == "" || r < lo) ? r : lo; hi = r > hi ? r : hi } }
        END {
            for (k in t) { split(k, f, "|"); if (f[1] == 100 && f[3] == "korvalis-zeilen") {
                z = t[k]; sax = t[f[1] "|" f[2] "|libxml2 SAX"]; lx = t[f[1] "|" f[2] "|lxml.html"]
                printf "- 100 MB %s: %.0f MB/s (target 300)", f[2], 100 / z
                if (sax > 0) printf ", %.1f times libxml2 SAX (target 7)", sax / z
                if (lx > 0) printf ", %.1f times lxml.html (target 60)", lx / z
                printf "\n" } }
            for (k in t) { split(k, f, "|"); if (f[1] == 10 && f[3] ~ /^pandas/ && t[f[1] "|" f[2] "|pipeline: korvalis-zeilen + korvalis -all"] > 0)
                printf "- 10 MB %s: the pipeline at least %.0f times faster than pandas.read_html (target 50)\n", f[2], t[k] / t[f[1] "|" f[2] "|pipeline: korvalis-zeilen + korvalis -all"] }
            printf "- peak RSS of korvalis-zeilen: %.1f to %.1f MiB over all sizes (target: at most 4 MiB, the same for every size)\n", lo, hi
        }' "$work/table" | sort
    [ -n "$profile" ] && { echo; echo "callgrind, 100 MB rows page: $profile instructions per input byte; the most expensive functions:"; echo; echo '```'; cat "$work/hot"; echo '```'; }
    [ -f "$work/notes.checks" ] && { echo; sed 's/^/- /' "$work/notes.checks"; }
    [ -f "$work/notes" ] && { echo; sed 's/^/- /' "$work/notes"; }
} > "$results"
cat "$results"
