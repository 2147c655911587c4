// A deleted NTFS file keeps its run list; where another file has since been
// given those clusters, the scan says the file is damaged and recovery does
// not hand out the other file's bytes as its content.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <map>
#include <string>

#include "engines/engine_test_context.h"
#include "engines/ntfs/fast_ntfs_recovery.h"
#include "platform/errors.h"
#include "support/record_tree.h"
#include "support/test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

TEST(NtfsReusedClusters, DeletedFileWhoseClustersWereTakenIsDamagedNotTheOtherFile) {
  QM_SKIP_IF_MISSING(test::MissingNtfsMount());
  test::TempDir dir;
  test::NtfsImageBuilder b(dir / "vol.img", 32);
  ASSERT_TRUE(b.Create());
  ASSERT_TRUE(b.Mount());
  const std::string old = test::MakeContent(300000, 1), safe = test::MakeContent(40000, 2);
  ASSERT_TRUE(b.AddFile("old.bin", old));
  ASSERT_TRUE(b.AddFile("safe.bin", safe));
  ASSERT_TRUE(b.Delete("old.bin"));
  // A new file takes nearly all the free space, old.bin's clusters with it.
  struct statvfs fsInfo {};
  ASSERT_EQ(statvfs(b.MountPoint().c_str(), &fsInfo), 0);
  const uint64_t freeBytes = uint64_t{fsInfo.f_bavail} * fsInfo.f_frsize;
  ASSERT_GT(freeBytes, 200000u);
  const std::string filler = test::MakeContent(freeBytes - 65536, 3);
  ASSERT_TRUE(b.AddFile("filler.bin", filler));
  ASSERT_TRUE(b.Delete("safe.bin"));
  ASSERT_TRUE(b.Unmount());

  CFastNtfsRecovery engine;
  engine.SetContext(test::TestContext());
  ASSERT_EQ(engine.OpenImage(b.image().string(), 1), 0);
  ASSERT_EQ(engine.Scan(nullptr), 0);
  std::map<std::string, FoundFileRecord> files;
  for (const auto& f : test::ListTree(engine))
    if (!f.record.isDirectory) files[f.path] = f.record;
  ASSERT_TRUE(files.count("old.bin") && files.count("safe.bin"));

  const uint32_t oldOk = files["old.bin"].contentOk, safeOk = files["safe.bin"].contentOk;
  EXPECT_EQ(oldOk, kContentClustersInUse);
  EXPECT_TRUE(IsContentDamaged(oldOk));
  EXPECT_EQ(safeOk, kContentOk);

  const fs::path oldOut = dir / "out" / "old.bin";
  EXPECT_EQ(engine.RecoverItem(files["old.bin"], oldOut.string(), 0), err::kFileCorrupt);
  EXPECT_FALSE(fs::exists(oldOut)) << "not written under its name as if whole";
  // What is kept (NAME.partial) is only the part before the first taken
  // cluster, and that part is old.bin's own.
  const fs::path partial = oldOut.string() + ".partial";
  if (fs::exists(partial)) {
    const std::string kept = test::ReadBytes(partial);
    EXPECT_LT(kept.size(), old.size());
    EXPECT_TRUE(kept == old.substr(0, kept.size()));
  }
  const fs::path safeOut = dir / "out" / "safe.bin";
  EXPECT_EQ(engine.RecoverItem(files["safe.bin"], safeOut.string(), 0), 0);
  EXPECT_TRUE(test::ReadBytes(safeOut) == safe);
}

}  // namespace
}  // namespace qm
