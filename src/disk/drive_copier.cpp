#include "disk/drive_copier.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "disk/sector_source.h"
#include "platform/errors.h"

namespace qm {

namespace {

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct RescueStepContext {
  DriveCopyJob* job;
  uint64_t total;
};

int OnRescueStep(void* user, const rescue::RescueFigures& figures) {
  auto* context = static_cast<RescueStepContext*>(user);
  DriveCopyJob& job = *context->job;
  job.rescueFigures = figures;
  if (job.progress == nullptr) return 0;
  const uint64_t tried = context->total - figures.remainingBytes;
  const int percent = context->total ? static_cast<int>(tried * 100 / context->total) : 100;
  // Bad areas take unforeseeable time; the estimate covers the rest at the
  // present rate.
  const int64_t secondsLeft =
      figures.bytesPerSecond ? static_cast<int64_t>(figures.remainingBytes / figures.bytesPerSecond)
                             : -1;
  return job.progress(job.user, percent, tried / job.sectorSize, context->total / job.sectorSize,
                      secondsLeft);
}

int RescueSectorsToFile(DriveCopyJob& job, const SectorSource& source,
                        const std::filesystem::path& imagePath) {
  const uint32_t sectorSize = job.sectorSize;
  const uint64_t total = job.sectorCount * sectorSize;
  const std::filesystem::path mapPath = job.mapPath.empty() ? RescueMapPath(imagePath) : job.mapPath;
  job.resumed = false;
  job.mapError.clear();

  std::error_code ec;
  const bool imageThere = std::filesystem::symlink_status(imagePath, ec).type() !=
                          std::filesystem::file_type::not_found;
  rescue::RescueMap map(total);
  map.origin = job.startSector * sectorSize;
  if (imageThere) {
    rescue::RescueMap earlier;
    const int loadRc = rescue::RescueMap::Load(mapPath, earlier, job.mapError);
    if (loadRc == err::kInvalidData) return loadRc;
    if (loadRc == err::kSuccess) {
      if (!earlier.Fit(job.startSector * sectorSize, total, map, job.mapError))
        return err::kInvalidData;
      job.resumed = true;
    } else if (!job.replaceExisting) {
      return err::kAlreadyExists;
    }
  }

  FileHandle destination;
  if (int rc = imageThere ? destination.OpenReadWrite(imagePath)
                          : destination.CreateExclusive(imagePath);
      rc != 0)
    return rc;
  // A fresh image starts as one hole, so that what is never read reads as
  // zeros and zeros read need not be written.
  if (!job.resumed)
    if (int rc = destination.Truncate(0); rc != 0) return rc;
  if (int rc = destination.Truncate(total); rc != 0) return rc;

  rescue::SourceReader reader;
  if (int rc = reader.Open(source.path(), sectorSize); rc != 0) return rc;
  rescue::RescueOptions options = job.rescueOptions;
  options.sparseImage = !job.resumed;
  rescue::RescueCopier copier(reader, job.startSector * sectorSize, sectorSize, destination, map,
                              mapPath, options);
  RescueStepContext context{&job, total};
  const int rc = copier.Run(&OnRescueStep, &context);
  job.rescueFigures = copier.Figures();
  for (const rescue::MapBlock& b : map.Blocks()) {
    if (b.status == rescue::BlockStatus::kFinished) continue;
    AppendSectorRange(job.unreadable, job.startSector + b.pos / sectorSize, b.size / sectorSize);
  }
  if (rc != err::kSuccess) return rc;
  return job.unreadable.empty() ? err::kSuccess : err::kReadFault;
}

}  // namespace

std::filesystem::path RescueMapPath(const std::filesystem::path& imagePath) {
  std::filesystem::path map = imagePath;
  map += ".map";
  return map;
}

int CopySectorsToFile(DriveCopyJob& job, const SectorSource& source, uint64_t startSector,
                      uint64_t sectorCount, const std::filesystem::path& imagePath, void* user) {
  job.user = user;
  job.startSector = startSector;
  job.sectorSize = source.info().sectorSize ? source.info().sectorSize : 512;
  const uint32_t sectorSize = job.sectorSize;
  // Disks report their own sector size; an image counts in 512-byte sectors.
  job.sourceBytes = source.info().lengthBytes;
  job.unreadable.clear();
  const uint64_t available = source.info().lengthBytes / sectorSize;
  if (sectorCount == 0) {
    // "To the end" from the end or beyond is a range past the end.
    if (startSector > available || (startSector == available && startSector != 0))
      return err::kInvalidParameter;
    sectorCount = available - startSector;
  }
  job.sectorCount = sectorCount;
  if (startSector > available || sectorCount > available - startSector)
    return err::kInvalidParameter;
  // Writing the image onto the very source being copied (or one of the
  // files of a segmented image) would destroy it.
  if (source.ReadsFrom(imagePath)) return err::kInvalidParameter;
  // The rescue reader reads the device or file itself; an Expert Witness or
  // split image is read through its container, whose unreadable chunks the
  // plain copy already zero-fills and lists. The job says which copy ran.
  if (!source.containerFormat().empty()) job.rescue = false;
  if (job.rescue) return RescueSectorsToFile(job, source, imagePath);

  FileHandle destination;
  if (int rc = job.replaceExisting ? destination.OpenReadWrite(imagePath)
                                   : destination.CreateExclusive(imagePath);
      rc != 0)
    return rc;

  const int64_t startMs = NowMs();
  int64_t lastEstimateMs = startMs;
  int64_t secondsLeft = -1;
  const uint64_t total = sectorCount * sectorSize;
  // A multiple of every sector size up to 64 KiB.
  const uint32_t pieceBytes = std::max<uint32_t>(sectorSize, SectorSource::kMaxPieceBytes);
  std::vector<uint8_t> buffer(pieceBytes);
  uint64_t done = 0;
  job.rescueFigures = {};
  job.rescueFigures.remainingBytes = total;
  int rc = err::kSuccess;
  while (done < total) {
    const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(pieceBytes, total - done));
    const uint32_t sectors = piece / sectorSize;
    rc = source.ReadSectorsFilling(sectors, buffer.data(), startSector + done / sectorSize, sectorSize,
                                   job.unreadable);
    // A bad sector is written as zeros and the copy goes on; anything else
    // (a disk that has gone) ends it.
    if (rc != 0 && rc != err::kReadFault) break;
    if (int writeRc = destination.WriteAt(done, buffer.data(), piece); writeRc != 0) {
      rc = writeRc;
      break;
    }
    done += piece;
    const int64_t now = NowMs();
    // The same figures as a rescue copy's, so that a window showing them is
    // true whichever copy runs.
    rescue::RescueFigures& figures = job.rescueFigures;
    if (rc == err::kReadFault) {
      uint64_t badSectors = 0;
      for (const SectorRange& r : job.unreadable) badSectors += r.count;
      figures.badBytes = badSectors * sectorSize;
    }
    figures.rescuedBytes = done - figures.badBytes;
    figures.remainingBytes = total - done;
    if (now > startMs) figures.bytesPerSecond = done * 1000 / static_cast<uint64_t>(now - startMs);
    if (now - lastEstimateMs >= 5000) {
      int64_t seconds = (now - startMs) / 1000;
      uint64_t speed = done / static_cast<uint64_t>(seconds > 0 ? seconds : 1);
      if (speed == 0) speed = 1;
      secondsLeft = static_cast<int64_t>((total - done) / speed);
      lastEstimateMs = now;
    }
    if (job.progress) {
      int stop = job.progress(user, static_cast<int>(done * 100 / total), done / sectorSize,
                              total / sectorSize, secondsLeft);
      if (stop != 0) {
        rc = stop;
        break;
      }
    }
  }
  if (rc == err::kReadFault) rc = err::kSuccess;
  // An older, longer image at this path must not keep a stale tail: it
  // would later be scanned as part of the volume.
  if (rc == err::kSuccess) rc = destination.Truncate(total);
  if (rc == err::kSuccess && !job.unreadable.empty()) rc = err::kReadFault;
  return rc;
}

int CopyDriveToFile(DriveCopyJob& job, const DiskTable& disks, int driveIndex,
                    uint64_t startSector, uint64_t sectorCount,
                    const std::filesystem::path& imagePath, void* user) {
  SectorSource source;
  if (int rc = source.OpenPhysicalDriveSource(disks, driveIndex); rc != 0) return rc;
  return CopySectorsToFile(job, source, startSector, sectorCount, imagePath, user);
}

int CopySourceToFile(DriveCopyJob& job, const std::string& sourcePath, uint64_t startSector,
                     uint64_t sectorCount, const std::filesystem::path& imagePath, void* user) {
  SectorSource source;
  DiskTable single({sourcePath});
  if (int rc = source.OpenPhysicalDriveSource(single, 0); rc != 0) return rc;
  return CopySectorsToFile(job, source, startSector, sectorCount, imagePath, user);
}

}  // namespace qm
