#!/bin/bash
# Carved pictures followed by random bytes: an image of random sectors
# holding pictures made by ImageMagick (JPEG baseline and progressive, PNG,
# GIF, TIFF, BMP, WebP, and HEIC and AVIF where its codecs are there), each
# at a sector offset with random bytes right after its last byte, as camera
# buffers, containers and unzeroed slack leave them. The deep scan and
# PhotoRec (same picture types) carve it; for each type the files given
# back byte for byte are counted, and the files that match no placed one
# (noise).
#
# Usage: bench/picture_tails.sh [quillmark-cli] [pictures-per-type] [work-folder]
# Needs python3, ImageMagick, photorec (testdisk), sha256sum.
set -euo pipefail

CLI=${1:-build/quillmark-cli}
PER_TYPE=${2:-20}
WORK=${3:-/var/tmp/quillmark-picture-tails}
OUT=${OUT:-/dev/shm/quillmark-picture-tails}
for tool in python3 convert photorec sha256sum; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
[ -x "$CLI" ] || { echo "no quillmark-cli at $CLI" >&2; exit 2; }
mkdir -p "$WORK/samples"
IMAGE="$WORK/pictures.img"

if [ ! -f "$IMAGE" ]; then
  echo "making $PER_TYPE pictures of each type..." >&2
  for i in $(seq "$PER_TYPE"); do
    w=$((120 + (i * 97) % 900)); h=$((90 + (i * 61) % 700))
    convert -seed "$i" -size "${w}x${h}" plasma:fractal "$WORK/samples/s$i.png"
    s="$WORK/samples/s$i.png"
    convert "$s" -quality $((60 + i % 35)) "$WORK/samples/p$i.jpg"
    convert "$s" -interlace JPEG "$WORK/samples/q$i.jpg"
    convert "$s" -resize 50% "$WORK/samples/p$i.gif"
    convert "$s" -compress lzw "$WORK/samples/p$i.tif"
    convert "$s" "$WORK/samples/p$i.bmp"
    convert "$s" -quality 80 "$WORK/samples/p$i.webp"
    convert "$s" "$WORK/samples/p$i.heic" 2>/dev/null || true
    convert "$s" "$WORK/samples/p$i.avif" 2>/dev/null || true
  done
  python3 - "$WORK" <<'EOF'
import glob, hashlib, os, random, sys
work = sys.argv[1]
random.seed(5)
files = sorted(glob.glob(work + '/samples/*'))
random.shuffle(files)
def filler(sectors):
    # Random sectors whose first byte starts no known file.
    b = bytearray(os.urandom(512 * sectors))
    for k in range(0, len(b), 512):
        b[k] = ord('q')
    return bytes(b)
with open(work + '/pictures.img', 'wb') as img, open(work + '/pictures.img.manifest', 'w') as man:
    img.write(filler(64))
    for f in files:
        data = open(f, 'rb').read()
        at = img.tell()
        img.write(data + os.urandom((512 - len(data) % 512) % 512) + filler(random.randint(1, 64)))
        ext = f.rsplit('.', 1)[1]
        man.write('%d %d %s %s\n' % (at // 512, len(data), ext, hashlib.sha256(data).hexdigest()))
    img.write(filler(64))
EOF
fi
MANIFEST="$IMAGE.manifest"
echo "image: $IMAGE, $(($(stat -c %s "$IMAGE") >> 20)) MiB, $(wc -l < "$MANIFEST") pictures" >&2

hashes_of() {
  find "$1" -type f ! -name report.xml ! -name photorec.log -exec sha256sum {} + | cut -d' ' -f1 | sort -u
}
rm -rf "$OUT"
mkdir -p "$OUT/logs" "$OUT/photorec"
cat "$IMAGE" > /dev/null
export QUILLMARK_DATA_DIR="$OUT/logs"
/usr/bin/time -f '%e' -o "$WORK/deep.time" "$CLI" scan "$IMAGE" --deep --whole --quiet > /dev/null
"$CLI" recover "$IMAGE" --deep --log last --out "$OUT/deep" --quiet > /dev/null
(cd "$OUT/photorec" && /usr/bin/time -f '%e' -o "$WORK/photorec.time" photorec /log /d "$OUT/photorec/recup" \
  /cmd "$IMAGE" partition_none,fileopt,everything,disable,jpg,enable,png,enable,gif,enable,tif,enable,bmp,enable,riff,enable,mov,enable,search > /dev/null)
cut -d' ' -f4 "$MANIFEST" | sort -u > "$WORK/placed.sha"
for who in deep photorec; do
  hashes_of "$OUT/$who" > "$WORK/$who.sha"
  echo "$who: $(cat "$WORK/$who.time") s, $(comm -12 "$WORK/placed.sha" "$WORK/$who.sha" | wc -l) of $(wc -l < "$WORK/placed.sha") byte for byte, noise $(comm -23 "$WORK/$who.sha" "$WORK/placed.sha" | wc -l)"
  awk 'NR == FNR { got[$1] = 1; next } { all[$3]++; if ($4 in got) n[$3]++ } END { for (t in all) printf "  %-5s %d of %d\n", t, n[t], all[t] }' \
    "$WORK/$who.sha" "$MANIFEST" | sort
done
