// Whether the terminal TERM names can address the cursor, as its terminfo entry says.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace launch {

// True when the program can draw on the terminal `term` names: false for "dumb" and for a
// terminal whose terminfo entry has no cursor addressing (cup). An unset TERM, or one without
// an entry in any of `directories`, is given the benefit of the doubt.
bool can_address_cursor(std::string_view term, std::span<const std::string> directories);

// The terminfo directories searched, in order: $TERMINFO, ~/.terminfo, $TERMINFO_DIRS and the
// system's own.
std::vector<std::string> terminfo_directories();

// Whether a compiled terminfo entry has the string capability with this index; nullopt when the
// bytes are not an entry.
std::optional<bool> entry_has_string(std::string_view entry, int index);

}  // namespace launch
