#!/usr/bin/env python3
"""Deleted files written in pieces on FAT32, against The Sleuth Kit and PhotoRec.

peers: a FAT32 volume (2 KiB clusters) receives 72 files (PNG, JPEG, ZIP,
  DOCX, PDF, MP4, WAV) the way a nearly full card does: slot files and gap
  files are written in turn, the slots are deleted, the real files are
  written into the holes (mtools takes the first free clusters), then the
  gaps (random bytes or zeros) and all 72 files are deleted. 32 files lie in
  2-4 pieces, 40 in one; the layout of each is checked with fls + istat
  before the deletion. Then

    quillmark-cli recover IMG --include-damaged      (quick scan)
    tsk_recover IMG
    photorec /cmd IMG search                         (when installed)

  and per tool the files brought back byte for byte (by content, whatever
  their names), of the fragmented ones and of all.

timing: the same 72 files, none in pieces: wall time of `scan` + `recover`
  (best of 7) for --cli and for --base-cli (a build without reassembly, or
  the same build with --no-reassemble when none is given).

Usage: bench/fragmented_fat.py [--cli build/release/quillmark-cli]
                               [--base-cli PATH] [--work DIR] [peers|timing|both]
Needs mtools, dosfstools, sleuthkit, python3-pil, ffmpeg; testdisk for PhotoRec.
"""
import argparse
import hashlib
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import time
import wave
import zipfile

CLUSTER = 2048
KINDS = ["png", "jpg", "zip", "docx", "pdf", "mp4", "wav"]
# How many of each kind lie in pieces (32 in all) and in one piece (40).
FRAGMENTED = {"png": 6, "jpg": 6, "zip": 4, "docx": 4, "pdf": 5, "mp4": 4, "wav": 3}
WHOLE = {"png": 6, "jpg": 6, "zip": 6, "docx": 6, "pdf": 6, "mp4": 5, "wav": 5}


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def picture(r, w, h):
    from PIL import Image
    im = Image.new("RGB", (w, h))
    im.putdata([((x * 3 + r.randrange(60)) % 256, (y * 5 + r.randrange(60)) % 256, r.randrange(256))
                for y in range(h) for x in range(w)])
    return im


def make_file(kind, n, r, tmp):
    """Bytes of one file of `kind`, about 40-250 KiB."""
    w, h = r.randrange(160, 320), r.randrange(120, 240)
    buf = io.BytesIO()
    if kind == "png":
        picture(r, w, h).save(buf, "PNG")
    elif kind == "jpg":
        picture(r, w, h).save(buf, "JPEG", quality=r.randrange(80, 95))
    elif kind == "pdf":
        picture(r, w, h).save(buf, "PDF", resolution=72)
    elif kind in ("zip", "docx"):
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
            if kind == "docx":
                z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types/>')
                z.writestr("word/document.xml", "<w:document>" + "".join(
                    "<w:p>%d %s</w:p>" % (i, r.random()) for i in range(r.randrange(1500, 4000))) + "</w:document>")
            for i in range(r.randrange(2, 6)):
                z.writestr("part%d.txt" % i, "".join(r.choice("abcdefgh ") for _ in range(r.randrange(5000, 30000))))
            z.writestr("media/blob.bin", r.randbytes(r.randrange(4000, 30000)))
    elif kind == "wav":
        with wave.open(buf, "wb") as wv:
            wv.setnchannels(1)
            wv.setsampwidth(2)
            wv.setframerate(22050)
            wv.writeframes(r.randbytes(2 * r.randrange(20000, 80000)))
    elif kind == "mp4":
        out = os.path.join(tmp, "clip%d.mp4" % n)
        run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
             "testsrc=size=%dx%d:rate=10:duration=%d" % (w // 2 * 2, h // 2 * 2, r.randrange(2, 5)),
             "-c:v", "mpeg4", "-q:v", "4", out])
        with open(out, "rb") as f:
            return f.read()
    return buf.getvalue()


