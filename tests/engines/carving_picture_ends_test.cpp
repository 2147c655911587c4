// Carved pictures end where their own structure ends, whatever follows
// them. Pictures written at test time by cjpeg, Pillow and ImageMagick (and
// hand-built where no light tool writes the structure: Exif thumbnails,
// Multi-Picture files, raws with sub-IFDs) are laid at sector offsets of a
// raw image twice: once with random bytes right after each file's last
// byte, as camera buffers, containers and unzeroed slack leave them, and
// once with zeros after it. Every file comes back byte for byte in both.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engines/carving/file_type_recovery.h"
#include "platform/errors.h"
#include "support/test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSector = 512;

// Random sectors that start nothing: the first byte of each is one no
// signature begins with, and no transport-stream sync byte appears.
std::string RandomSectors(size_t sectors, std::mt19937& rng) {
  std::string s(sectors * kSector, '\0');
  for (char& c : s) {
    c = static_cast<char>(rng() & 0xFF);
    if (c == 0x47) c = 0x48;
  }
  for (size_t at = 0; at < s.size(); at += kSector) s[at] = 'q';
  return s;
}

// Writes the pictures into the current folder. Each line of the listing
// it prints names a file and the extension it is carved under.
constexpr const char* kMakePictures = R"PY(
import io, random, struct, subprocess
from PIL import Image
random.seed(26)
def noise(w, h):
    im = Image.new('RGB', (w, h))
    im.putdata([(random.randrange(256), random.randrange(256), random.randrange(256))
                for _ in range(w * h)])
    return im
listing = []
def keep(name, ext):
    listing.append(name + ' ' + ext)

photo = noise(96, 72)
photo.save('photo.ppm')
for name, options in [('baseline.jpg', []), ('progressive.jpg', ['-progressive']),
                      ('restart.jpg', ['-restart', '1', '-optimize'])]:
    subprocess.run(['cjpeg', '-quality', '90'] + options + ['-outfile', name, 'photo.ppm'],
                   check=True)
    keep(name, 'jpg')
photo.save('pillow-progressive.jpg', 'JPEG', progressive=True, quality=80)
keep('pillow-progressive.jpg', 'jpg')

def jpeg(im, **options):
    out = io.BytesIO()
    im.save(out, 'JPEG', **options)
    return out.getvalue()

def segment(marker, body):
    return b'\xFF' + bytes([marker]) + struct.pack('>H', len(body) + 2) + body

# Exif APP1: IFD0 (orientation), IFD1 pointing at a thumbnail JPEG whose
# own end marker lies inside the segment.
thumb = jpeg(noise(16, 12))
ifd1 = 8 + 2 + 12 + 4
at = ifd1 + 2 + 2 * 12 + 4
tiff = b'II*\x00' + struct.pack('<I', 8)
tiff += struct.pack('<HHHII', 1, 0x112, 3, 1, 1) + struct.pack('<I', ifd1)
tiff += struct.pack('<H', 2) + struct.pack('<HHII', 0x201, 4, 1, at)
tiff += struct.pack('<HHII', 0x202, 4, 1, len(thumb)) + struct.pack('<I', 0)
base = open('baseline.jpg', 'rb').read()
open('exif-thumbnail.jpg', 'wb').write(base[:2] + segment(0xE1, b'Exif\x00\x00' + tiff + thumb) + base[2:])
keep('exif-thumbnail.jpg', 'jpg')

# Multi-Picture: the index in APP2 places a second JPEG after the first
# one's end marker; the file ends with the second.
second = jpeg(noise(40, 30))
primary = jpeg(noise(64, 48), quality=75)
entries = 8 + 2 + 3 * 12 + 4
def mpf(primary_size, second_offset):
    b = b'MM\x00*' + struct.pack('>I', 8) + struct.pack('>H', 3)
    b += struct.pack('>HHI', 0xB000, 7, 4) + b'0100'
    b += struct.pack('>HHII', 0xB001, 4, 1, 2)
    b += struct.pack('>HHII', 0xB002, 7, 32, entries) + struct.pack('>I', 0)
    b += struct.pack('>IIIHH', 0x20030000, primary_size, 0, 0, 0)
    b += struct.pack('>IIIHH', 0, len(second), second_offset, 0, 0)
    return b'MPF\x00' + b
