// The scan of terminal output for bytes and sequences that no data may bring about.
#include "support/output_scan.hpp"

#include <cstdint>
#include <cstdio>

namespace support {

std::string printable(std::string_view bytes, std::size_t at_most) {
  std::string out;
  if (bytes.size() > at_most) {
    out = "... ";
    bytes = bytes.substr(bytes.size() - at_most);
  }
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  return out;
}

OutputScan scan_output(std::string_view out) {
  OutputScan scan;
  auto problem = [&](std::size_t at, const std::string& what) {
    if (scan.problems.size() < 8)
      scan.problems.push_back(what + " at byte " + std::to_string(at) + ": " +
                              printable(out.substr(at > 20 ? at - 20 : 0, 40)));
  };
  for (std::size_t i = 0; i < out.size();) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (b == 0x1B) {
      if (i + 1 >= out.size()) {
        problem(i, "ESC at the end");
        break;
      }
      const char kind = out[i + 1];
      if (kind == '[') {
        std::size_t j = i + 2;
        while (j < out.size() && out[j] >= 0x30 && out[j] <= 0x3F) ++j;
        while (j < out.size() && out[j] >= 0x20 && out[j] <= 0x2F) ++j;
        if (j >= out.size() || out[j] < 0x40 || out[j] > 0x7E) {
          problem(i, "malformed CSI");
          i = j;
          continue;
        }
        i = j + 1;
      } else if (kind == '7' || kind == '8') {
        i += 2;
      } else if (kind == 'P' || kind == '_') {
        const std::size_t end = out.find("\x1b\\", i + 2);
        if (end == std::string_view::npos) {
          problem(i, "unterminated string");
          break;
        }
        for (std::size_t j = i + 2; j < end; ++j) {
          const auto c = static_cast<unsigned char>(out[j]);
          if (c < 0x20 || c > 0x7E) {
            problem(j, "control or 8-bit byte inside a string");
            break;
          }
        }
        ++scan.strings;
        i = end + 2;
      } else if (kind == ']') {
        problem(i, "OSC");
        i += 2;
      } else {
        problem(i, "other escape");
        i += 2;
      }
    } else if (b == 0x07) {
      ++scan.bells;
      ++i;
    } else if (b == '\r' || b == '\n' || b == '\b' || (b >= 0x20 && b < 0x7F)) {
      ++i;
    } else if (b < 0x20 || b == 0x7F) {
      problem(i, "control byte");
      ++i;
    } else {
      // UTF-8: a lead byte, its continuation bytes, no overlong form, no C1 control.
      const int extra = b >= 0xC2 && b <= 0xDF   ? 1
                        : b >= 0xE0 && b <= 0xEF ? 2
                        : b >= 0xF0 && b <= 0xF4 ? 3
                                                 : -1;
      // A broken sequence counts once: its lead byte and the continuation bytes after it.
      auto skip_broken = [&] {
        problem(i, "invalid UTF-8");
        ++i;
        while (i < out.size() && (static_cast<unsigned char>(out[i]) & 0xC0) == 0x80) ++i;
      };
      if (extra < 0 || i + static_cast<std::size_t>(extra) >= out.size()) {
        skip_broken();
        continue;
      }
      std::uint32_t c = b & (extra == 1 ? 0x1F : extra == 2 ? 0x0F : 0x07);
      bool valid = true;
      for (int k = 1; valid && k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(out[i + static_cast<std::size_t>(k)]);
        valid = (next & 0xC0) == 0x80;
        c = c << 6 | (next & 0x3F);
      }
      const std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
      if (!valid || c < least[extra] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
        skip_broken();
        continue;
      }
      if (c >= 0x80 && c <= 0x9F) problem(i, "C1 control");
      i += static_cast<std::size_t>(extra) + 1;
    }
  }
  return scan;
}

}  // namespace support
