#!/bin/bash
# Carving where random bytes follow every file: a 2 GiB image of random
# bytes holding about 400 real files of every carved type (pictures, audio,
# video, archives, documents, databases, fonts, text), each written at a
# random sector over the random bytes (bench/make_structure_image.py).
# Runs, from a warm page cache and one after the other:
#
#   cat        cat IMAGE > /dev/null (the page-cache read speed)
#   scan       quillmark-cli scan IMAGE --deep --whole --quiet (the read rate)
#   deep       quillmark-cli recover IMAGE --deep --whole --out DIR --quiet
#   photorec   photorec /cmd IMAGE ... search, the same file types
#
# and prints per type how many placed files each gives back byte for byte,
# the noise (files given back whose first bytes begin no placed file), the
# wall times, and the read rate of the deep scan against cat's. cat, scan
# and photorec run RUNS times in turns (3 by default) and their median
# times are compared: on a machine shared with other work one run says
# little.
#
# BLANK=1 builds and reads an image of zeros instead, so that zeros follow
# every file, as a file system leaves its slack.
#
# Usage: bench/structure_ends.sh [quillmark-cli] [GiB] [work-folder]
# Needs photorec (testdisk), /usr/bin/time, python3 with Pillow, gzip,
# bzip2, xz, 7z, sqlite3; ffmpeg adds the real audio and video files.
set -euo pipefail

CLI=${1:-build/quillmark-cli}
GIB=${2:-2}
WORK=${3:-/var/tmp/quillmark-structure-bench}
OUT=${OUT:-/dev/shm/quillmark-structure-bench}
FILES=${FILES:-400}
RUNS=${RUNS:-3}
HERE=$(cd "$(dirname "$0")" && pwd)

for tool in photorec /usr/bin/time /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (apt-get install testdisk time python3-pil)" >&2; exit 2; }
done
[ -x "$CLI" ] || { echo "no quillmark-cli at $CLI" >&2; exit 2; }
mkdir -p "$WORK"
BLANK=${BLANK:-0}
if [ "$BLANK" = 1 ]; then
  IMAGE="$WORK/structure-zeros-${GIB}g.img"
  BACKGROUND=zeros
else
  IMAGE="$WORK/structure-${GIB}g.img"
  BACKGROUND=random
fi
if [ ! -f "$IMAGE.manifest" ]; then
  echo "building $IMAGE..." >&2
  /usr/bin/python3 "$HERE/make_structure_image.py" "$IMAGE" "$GIB" "$FILES" "$BACKGROUND"
fi
BYTES=$(stat -c %s "$IMAGE")

# PhotoRec's names for the same types: its riff takes wav, avi and webp,
# mov takes mp4, m4a and 3gp, mkv takes webm, zip takes docx, epub and odt.
PHOTOREC_TYPES="jpg png gif bmp ico tif riff mov mkv mp3 flac ogg gz bz2 xz 7z zip pdf sqlite ttf woff txt"
opts="partition_none,fileopt,everything,disable"
for t in $PHOTOREC_TYPES; do opts="$opts,$t,enable"; done
opts="$opts,search"

