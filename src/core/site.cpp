// Location numbers of call sites.
#include "core/site.hpp"

#include <array>

namespace core {

namespace {
// The application's source files, in a fixed order: a file's place here is its file number, so
// numbers stay stable as long as files are only ever added at the end.
constexpr std::array<std::string_view, 8> kApplicationFiles = {
    "app/program.cpp",     "app/title.cpp",      "app/prompts.cpp",      "app/usage_log.cpp",
    "app/timing_loop.cpp", "app/statistics.cpp", "app/screen_texts.cpp", "app/run_program.cpp",
};
}  // namespace

std::uint32_t application_file_number(std::string_view path) noexcept {
  for (std::size_t i = 0; i < kApplicationFiles.size(); ++i) {
    const std::string_view name = kApplicationFiles[i];
    if (path.size() >= name.size() && path.substr(path.size() - name.size()) == name) {
      const std::size_t before = path.size() - name.size();
      if (before == 0 || path[before - 1] == '/') return static_cast<std::uint32_t>(i + 1);
    }
  }
  return 0;
}

std::uint32_t Site::location() const noexcept {
  return location_number(application_file_number(where_.file_name()), where_.line(),
                         where_.column());
}

}  // namespace core
