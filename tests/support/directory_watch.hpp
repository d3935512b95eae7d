// Waiting for a state of the files in a directory: looked at again whenever one of its entries
// is written, made or renamed in, never on a timer.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

namespace support {

// True once `holds()` is true, looked at first and then after each change in `directory`
// (inotify); false when `timeout` passes first.
bool wait_for_directory_state(const std::filesystem::path& directory,
                              const std::function<bool()>& holds,
                              std::chrono::milliseconds timeout);

}  // namespace support
