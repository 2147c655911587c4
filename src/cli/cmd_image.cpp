// quillmark-cli image SOURCE --out FILE.img: copy a disk, a partition or a
// range of sectors into a raw image file. Disks (and --rescue) get a rescue
// copy with a map beside the image, which a later run goes on from.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "cli/command_registry.h"
#include "cli/interrupt.h"
#include "cli/progress_line.h"
#include "cli/scan_target.h"
#include "disk/drive_copier.h"
#include "disk/sector_source.h"
#include "platform/errors.h"

namespace qm::cli {
namespace {

struct ImageOptions {
  std::string source;
  std::string out;
  uint64_t start = 0;
  uint64_t count = 0;
  bool force = false;
  bool quiet = false;
  // Unset: a rescue copy for block devices, a plain one for image files.
  std::optional<bool> rescue;
  int retries = 1;
  bool reverse = false;
  bool noScrape = false;
};

struct CopyContext {
  ProgressLine* line;
  uint32_t sectorSize;
  const DriveCopyJob* job;
};

const char* PhaseText(rescue::Phase phase) {
  switch (phase) {
    case rescue::Phase::kCopying: return "copying";
    case rescue::Phase::kTrimming: return "trimming";
    case rescue::Phase::kScraping: return "scraping";
    case rescue::Phase::kRetrying: return "retrying";
    case rescue::Phase::kFinished: return "finished";
  }
  return "";
}

int OnCopyProgress(void* user, int percent, uint64_t done, uint64_t total, int64_t secondsLeft) {
  auto* context = static_cast<CopyContext*>(user);
  if (Interrupted()) return err::kCancelled;
  if (context->job->rescue) {
    const rescue::RescueFigures& f = context->job->rescueFigures;
    context->line->Update(percent, secondsLeft,
                          std::string(PhaseText(f.phase)) + ", pass " + std::to_string(f.pass) +
                              ": rescued " + FormatBytes(f.rescuedBytes) + ", bad " +
                              FormatBytes(f.badBytes) + ", left " + FormatBytes(f.remainingBytes) +
                              ", " + FormatRate(f.bytesPerSecond, 1.0));
    return 0;
  }
  context->line->Update(percent, secondsLeft,
                        std::to_string(done) + "/" + std::to_string(total) + " sectors");
  return 0;
}

// What a rescue copy reached, and where its map is.
void ReportRescue(const DriveCopyJob& job, const std::string& out, bool noScrape) {
  const rescue::RescueFigures& f = job.rescueFigures;
  // Exact bytes too: a few bad sectors vanish in the rounding.
  std::printf("Rescued %s (%llu bytes) of %s%s; map: %s\n", FormatBytes(f.rescuedBytes).c_str(),
              static_cast<unsigned long long>(f.rescuedBytes),
              FormatBytes(job.sectorCount * job.sectorSize).c_str(),
              job.resumed ? " (went on from the map)" : "",
              RescueMapPath(out).c_str());
  if (f.remainingBytes != 0 && noScrape)
    std::printf("%s inside bad areas left untried; run the command again without --no-scrape to "
                "read them sector by sector.\n",
                FormatBytes(f.remainingBytes).c_str());
  else if (f.remainingBytes != 0)
    std::printf("%s not tried yet; run the same command again to go on.\n",
                FormatBytes(f.remainingBytes).c_str());
}

std::string SectorsText(uint64_t sectors, uint32_t sectorSize) {
  return std::to_string(sectors) + (sectors == 1 ? " sector" : " sectors") + " of " +
         std::to_string(sectorSize) + " bytes (" + FormatBytes(sectors * sectorSize) + ")";
}

void ReportRangeBeyondEnd(const ImageOptions& options, uint64_t sectors, uint32_t sectorSize) {
  std::string range = "--start " + std::to_string(options.start);
  if (options.count != 0) range += " --count " + std::to_string(options.count);
  std::fprintf(stderr,
               "quillmark-cli: the range asked for (%s) reaches past the end of %s, which holds "
               "%s. Choose a range inside it.\n",
               range.c_str(), options.source.c_str(), SectorsText(sectors, sectorSize).c_str());
}

// Sector numbers are whole numbers from 0; "-5" must not wrap around to a
// huge number.
const CLI::Validator kSectorNumber(
    [](std::string& text) -> std::string {
      if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return "'" + text + "' is not a sector number (a whole number, 0 or more)";
      return {};
    },
    "SECTORS");

// Sector numbers are given from the start of SOURCE, as --start takes them.
void ReportUnreadable(const DriveCopyJob& job, uint64_t sourceStart, const std::string& source) {
  uint64_t total = 0;
  for (const SectorRange& r : job.unreadable) total += r.count;
  std::fprintf(stderr,
               "quillmark-cli: %s of %s could not be read and %s written as zeros; the image is "
               "complete otherwise. Unreadable:\n",
               SectorsText(total, job.sectorSize).c_str(), source.c_str(),
               total == 1 ? "is" : "are");
  // A disk failing all over could give millions of ranges.
  constexpr size_t kListed = 100;
  for (size_t i = 0; i < job.unreadable.size() && i < kListed; ++i) {
    const SectorRange r{job.unreadable[i].first - sourceStart, job.unreadable[i].count};
    if (r.count == 1)
      std::fprintf(stderr, "  sector %llu\n", static_cast<unsigned long long>(r.first));
    else
      std::fprintf(stderr, "  sectors %llu-%llu\n", static_cast<unsigned long long>(r.first),
                   static_cast<unsigned long long>(r.first + r.count - 1));
  }
  if (job.unreadable.size() > kListed)
    std::fprintf(stderr, "  and %zu more ranges\n", job.unreadable.size() - kListed);
}

int RunImage(const ImageOptions& options, Services& services) {
  ScanTarget target;
  std::string message;
  if (session::ParseSource(options.source, services.disks, target, message) != 0) {
    std::fprintf(stderr, "quillmark-cli: %s\n", message.c_str());
    return kExitError;
  }
  std::error_code ec;
  const auto outParent = std::filesystem::absolute(options.out, ec).parent_path();
  if (!std::filesystem::is_directory(outParent, ec)) {
    std::fprintf(stderr, "quillmark-cli: %s: No such file or directory. Create the folder first.\n",
                 outParent.c_str());
    return kExitError;
  }
  // Copying a source onto itself would destroy what is being rescued.
  for (const std::string& source : {target.path, target.devicePath}) {
    if (!source.empty() && std::filesystem::equivalent(options.out, source, ec)) {
      std::fprintf(stderr,
                   "quillmark-cli: %s is the source itself; write the image to another file, "
                   "preferably on another disk.\n",
                   options.out.c_str());
      return kExitError;
    }
  }
  // An Expert Witness or split image is read from several files.
  if (SectorSource image; target.kind == ScanTarget::Kind::kImage &&
                          image.OpenImageSource(target.path) == 0 && image.ReadsFrom(options.out)) {
    std::fprintf(stderr,
                 "quillmark-cli: %s is one of the files of the image %s; write the copy to another "
                 "file, preferably on another disk.\n",
                 options.out.c_str(), options.source.c_str());
    return kExitError;
  }
  // --start and --count are relative to the partition when SOURCE is one.
  const uint64_t start = target.startSector + options.start;
  uint64_t count = options.count;
  if (target.sectorCount != 0 && (options.start >= target.sectorCount ||
                                  count > target.sectorCount - options.start)) {
    ReportRangeBeyondEnd(options, target.sectorCount, target.sectorSize);
    return kExitError;
  }
  if (count == 0 && target.sectorCount != 0) count = target.sectorCount - options.start;

  ProgressLine line(options.quiet);
  DriveCopyJob job;
  CopyContext context{&line, target.sectorSize, &job};
  job.progress = OnCopyProgress;
  job.replaceExisting = options.force;
  job.rescue = options.rescue.value_or(target.isBlockDevice || target.kind == ScanTarget::Kind::kDisk);
  job.rescueOptions.retries = options.retries;
  job.rescueOptions.reverse = options.reverse;
  job.rescueOptions.scrape = !options.noScrape;
  job.rescueOptions.commandLine = "quillmark-cli image " + options.source + " --out " + options.out;
  const int rc = target.kind == ScanTarget::Kind::kImage
                     ? CopySourceToFile(job, target.path, start, count, options.out, &context)
                     : CopyDriveToFile(job, services.disks, target.driveIndex, start, count,
                                       options.out, &context);
  line.Finish();
  if (rc == err::kCancelled) {
    if (job.rescue) {
      std::fprintf(stderr,
                   "quillmark-cli: cancelled; %s is incomplete. Run the same command again to go "
                   "on from its map, %s.\n",
                   options.out.c_str(), RescueMapPath(options.out).c_str());
      return kExitCancelled;
    }
    std::fprintf(stderr, "quillmark-cli: cancelled; %s is incomplete\n", options.out.c_str());
    return kExitCancelled;
  }
  if (rc == err::kInvalidData && !job.mapError.empty()) {
    std::fprintf(stderr,
                 "quillmark-cli: %s is not a map of this copy (%s); it and %s were left alone. "
                 "Move the map away to start the copy afresh, or give another --out.\n",
                 RescueMapPath(options.out).c_str(), job.mapError.c_str(), options.out.c_str());
    return kExitError;
  }
  if (rc == err::kAlreadyExists) {
    std::fprintf(stderr,
                 "quillmark-cli: %s already exists and was left alone. Choose another file name, "
                 "or pass --force to overwrite it.\n",
                 options.out.c_str());
    return kExitError;
  }
  if (rc == err::kInvalidParameter && job.sourceBytes != 0 &&
      (start >= job.sourceBytes / job.sectorSize ||
       job.sectorCount > job.sourceBytes / job.sectorSize - start)) {
    ReportRangeBeyondEnd(options, job.sourceBytes / job.sectorSize, job.sectorSize);
    return kExitError;
  }
  if (rc == err::kReadFault && !job.unreadable.empty()) {
    std::printf("Copied %s to %s\n", SectorsText(job.sectorCount, job.sectorSize).c_str(),
                options.out.c_str());
    if (job.rescue) ReportRescue(job, options.out, options.noScrape);
    ReportUnreadable(job, target.startSector, options.source);
    return kExitError;
  }
  if (rc != 0) {
    std::fprintf(stderr, "quillmark-cli: copying %s failed: %s\n", options.source.c_str(),
                 ErrorText(rc).c_str());
    // A disk that dropped off the bus: what was copied is kept.
    if (job.rescue && std::filesystem::exists(RescueMapPath(options.out), ec))
      std::fprintf(stderr,
                   "quillmark-cli: %s keeps what was copied; once the source is back, run the "
                   "same command again to go on.\n",
                   RescueMapPath(options.out).c_str());
    return kExitError;
  }
  std::printf("Copied %s to %s\n", SectorsText(job.sectorCount, job.sectorSize).c_str(),
              options.out.c_str());
  if (job.rescue) ReportRescue(job, options.out, options.noScrape);
  return kExitOk;
}

RegisterCommand reg{"image", [](CLI::App& app) {
                      auto* sub = app.add_subcommand(
                          "image", "Copy a disk, partition or image sector by sector into an image file");
                      auto options = std::make_shared<ImageOptions>();
                      sub->add_option("SOURCE", options->source,
                                      "image file, block device (/dev/sdb, /dev/sdb1) or disk:N")
                          ->required();
                      sub->add_option("--out,-o", options->out, "image file to write")->required();
                      sub->add_option("--start", options->start,
                                      "first sector to copy (relative to the partition)")
                          ->check(kSectorNumber);
                      sub->add_option("--count", options->count, "sectors to copy (0: to the end)")
                          ->check(kSectorNumber);
                      sub->add_flag("--force", options->force,
                                    "overwrite the image file when it already exists (a rescue "
                                    "copy whose map is beside it goes on instead)");
                      sub->add_flag_function(
                          "--rescue,!--no-rescue",
                          [options](int64_t count) { options->rescue = count > 0; },
                          "rescue copy: large reads first, bad areas last, a map beside the "
                          "image (FILE.map) to go on from; the default for disks");
                      sub->add_option("--retries", options->retries,
                                      "passes over the bad sectors at the end of a rescue copy")
                          ->check(CLI::Range(0, 1000))
                          ->default_val(1);
                      sub->add_flag("--reverse", options->reverse,
                                    "rescue copy: read from the end towards the start first");
                      sub->add_flag("--no-scrape", options->noScrape,
                                    "rescue copy: leave the insides of bad areas untried");
                      sub->add_flag("--quiet,-q", options->quiet, "no progress line");
                      return CommandRun(
                          [options](Services& services) { return RunImage(*options, services); });
                    }};

}  // namespace
}  // namespace qm::cli
