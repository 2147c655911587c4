// PDF: objects one after another ("N G obj" ... "endobj"), streams of the
// length their dictionary gives ending at "endstream", a cross-reference
// table whose every offset points at the object it names, and "startxref"
// pointing at that table. Deflated streams are inflated and JPEG streams
// decoded, so that a break inside them is found where it is.
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

#include "engines/reassembly/content_check.h"

namespace qm::reassembly {

namespace {

constexpr size_t kMaxObjectText = 1 << 20;

struct Cursor {
  std::string_view text;  // the bytes given
  uint64_t fileSize;
  bool partial() const { return text.size() < fileSize; }
};

bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0; }

uint64_t SkipSpaceAndComments(std::string_view t, uint64_t at) {
  while (at < t.size()) {
    if (IsSpace(t[at])) {
      ++at;
    } else if (t[at] == '%') {
      while (at < t.size() && t[at] != '\n' && t[at] != '\r') ++at;
    } else {
      break;
    }
  }
  return at;
}

// Reads a non-negative decimal at `at`; false when there is none.
bool Number(std::string_view t, uint64_t& at, uint64_t& value) {
  const uint64_t start = at;
  value = 0;
  while (at < t.size() && std::isdigit(static_cast<unsigned char>(t[at])) && at - start < 12)
    value = value * 10 + static_cast<uint64_t>(t[at++] - '0');
  return at > start;
}

// "N G obj" at `at`: its end in `after`.
bool ObjectHeader(std::string_view t, uint64_t at, uint64_t& after) {
  uint64_t n = 0, g = 0;
  if (!Number(t, at, n)) return false;
  if (at >= t.size() || !IsSpace(t[at])) return false;
  at = SkipSpaceAndComments(t, at);
  if (!Number(t, at, g)) return false;
  at = SkipSpaceAndComments(t, at);
  if (t.substr(at, 3) != "obj") return false;
  after = at + 3;
  return true;
}

// The direct /Length of a stream dictionary, or -1.
int64_t DirectLength(std::string_view dict) {
  const size_t key = dict.rfind("/Length");
  if (key == std::string_view::npos) return -1;
  uint64_t at = SkipSpaceAndComments(dict, key + 7);
  uint64_t value = 0, second = 0;
  if (!Number(dict, at, value)) return -1;
  // "N 0 R" is a reference to the length, not the length.
  uint64_t probe = SkipSpaceAndComments(dict, at);
  if (Number(dict, probe, second) && SkipSpaceAndComments(dict, probe) < dict.size() &&
      dict[SkipSpaceAndComments(dict, probe)] == 'R')
    return -1;
  return static_cast<int64_t>(value);
}

// Inflates a zlib stream: true when it ends cleanly within `data`; `used`
// is how far it got.
bool Inflates(std::string_view data, uint64_t& used) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  std::vector<uint8_t> out(64 * 1024);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(std::min<size_t>(data.size(), 1u << 30));
  int rc = Z_OK;
  do {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    rc = inflate(&z, Z_NO_FLUSH);
  } while (rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
  used = data.size() - z.avail_in;
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

}  // namespace

Verdict CheckPdf(std::span<const uint8_t> data, uint64_t fileSize) {
  const Cursor c{{reinterpret_cast<const char*>(data.data()), data.size()}, fileSize};
  const std::string_view t = c.text;
  if (t.size() < 8) return c.partial() ? Verdict::Short(0) : Verdict::Broken(0, t.size());
  if (t.substr(0, 5) != "%PDF-") return Verdict::Broken(0, 5);
  std::vector<uint64_t> objects;  // where each object header starts
  uint64_t good = 0;
  uint64_t at = 5;
  while (at < t.size() && t[at] != '\n' && t[at] != '\r') ++at;  // the version
  bool sawEnd = false;
  auto ranOut = [&](uint64_t fail) {
    return c.partial() ? Verdict::Short(good) : Verdict::Broken(good, std::min<uint64_t>(fail, fileSize));
  };
  while (true) {
    at = SkipSpaceAndComments(t, at);
    if (at >= t.size()) {
      if (c.partial()) return Verdict::Short(good);
      return sawEnd ? Verdict::Whole(fileSize) : Verdict::Broken(good, fileSize);
    }
    uint64_t after = 0;
    if (ObjectHeader(t, at, after)) {
      const uint64_t start = at;
      const size_t streamAt = t.substr(after, kMaxObjectText).find("stream");
      const size_t endobjAt = t.substr(after, kMaxObjectText).find("endobj");
      if (endobjAt == std::string_view::npos && streamAt == std::string_view::npos)
        return ranOut(after + kMaxObjectText);
      if (streamAt != std::string_view::npos && (endobjAt == std::string_view::npos || streamAt < endobjAt)) {
        const std::string_view dict = t.substr(after, streamAt);
        uint64_t body = after + streamAt + 6;
        if (body < t.size() && t[body] == '\r') ++body;
        if (body < t.size() && t[body] == '\n') ++body;
        const int64_t length = DirectLength(dict);
        uint64_t bodyEnd = 0;
        if (length >= 0) {
          bodyEnd = body + static_cast<uint64_t>(length);
          if (bodyEnd > t.size()) {
            if (!c.partial() || bodyEnd > fileSize) return Verdict::Broken(good, std::min(bodyEnd, fileSize));
          }
          const std::string_view stream = t.substr(body, std::min<uint64_t>(length, t.size() - body));
          if (dict.find("/FlateDecode") != std::string_view::npos && dict.find('[') == std::string_view::npos) {
            uint64_t used = 0;
            if (!Inflates(stream, used)) {
              if (bodyEnd > t.size() && used == stream.size()) return Verdict::Short(good);
              return Verdict::Stopped(good, body + used);
            }
          } else if (dict.find("/DCTDecode") != std::string_view::npos) {
            const Verdict v = CheckJpeg({data.data() + body, stream.size()}, static_cast<uint64_t>(length));
            if (v.kind == Verdict::Kind::kShort) return Verdict::Short(good);
            if (v.kind == Verdict::Kind::kBroken)
              return Verdict{Verdict::Kind::kBroken, std::max(good, body + v.goodUpTo), body + v.failAt, v.located};
          }
          if (bodyEnd > t.size()) return Verdict::Short(good);
        } else {
          const size_t end = t.substr(body).find("endstream");
          if (end == std::string_view::npos) return ranOut(t.size());
          bodyEnd = body + end;
        }
        uint64_t tail = SkipSpaceAndComments(t, bodyEnd);
        if (tail + 9 > t.size()) return ranOut(tail + 9);
        if (t.substr(tail, 9) != "endstream") return Verdict::Broken(good, tail + 9);
        tail = SkipSpaceAndComments(t, tail + 9);
        if (tail + 6 > t.size()) return ranOut(tail + 6);
        if (t.substr(tail, 6) != "endobj") return Verdict::Broken(good, tail + 6);
        at = tail + 6;
      } else {
        at = after + endobjAt + 6;
      }
      objects.push_back(start);
      good = at;
      continue;
    }
    if (t.substr(at, 4) == "xref") {
      // Subsections of 20-byte entries; each in-use entry names an object start.
      uint64_t p = SkipSpaceAndComments(t, at + 4);
      uint64_t first = 0, count = 0;
      while (Number(t, p, first)) {
        p = SkipSpaceAndComments(t, p);
        if (!Number(t, p, count)) return Verdict::Broken(good, p + 1);
        p = SkipSpaceAndComments(t, p);
        for (uint64_t i = 0; i < count; ++i, p += 20) {
          if (p + 20 > t.size()) return ranOut(p + 20);
          uint64_t q = p, offset = 0;
          if (!Number(t, q, offset) || q != p + 10) return Verdict::Broken(good, p + 20);
          if (t[p + 17] != 'n') continue;
          if (offset >= t.size()) {
            if (c.partial() && offset < fileSize) continue;
            return Verdict::Broken(good, p + 20);
          }
          uint64_t objAfter = 0;
          if (!ObjectHeader(t, offset, objAfter) || !std::binary_search(objects.begin(), objects.end(), offset))
            return Verdict::Broken(std::min(good, offset), std::max(offset + 1, p + 20));
        }
        p = SkipSpaceAndComments(t, p);
      }
      at = p;
      good = at;
      continue;
    }
    if (t.substr(at, 7) == "trailer") {
      const size_t end = t.substr(at).find("startxref");
      if (end == std::string_view::npos) return ranOut(t.size());
      at += end;
      continue;
    }
    if (t.substr(at, 9) == "startxref") {
      uint64_t p = SkipSpaceAndComments(t, at + 9), offset = 0;
      if (!Number(t, p, offset)) return ranOut(p + 1);
      uint64_t objAfter = 0;
      if (offset >= t.size() || (t.substr(offset, 4) != "xref" && !ObjectHeader(t, offset, objAfter)))
        return Verdict::Broken(good, p);
      while (p < t.size() && IsSpace(t[p])) ++p;
      if (t.substr(p, 5) != "%%EOF") return p + 5 > t.size() ? ranOut(p + 5) : Verdict::Broken(good, p + 5);
      at = p + 5;
      sawEnd = true;
      good = at;
      continue;
    }
    return Verdict::Broken(good, at + 1);
  }
}

// The end of the file holds "%%EOF" and, before it, a startxref whose
// offset points at a cross-reference table or stream.
bool QuickCheckPdf(const ReadAt& read, uint64_t fileSize) {
  const uint64_t tailBytes = std::min<uint64_t>(fileSize, 1024);
  std::string tail(tailBytes, '\0');
  if (!read(fileSize - tailBytes, tailBytes, reinterpret_cast<uint8_t*>(tail.data()))) return false;
  const size_t eof = tail.rfind("%%EOF");
  const size_t sx = tail.rfind("startxref");
  if (eof == std::string::npos || sx == std::string::npos || sx > eof) return false;
  for (size_t i = eof + 5; i < tail.size(); ++i)
    if (!IsSpace(tail[i])) return false;
  uint64_t p = SkipSpaceAndComments(tail, sx + 9), offset = 0;
  if (!Number(tail, p, offset) || offset + 32 > fileSize) return false;
  char head[32];
  if (!read(offset, sizeof head, reinterpret_cast<uint8_t*>(head))) return false;
  const std::string_view h(head, sizeof head);
  uint64_t after = 0;
  return h.substr(0, 4) == "xref" || ObjectHeader(h, 0, after);
}

}  // namespace qm::reassembly
