#!/bin/bash
# The ext4 quick scan against The Sleuth Kit, extundelete and ext4magic, on
# volumes written and deleted in through the kernel (loop device, ordered
# data, a journal): what a user's `rm` leaves.
#
#   peers   a 128 MiB volume with folders, names in several scripts, files
#           larger than one extent, some deleted a few seconds after they
#           were written, a folder tree deleted whole. Counts the deleted
#           files `fls -r -d` names, those the quick scan lists, and the
#           files each of `quillmark-cli recover`, extundelete and ext4magic
#           brings back byte for byte under their own paths.
#   bench   FILES (100,000) small files in 100 folders on a 4 GiB volume, one
#           in ten deleted: wall time and peak memory of `quillmark-cli scan`
#           and of `fls -r` in one run each (/usr/bin/time).
#
# Usage: bench/ext_scan.sh [quillmark-cli] [peers|bench|both] [work-folder]
# Needs root, loop devices, e2fsprogs, sleuthkit, extundelete, ext4magic.
set -euo pipefail

CLI=$(realpath "${1:-build/quillmark-cli}")
MODE=${2:-both}
WORK=${3:-/var/tmp/quillmark-ext-bench}
FILES=${FILES:-100000}
export PATH="$PATH:/sbin:/usr/sbin"
export QUILLMARK_DATA_DIR=$WORK/ScanLog
mkdir -p "$WORK"

mounted=""
loop=""
cleanup() {
  [ -n "$mounted" ] && umount "$mounted" 2>/dev/null || true
  [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null || true
}
trap cleanup EXIT

mount_image() {
  loop=$(losetup -f --show "$1")
  mkdir -p "$WORK/mnt"
  mount -o data=ordered "$loop" "$WORK/mnt"
  mounted=$WORK/mnt
}
unmount_image() {
  sync
  umount "$mounted"
  mounted=""
  losetup -d "$loop"
  loop=""
}

peers() {
  local img=$WORK/peers.img orig=$WORK/orig
  rm -rf "$img" "$orig" "$WORK/ours" "$WORK/RECOVERED_FILES" "$WORK/em"
  truncate -s 128M "$img"
  mkfs.ext4 -q -F "$img"
  mount_image "$img"
  python3 - "$mounted" "$orig" <<'PY'
import os, random, shutil, sys, time
root, orig = sys.argv[1:3]
r = random.Random(30)
def data(n): return r.randbytes(n)
names = ["IMG_%04d.jpg", "Ünïcödé %d.txt", "ελληνικά %d.doc", "日本語のファイル名 %d.pdf",
         "кириллица %d.bin", "עברית %d.odt", "a rather long name that goes on and on %d.dat"]
folders = ["Pictures/2024", "Dokumente/Übersicht", "Έγγραφα", "写真/2024", "old/tree/deep/er",
           "music"]
for f in folders: os.makedirs(os.path.join(root, f), exist_ok=True)
written = []
for i in range(60):
    path = os.path.join(folders[i % len(folders)], names[i % len(names)] % i)
    with open(os.path.join(root, path), "wb") as out: out.write(data(r.randint(1, 400_000)))
    written.append(path)
# Written in turns, a chunk at a time and synced: files in several extents.
handles = [open(os.path.join(root, "music", "track %02d.mp3" % k), "wb") for k in range(6)]
for _ in range(8):
    for h in handles:
        h.write(data(200_000)); h.flush(); os.fsync(h.fileno())
for k, h in enumerate(handles):
    h.close(); written.append(os.path.join("music", "track %02d.mp3" % k))
shutil.copytree(root, orig, ignore=shutil.ignore_patterns("lost+found"))
os.sync()
time.sleep(6)  # past the journal's commit interval
gone = [p for i, p in enumerate(written)
        if i % 3 == 0 or (p.startswith("music/track") and int(p[-6:-4]) % 2 == 0)]
for p in gone:
    if not p.startswith("old/"): os.remove(os.path.join(root, p))
shutil.rmtree(os.path.join(root, "old"))
deleted = len([p for p in gone if not p.startswith("old/")]) + sum(1 for p in written if p.startswith("old/"))
print(len(written), "files written,", deleted, "deleted")
PY
  unmount_image
  local fls_count ours_listed ours_exact eu_exact em_exact
  { fls -r -d -p "$img" | grep '^r/r \* ' | cut -f2 | grep -v '^\$OrphanFiles' || true; } | sort > "$WORK/fls.txt"
  fls_count=$(wc -l < "$WORK/fls.txt")
  "$CLI" recover -q --keep-paths --include-damaged -o "$WORK/ours" "$img" >/dev/null
  (cd "$WORK/ours" && find . -type f | sed 's#^\./##' | sort) > "$WORK/ours.txt"
  ours_listed=$(wc -l < "$WORK/ours.txt")
  (cd "$WORK" && extundelete --restore-all "$img" >/dev/null 2>&1 || true)
  mkdir -p "$WORK/em"
  ext4magic "$img" -r -d "$WORK/em" >/dev/null 2>&1 || true
  exact() { [ -d "$1" ] || { echo 0; return; }
            (cd "$1" && find . -type f | while read -r f; do if cmp -s "$f" "$orig/$f"; then echo "$f"; fi; done) | wc -l; }
  ours_exact=$(exact "$WORK/ours")
  eu_exact=$(exact "$WORK/RECOVERED_FILES")
  em_exact=$(exact "$WORK/em")
  echo "fls -r -d names $fls_count deleted files; the quick scan lists $ours_listed files"
  comm -23 "$WORK/fls.txt" "$WORK/ours.txt" | sed 's/^/  named by fls, not listed: /'
  echo "byte-exact under their paths: quillmark-cli recover $ours_exact, extundelete $eu_exact, ext4magic $em_exact"
}

bench() {
  local img=$WORK/bench.img
  if [ ! -e "$img.done" ]; then
    rm -f "$img"
    truncate -s 4G "$img"
    mkfs.ext4 -q -F "$img"
    mount_image "$img"
    python3 - "$mounted" "$FILES" <<'PY'
import os, sys
root, files = sys.argv[1], int(sys.argv[2])
for d in range(100): os.makedirs(os.path.join(root, "folder %03d" % d), exist_ok=True)
for i in range(files):
    with open(os.path.join(root, "folder %03d" % (i % 100), "a file with a longer name %06d.txt" % i), "wb") as f:
        f.write(b"x" * (100 + i % 3000))
os.sync()
for i in range(0, files, 10):
    os.remove(os.path.join(root, "folder %03d" % (i % 100), "a file with a longer name %06d.txt" % i))
PY
    unmount_image
    touch "$img.done"
  fi
  /usr/bin/time -f "quillmark-cli scan: %e s, peak %M KiB" "$CLI" scan -q "$img" > /dev/null
  /usr/bin/time -f "fls -r: %e s, peak %M KiB" fls -r "$img" > /dev/null
}

case $MODE in
  peers) peers ;;
  bench) bench ;;
  *) peers; bench ;;
esac
