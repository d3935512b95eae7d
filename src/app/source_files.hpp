// The application's source files, numbered for the location numbers of its error reports.
#pragma once

#include <array>
#include <string_view>

namespace app {

// A file's place here is its file number, so numbers stay stable as long as files are only ever
// added at the end; the place of a file that is gone stays, empty, so later numbers keep theirs.
inline constexpr std::array<std::string_view, 8> kSourceFiles = {
    "app/program.cpp",
    "app/title.cpp",
    "app/prompts.cpp",
    "app/usage_log.cpp",
    "app/timing_loop.cpp",
    "app/statistics.cpp",
    "",
    "app/run_program.cpp",
};

}  // namespace app
