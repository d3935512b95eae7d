// What the sequential file layer's tests share: the layer on the in-memory file system, the
// run-time error an action raises, and fields read back as the log loader reads them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/run_time_error.hpp"
#include "core/text.hpp"
#include "fakes/fake_file_system.hpp"
#include "files/file_store.hpp"
#include "files/files.hpp"
#include "platform/file_system.hpp"

namespace files_test {

using files::Files;
using files::FileStore;
using platform::FileFailure;

// The run-time error number `action` raises, or 0 when it raises none.
template <class Action>
int error_of(Action&& action) {
  try {
    action();
  } catch (const core::RunTimeError& error) {
    return error.number;
  }
  return 0;
}

struct Layer {
  fakes::FakeFileSystem fs;
  core::StringSpace space;
  Files files{fs, space};

  // Leaves exactly `bytes` of the string space free.
  void leave_free(std::size_t bytes) { space.take(space.free() - bytes, core::Site{}); }
};

struct ReadBack {
  std::vector<std::string> fields;
  int error = 0;  // the error of the read that stopped before the end of the data, if any
};

// Reads fields from `content` as the log loader does: while the data has not ended.
inline ReadBack read_all(const std::string& content) {
  Layer layer;
  layer.fs.set_file("secunda.txt", content);
  layer.files.open_file("I", 1, "secunda.txt", 128);
  ReadBack result;
  while (!layer.files.at_end_of_data(1) && result.fields.size() < 1000) {
    try {
      result.fields.emplace_back(layer.files.read_text_field(1).view());
    } catch (const core::RunTimeError& error) {
      result.error = error.number;
      break;
    }
  }
  layer.files.close_file(1);
  return result;
}

}  // namespace files_test