size = len(primary) + len(segment(0xE2, mpf(0, 0)))
app2 = segment(0xE2, mpf(size, size - 10))  # from the TIFF header at byte 10
open('multi-picture.jpg', 'wb').write(primary[:2] + app2 + primary[2:] + second)
keep('multi-picture.jpg', 'jpg')

photo.save('photo.png')
keep('photo.png', 'png')
noise(170, 160).save('several-idat.png')  # more than one 64 KiB IDAT
keep('several-idat.png', 'png')
from PIL import PngImagePlugin
text = PngImagePlugin.PngInfo()
text.add_text('Comment', 'IEND inside a text chunk, ' * 20)
photo.convert('P').save('palette.png', pnginfo=text)
keep('palette.png', 'png')
photo.save('photo.gif')
keep('photo.gif', 'gif')
frames = [noise(40, 30).convert('P') for _ in range(3)]
frames[0].save('animated.gif', save_all=True, append_images=frames[1:], duration=100, loop=0)
keep('animated.gif', 'gif')
photo.save('photo.bmp')
keep('photo.bmp', 'bmp')
# ImageMagick writes the V5 info header.
if subprocess.run(['convert', 'photo.ppm', 'v5.bmp'], capture_output=True).returncode == 0:
    keep('v5.bmp', 'bmp')
noise(48, 48).save('icon.ico', sizes=[(16, 16), (32, 32), (48, 48)])
keep('icon.ico', 'ico')
photo.save('photo.tif')
keep('photo.tif', 'tif')
photo.save('lzw.tif', compression='tiff_lzw')
keep('lzw.tif', 'tif')
# Pillow pads its multi-page files to 16 bytes past the last strip, which
# no structure covers; ImageMagick's end with the last IFD's values.
photo.rotate(90).save('turned.png')
if subprocess.run(['convert', 'photo.png', 'turned.png', '-compress', 'lzw', 'pages.tif'],
                  capture_output=True).returncode == 0:
    keep('pages.tif', 'tif')
photo.save('photo.webp', quality=80)
keep('photo.webp', 'webp')
photo.save('lossless.webp', lossless=True)
keep('lossless.webp', 'webp')

# Raws: a TIFF tree as cameras write it. IFD0 holds a small preview strip
# and points to a sub-IFD (the raw data) and an Exif IFD (a maker note);
# `last` says which of them lies at the end of the file.
def raw(name, ext, header, little, last):
    e = '<' if little else '>'
    def ifd(tags, next_ifd=0):
        b = struct.pack(e + 'H', len(tags))
        for tag, kind, count, value in sorted(tags):
            b += struct.pack(e + 'HHI', tag, kind, count)
            b += struct.pack(e + 'HH', value, 0) if kind == 3 and count == 1 else struct.pack(e + 'I', value)
        return b + struct.pack(e + 'I', next_ifd)
    preview, data, note = bytes(range(256)) * 2, bytes(random.randrange(256) for _ in range(3000)), b'Nikon\x00' + bytes(300)
    ifd0 = len(header)
    ifd0_size = 2 + 5 * 12 + 4
    preview_at = ifd0 + ifd0_size
    sub_at = preview_at + len(preview)
    sub_size = 2 + 3 * 12 + 4
    exif_at = sub_at + sub_size
    exif_size = 2 + 1 * 12 + 4
    first = exif_at + exif_size
    if last == 'sub':
        note_at, data_at = first, first + len(note)
    else:
        data_at, note_at = first, first + len(data)
    out = header
    out += ifd([(0x100, 3, 1, 32), (0x111, 4, 1, preview_at), (0x117, 4, 1, len(preview)),
                (0x14A, 4, 1, sub_at), (0x8769, 4, 1, exif_at)])
    out += preview
    out += ifd([(0x100, 3, 1, 1000), (0x111, 4, 1, data_at), (0x117, 4, 1, len(data))])
    out += ifd([(0x927C, 7, len(note), note_at)])
    out += (note + data) if last == 'sub' else (data + note)
    open(name, 'wb').write(out)
    keep(name, ext)
