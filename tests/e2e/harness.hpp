// Runs a program in a pseudo-terminal and shows its output through libvterm, as a user's
// terminal would: keys in, screen rows, colours and cursor out, terminal queries answered.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace e2e {

using std::chrono::milliseconds;

// How a finished process ended.
struct ExitStatus {
  bool finished = false;  // false: still running when the wait timed out
  int exit_code = -1;     // when it exited by itself
  int signal = 0;         // when a signal ended it
  std::string describe() const;
};

// The command that runs argv: when SK_E2E_WRAPPER holds a command (for example
// "valgrind --error-exitcode=99 -q"), a sekundomer executable is run under it; shells and other
// tools started around the program are run as they are.
std::vector<std::string> wrapped(const std::vector<std::string>& argv);

// The variables a test program gets: PATH from this process, the terminal type and a UTF-8
// locale; nothing else leaks in from the environment of the test run.
std::vector<std::string> default_environment();

struct SessionOptions {
  int rows = 25;
  int columns = 80;
  std::filesystem::path working_directory;                       // empty: this process's
  std::vector<std::string> environment = default_environment();  // NAME=value
  bool sixel = false;             // the device attributes reply names sixel graphics (4)
  bool answer_cell_size = false;  // answer the cell size query with 8x16 pixels
  // A slow link: the pause before each byte of an answer, and before each typed key that follows
  // answers still on their way (keys never overtake them, as on one line).
  milliseconds reply_gap{0};
  // What the terminal sends for each answer instead (cut off, never ended); empty: the answer.
  std::function<std::string(std::string_view answer)> reply_filter;
};

struct Position {
  int row = 0;  // from 1
  int column = 0;
  bool operator==(const Position&) const = default;
};

// Colour indices of a cell as libvterm holds them: 0-255 for an indexed colour.
struct CellColours {
  static constexpr int kDefault = -1;  // the terminal's default colour (no SGR colour set)
  static constexpr int kRgb = -2;      // a direct RGB colour
  int foreground = kDefault;
  int background = kDefault;
};

// One terminal emulator (libvterm) fed from a byte stream, with DCS and APC strings taken out
// of the stream first and the queries a terminal answers handed to a callback.
class Screen {
 public:
  static constexpr int kCellWidth = 8;  // the pixel size of a cell, as the cell size reply says
  static constexpr int kCellHeight = 16;

  Screen(int rows, int columns);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // A new size: the cells that still fit are kept, as a terminal window keeps them.
  void resize(int rows, int columns);
  // Feeds bytes as a terminal receives them. `reply` gets each answer to a query.
  void feed(std::string_view bytes, const std::function<void(std::string_view)>& reply = {});
  void set_sixel(bool on) { sixel_ = on; }
  void set_answer_cell_size(bool on) { answer_cell_size_ = on; }

  int rows() const { return rows_; }
  int columns() const { return columns_; }
  // The row as UTF-8 without its trailing blanks; rows and columns count from 1.
  std::string row_text(int row) const;
  // `count` cells from (row, column) as UTF-8, blanks kept.
  std::string text_at(int row, int column, int count) const;
  // The first character of a cell, U' ' for an empty one.
  char32_t char_at(int row, int column) const;
  // Every row, numbered, for failure messages.
  std::string dump() const;
  CellColours colours(int row, int column) const;
  Position cursor() const;
  bool cursor_visible() const { return cursor_visible_; }
  // Whether the pen for new text has the default colours and no attributes, as after SGR 0.
  bool pen_is_default() const;

  // The pixels that sixel images painted (8 by 16 per cell) as 0xRRGGBB, black where none
  // did; erasing the display erases them too. An image starts at the top-left corner while
  // sixel display mode is set, else at the cursor's cell.
  int pixel_width() const { return columns_ * kCellWidth; }
  int pixel_height() const { return rows_ * kCellHeight; }
  std::uint32_t pixel(int x, int y) const;

  const std::vector<std::string>& device_control_strings() const { return dcs_; }
  const std::vector<std::string>& application_program_commands() const { return apc_; }

