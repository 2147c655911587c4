// When a quick scan that walks a folder tree says where it stands: at most
// every 5 seconds, the step counting up by one per report (from 2, or from
// 21 when a deep scan drives the walk at scale 9), and the time left
// estimated from the folders walked against those known so far.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

namespace qm {

struct WalkProgressStep {
  int step;
  int64_t secondsLeft;  // -1: unknown
};

class WalkProgressPacer {
 public:
  using Clock = std::chrono::steady_clock;

  void Start() {
    started_ = Clock::now();
    last_ = started_;
    reports_ = 0;
  }

  // The step to report now; nothing while the last report is recent, or at
  // a scale that reports no steps on the way.
  std::optional<WalkProgressStep> Due(int scale, uint64_t foldersWalked, uint64_t foldersLeft) {
    const auto now = Clock::now();
    if (now - last_ < kInterval) return std::nullopt;
    last_ = now;
    ++reports_;
    if (scale == 100) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - started_).count();
      const int64_t estimate =
          foldersWalked == 0 ? -1 : static_cast<int64_t>(elapsed * foldersLeft / foldersWalked);
      return WalkProgressStep{std::min(1 + reports_, 79), estimate};
    }
    if (scale == 9) return WalkProgressStep{std::min(20 + reports_, 99), -1};
    return std::nullopt;
  }

 private:
  static constexpr auto kInterval = std::chrono::milliseconds(5000);
  Clock::time_point started_;
  Clock::time_point last_;
  int reports_ = 0;
};

}  // namespace qm
