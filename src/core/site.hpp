// The place in the application's code that called a layer operation, and its location number.
#pragma once

#include <cstdint>
#include <source_location>
#include <span>
#include <string_view>

namespace core {

// A call site. Layer operations take one, defaulted from std::source_location::current() at the
// application's call, and hand it down to any run-time error they raise.
class Site {
 public:
  // Implicit on purpose: `Site site = std::source_location::current()` as a default argument.
  constexpr Site(std::source_location where = std::source_location::current()) noexcept
      : where_(where) {}

  // The location number of the error report: file number x 10^7 + line x 1000 + column.
  std::uint32_t location() const noexcept;

 private:
  std::source_location where_;
};

// The application's source files, in a fixed order: a file's place in the list (from 1) is its
// file number. The application sets its list once, before anything can raise an error; the
// list outlives every later call. An empty name keeps the place of a file that is gone.
void set_application_files(std::span<const std::string_view> files) noexcept;

// The number of an application source file (1..), or 0 for a file outside the application (or
// before the application has set its list).
std::uint32_t application_file_number(std::string_view path) noexcept;

// The location number of a place; distinct for distinct places of the application as long as
// lines stay below 10,000 and columns below 1,000.
constexpr std::uint32_t location_number(std::uint32_t file, std::uint32_t line,
                                        std::uint32_t column) noexcept {
  return file * 10'000'000u + (line % 10'000u) * 1'000u + column % 1'000u;
}

}  // namespace core
