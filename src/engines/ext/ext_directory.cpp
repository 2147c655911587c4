#include "engines/ext/ext_directory.h"

#include "platform/byte_order.h"

namespace qm {

namespace {

constexpr size_t kHeaderBytes = 8;
// The checksum tail metadata_csum puts at the end of every leaf block.
constexpr uint8_t kTailType = 0xDE;

size_t NeededBytes(size_t nameLength) { return (kHeaderBytes + nameLength + 3) & ~size_t{3}; }

struct Raw {
  uint32_t inode;
  size_t recLen;
  size_t nameLength;
  uint8_t type;
};

Raw ReadRaw(const uint8_t* e, bool hasFiletype) {
  Raw r;
  r.inode = Le32(e);
  r.recLen = Le16(e + 4);
  r.nameLength = hasFiletype ? e[6] : Le16(e + 6);
  r.type = hasFiletype ? e[7] : kExtTypeUnknown;
  return r;
}

bool NameLooksValid(const uint8_t* name, size_t length) {
  if (length == 0) return false;
  if (length == 1 && name[0] == '.') return false;
  if (length == 2 && name[0] == '.' && name[1] == '.') return false;
  for (size_t i = 0; i < length; ++i)
    if (name[i] == 0 || name[i] == '/') return false;
  return true;
}

// A removed entry found in slack: its own header must still be whole.
bool LooksLikeEntry(const uint8_t* e, size_t room, const ExtDirParse& how) {
  if (room < kHeaderBytes) return false;
  const Raw r = ReadRaw(e, how.hasFiletype);
  if (r.inode == 0 || r.inode > how.inodesCount) return false;
  if (r.nameLength == 0 || NeededBytes(r.nameLength) > room) return false;
  if (r.recLen < NeededBytes(r.nameLength) || r.recLen % 4 != 0) return false;
  if (how.hasFiletype && r.type > kExtTypeSymlink) return false;
  return NameLooksValid(e + kHeaderBytes, r.nameLength);
}

void Push(const uint8_t* e, size_t offset, bool deleted, const ExtDirParse& how,
          std::vector<ExtDirEntry>& out) {
  const Raw r = ReadRaw(e, how.hasFiletype);
  ExtDirEntry entry;
  entry.inode = r.inode;
  entry.type = r.type;
  entry.deleted = deleted;
  entry.name.assign(reinterpret_cast<const char*>(e + kHeaderBytes), r.nameLength);
  entry.offset = static_cast<uint32_t>(offset);
  out.push_back(std::move(entry));
}

// Removed entries inside [from, to).
void ScanSlack(const uint8_t* data, size_t from, size_t to, const ExtDirParse& how,
               std::vector<ExtDirEntry>& out) {
  size_t at = (from + 3) & ~size_t{3};
  while (at + kHeaderBytes <= to) {
    if (LooksLikeEntry(data + at, to - at, how)) {
      Push(data + at, at, true, how, out);
      at += NeededBytes(ReadRaw(data + at, how.hasFiletype).nameLength);
    } else {
      at += 4;
    }
  }
}

}  // namespace

bool ParseExtDirBlock(const uint8_t* data, size_t length, const ExtDirParse& how,
                      std::vector<ExtDirEntry>& out) {
  if (data == nullptr || length < kHeaderBytes) return true;
  {
    const Raw first = ReadRaw(data, how.hasFiletype);
    if (first.inode == 0 && first.nameLength == 0 && first.recLen == length && !how.indexRoot)
      return true;  // an index node
  }
  size_t at = 0;
  int seen = 0;
  while (at + kHeaderBytes <= length) {
    const uint8_t* e = data + at;
    const Raw r = ReadRaw(e, how.hasFiletype);
    if (r.recLen < kHeaderBytes || r.recLen % 4 != 0 || r.recLen > length - at ||
        NeededBytes(r.nameLength) > r.recLen) {
      // The chain is broken from here: what is left may still hold removed
      // entries.
      if (!how.indexRoot) ScanSlack(data, at, length, how, out);
      return false;
    }
    const bool tail = r.inode == 0 && r.recLen == 12 && r.nameLength == 0 &&
                      (!how.hasFiletype || r.type == kTailType) && at + 12 == length;
    if (tail) break;
    const bool named = r.nameLength > 0 && r.inode <= how.inodesCount &&
                       NameLooksValid(e + kHeaderBytes, r.nameLength);
    // A removed first entry (inode 0) keeps its name, but not which file
    // it named: it is passed over.
    if (r.inode != 0 && named) Push(e, at, false, how, out);
    ++seen;
    if (how.indexRoot && seen == 2) return true;
    if (!how.indexRoot) ScanSlack(data, at + NeededBytes(r.nameLength), at + r.recLen, how, out);
    at += r.recLen;
  }
  return true;
}

}  // namespace qm