def reset_next_free(image):
    """Forgets the FAT32 next-free hint: the next file goes to the first free cluster."""
    with open(image, "r+b") as f:
        boot = f.read(512)
        info = struct.unpack_from("<H", boot, 48)[0] * 512
        f.seek(info + 492)
        f.write(b"\xff\xff\xff\xff")


def mcopy(image, data, name, tmp):
    path = os.path.join(tmp, "upload.bin")
    with open(path, "wb") as f:
        f.write(data)
    reset_next_free(image)
    run(["mcopy", "-o", "-i", image, path, "::/" + name])


def mdel(image, name):
    run(["mdel", "-i", image, "::/" + name])


def pieces_of(image, name):
    """Runs of sectors of a live file, from fls and istat."""
    fls = run(["fls", "-p", image]).stdout.decode()
    for line in fls.splitlines():
        head, _, path = line.partition("\t")
        if path == name:
            inode = head.split()[-1].rstrip(":")
            # istat pads the list with zeros; sector 0 is never a file's.
            sectors = [int(s) for s in run(["istat", image, inode]).stdout.decode()
                       .split("Sectors:")[-1].split() if s.isdigit() and int(s) != 0]
            runs = 1
            for a, b in zip(sectors, sectors[1:]):
                if b != a + 1:
                    runs += 1
            return runs
    return 0