raw('nef-like.tif', 'tif', b'MM\x00*\x00\x00\x00\x08', False, 'sub')
raw('dng-like.tif', 'tif', b'II*\x00\x08\x00\x00\x00', True, 'exif')
raw('canon.cr2', 'cr2', b'II*\x00\x10\x00\x00\x00CR\x02\x00\x00\x00\x00\x00', True, 'sub')
raw('olympus.orf', 'orf', b'IIRO\x08\x00\x00\x00', True, 'exif')
raw('panasonic.rw2', 'rw2', b'IIU\x00\x18\x00\x00\x00' + bytes(16), True, 'sub')

# CR3 as Canon lays it out: ftyp "crx ", moov, a preview in a uuid box,
# then the raw data.
def box(kind, body):
    return struct.pack('>I', len(body) + 8) + kind + body
cr3 = box(b'ftyp', b'crx \x00\x00\x00\x01crx isom') + box(b'moov', box(b'uuid', bytes(16) + b'CMT1' * 40))
cr3 += box(b'uuid', bytes(16) + jpeg(noise(32, 24))) + box(b'mdat', bytes(random.randrange(256) for _ in range(5000)))
open('canon.cr3', 'wb').write(cr3)
keep('canon.cr3', 'cr3')

# Broken structures, listed apart: a PNG whose image data no longer
# matches its CRC, a JPEG cut before its end marker, a CR3 whose last box
# was never given its size.
png = bytearray(open('photo.png', 'rb').read())
png[png.index(b'IDAT') + 40] ^= 0xFF
open('bad-crc.png', 'wb').write(png)
open('cut.jpg', 'wb').write(open('baseline.jpg', 'rb').read()[:4000])
open('open-ended.cr3', 'wb').write(cr3[:-5008] + struct.pack('>I', 0) + cr3[-5004:])
open('broken.txt', 'w').write('bad-crc.png png\ncut.jpg jpg\nopen-ended.cr3 cr3\n')

# HEIC and AVIF where ImageMagick has the codecs.
for name, ext in [('photo.heic', 'heic'), ('photo.avif', 'avif')]:
    if subprocess.run(['convert', 'photo.png', name], capture_output=True).returncode == 0:
        keep(name, ext)
open('listing.txt', 'w').write('\n'.join(listing) + '\n')
)PY";

struct Picture {
  std::string name;
  std::string extension;
  std::string bytes;
  uint64_t sector = 0;
};

enum class Tail { kRandom, kZeros };

