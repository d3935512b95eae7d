// Reads one string capability from a compiled terminfo entry: enough to tell whether the
// terminal can address its cursor, with no library and no change to the process's state.
#include "launch/terminal_capability.hpp"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace launch {

namespace {

constexpr int kCursorAddress = 10;  // "cup" in the terminfo string table
constexpr int kLegacyMagic = 0432;  // numbers stored as 16 bits
constexpr int kWideMagic = 01036;   // numbers stored as 32 bits
constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kMaxEntrySize = 1 << 16;

int short_at(std::string_view bytes, std::size_t at) {
  const auto low = static_cast<unsigned char>(bytes[at]);
  const auto high = static_cast<unsigned char>(bytes[at + 1]);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
}

std::optional<std::string> read_entry(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string bytes(kMaxEntrySize, '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(file.gcount()));
  return bytes;
}

}  // namespace

std::optional<bool> entry_has_string(std::string_view entry, int index) {
  if (entry.size() < kHeaderSize) return std::nullopt;
  const int magic = short_at(entry, 0);
  if (magic != kLegacyMagic && magic != kWideMagic) return std::nullopt;
  const int names = short_at(entry, 2);
  const int booleans = short_at(entry, 4);
  const int numbers = short_at(entry, 6);
  const int strings = short_at(entry, 8);
  if (names < 0 || booleans < 0 || numbers < 0 || strings < 0) return std::nullopt;
  std::size_t at = kHeaderSize + static_cast<std::size_t>(names + booleans);
  if (at % 2 != 0) ++at;  // the numbers start on an even byte
  at += static_cast<std::size_t>(numbers) * (magic == kWideMagic ? 4 : 2);
  if (index >= strings) return false;
  const std::size_t offset_at = at + static_cast<std::size_t>(index) * 2;
  if (offset_at + 2 > entry.size()) return std::nullopt;
  return short_at(entry, offset_at) >= 0;  // -1 absent, -2 cancelled
}

std::vector<std::string> terminfo_directories() {
  std::vector<std::string> directories;
  if (const char* own = std::getenv("TERMINFO"); own != nullptr && *own != '\0')
    directories.emplace_back(own);
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    directories.push_back(std::string(home) + "/.terminfo");
  if (const char* list = std::getenv("TERMINFO_DIRS"); list != nullptr) {
    std::istringstream parts(list);
    for (std::string part; std::getline(parts, part, ':');)
      if (!part.empty()) directories.push_back(part);
  }
  for (const char* system : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"})
    directories.emplace_back(system);
  return directories;
}

bool can_address_cursor(std::string_view term, std::span<const std::string> directories) {
  if (term == "dumb") return false;
  // A name with a slash or dots in it is not looked up: it could reach outside the directories.
  if (term.empty() || term.find('/') != std::string_view::npos || term.front() == '.') return true;
  const std::string name(term);
  for (const std::string& directory : directories) {
    char hex[3];
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto first = static_cast<unsigned char>(name.front());
    hex[0] = kDigits[first >> 4];
    hex[1] = kDigits[first & 0xF];
    hex[2] = '\0';
    // Entries lie under their first letter, or (on some systems) its hexadecimal code.
    for (const std::string& path :
         {directory + "/" + name.front() + "/" + name, directory + "/" + hex + "/" + name}) {
      if (const std::optional<std::string> entry = read_entry(path)) {
        if (const std::optional<bool> has = entry_has_string(*entry, kCursorAddress)) return *has;
      }
    }
  }
  return true;
}

}  // namespace launch
