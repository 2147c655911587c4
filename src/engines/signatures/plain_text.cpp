// Plain text (notes, logs, CSV, HTML, XML, JSON, source code) has no
// signature: a sector that starts nothing else and holds nothing but text
// (printable ASCII, tabs, line ends, well-formed UTF-8) from its first
// byte is taken for the start of a text file, which ends at its first NUL
// or byte that is not text (less a few bytes of whatever followed it that
// passed for text; see text_size).
#include <algorithm>
#include <array>

#include "engines/signatures/signature_families.h"
#include "engines/signatures/signature_scan.h"
#include "engines/signatures/signature_size_finders.h"
#include "engines/signatures/signature_util.h"

namespace qm::sig {

using namespace std::literals;

namespace {

constexpr uint64_t kLimit = uint64_t{256} << 20;
// A text file shorter than a sector must still have this much text, and a
// sector of text this many different bytes: runs of one filler byte (blank
// padding) are not text files.
constexpr size_t kMinShortText = 32;
constexpr int kMinDistinctBytes = 8;

constexpr int kTxt = 94, kCsv = 95, kHtml = 96, kXml = 97, kJson = 98;

// Reads text bytes, carrying a UTF-8 sequence over from one piece to the
// next; `Take` answers false at the first byte that ends the text.
class TextReader {
 public:
  bool Take(uint8_t b) {
    if (pending_ > 0) {
      if ((b & 0xC0) != 0x80) return false;
      --pending_;
      return true;
    }
    if (b >= 0x20 && b < 0x7F) return true;
    if (b == '\t' || b == '\n' || b == '\r' || b == '\f') return true;
    if (b >= 0xC2 && b <= 0xDF) pending_ = 1;
    else if (b >= 0xE0 && b <= 0xEF) pending_ = 2;
    else if (b >= 0xF0 && b <= 0xF4) pending_ = 3;
    else return false;
    return true;
  }

 private:
  int pending_ = 0;
};

size_t CountChar(const uint8_t* p, size_t n, uint8_t c) { return static_cast<size_t>(std::count(p, p + n, c)); }

// What kind of text the first bytes are.
int KindOfText(const uint8_t* data, size_t len) {
  size_t at = HasAt(data, len, 0, "\xEF\xBB\xBF"sv) ? 3 : 0;
  while (at < len && (data[at] == ' ' || data[at] == '\t' || data[at] == '\r' || data[at] == '\n'))
    ++at;
  const uint8_t* p = data + at;
  const size_t n = len - at;
  const bool html = StartsWithNoCase(p, n, "<!doctype html"sv) || StartsWithNoCase(p, n, "<html"sv);
  if (html) return kHtml;
  if (StartsWithNoCase(p, n, "<?xml"sv)) {
    for (size_t i = 0; i + 5 <= n; ++i)
      if (StartsWithNoCase(p + i, n - i, "<html"sv)) return kHtml;
    return kXml;
  }
  if (n >= 2 && (p[0] == '{' || p[0] == '[')) {
    size_t i = 1;
    while (i < n && (p[i] == ' ' || p[i] == '\t' || p[i] == '\r' || p[i] == '\n')) ++i;
    if (i < n && (p[i] == '"' || p[i] == '{' || p[i] == '[' || p[i] == '}' || p[i] == ']'))
      return kJson;
  }
  // CSV: the first two lines hold the same number of commas, two at least.
  const auto* firstEnd = std::find(p, p + n, uint8_t{'\n'});
  if (firstEnd != p + n) {
    const auto* secondEnd = std::find(firstEnd + 1, p + n, uint8_t{'\n'});
    const size_t commas = CountChar(p, firstEnd - p, ',');
    if (commas >= 2 && secondEnd != p + n &&
        CountChar(firstEnd + 1, secondEnd - firstEnd - 1, ',') == commas)
      return kCsv;
  }
  return kTxt;
}

}  // namespace

int text_test(const uint8_t* data, size_t len, SignatureScanContext& context) {
  return TextStart(data, std::min<size_t>(len, context.sectorSize != 0 ? context.sectorSize : len));
}

// Bytes a text's first bytes may hold (1): what TextReader takes, and
// any UTF-8 continuation byte.
constexpr std::array<uint8_t, 256> MakeTextBytes() {
  std::array<uint8_t, 256> text{};
  for (int b = 0x20; b < 0x7F; ++b) text[b] = 1;
  for (int b : {'\t', '\n', '\r', '\f'}) text[b] = 1;
  for (int b = 0x80; b <= 0xBF; ++b) text[b] = 1;
  for (int b = 0xC2; b <= 0xF4; ++b) text[b] = 1;
  return text;
}
constexpr std::array<uint8_t, 256> kTextByte = MakeTextBytes();

int TextStart(const uint8_t* data, size_t sector) {
  if (sector < kMinShortText) return kNoSignatureMatch;
  // Every sector the deep pass turns away comes through here. A text's
  // first kMinShortText bytes are all text, so eight bytes at a time are
  // looked up and one branch decides for each eight, where the reader
  // below takes a branch on every byte that random bytes send either way.
  static_assert(kMinShortText >= 16);
  for (size_t half = 0; half < 16; half += 8) {
    unsigned text = 1;
    for (size_t i = half; i < half + 8; ++i) text &= kTextByte[data[i]];
    if (text == 0) return kNoSignatureMatch;
  }
  TextReader reader;
  size_t n = 0;
  while (n < sector && reader.Take(data[n])) ++n;
  if (n < sector) {
    // Shorter than a sector: closed by a NUL and blank slack.
    if (n < kMinShortText || data[n] != 0) return kNoSignatureMatch;
    for (size_t i = n; i < sector; ++i)
      if (data[i] != 0) return kNoSignatureMatch;
  }
  bool seen[256] = {};
  int distinct = 0;
  bool space = false;
  for (size_t i = 0; i < n; ++i) {
    if (!seen[data[i]]) {
      seen[data[i]] = true;
      ++distinct;
    }
    space = space || data[i] == ' ' || data[i] == '\n';
  }
  if (distinct < kMinDistinctBytes || !space) return kNoSignatureMatch;
  return KindOfText(data, n);
}

// Text ends at its first NUL: the blank slack a file system leaves. Where
// another byte that is not text ends it, bytes of whatever lies behind the
// file came first, and random bytes pass for text a few at a time: a run
// of at most kTailBytes after the text's last line end (or, in JSON, XML
// and HTML, after its last closing bracket) is not the file's.
uint64_t text_size(const uint8_t* data, size_t len, SignatureScanContext& context) {
  constexpr uint64_t kTailBytes = 16;
  const int kind = TextStart(data, std::min<size_t>(len, context.sectorSize));
  const uint8_t closing = kind == kJson ? '}' : (kind == kXml || kind == kHtml) ? '>' : '\n';
  TextReader reader;
  uint64_t lastClose = 0;  // just past the last line end or closing bracket
  return ScanFromStart(data, len, context, kLimit, kNoSignatureMatch,
                       [&](const uint8_t* bytes, size_t length, uint64_t offset) {
                         for (size_t i = 0; i < length; ++i) {
                           const uint8_t b = bytes[i];
                           if (!reader.Take(b)) {
                             const uint64_t stop = offset + i;
                             if (b == 0 || lastClose == 0 || stop - lastClose > kTailBytes)
                               return ChunkVerdict{true, stop};
                             return ChunkVerdict{true, lastClose};
                           }
                           if (b == '\n' || b == closing || (kind == kJson && b == ']'))
                             lastClose = offset + i + 1;
                         }
                         return ChunkVerdict{};
                       });
}

}  // namespace qm::sig