class CarvingPictureEnds : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::Run("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0)
      GTEST_SKIP() << "python3-pil is not installed";
    if (!test::HaveTool("cjpeg")) GTEST_SKIP() << "cjpeg is not installed";
  }

  std::vector<Picture> MakePictures(const std::string& listingName = "listing.txt") {
    if (!fs::exists(dir_ / listingName)) {
      test::WriteBytes(dir_ / "make.py", kMakePictures);
      std::string output;
      const int rc = test::Run("cd " + test::Quote(dir_.path().string()) +
                                   " && /usr/bin/python3 make.py",
                               &output);
      EXPECT_EQ(rc, 0) << output;
    }
    std::vector<Picture> pictures;
    std::istringstream listing(test::ReadBytes(dir_ / listingName));
    for (std::string name, extension; listing >> name >> extension;)
      pictures.push_back({name, extension, test::ReadBytes(dir_ / name)});
    return pictures;
  }

  // Lays the pictures out from sector 3, each followed by the tail up to
  // its sector's end and a few random sectors, carves the image sector by
  // sector as the deep pass does, and returns the records by start sector.
  std::map<uint64_t, FoundFileRecord> LayOutAndCarve(std::vector<Picture>& pictures, Tail tail,
                                                     CFileTypeRecovery& engine,
                                                     const fs::path& image) {
    std::mt19937 rng(tail == Tail::kRandom ? 11 : 12);
    std::string bytes = RandomSectors(3, rng);
    for (Picture& p : pictures) {
      p.sector = bytes.size() / kSector;
      bytes += p.bytes;
      const size_t slack = (kSector - bytes.size() % kSector) % kSector;
      for (size_t i = 0; i < slack; ++i)
        bytes += tail == Tail::kRandom ? static_cast<char>(rng()) : '\0';
      bytes += RandomSectors(1 + rng() % 4, rng);
    }
    test::WriteBytes(image, bytes);
    EngineContext context;
    context.scanFolder = image.parent_path() / (image.stem().string() + "-scan");
    engine.SetContext(context);
    EXPECT_EQ(engine.OpenImage(image.string(), 'C'), 0);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const uint64_t sectors = bytes.size() / kSector;
    CarvePassProgress pass;
    pass.total = sectors;
    uint64_t found = 0;
    for (uint64_t s = 0; s < sectors;) {
      uint64_t advance = 0;
      pass.done = s;
      const int rc = engine.CarveSector(data + s * kSector, kSector, s, pass, advance, found);
      EXPECT_TRUE(rc == 0 || rc == err::kInvalidParameter) << rc << " at sector " << s;
      s += std::max<uint64_t>(advance, 1);
    }
    EXPECT_EQ(engine.FlushLog(), 0);
    std::vector<FoundFileRecord> records;
    EXPECT_EQ(engine.ListChildren(nullptr, 0, records), 0);
    std::map<uint64_t, FoundFileRecord> bySector;
    for (const FoundFileRecord& r : records) {
      const uint64_t anchor = r.anchorSector;  // a packed field: copied, not bound
      bySector[anchor] = r;
    }
    return bySector;
  }

  test::TempDir dir_;
};

TEST_F(CarvingPictureEnds, EveryPictureComesBackWholeWhateverFollowsIt) {
  std::vector<Picture> pictures = MakePictures();
  ASSERT_GE(pictures.size(), 26u);
  for (const Tail tail : {Tail::kRandom, Tail::kZeros}) {
    const std::string layout = tail == Tail::kRandom ? "random" : "zeros";
    SCOPED_TRACE(layout + " after each file");
    CFileTypeRecovery engine;
    const std::map<uint64_t, FoundFileRecord> carved =
        LayOutAndCarve(pictures, tail, engine, dir_ / (layout + ".img"));
    for (const Picture& p : pictures) {
      SCOPED_TRACE(p.name);
      const auto it = carved.find(p.sector);
      ASSERT_NE(it, carved.end()) << "not found";
      const FoundFileRecord& r = it->second;
      EXPECT_EQ(r.Name(), std::to_string(p.sector) + "." + p.extension);
      EXPECT_EQ(+r.fileSize, p.bytes.size());
      const fs::path out = dir_ / (layout + "-out") / r.Name();
      ASSERT_EQ(engine.RecoverItem(r, out.string(), 0), 0);
      EXPECT_TRUE(test::ReadBytes(out) == p.bytes) << "copy differs";
    }
    // Thumbnails, second pictures and the random sectors start nothing.
    for (const auto& [sector, record] : carved) {
      const bool placed = std::any_of(pictures.begin(), pictures.end(),
                                      [&](const Picture& p) { return p.sector == sector; });
      if (!placed) ADD_FAILURE() << "unexpected " << record.Name();
    }
  }
}

