// Text values and the string space, reals and their conversions, location numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <string>

#include "app/source_files.hpp"
#include "core/cp866.hpp"
#include "core/real.hpp"
#include "core/run_time_error.hpp"
#include "core/site.hpp"
#include "core/text.hpp"
#include "support/string_space.hpp"

namespace {

int error_of(auto&& action) {
  try {
    action();
  } catch (const core::RunTimeError& e) {
    return e.number;
  }
  return 0;
}

TEST(StringSpace, TextsChargeLengthPlusEightWhileTheyLive) {
  core::StringSpace space;
  EXPECT_EQ(support::used(space), 24u);
  {
    core::Text empty(space, "");
    EXPECT_EQ(support::used(space), 24u);  // an empty text costs nothing
    core::Text ivan(space, "ivan");
    EXPECT_EQ(support::used(space), 24u + 12u);
    core::Text moved = std::move(ivan);
    EXPECT_EQ(support::used(space), 24u + 12u);  // a move is no new value
    moved = core::Text(space, "olga!");
    EXPECT_EQ(support::used(space), 24u + 13u);
  }
  EXPECT_EQ(support::used(space), 24u);
}

TEST(StringSpace, ATextThatDoesNotFitIsError14AndTakesNothing) {
  core::StringSpace space;
  // 65,536 - 24 = 65,512 bytes are free: one text of 65,504 bytes (+ 8) fills them exactly, but
  // texts are at most 32,767 bytes, so fill with two.
  core::Text a(space, std::string(32'767, 'a'));
  core::Text b(space, std::string(65'512 - 2 * 8 - 32'767, 'b'));
  EXPECT_EQ(space.free(), 0u);
  EXPECT_EQ(error_of([&] { core::Text c(space, "c"); }), 14);
  EXPECT_EQ(space.free(), 0u);
}

TEST(Text, JoiningPastTheLongestTextIsError15) {
  core::StringSpace space;
  const std::string half(16'384, 'x');
  EXPECT_EQ(error_of([&] { core::Text::joined(space, half, half); }), 15);
  EXPECT_EQ(core::Text::joined(space, "0", ":").view(), "0:");
}

TEST(Real, StoringRoundsToSingleAndNotesOverflow) {
  core::PendingArithmetic pending;
  EXPECT_EQ(static_cast<float>(core::Real::store(0.1, pending).value()), 0.1f);
  EXPECT_EQ(pending.take(), std::nullopt);
  EXPECT_EQ(static_cast<float>(core::Real::store(1e39, pending).value()),
            std::numeric_limits<float>::max());
  core::Real::store(std::nan(""), pending);  // a second failure in the statement
  EXPECT_EQ(pending.take(), 6);              // the first one wins
  EXPECT_EQ(pending.take(), std::nullopt);
  core::Real::store(-1e39, pending);
  EXPECT_EQ(pending.take(), 6);
  EXPECT_EQ(static_cast<float>(core::Real::store(1e-50, pending).value()),
            0.0f);  // too small is no error
  EXPECT_EQ(pending.take(), std::nullopt);
}

TEST(Real, WholeNumberConversionRoundsTiesToEvenAndChecksWidth) {
  struct Case {
    double value;
    int bits;
    int expected;  // 0 with error 6 when `error`
    bool error;
  };
  const Case cases[] = {
      {0.5, 16, 0, false},
      {1.5, 16, 2, false},
      {2.5, 16, 2, false},
      {-2.5, 16, -2, false},
      {32767.4, 16, 32767, false},
      {32767.5, 16, 0, true},
      {-32768.5, 16, -32768, false},
      {-32768.6, 16, 0, true},
      {2147483647.0, 32, 2147483647, false},
      {2147483648.0, 32, 0, true},
      {std::nan(""), 16, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    if (c.error) {
      EXPECT_EQ(error_of([&] { core::to_whole(c.value, c.bits); }), 6);
    } else {
      EXPECT_EQ(core::to_whole(c.value, c.bits), c.expected);
    }
  }
}

TEST(Site, LocationNumbersAreFixedAndDistinctPerPlace) {
  // Application files are numbered; the number of a place is made of file, line and column.
  core::set_application_files(app::kSourceFiles);
  EXPECT_EQ(core::application_file_number("/src/sekundomer/src/app/prompts.cpp"), 3u);
  EXPECT_EQ(core::application_file_number("src/app/statistics.cpp"), 6u);
  EXPECT_EQ(core::application_file_number("/x/notapp/prompts.cpp"), 0u);
  EXPECT_EQ(core::application_file_number("/x/myapp/prompts.cpp"), 0u);
  std::set<std::uint32_t> seen;
  for (std::uint32_t file = 1; file <= 8; ++file)
    for (std::uint32_t line : {1u, 2u, 99u, 100u, 999u, 9999u})
      for (std::uint32_t column : {1u, 9u, 10u, 99u, 100u, 999u})
        EXPECT_TRUE(seen.insert(core::location_number(file, line, column)).second)
            << file << ":" << line << ":" << column;
  EXPECT_LE(core::location_number(8, 9999, 999), 0xFFFF'FFFFu);
  // The same place gives the same number every time.
  auto here = [] { return core::Site().location(); };
  EXPECT_EQ(here(), here());
}

// Every source file of the application has a file number of its own, and its lines and columns
// stay within the ranges the location number keeps apart: so no two call sites share a number.
// And every file the list names exists, so the list holds no name that numbers nothing.
TEST(Site, EveryApplicationCallSiteHasItsOwnLocationNumber) {
  core::set_application_files(app::kSourceFiles);
  for (const std::string_view name : app::kSourceFiles) {
    if (name.empty()) continue;  // the place of a file that is gone
    SCOPED_TRACE(name);
    EXPECT_TRUE(
        std::filesystem::is_regular_file(std::string(SK_SOURCE_DIR "/") + std::string(name)))
        << "a file in the application's file list that does not exist";
    EXPECT_TRUE(name.starts_with("app/") && name.ends_with(".cpp"));
  }
  std::set<std::uint32_t> file_numbers;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(SK_SOURCE_DIR "/app")) {
    if (entry.path().extension() != ".cpp") continue;
    ++files;
    const std::string path = entry.path().string();
    SCOPED_TRACE(path);
    const std::uint32_t number = core::application_file_number(path);
    EXPECT_NE(number, 0u) << "add the file to the application's file list";
    EXPECT_TRUE(file_numbers.insert(number).second);
    std::ifstream in(path);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
      ++lines;
      EXPECT_LT(line.size(), 1000u);
    }
    EXPECT_LT(lines, 10'000);
  }
  EXPECT_GE(files, 6);
}

TEST(Cp866, ScreenTextsConvertAtCompileTime) {
  constexpr auto title = core::cp866("секундомер");
  EXPECT_EQ(title.view(), "\xE1\xA5\xAA\xE3\xAD\xA4\xAE\xAC\xA5\xE0");
  constexpr auto yo = core::cp866("свёрнутом");
  EXPECT_EQ(static_cast<unsigned char>(yo.view()[2]), 0xF1);
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const char32_t c = core::kCp866ToUnicode[b];
    EXPECT_TRUE(c >= 0x20 && c != 0x7F) << "every byte shows as a visible character";
    if (b >= 32 && b != 127) {
      EXPECT_EQ(core::unicode_to_cp866(c), b);
    }
  }
}

}  // namespace