 private:
  friend struct ScreenCallbacks;
  enum class State { kGround, kEscape, kCsi, kString, kStringEscape };
  void step(char byte, const std::function<void(std::string_view)>& reply);
  // Gives libvterm the bytes held for it; with `whole_characters`, a UTF-8 character cut off at
  // the end of a read waits for the rest of it, as libvterm would not join its two halves.
  void flush(bool whole_characters = false);
  void finish_csi(const std::function<void(std::string_view)>& reply);
  void finish_string();

  int rows_;
  int columns_;
  VTerm* vt_;
  VTermScreen* screen_;
  VTermState* state_;
  bool cursor_visible_ = true;
  bool sixel_ = false;
  bool answer_cell_size_ = false;

  State state_kind_ = State::kGround;
  std::string run_;       // bytes for libvterm not yet given to it
  std::string pending_;   // bytes held back: an escape sequence not yet complete
  char string_kind_ = 0;  // 'P' for DCS, '_' for APC
  std::string string_body_;
  Position string_origin_;  // the cursor where the string began
  bool sixel_display_mode_ = false;
  std::vector<std::uint32_t> pixels_;
  std::vector<std::string> dcs_;
  std::vector<std::string> apc_;
};

// A program running in a pseudo-terminal whose other end is a Screen. SK_E2E_READ_BYTES=n reads
// its output n bytes at a time, to show that no check depends on how fast frames arrive.
class PtySession {
 public:
  explicit PtySession(SessionOptions options = {});
  // Kills a program still running (SIGKILL) and reaps it.
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // What the terminal showed before the program starts (text lines, cursor moves).
  void prefill(std::string_view bytes) { screen_.feed(bytes); }
  // Starts argv[0] (a path) with the session's environment and working directory.
  void start(const std::vector<std::string>& argv);

  // Types bytes as keys.
  void send(std::string_view keys);
  // Whether bytes of answers (or keys behind them) are still on their way to the program.
  bool input_queued() const { return !queued_.empty(); }
  // Reads what the program writes for `time`.
  void pump(milliseconds time);
  // Reads until `condition` holds (tested after every read) or `timeout` passes.
  bool wait_until(const std::function<bool()>& condition, milliseconds timeout);
  // Reads until row `row` contains `text`.
  bool wait_for_text(int row, std::string_view text, milliseconds timeout);

  // Changes the terminal's size as a user resizing the window does (the program gets SIGWINCH).
  void resize(int rows, int columns);
  void send_signal(int signal);
  // Closes the terminal's master side, as closing a terminal window does.
  void close_terminal();
  // Reads the rest of the output and reaps the program.
  ExitStatus wait_exit(milliseconds timeout);

  const Screen& screen() const { return screen_; }
  std::string row_text(int row) const { return screen_.row_text(row); }
  std::string text_at(int row, int column, int count) const {
    return screen_.text_at(row, column, count);
  }
  // Every byte the program wrote, as written.
  const std::string& output() const { return output_; }
  pid_t pid() const { return pid_; }

 private:
  // Reads once, waiting at most `time`; false when nothing more can come.
  bool read_once(milliseconds time);
  bool try_reap();
  // Answers a query as the options say: at once, or byte by byte behind what is queued.
  void answer(std::string_view bytes);
  void queue(std::string_view bytes);
  // Writes the queued bytes that are due; gives the time until the next one, if any.
  std::optional<milliseconds> deliver_due();

  struct Queued {
    std::chrono::steady_clock::time_point due;
    char byte;
  };

  SessionOptions options_;
  Screen screen_;
  int master_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  bool ended_ = false;  // the terminal gave its last byte
  int wait_status_ = 0;
  std::string output_;
  std::deque<Queued> queued_;
};

// A run with stdin fed from a pipe that is closed after `input`, and stdout into a file.
struct PipeRun {
  ExitStatus status;
  std::string output;
};
PipeRun run_without_terminal(const std::vector<std::string>& argv, std::string_view input,
                             const std::filesystem::path& working_directory,
                             const std::vector<std::string>& environment, milliseconds timeout);

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);

// The CSI sequences in a byte stream, in order, as (parameter and intermediate bytes, final).
struct ControlSequence {
  std::string parameters;
  char final = 0;
};
std::vector<ControlSequence> control_sequences(std::string_view bytes);

}  // namespace e2e