// Where the structure breaks off, the file is not cut at the break: a
// picture whose chunk fails its CRC is ended by its footer only where
// zeros follow it (else it runs on to the next start, as before), a cut
// JPEG and an ISO file whose last box has no size run to the next start.
TEST_F(CarvingPictureEnds, BrokenStructuresRunToTheNextStart) {
  std::vector<Picture> pictures = MakePictures("broken.txt");
  ASSERT_EQ(pictures.size(), 3u);
  for (const Tail tail : {Tail::kRandom, Tail::kZeros}) {
    const std::string layout = tail == Tail::kRandom ? "random" : "zeros";
    SCOPED_TRACE(layout + " after each file");
    CFileTypeRecovery engine;
    const std::map<uint64_t, FoundFileRecord> carved =
        LayOutAndCarve(pictures, tail, engine, dir_ / ("broken-" + layout + ".img"));
    for (size_t i = 0; i < pictures.size(); ++i) {
      const Picture& p = pictures[i];
      SCOPED_TRACE(p.name);
      const auto it = carved.find(p.sector);
      ASSERT_NE(it, carved.end()) << "not found";
      EXPECT_EQ(it->second.Name(), std::to_string(p.sector) + "." + p.extension);
      const bool footerCloses = p.extension == "png" && tail == Tail::kZeros;
      const uint64_t toNext = i + 1 < pictures.size()
                                  ? (pictures[i + 1].sector - p.sector) * kSector
                                  : fs::file_size(dir_ / ("broken-" + layout + ".img")) -
                                        p.sector * kSector;
      EXPECT_EQ(+it->second.fileSize, footerCloses ? p.bytes.size() : toNext);
    }
  }
}

// The same pictures damaged at random (bytes overwritten past their
// signature, the file cut short) at the very end of a small volume: the
// walks keep to what can be read, every step moves on and nothing runs
// past the volume (the sanitizers watch every read).
TEST_F(CarvingPictureEnds, DamagedPicturesAtTheVolumeEndStayInside) {
  const std::vector<Picture> pictures = MakePictures();
  std::mt19937 rng(2026);
  for (size_t round = 0; round < 2 * pictures.size(); ++round) {
    const Picture& p = pictures[round % pictures.size()];
    SCOPED_TRACE(p.name + " round " + std::to_string(round));
    std::string file = p.bytes;
    for (int i = 0; i < 8; ++i) file[24 + rng() % (file.size() - 24)] = static_cast<char>(rng());
    file.resize(file.size() - rng() % (file.size() / 2));
    std::string image = RandomSectors(2, rng) + file;
    image.resize(image.size() / kSector * kSector);
    const fs::path path = dir_ / ("damaged" + std::to_string(round) + ".img");
    test::WriteBytes(path, image);
    CFileTypeRecovery engine;
    EngineContext context;
    context.scanFolder = dir_ / ("damaged-scan" + std::to_string(round));
    engine.SetContext(context);
    ASSERT_EQ(engine.OpenImage(path.string(), 0), 0);
    const auto* data = reinterpret_cast<const uint8_t*>(image.data());
    const uint64_t sectors = image.size() / kSector;
    uint64_t found = 0;
    for (uint64_t at = 0; at < sectors;) {
      uint64_t advance = 0;
      const int rc = engine.CarveSector(data + at * kSector, kSector, at, {}, advance, found);
      ASSERT_TRUE(rc == 0 || rc == err::kInvalidParameter) << rc;
      ASSERT_GE(advance, 1u);
      at += advance;
    }
    ASSERT_EQ(engine.FlushLog(), 0);
    std::vector<FoundFileRecord> records;
    ASSERT_EQ(engine.ListChildren(nullptr, 0, records), 0);
    for (const FoundFileRecord& r : records) {
      const uint64_t anchor = r.anchorSector;
      const uint64_t size = r.fileSize;
      EXPECT_LE(anchor * kSector + size, sectors * kSector) << r.Name();
    }
  }
}

}  // namespace
}  // namespace qm
