#include "core/base/folders.hpp"

#include <sys/stat.h>

namespace vellomar {

bool is_folder(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace vellomar
