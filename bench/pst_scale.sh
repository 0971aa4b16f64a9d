#!/usr/bin/env bash
# How PST writing scales with the size of a store without a split: writes one
# store from each of three mailboxes (0.4, 1.3 and 5 GB) with bench/mbox_to_pst
# and prints, for each, the time per GB of mailbox (wall and CPU), the writer's
# peak memory, and the item count read back by pstdump --folders and, for the
# two smaller stores, by pypff. Each store is deleted once counted.
#
#   bench/pst_scale.sh [--build DIR] [--data DIR] [--out DIR] [--sizes "400 1300 4880"]
#                      [--keep] [--agent]
#
#   --build DIR   the build tree (default: build beside this script's folder)
#   --data DIR    where the mailboxes are: big-SIZE.mbox (default /work/bench-data);
#                 a missing one is made with gen-mbox.py SIZE (MB), which is looked
#                 for in ../shared/bench beside the source tree
#   --out DIR     where the stores go for the time of their count (default DATA/pst-scale)
#   --sizes LIST  the mailbox sizes in MB (default "400 1300 4880")
#   --keep        keep the stores
#   --agent       also save the 1.3 GB mailbox through the agent (bench/save_job --type pst)
#                 and print the agent's peak memory
#
# Needs about 1.1 times the mailbox size of free space for the largest store.
# Figures from a busy machine vary: the CPU time per GB varies less than the wall time.
# OUT/scale-SIZE.log keeps the writer's output with the time of each 20,000 items.
set -u

here="$(cd "$(dirname "$0")" && pwd)"
src="$(dirname "$here")"
build="$src/build"
data=/work/bench-data
out=""
sizes="400 1300 4880"
keep=0
agent=0
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build="$2"; shift 2 ;;
        --data) data="$2"; shift 2 ;;
        --out) out="$2"; shift 2 ;;
        --sizes) sizes="$2"; shift 2 ;;
        --keep) keep=1; shift ;;
        --agent) agent=1; shift ;;
        *) sed -n '2,25p' "$0"; exit 2 ;;
    esac
done
[ -n "$out" ] || out="$data/pst-scale"
tool="$build/bin/mbox_to_pst"
dump="$build/bin/pstdump"
for t in "$tool" "$dump"; do
    [ -x "$t" ] || { echo "missing $t: build the targets mbox_to_pst and pstdump" >&2; exit 1; }
done
mkdir -p "$out" || exit 1

gen=""
for g in "$src/../shared/bench/gen-mbox.py" "$src/../../shared/bench/gen-mbox.py" /work/shared/bench/gen-mbox.py; do
    [ -f "$g" ] && { gen="$g"; break; }
done

pypff_count() {
    /usr/bin/python3 "$here/pypff_count.py" "$1"
}

started=$(date +%s)
printf '%-8s %8s %8s %9s %9s %9s %10s %9s %9s\n' mailbox items "GB" "wall s" "s/GB" "CPU s/GB" "peak MB" pstdump pypff
for size in $sizes; do
    mbox="$data/big-$size.mbox"
    if [ ! -f "$mbox" ]; then
        [ -n "$gen" ] || { echo "no $mbox and no gen-mbox.py to make it" >&2; exit 1; }
        echo "making $mbox" >&2
        /usr/bin/python3 "$gen" "$size" "$mbox" >/dev/null || exit 1
    fi
    pst="$out/scale-$size.pst"
    rm -f "$pst"
    log="$out/scale-$size.log"
    # %e wall, %U user, %S system seconds, %M peak resident KB.
    # The log also holds the time of every 20,000 items (wall and CPU), to see a slowdown.
    /usr/bin/time -f 'TIME %e %U %S %M' "$tool" --progress 20000 "$mbox" "$pst" >"$out/scale-$size.items" 2>"$log"
    rc=$?
    if [ $rc -ne 0 ]; then
        echo "mbox_to_pst failed on $mbox (rc $rc):" >&2
        cat "$log" >&2
        exit 1
    fi
    read -r _ wall user sys rss < <(grep '^TIME ' "$log" | tail -1)
    items=$(head -1 "$out/scale-$size.items")
    bytes=$(stat -c %s "$mbox")
    dumped=$("$dump" "$pst" --folders 2>/dev/null | sed -n 's/.* items=\([0-9]*\).*/\1/p' | awk '{s += $1} END {print s + 0}')
    viaPypff="-"
    if [ "$size" -le 1300 ]; then viaPypff=$(pypff_count "$pst" 2>/dev/null || echo "failed"); fi
    awk -v n="$mbox" -v items="$items" -v b="$bytes" -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" \
        -v d="$dumped" -v p="$viaPypff" 'BEGIN {
            gb = b / 1e9
            printf "%-8s %8d %8.2f %9.1f %9.2f %9.2f %10.1f %9s %9s\n", substr(n, match(n, /[^\/]*$/)), items, gb, w,
                   w / gb, (u + s) / gb, r / 1024, d, p }'
    [ "$dumped" = "$items" ] || echo "  pstdump counts $dumped items, the writer wrote $items" >&2
    [ "$viaPypff" = "-" ] || [ "$viaPypff" = "$items" ] || echo "  pypff counts $viaPypff items, the writer wrote $items" >&2
    [ $keep -eq 1 ] || rm -f "$pst"
done

if [ $agent -eq 1 ]; then
    job="$build/bin/save_job"
    mbox="$data/big-1300.mbox"
    dest="$out/agent"
    rm -rf "$dest"
    mkdir -p "$dest"
    echo "agent route (save_job --type pst) on $(basename "$mbox"):"
    "$job" --type pst --dest "$dest" "$mbox" 2>&1 | grep -E 'peak memory|saved|items|time' | sed 's/^/  /'
    [ $keep -eq 1 ] || rm -rf "$dest"
fi
echo "run time of this script: $(( $(date +%s) - started )) s"