seconds() {  # command... -> wall seconds on stdout; processor seconds to $WORK/cpu.txt
  /usr/bin/time -f '%e %U %S' -o "$WORK/time.txt" "$@" >/dev/null 2>&1 || true
  awk '{print $2 + $3}' "$WORK/time.txt" > "$WORK/cpu.txt"
  cut -d' ' -f1 "$WORK/time.txt"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

cat "$IMAGE" > /dev/null
rm -rf "$OUT"
mkdir -p "$OUT"
# The scan alone gives the read rate; recover scans again and writes the
# files, which are compared. PhotoRec's last run's files are compared.
: > "$WORK/cat.times"; : > "$WORK/scan.times"; : > "$WORK/photorec.times"
: > "$WORK/scan.cpu"; : > "$WORK/photorec.cpu"
for run in $(seq "$RUNS"); do
  seconds sh -c "cat '$IMAGE' > /dev/null" >> "$WORK/cat.times"
  rm -rf "$OUT/logs" "$OUT/photorec"
  mkdir -p "$OUT/logs" "$OUT/photorec"
  QUILLMARK_DATA_DIR="$OUT/logs" seconds "$CLI" scan "$IMAGE" --deep --whole --quiet >> "$WORK/scan.times"
  cat "$WORK/cpu.txt" >> "$WORK/scan.cpu"
  (cd "$OUT/photorec" && seconds photorec /log /d "$OUT/photorec/recup" /cmd "$IMAGE" "$opts") >> "$WORK/photorec.times"
  cat "$WORK/cpu.txt" >> "$WORK/photorec.cpu"
done
T_CAT=$(median < "$WORK/cat.times")
T_SCAN=$(median < "$WORK/scan.times")
T_PHOTOREC=$(median < "$WORK/photorec.times")
T_DEEP=$(QUILLMARK_DATA_DIR="$OUT/logs" seconds "$CLI" recover "$IMAGE" --deep --whole --out "$OUT/deep" --quiet)
# Processor time (user and system) tells how much work each does, where
# a machine busy with other work stretches the wall times.
echo "median processor time (s): scan $(median < "$WORK/scan.cpu"), photorec $(median < "$WORK/photorec.cpu")"
echo "runs (s): cat $(tr '\n' ' ' < "$WORK/cat.times")| scan $(tr '\n' ' ' < "$WORK/scan.times")| photorec $(tr '\n' ' ' < "$WORK/photorec.times")"

/usr/bin/python3 - "$IMAGE.manifest" "$OUT/deep" "$OUT/photorec" "$BYTES" "$T_CAT" "$T_SCAN" "$T_DEEP" "$T_PHOTOREC" "$BACKGROUND" <<'EOF'
import collections, hashlib, os, sys
manifest, deep, photorec, size, t_cat, t_scan, t_deep, t_photorec, background = sys.argv[1:]
size, t_cat, t_scan, t_deep, t_photorec = int(size), float(t_cat), float(t_scan), float(t_deep), float(t_photorec)
placed = [line.split() for line in open(manifest)]
by_hash = {p[3]: p[2] for p in placed}
heads = {p[4] for p in placed}

def outputs(root):
    for folder, _, names in os.walk(root):
        for n in names:
            if n in ('report.xml', 'photorec.log') or n.endswith('.ses'):
                continue
            data = open(os.path.join(folder, n), 'rb').read()
            yield hashlib.sha256(data).hexdigest(), hashlib.sha256(data[:512]).hexdigest()

def tally(root):
    exact, noise, total = set(), 0, 0
    for whole, head in outputs(root):
        total += 1
        if whole in by_hash:
            exact.add(whole)
        elif head not in heads:
            noise += 1
    return exact, noise, total

deep_exact, deep_noise, deep_total = tally(deep)
pr_exact, pr_noise, pr_total = tally(photorec)
types = collections.Counter(p[2] for p in placed)
what = 'random bytes' if background == 'random' else 'zeros'
print(f'{len(placed)} files placed in {size >> 20} MiB of {what}, {what} after each')
print(f"{'type':6} {'placed':>6} {'deep':>6} {'photorec':>8}")
for t in sorted(types):
    d = sum(1 for q in placed if q[2] == t and q[3] in deep_exact)
    p = sum(1 for q in placed if q[2] == t and q[3] in pr_exact)
    print(f'{t:6} {types[t]:6} {d:6} {p:8}')
print(f"{'all':6} {len(placed):6} {sum(1 for q in placed if q[3] in deep_exact):6} "
      f"{sum(1 for q in placed if q[3] in pr_exact):8}")
print(f'files given back: deep {deep_total}, photorec {pr_total}; '
      f'noise (beginning no placed file): deep {deep_noise}, photorec {pr_noise}')
rate = lambda t: size / t / 1e9 if t > 0 else 0
print(f'median time: cat {t_cat:.2f} s ({rate(t_cat):.2f} GB/s), deep scan {t_scan:.2f} s ({rate(t_scan):.2f} GB/s), '
      f'deep recover {t_deep:.2f} s, photorec {t_photorec:.2f} s')
if t_photorec > 0 and t_scan > 0:
    print(f'deep scan / photorec time: {t_scan / t_photorec:.2f} (recover: {t_deep / t_photorec:.2f}); '
          f'deep scan read rate / cat: {t_cat / t_scan:.2f}')
EOF
