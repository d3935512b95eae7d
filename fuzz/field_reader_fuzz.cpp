// Fuzzes the field reader over arbitrary file bytes: reading to the end of the data never fails
// except with the file layer's own errors, never reads a field over 255 bytes, and always ends.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/run_time_error.hpp"
#include "core/text.hpp"
#include "fakes/fake_file_system.hpp"
#include "files/files.hpp"
#include "support/string_space.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fakes::FakeFileSystem file_system;
  file_system.set_file("LOG", std::string(reinterpret_cast<const char*>(data), size));
  core::StringSpace strings;
  files::Files files(file_system, strings);
  files.open_file("I", 1, "log", 128);
  std::size_t fields = 0;
  try {
    while (!files.at_end_of_data(1)) {
      const core::Text field = files.read_text_field(1);
      if (field.view().size() > files::Files::kMaxFieldLength) __builtin_trap();
      if (++fields > size + 1) __builtin_trap();  // every field consumes at least one byte
    }
  } catch (const core::RunTimeError& error) {
    if (error.number != core::error_number::kInputPastEnd &&
        error.number != core::error_number::kOutOfStringSpace)
      __builtin_trap();
  }
  files.close_file(1);
  if (support::used(strings) != core::StringSpace::kTakenAtStart)
    __builtin_trap();  // all given back
  return 0;
}
