#!/bin/bash
# The exFAT quick scan against The Sleuth Kit, on volumes written through
# exfat-fuse (the kernel has no exFAT driver) on a loop device.
#
#   peers   a 128 MiB volume (4 KiB clusters) with folders, long names in
#           several scripts, contiguous files and files written in turns
#           (fragmented), some deleted, a folder tree deleted whole. Counts
#           the deleted files `fls -r -d` lists, those the quick scan lists
#           under the same path, and the files each of tsk_recover and
#           `quillmark-cli recover` brings back byte for byte.
#   bench   FILES (50,000) small files in 100 folders on a 4 GiB volume, one
#           in ten deleted: wall time and peak memory of `quillmark-cli scan`
#           and of `fls -r` in one run each (/usr/bin/time).
#   deep    a 128 MiB card (4 KiB clusters) of pictures, sound, archives
#           and text in folders, one in five deleted, formatted again with
#           mkfs.exfat, once with its own cluster size and once with 512-byte
#           clusters: the files the deep scan (`recover --deep`) gives back
#           byte for byte, and how many of them under their own name and
#           folder, against PhotoRec on the same image (byte for byte,
#           whatever the name); wall time and peak memory of each.
#
# Usage: bench/exfat_scan.sh [quillmark-cli] [peers|bench|deep|all] [work-folder]
# Needs root, /dev/fuse, loop devices, exfatprogs, exfat-fuse, sleuthkit;
# testdisk (PhotoRec) where it is installed.
set -euo pipefail

CLI=$(realpath "${1:-build/quillmark-cli}")
MODE=${2:-both}
WORK=${3:-/var/tmp/quillmark-exfat-bench}
FILES=${FILES:-50000}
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

# mount IMAGE: formats nothing, mounts the image at $WORK/mnt.
mount_image() {
  loop=$(losetup -f --show "$1")
  mkdir -p "$WORK/mnt"
  mount.exfat-fuse "$loop" "$WORK/mnt" >/dev/null 2>&1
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
  rm -rf "$img" "$orig" "$WORK/ours" "$WORK/tsk"
  truncate -s 128M "$img"
  mkfs.exfat -c 4096 "$img" >/dev/null
  mount_image "$img"
  python3 - "$mounted" "$orig" <<'PY'
import os, random, shutil, sys
root, orig = sys.argv[1:3]
r = random.Random(27)
def data(n): return r.randbytes(n)
names = ["IMG_%04d.jpg", "Ünïcödé %d.txt", "ελληνικά %d.doc", "日本語のファイル名 %d.pdf",
         "кириллица %d.bin", "עברית %d.odt", "a rather long name that goes on and on %d.dat"]
folders = ["DCIM/100CANON", "Dokumente/Übersicht", "Έγγραφα", "写真/2024", "old/tree/deep", "music"]
for f in folders: os.makedirs(os.path.join(root, f), exist_ok=True)
written = []
for i in range(60):
    path = os.path.join(folders[i % len(folders)], names[i % len(names)] % i)
    with open(os.path.join(root, path), "wb") as out: out.write(data(r.randint(1, 400_000)))
    written.append(path)
# Written in turns, a chunk at a time: fragmented files.
handles = [open(os.path.join(root, "music", "track %02d.mp3" % k), "wb") for k in range(6)]
for _ in range(8):
    for h in handles:
        h.write(data(24_000)); h.flush(); os.fsync(h.fileno())
for k, h in enumerate(handles):
    h.close(); written.append(os.path.join("music", "track %02d.mp3" % k))
shutil.copytree(root, orig, ignore=shutil.ignore_patterns())
# Every other track: the ones kept fill the gaps of those deleted.
gone = [p for i, p in enumerate(written)
        if i % 3 == 0 or (p.startswith("music/track") and int(p[-6:-4]) % 2 == 0)]
for p in gone:
    if not p.startswith("old/"): os.remove(os.path.join(root, p))
shutil.rmtree(os.path.join(root, "old"))
print(len(written), "files written,", len([p for p in gone if not p.startswith("old/")]) +
      sum(1 for p in written if p.startswith("old/")), "deleted")
PY
  unmount_image
  local fls_count ours_listed ours_exact tsk_exact
  fls -r -d -p "$img" | grep '^r/r \* ' | cut -f2 | grep -v '^\$OrphanFiles' | sort > "$WORK/fls.txt"
  fls_count=$(wc -l < "$WORK/fls.txt")
  "$CLI" recover -q --keep-paths --include-damaged -o "$WORK/ours" "$img" >/dev/null
  (cd "$WORK/ours" && find . -type f | sed 's#^\./##' | sort) > "$WORK/ours.txt"
  ours_listed=$(comm -12 "$WORK/fls.txt" "$WORK/ours.txt" | wc -l)
  tsk_recover "$img" "$WORK/tsk" >/dev/null
  exact() { (cd "$1" && find . -type f | while read -r f; do cmp -s "$f" "$orig/$f" && echo "$f"; done) | wc -l; }
  ours_exact=$(exact "$WORK/ours")
  tsk_exact=$(exact "$WORK/tsk")
  echo "fls -r -d lists $fls_count deleted files; the quick scan lists $ours_listed of them under the same path"
  comm -23 "$WORK/fls.txt" "$WORK/ours.txt" | sed 's/^/  missing: /'
  echo "byte-exact: quillmark-cli recover $ours_exact, tsk_recover $tsk_exact"
}

