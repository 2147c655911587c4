#include "engines/reassembly/content_check.h"

#include <array>
#include <string_view>

namespace qm::reassembly {

namespace {

constexpr FormatCheck kPng{"PNG", QuickCheckPng, CheckPng};
constexpr FormatCheck kZip{"ZIP", QuickCheckZip, CheckZip};
constexpr FormatCheck kJpeg{"JPEG", QuickCheckJpeg, CheckJpeg};
constexpr FormatCheck kPdf{"PDF", QuickCheckPdf, CheckPdf};

struct Entry {
  std::string_view extension;
  const FormatCheck* check;
};

constexpr std::array kChecks = {
    Entry{"png", &kPng},   Entry{"jpg", &kJpeg},  Entry{"jpeg", &kJpeg}, Entry{"jpe", &kJpeg},
    Entry{"zip", &kZip},   Entry{"docx", &kZip},  Entry{"xlsx", &kZip},  Entry{"pptx", &kZip},
    Entry{"docm", &kZip},  Entry{"xlsm", &kZip},  Entry{"pptm", &kZip},  Entry{"odt", &kZip},
    Entry{"ods", &kZip},   Entry{"odp", &kZip},   Entry{"odg", &kZip},   Entry{"epub", &kZip},
    Entry{"jar", &kZip},   Entry{"apk", &kZip},   Entry{"pdf", &kPdf},
};

}  // namespace

const FormatCheck* CheckForExtension(const std::string& extension) {
  for (const Entry& e : kChecks)
    if (e.extension == extension) return e.check;
  return nullptr;
}

}  // namespace qm::reassembly
