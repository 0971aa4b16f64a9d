#!/bin/bash
# Runs every agent kill storm once and writes a summary table.
#
#   bench/run_storms.sh BUILD_DIR [WORK_DIR]
#
# BUILD_DIR is a build folder (its bin/ holds save_job and OutlookAgent); WORK_DIR (default
# /work/bench-data/storms-<time>) gets one log per run and summary.md. The runs, one after
# the other:
#   pst-quiet   kill_storm.py: 50 jobs x 2,000 messages to PST, agent killed 1-5 times
#   pst-busy    the same beside 16 busy loops
#   msg, store, olm-pst, olm-msg   route_storm.py: 20 jobs x 2,000 messages each
# Jobs run STORM_PARALLEL (default 3) at a time. Exits 1 when any run found a fault (its log
# names the job and keeps its output below WORK_DIR). Python: Debian's /usr/bin/python3 (pypff,
# olefile). Takes about 17 minutes on this 8-core machine under a load of 60-75 from other work.
set -u
if [ $# -lt 1 ] || [ ! -x "$1/bin/save_job" ] || [ ! -x "$1/bin/OutlookAgent" ]; then
    echo "usage: $0 BUILD_DIR [WORK_DIR]   (BUILD_DIR/bin must hold save_job and OutlookAgent)" >&2
    exit 2
fi
BIN=$(cd "$1/bin" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=${2:-/work/bench-data/storms-$(date -u +%Y%m%dT%H%M%S)}
PARALLEL=${STORM_PARALLEL:-3}
mkdir -p "$WORK"
SUMMARY="$WORK/summary.md"
{
    echo "# Kill storms ($(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load before: $(cut -d' ' -f1-3 /proc/loadavg))"
    echo
    echo "build: $BIN; jobs run $PARALLEL at a time"
    echo
    echo "| run | jobs | kills | saved | failed | duplicates | torn | missing | extra | leftover | faulty jobs | seconds |"
    echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
} > "$SUMMARY"

status=0
run() {
    local name=$1
    shift
    local log="$WORK/$name.log" start end code
    start=$(date +%s)
    /usr/bin/python3 "$@" --bin "$BIN" --parallel "$PARALLEL" --work "$WORK/$name" > "$log" 2>&1
    code=$?
    end=$(date +%s)
    [ $code -eq 0 ] || status=1
    /usr/bin/python3 - "$log" "$name" $((end - start)) >> "$SUMMARY" <<'PY'
import re, sys
log, name, seconds = sys.argv[1], sys.argv[2], sys.argv[3]
text = open(log, errors="replace").read()
total = dict(re.findall(r"(\w+) (-?\d+)", (re.findall(r"^total: .*$", text, re.M) or ["total:"])[-1]))
bad = sum(1 for line in re.findall(r"^job \d+: .*$", text, re.M)
          if any(int(v) for k, v in re.findall(r"(duplicates|torn|missing|extra|leftover) (\d+)", line)))
cells = [total.get(k, "?") for k in ("jobs", "kills", "saved", "failed", "duplicates", "torn", "missing", "extra")]
cells.append(total.get("leftover", "-"))
print("| %s | %s | %d | %s |" % (name, " | ".join(cells), bad, seconds))
PY
    echo "$name: $(tail -n 1 "$log")"
}

run pst-quiet "$HERE/kill_storm.py" --jobs 50 --messages 2000
run pst-busy "$HERE/kill_storm.py" --jobs 50 --messages 2000 --busy 16
for route in msg store olm-pst olm-msg; do
    run "$route" "$HERE/route_storm.py" --route "$route" --jobs 20 --messages 2000
done
echo
cat "$SUMMARY"
exit $status
