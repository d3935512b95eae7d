// A scan of the bytes a program sent to its terminal, for what no data may bring about.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// Bytes as a failure message can show them: the last `at_most`, control bytes in hex.
std::string printable(std::string_view bytes, std::size_t at_most = 160);

// What a stream of terminal output holds outside the program's well-formed sequences.
struct OutputScan {
  std::vector<std::string> problems;  // each byte or sequence no data may bring about
  int bells = 0;                      // BEL on its own: the beep of byte 7
  int strings = 0;                    // device control and application program strings
};
// Allowed: printable ASCII, CR, LF and BS, well-formed UTF-8 of no C1 control, CSI sequences,
// ESC 7 and ESC 8, and DCS or APC strings of printable bytes ended by ST (the images of the
// graphics views). Never an OSC, a lone ESC, another C0 byte or DEL.
OutputScan scan_output(std::string_view out);

}  // namespace support
