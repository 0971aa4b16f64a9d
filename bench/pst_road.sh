#!/usr/bin/env bash
# Every figure of the road from a mailbox to a PST store, the references in the same run.
#
#   bench/pst_road.sh [--runs N] [--bin DIR] [--work DIR] [--busy N] MAILBOX
#
# Each round runs, one after the other on the same mailbox:
#   gmime       mbox_to_pst --gmime-only   (the reference: a full GMime parse, every part decoded)
#   pst         mbox_to_pst                (import and PST writer; the next messages imported on a
#                                           second core while these are written, the commits written
#                                           to the file on a third)
#   pst-serial  mbox_to_pst --serial       (the same, one message after the other on one core)
#   save_job    save_job --type pst        (the whole save through OutlookAgent)
# and prints each program's time and peak memory (save_job: its own and the agent's). After
# N rounds (default 3) it prints the medians and their ratios:
#   pst / gmime, pst-serial / gmime, save_job / pst, save_job / pst-serial.
# --busy N starts N busy processes beside the runs (ended by their ids at the end), to measure
# a loaded machine: twice the core count for "twice as many busy processes as cores".
# Stores go to --work (default: a new folder under ${TMPDIR:-/tmp}) and are removed after each run.
set -euo pipefail

runs=3
bin="$(cd "$(dirname "$0")/.." && pwd)/build/bin"
work=""
busy=0
while [ $# -gt 1 ]; do
    case "$1" in
        --runs) runs="$2"; shift 2 ;;
        --bin) bin="$2"; shift 2 ;;
        --work) work="$2"; shift 2 ;;
        --busy) busy="$2"; shift 2 ;;
        *) break ;;
    esac
done
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    sed -n '2,18p' "$0" >&2
    exit 2
fi
mbox="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
for p in mbox_to_pst save_job OutlookAgent; do
    [ -x "$bin/$p" ] || { echo "no $bin/$p (build the targets mbox_to_pst save_job OutlookAgent)" >&2; exit 2; }
done
owned_work=0
if [ -z "$work" ]; then
    work="$(mktemp -d "${TMPDIR:-/tmp}/pst_road.XXXXXX")"
    owned_work=1
fi
mkdir -p "$work"

busy_pids=()
cleanup() {
    for pid in "${busy_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work/pst.pst" "$work/serial.pst" "$work/dest"
    if [ "$owned_work" = 1 ]; then rm -rf "$work"; fi
}
trap cleanup EXIT
for ((i = 0; i < busy; i++)); do
    ( while :; do :; done ) &
    busy_pids+=($!)
done

TIMEFMT="%e %M"
# run NAME COMMAND...: wall seconds and peak KB of COMMAND into $work/NAME.fig; its output into
# $work/NAME.out (standard output) and $work/NAME.log (both)
run() {
    local name="$1"; shift
    /usr/bin/time -f "$TIMEFMT" -o "$work/$name.fig" "$@" 2>"$work/$name.log" | tee -a "$work/$name.log" >"$work/$name.out" || {
        echo "$name failed:" >&2; tail -5 "$work/$name.log" >&2; exit 1; }
}

echo "mailbox $mbox, $(nproc) cores, load at start: $(cut -d' ' -f1-3 /proc/loadavg), busy processes beside: $busy"
printf "%-5s %10s %10s %10s %10s %10s %10s %10s %12s\n" run gmime_s pst_s serial_s save_s gmime_MB pst_MB serial_MB "save/agent_MB"
declare -a T_G T_P T_S T_J
for ((r = 1; r <= runs; r++)); do
    run gmime "$bin/mbox_to_pst" --gmime-only "$mbox"
    rm -f "$work/pst.pst"
    run pst "$bin/mbox_to_pst" "$mbox" "$work/pst.pst"
    items_pst=$(head -1 "$work/pst.out")
    rm -f "$work/pst.pst" "$work/serial.pst"
    run serial "$bin/mbox_to_pst" --serial "$mbox" "$work/serial.pst"
    rm -f "$work/serial.pst"
    rm -rf "$work/dest"; mkdir -p "$work/dest"
    run save "$bin/save_job" --type pst --dest "$work/dest" --agent "$bin/OutlookAgent" "$mbox"
    saved=$(sed -n 's/^saved: //p' "$work/save.log")
    failed=$(sed -n 's/^failed: //p' "$work/save.log")
    own_mb=$(sed -n 's/^peak memory: \([0-9.]*\) MB.*/\1/p' "$work/save.log")
    agent_mb=$(sed -n 's/^peak memory: .*(agent and other children: \([0-9.]*\) MB).*/\1/p' "$work/save.log")
    rm -rf "$work/dest"
    if [ "$saved" != "$items_pst" ] || [ "$failed" != 0 ]; then
        echo "save_job saved $saved (failed $failed), mbox_to_pst wrote $items_pst: not the same work" >&2
        exit 1
    fi
    read -r tg mg <"$work/gmime.fig"
    read -r tp mp <"$work/pst.fig"
    read -r ts ms <"$work/serial.fig"
    read -r tj mj <"$work/save.fig"
    T_G+=("$tg"); T_P+=("$tp"); T_S+=("$ts"); T_J+=("$tj")
    printf "%-5s %10s %10s %10s %10s %10.1f %10.1f %10.1f %6s/%s\n" "$r" "$tg" "$tp" "$ts" "$tj" \
        "$(echo "$mg/1024" | bc -l)" "$(echo "$mp/1024" | bc -l)" "$(echo "$ms/1024" | bc -l)" \
        "$own_mb" "$agent_mb"
done

median() { printf "%s\n" "$@" | sort -g | awk '{a[NR]=$1} END {if (NR % 2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }
g=$(median "${T_G[@]}"); p=$(median "${T_P[@]}"); s=$(median "${T_S[@]}"); j=$(median "${T_J[@]}")
echo "medians of $runs runs: gmime $g s, pst $p s, pst-serial $s s, save_job $j s"
awk -v g="$g" -v p="$p" -v s="$s" -v j="$j" 'BEGIN {
    printf "pst / gmime            %.2f   (target at most 2.5)\n", p / g
    printf "pst-serial / gmime     %.2f\n", s / g
    printf "save_job / pst         %.2f   (target at most 1.2 quiet, 1.5 loaded)\n", j / p
    printf "save_job / pst-serial  %.2f\n", j / s
}'
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
