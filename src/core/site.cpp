// Location numbers of call sites.
#include "core/site.hpp"

namespace core {

namespace {
// Set once by the application at its start and only read after that.
std::span<const std::string_view> application_files;
}  // namespace

void set_application_files(std::span<const std::string_view> files) noexcept {
  application_files = files;
}

std::uint32_t application_file_number(std::string_view path) noexcept {
  for (std::size_t i = 0; i < application_files.size(); ++i) {
    const std::string_view name = application_files[i];
    if (name.empty()) continue;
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
