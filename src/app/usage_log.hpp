// The usage log "secunda.txt": record headers, loading, the tick rewrite.
#pragma once

#include <string>
#include <string_view>

#include "app/program.hpp"

namespace app {

// The most loaded lines a list can hold.
inline constexpr std::size_t kMaxLoadedLines = 16'383;

void append_record_header(System& system, std::string_view user_name, std::string_view date_text);
LoadedLines load_log_lines(System& system);
// The same load on any file layer: the log read with the program's own limits, nothing written.
LoadedLines load_log_lines(files::Files& files);
void ensure_log_exists(System& system);
// The loaded lines as the log holds them, made once for all the rewrites of a timing run.
std::string log_form(const LoadedLines& lines);
// Rewrites the log: the loaded lines (in their log form, held by the file layer since the start
// of the timing run) and the three time lines.
void rewrite_log(System& system, double hours, double minutes, double seconds);

}  // namespace app
