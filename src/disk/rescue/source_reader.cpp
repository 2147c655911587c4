#include "disk/rescue/source_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/errors.h"

namespace qm::rescue {

void SourceReader::FreeAligned::operator()(unsigned char* p) const { std::free(p); }

int SourceReader::Open(const std::string& path, uint32_t sectorSize) {
  sectorSize_ = sectorSize ? sectorSize : 512;
  if (!buffer_) {
    void* memory = nullptr;
    // Aligned for direct I/O on any logical sector size up to a page.
    if (::posix_memalign(&memory, 4096, kMaxRead) != 0) return err::kNotEnoughMemory;
    buffer_.reset(static_cast<unsigned char*>(memory));
  }
  if (int rc = handle_.OpenReadOnly(path); rc != 0) return rc;
  direct_ = false;
  if (int rc = handle_.Size(bytes_); rc != 0) return rc;
  if (handle_.IsBlockDevice()) {
    // Reopened through /proc so that a device the privileged opener gave us
    // gets the flag too; where direct I/O is refused, buffered reads do.
    const std::string self = "/proc/self/fd/" + std::to_string(handle_.fd());
    const int fd = ::open(self.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    if (fd >= 0) {
      handle_ = FileHandle(fd);
      direct_ = true;
    }
  }
  return err::kSuccess;
}

int SourceReader::Read(uint64_t offset, uint32_t length, uint32_t& got) {
  got = 0;
  if (length > kMaxRead || length % sectorSize_ != 0) return err::kInvalidParameter;
  // One read, not a loop: a disk answers a read that meets a bad sector
  // with the sectors before it, and asking again at once for the rest would
  // only ask the bad sector a second time.
  ssize_t n = 0;
  do {
    n = ::pread(handle_.fd(), buffer_.get(), length, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    const int rc = ErrorFromErrno(errno);
    // An unplugged disk may answer with plain I/O errors; its size tells,
    // and the copy must stop rather than call the rest of it bad.
    uint64_t bytesNow = 0;
    if (handle_.Size(bytesNow) != 0 || bytesNow < bytes_) return err::kNotReady;
    return rc;
  }
  got = static_cast<uint32_t>(static_cast<uint64_t>(n) / sectorSize_ * sectorSize_);
  if (got == length) return err::kSuccess;
  if (n == 0) return err::kHandleEof;
  return err::kCrc;
}

}  // namespace qm::rescue
