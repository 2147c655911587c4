#!/bin/bash
# The rescue copy against GNU ddrescue on one failing source.
#
# The source is a sparse SIZE (4 GiB) file with some data written across it,
# served through the tests' faulty-file-fs with BANDS (20) bad bands of 1 to
# 64 MiB, where every failed read takes DELAY_MS (5 ms). Both programs copy
# it in one run each into sparse images:
#   ddrescue -S -n -r0 SOURCE ddrescue.img ddrescue.map
#   quillmark-cli image SOURCE --out ours.img --rescue --no-scrape --retries 0
# Scraping is off for both: it reads each sector inside the bands once, the
# same for both, and would take hours at 5 ms a sector (SCRAPE=1 turns it
# on for both). Reported: bytes rescued (from each map), failed reads and
# the bad sectors they asked for, counted each time (from the device's read
# log), wall time, and whether the two images are the same. The run passes
# when the bytes rescued are the same, ours has no more failed reads and no
# more bad sectors asked, and takes at most 1.2 times ddrescue's time.
#
# Usage: bench/rescue_copy.sh [quillmark-cli] [faulty-file-fs] [work-folder]
# Needs root, /dev/fuse, fuse3, gddrescue, python3.
set -euo pipefail

CLI=$(realpath "${1:-build/quillmark-cli}")
FAULTY=$(realpath "${2:-build/tests/faulty-file-fs}")
WORK=${3:-/var/tmp/quillmark-rescue-bench}
SIZE=${SIZE:-4G}
BANDS=${BANDS:-20}
DELAY_MS=${DELAY_MS:-5}
SCRAPE=${SCRAPE:-0}
export QUILLMARK_DATA_DIR=$WORK/ScanLog
mkdir -p "$WORK"
rm -f "$WORK"/source.img "$WORK"/*.map "$WORK"/ours.img "$WORK"/ddrescue.img "$WORK"/reads.log

server=""
cleanup() {
  if [ -n "$server" ]; then
    fusermount3 -u "$WORK/mnt" 2>/dev/null || umount -l "$WORK/mnt" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
}
trap cleanup EXIT

truncate -s "$SIZE" "$WORK/source.img"
# Data across the source (1 MiB every 64 MiB) and the bad bands, as
# FIRST:COUNT sector ranges, seeded so runs compare.
ranges=$(python3 - "$WORK/source.img" "$BANDS" <<'PY'
import os, random, sys
path, bands = sys.argv[1], int(sys.argv[2])
size = os.path.getsize(path)
r = random.Random(28)
with open(path, "r+b") as f:
    for at in range(0, size, 64 << 20):
        f.seek(at)
        f.write(r.randbytes(1 << 20))
mib = 1 << 20
slots = size // mib
out = []
taken = []
while len(out) < bands:
    length = r.randint(1, 64)
    first = r.randrange(1, slots - length - 1)
    if any(first < b + l + 1 and b < first + length + 1 for b, l in taken):
        continue
    taken.append((first, length))
    # Not on MiB boundaries: edges inside a read, as on a real disk.
    skew = r.randrange(0, 2048)
    out.append(f"{first * 2048 + skew}:{length * 2048}")
print(" ".join(out))
PY
)
bad_sectors=$(echo "$ranges" | tr ' ' '\n' | awk -F: '{s += $2} END {print s}')

mkdir -p "$WORK/mnt"
"$FAULTY" --bad-delay-ms "$DELAY_MS" --log "$WORK/reads.log" "$WORK/source.img" "$WORK/mnt" $ranges &
server=$!
for _ in $(seq 200); do [ -e "$WORK/mnt/disk.img" ] && break; sleep 0.05; done
src=$WORK/mnt/disk.img

lines() { wc -l < "$WORK/reads.log"; }
# failed reads, and the bad sectors they asked for (each time it was asked),
# in log lines FROM..TO
failed() {
  python3 - "$WORK/reads.log" "$1" "$2" $ranges <<'PY'
import bisect, sys
log, first, last = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
bands = sorted(tuple(map(int, r.split(":"))) for r in sys.argv[4:])
starts = [b[0] for b in bands]
reads = sectors = 0
with open(log) as f:
    for n, line in enumerate(f, 1):
        if n <= first or n > last:
            continue
        offset, length, outcome = line.split()
        if outcome != "bad":
            continue
        reads += 1
        lo = int(offset) // 512
        hi = (int(offset) + int(length) + 511) // 512
        i = max(0, bisect.bisect_right(starts, lo) - 1)
        while i < len(bands) and bands[i][0] < hi:
            b0, bn = bands[i]
            sectors += max(0, min(hi, b0 + bn) - max(lo, b0))
            i += 1
print(reads, sectors)
PY
}
rescued() {
  python3 - "$1" <<'PY'
import sys
total = 0
seen_current = False
for line in open(sys.argv[1]):
    w = line.split()
    if not w or w[0].startswith("#"):
        continue
    if not seen_current:
        seen_current = True
        continue
    if w[2] == "+":
        total += int(w[1], 0)
print(total)
PY
}
now() { date +%s.%N; }

scrape_dd="-n"; scrape_ours="--no-scrape"
if [ "$SCRAPE" = 1 ]; then scrape_dd=""; scrape_ours=""; fi

echo "source: $SIZE, $BANDS bad bands ($bad_sectors sectors), ${DELAY_MS} ms a failed read"

before=$(lines)
t0=$(now)
ddrescue -S $scrape_dd -r0 -q "$src" "$WORK/ddrescue.img" "$WORK/ddrescue.map" || true
t1=$(now)
after=$(lines)
read -r dd_fails dd_sectors <<< "$(failed "$before" "$after")"
dd_time=$(awk "BEGIN {print $t1 - $t0}")

before=$(lines)
t0=$(now)
"$CLI" image "$src" --out "$WORK/ours.img" --rescue $scrape_ours --retries 0 --quiet > "$WORK/ours.out" || true
t1=$(now)
after=$(lines)
read -r our_fails our_sectors <<< "$(failed "$before" "$after")"
our_time=$(awk "BEGIN {print $t1 - $t0}")

dd_rescued=$(rescued "$WORK/ddrescue.map")
our_rescued=$(rescued "$WORK/ours.img.map")
same=no
cmp -s "$WORK/ddrescue.img" "$WORK/ours.img" && same=yes

printf "%-10s %16s %13s %18s %10s\n" program "bytes rescued" "failed reads" "bad sectors asked" "wall (s)"
printf "%-10s %16s %13s %18s %10.2f\n" ddrescue "$dd_rescued" "$dd_fails" "$dd_sectors" "$dd_time"
printf "%-10s %16s %13s %18s %10.2f\n" ours "$our_rescued" "$our_fails" "$our_sectors" "$our_time"
echo "images identical: $same"
echo "wall time ratio (ours / ddrescue): $(awk "BEGIN {printf \"%.3f\", $our_time / $dd_time}")"
[ "$dd_rescued" = "$our_rescued" ] && [ "$our_fails" -le "$dd_fails" ] &&
  [ "$our_sectors" -le "$dd_sectors" ] &&
  awk "BEGIN {exit !($our_time <= 1.2 * $dd_time)}"