def build(image, work, r, fragmented_counts, whole_counts):
    tmp = os.path.join(work, "tmp")
    os.makedirs(tmp, exist_ok=True)
    if os.path.exists(image):
        os.remove(image)
    run(["truncate", "-s", "160M", image])
    run(["mkfs.fat", "-F", "32", "-s", str(CLUSTER // 512), image])
    # Room in the root folder for every name to come: a folder that grows
    # later would take a cluster out of the holes laid out below.
    pad = os.path.join(tmp, "pad")
    os.makedirs(pad, exist_ok=True)
    for i in range(700):
        open(os.path.join(pad, "p%03d" % i), "wb").close()
    run(["mcopy", "-i", image] + [os.path.join(pad, n) for n in sorted(os.listdir(pad))] + ["::/"])
    run(["mdel", "-i", image, "::/p*"])
    shutil.rmtree(pad)
    files = []  # (name, bytes, pieces)
    n = 0
    for kind in KINDS:
        for count, split in ((fragmented_counts[kind], True), (whole_counts[kind], False)):
            for _ in range(count):
                n += 1
                files.append(("f%02d_%s.%s" % (n, "frag" if split else "whole", kind),
                              make_file(kind, n, r, tmp), r.randrange(2, 5) if split else 1))
    r.shuffle(files)
    slots, gaps = [], []
    for name, data, pieces in files:
        clusters = (len(data) + CLUSTER - 1) // CLUSTER
        cuts = sorted(r.sample(range(1, clusters), pieces - 1))
        bounds = [0] + cuts + [clusters]
        for i in range(pieces):
            slot = "s%d.bin" % len(slots)
            mcopy(image, r.randbytes((bounds[i + 1] - bounds[i]) * CLUSTER), slot, tmp)
            slots.append(slot)
            if i + 1 < pieces:
                gap = "g%d.bin" % len(gaps)
                size = r.randrange(1, 7) * CLUSTER
                mcopy(image, bytes(size) if r.random() < 0.3 else r.randbytes(size), gap, tmp)
                gaps.append(gap)
    for slot in slots:
        mdel(image, slot)
    for name, data, _ in files:
        mcopy(image, data, name, tmp)
    bad = [name for name, _, pieces in files if pieces_of(image, name) != pieces]
    if bad:
        sys.exit("layout not as planned for: " + ", ".join(bad))
    for gap in gaps:
        mdel(image, gap)
    for name, _, _ in files:
        mdel(image, name)
    shutil.rmtree(tmp)
    return files


def digests(folder):
    out = set()
    for root, _, names in os.walk(folder):
        for name in names:
            with open(os.path.join(root, name), "rb") as f:
                out.add(hashlib.sha256(f.read()).hexdigest())
    return out


def exact(files, found, which):
    return sum(1 for name, data, pieces in files
               if which(pieces) and hashlib.sha256(data).hexdigest() in found)


def peers(cli, work):
    image = os.path.join(work, "fragmented.img")
    files = build(image, work, random.Random(29), FRAGMENTED, WHOLE)
    env = dict(os.environ, QUILLMARK_DATA_DIR=os.path.join(work, "ScanLog"))
    results = {}
    out = os.path.join(work, "ours")
    shutil.rmtree(out, ignore_errors=True)
    subprocess.run([cli, "recover", image, "-q", "--include-damaged", "--out", out], env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    results["quillmark-cli"] = digests(out)
    listing = subprocess.run([cli, "list", image, "-q", "--json", "--include-damaged"], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode()
    reassembled = listing.count('"reassembled":true')
    failing = listing.count('"failsFormatCheck":true')
    out = os.path.join(work, "tsk")
    shutil.rmtree(out, ignore_errors=True)
    run(["tsk_recover", image, out])
    results["tsk_recover"] = digests(out)
    if shutil.which("photorec"):
        out = os.path.join(work, "photorec")
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        subprocess.run(["photorec", "/log", "/d", os.path.join(out, "r"), "/cmd", image,
                        "partition_none,fileopt,everything,enable,search"], cwd=out,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        results["photorec"] = digests(out)
    total = sum(1 for f in files if f[2] > 1)
    print("%d deleted files, %d of them in 2-4 pieces" % (len(files), total))
    for tool, found in results.items():
        print("  %-14s byte-exact: %2d of %d in pieces, %2d of %d in all"
              % (tool, exact(files, found, lambda p: p > 1), total,
                 exact(files, found, lambda p: True), len(files)))
    per_kind = {}
    for name, data, pieces in files:
        if pieces > 1:
            kind = name.rsplit(".", 1)[1]
            hit = hashlib.sha256(data).hexdigest() in results["quillmark-cli"]
            got, of = per_kind.get(kind, (0, 0))
            per_kind[kind] = (got + hit, of + 1)
    print("  quillmark-cli in pieces by type: " +
          ", ".join("%s %d/%d" % (k, *per_kind[k]) for k in KINDS if k in per_kind))
    print("  listed reassembled: %d, listed damaged (fails its check): %d" % (reassembled, failing))


def timing(cli, base, work):
    image = os.path.join(work, "whole.img")
    none = {k: 0 for k in KINDS}
    build(image, work, random.Random(30), none,
          {k: FRAGMENTED[k] + WHOLE[k] for k in KINDS})

    def once(binary, extra):
        env = dict(os.environ, QUILLMARK_DATA_DIR=os.path.join(work, "ScanLogTiming"))
        shutil.rmtree(env["QUILLMARK_DATA_DIR"], ignore_errors=True)
        out = os.path.join(work, "timed")
        shutil.rmtree(out, ignore_errors=True)
        start = time.perf_counter()
        run([binary, "scan", image, "-q"] + extra, env=env)
        run([binary, "recover", image, "-q", "--log", "last", "--out", out] + extra, env=env)
        return time.perf_counter() - start

    rows = [("with reassembly", cli, [])]
    rows.append(("base", base, []) if base else ("--no-reassemble", cli, ["--no-reassemble"]))
    best = {}
    for _ in range(7):
        for label, binary, extra in rows:
            t = once(binary, extra)
            best[label] = min(best.get(label, t), t)
    for label, _, _ in rows:
        print("  %-16s scan + recover of 72 files in one piece: %.3f s (best of 7)" % (label, best[label]))
    print("  ratio %.2f" % (best[rows[0][0]] / best[rows[1][0]]))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cli", default="build/release/quillmark-cli")
    p.add_argument("--base-cli", default="")
    p.add_argument("--work", default="/var/tmp/quillmark-fragmented")
    p.add_argument("mode", nargs="?", default="both", choices=["peers", "timing", "both"])
    a = p.parse_args()
    os.makedirs(a.work, exist_ok=True)
    cli = os.path.realpath(a.cli)
    base = os.path.realpath(a.base_cli) if a.base_cli else ""
    if a.mode in ("peers", "both"):
        peers(cli, a.work)
    if a.mode in ("timing", "both"):
        timing(cli, base, a.work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