bench() {
  local img=$WORK/bench.img
  if [ ! -e "$img.done" ]; then
    rm -f "$img"
    truncate -s 4G "$img"
    mkfs.exfat "$img" >/dev/null
    mount_image "$img"
    python3 - "$mounted" "$FILES" <<'PY'
import os, sys
root, files = sys.argv[1], int(sys.argv[2])
for d in range(100): os.makedirs(os.path.join(root, "folder %03d" % d), exist_ok=True)
for i in range(files):
    with open(os.path.join(root, "folder %03d" % (i % 100), "a file with a longer name %06d.txt" % i), "wb") as f:
        f.write(b"x" * (100 + i % 3000))
for i in range(0, files, 10):
    os.remove(os.path.join(root, "folder %03d" % (i % 100), "a file with a longer name %06d.txt" % i))
PY
    unmount_image
    touch "$img.done"
  fi
  /usr/bin/time -f "quillmark-cli scan: %e s, peak %M KiB" "$CLI" scan -q "$img" > /dev/null
  /usr/bin/time -f "fls -r: %e s, peak %M KiB" fls -r "$img" > /dev/null
}

# deep: a card of pictures, sound, archives and text (formats PhotoRec
# knows) in folders, some deleted, formatted again.
deep() {
  cd "$WORK"  # PhotoRec writes its log here
  local card=$WORK/deep-card.img orig=$WORK/deep-orig
  if [ ! -e "$card.done" ]; then
    rm -rf "$card" "$orig"
    truncate -s 128M "$card"
    mkfs.exfat -c 4096 "$card" >/dev/null
    mount_image "$card"
    python3 - "$mounted" "$orig" <<'PY'
import io, os, random, shutil, struct, sys, wave, zipfile, zlib
root, orig = sys.argv[1:3]
r = random.Random(2027)
def png(w, h):
    def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
    raw = b"".join(b"\0" + r.randbytes(3 * w) for _ in range(h))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
def wav(seconds):
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000)
        w.writeframes(r.randbytes(16000 * seconds))
    return out.getvalue()
def zipped(n):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for k in range(n): z.writestr("part %d.txt" % k, " ".join(str(r.random()) for _ in range(900)))
    return out.getvalue()
def text(): return ("\n".join(" ".join(r.choice(["exFAT", "card", "folder", "Übersicht", "ελληνικά", "日本語"])
                                      for _ in range(12)) for _ in range(r.randint(20, 400)))).encode()
