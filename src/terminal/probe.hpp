// The start-up probe: the queries sent to the terminal, the wait for its replies, and what the
// replies tell it can show.
#pragma once

#include <chrono>
#include <span>

#include "platform/terminal.hpp"
#include "terminal/key_decoder.hpp"
#include "terminal/views/graphics_view.hpp"

namespace terminal {

// How long the probe waits for the first byte of the terminal's replies, and the longest it
// waits for all of them.
inline constexpr std::chrono::milliseconds kReplyWait{200};
inline constexpr std::chrono::milliseconds kReplyCap{1000};

// Whether the terminal's identity makes a kitty graphics query safe to send (others may show
// an unknown APC sequence as text).
bool kitty_query_safe(const char* term, const char* term_program, const char* kitty_window_id);

// Sends the queries and feeds the replies to `decoder`, reading through `buffer`; keys typed
// meanwhile stay queued in the decoder. False when the input ended meanwhile.
bool ask_terminal(platform::Terminal& terminal, KeyDecoder& decoder, std::span<char> buffer);

// What the replies so far tell the terminal can show; the window's pixel size stands in for an
// unanswered cell-size query.
void learn_capabilities_from(const TerminalReplies& replies, platform::Terminal& terminal,
                             Capabilities& capabilities);

}  // namespace terminal
