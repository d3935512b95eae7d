// sekundomer --export: the usage log of the current directory as CSV on standard output.
#pragma once

#include <cstdio>

namespace platform {
class FileSystem;
}

namespace launch {

// Loads the log through the program's own file layer and limits, writing nothing to it, and
// prints it as CSV to `out`. A failure is one line on `errors` and status 1; otherwise 0.
int export_log(platform::FileSystem& file_system, std::FILE* out, std::FILE* errors);

}  // namespace launch