kinds = [("DCIM/100CANON", "IMG_%04d.png", lambda: png(r.randint(120, 400), r.randint(90, 300))),
         ("Musik/Übersicht", "Aufnahme %d.wav", lambda: wav(r.randint(1, 6))),
         ("Έγγραφα/αρχεία", "αρχείο %d.zip", lambda: zipped(r.randint(1, 5))),
         ("写真/2024/メモ", "メモ %d.txt", text)]
written = []
for i in range(80):
    folder, name, make = kinds[i % len(kinds)]
    os.makedirs(os.path.join(root, folder), exist_ok=True)
    path = os.path.join(folder, name % i)
    with open(os.path.join(root, path), "wb") as out: out.write(make())
    written.append(path)
shutil.copytree(root, orig)
for p in written[::5]: os.remove(os.path.join(root, p))
print(len(written), "files written,", len(written[::5]), "deleted before the format")
PY
    unmount_image
    touch "$card.done"
  fi
  # Content digests of every file the old volume held, deleted or not.
  (cd "$orig" && find . -type f -print0 | xargs -0 sha1sum | sed 's#  \./#  #') > "$WORK/deep-orig.sha1"
  local cluster img out took
  for cluster in 4096 512; do
    img=$WORK/formatted-$cluster.img
    cp "$card" "$img"
    mkfs.exfat -c "$cluster" "$img" >/dev/null
    out=$WORK/deep-$cluster
    rm -rf "$out" "$out-photorec"
    took=$( { /usr/bin/time -f "%e s, peak %M KiB" "$CLI" recover -q --deep --keep-paths \
               --include-damaged -o "$out" "$img" >/dev/null; } 2>&1 | tail -1)
    echo "formatted with $cluster-byte clusters:"
    python3 - "$WORK/deep-orig.sha1" "$out" "quillmark-cli recover --deep ($took)" <<'PY'
import hashlib, os, sys
orig = {}
for line in open(sys.argv[1], encoding="utf-8"):
    digest, path = line.rstrip("\n").split("  ", 1)
    orig.setdefault(digest, set()).add(path)
exact, named, seen = 0, 0, set()
for folder, _, files in os.walk(sys.argv[2]):
    for f in files:
        p = os.path.join(folder, f)
        d = hashlib.sha1(open(p, "rb").read()).hexdigest()
        if d not in orig or d in seen:
            continue
        seen.add(d)
        exact += 1
        rel = os.path.relpath(p, sys.argv[2])
        # Under its own name in its own folder; a top folder whose name went
        # with the old root counts when the rest of the path is its own.
        if any(rel == o or (rel.startswith("LostFolder") and "/" in o and
                            rel.split("/", 1)[1] == o.split("/", 1)[1]) for o in orig[d]):
            named += 1
print(f"  {sys.argv[3]}: {exact} of {sum(len(v) for v in orig.values())} byte for byte, {named} of them by name and folder")
PY
    if ! command -v photorec >/dev/null; then
      echo "  PhotoRec: not installed (testdisk)"
      continue
    fi
    mkdir -p "$out-photorec"
    took=$( { /usr/bin/time -f "%e s, peak %M KiB" photorec /log /d "$out-photorec/f" /cmd "$img" \
               partition_none,options,paranoid,keep_corrupted_file_no,fileopt,everything,enable,search \
               >/dev/null; } 2>&1 | tail -1)
    python3 - "$WORK/deep-orig.sha1" "$out-photorec" "PhotoRec ($took)" <<'PY'
import hashlib, os, sys
orig = {line.split("  ", 1)[0] for line in open(sys.argv[1], encoding="utf-8")}
got = set()
for folder, _, files in os.walk(sys.argv[2]):
    for f in files:
        got.add(hashlib.sha1(open(os.path.join(folder, f), "rb").read()).hexdigest())
print(f"  {sys.argv[3]}: {len(orig & got)} byte for byte, none by name")
PY
  done
}

case $MODE in
  peers) peers ;;
  bench) bench ;;
  deep) deep ;;
  *) peers; bench; deep ;;
esac
