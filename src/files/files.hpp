// Sequential text files by file number: append, input and output modes, items, fields, end of data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "core/cp866.hpp"
#include "core/site.hpp"
#include "core/text.hpp"
#include "files/file_store.hpp"
#include "platform/file_system.hpp"

namespace files {

class Files {
 public:
  // String-space room an open file's bookkeeping holds while it is open.
  static constexpr std::size_t kInputCharge = 168;
  static constexpr std::size_t kOutputCharge = 41;
  // Input files are read through a buffer of this many bytes: the largest loadable log in one
  // read. (Its room is not string space: the bookkeeping charged above stays as it is.)
  static constexpr std::size_t kBlockSize = 64 * 1024;
  // The bytes of an output file are gathered here and handed to the file system in one write at
  // close, or in writes of this many once there are more.
  static constexpr std::size_t kGatherLimit = 64 * 1024;
  // The longest field read_text_field returns in one read.
  static constexpr std::size_t kMaxFieldLength = 255;
  // The longest input file opened. The longest list of texts the program can hold (16,383) of
  // the longest field, each with its quotes and line end, is about 4 MiB: a longer file can only
  // be loaded when it is padded with blanks or line feeds, and is refused with error 7 at once
  // rather than read for seconds (a huge sparse file, a runaway log).
  static constexpr std::uint64_t kLongestInput = 4 * 1024 * 1024;
  // No limit on an input file's length: for a reader that keeps no more than a field at a time.
  static constexpr std::uint64_t kAnyLength = UINT64_MAX;
  // The line end of every written line.
  static constexpr std::string_view kLineEnd = "\r\n";

  // `longest_input`: input files longer than this are refused with error 7 when opened.
  Files(platform::FileSystem& file_system, core::StringSpace& space,
        std::uint64_t longest_input = kLongestInput) noexcept;
  ~Files();  // the same as close_all
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  // Opens `name` in the mode named by the first letter of `mode_text` (A, I or O, either case)
  // under `file_number`. The record length has no effect in these modes.
  void open_file(std::string_view mode_text, int file_number, std::string_view name,
                 int record_length, core::Site site = std::source_location::current());
  // Closes the file; a number that names no open file is left alone. An output file takes the
  // old file's place here.
  void close_file(int file_number, core::Site site = std::source_location::current());

  // Writes quote, the text's bytes unchanged, quote.
  void write_text_item(int file_number, std::string_view text,
                       core::Site site = std::source_location::current());
  // Appends to `out` the bytes that write_text_item and end_written_line write for `text` as a
  // line of its own: lines made once, to be written many times as the held form.
  static void append_text_line(std::string& out, std::string_view text);
  // Holds `bytes` (in the file's form, made with append_text_line) as a start that output files
  // of `name` write with write_held_form. They never change, so from the second output file on
  // the file system is told that they stand in the file as the last one left them, and a
  // rewrite costs what follows them.
  void hold_form(std::string_view name, std::string bytes);
  // Writes the held form (see hold_form) into the output file, as its first bytes.
  void write_held_form(int file_number, core::Site site = std::source_location::current());
  // The next output file of `name` is expected to be the held form followed by `rest` (bytes in
  // the file's form): the file system readies that change now where it needs the disk first
  // (see FileStore::prepare). Nothing is written to the file's data and nothing is reported.
  void prepare_held_form(std::string_view name, std::string_view rest);
  // Writes the number's file form.
  void write_number_item(int file_number, double value,
                         core::Site site = std::source_location::current());
  // Writes CR LF.
  void end_written_line(int file_number, core::Site site = std::source_location::current()) {
    if (std::string* const gathered = gathering(file_number)) [[likely]] {
      gathered->append(kLineEnd);
      return;
    }
    end_written_line_at(file_number, site);
  }

  // Reads the next field of an input file (quoted or unquoted, at most 255 characters).
  core::Text read_text_field(int file_number, core::Site site = std::source_location::current());
  // True when no character of the data is left: the next byte is the end of the file or 1Ah.
  bool at_end_of_data(int file_number, core::Site site = std::source_location::current());

  // False only where the file `name` is surely missing; opens nothing and changes nothing.
  bool exists(std::string_view name);

  // Keeps `name` for this process until it ends; error 75 when another process keeps it.
  void lock_file(std::string_view name, core::Site site = std::source_location::current());
  // From now on the bytes appended to `name` are held here instead of written: input files of
  // that name read them after the file's data, and the next output file of that name that is
  // closed whole puts them in the file with the rest. Until then the file is not changed, so a
  // stop before that leaves it as it was. A field that begins in the file's data and runs on into
  // the held lines (a last line cut inside its quotes) raises error 62, as the data alone does:
  // a file that does not read on its own takes no appended line, and so is never made worse.
  // An end-of-file mark and the bytes after it, which no read returns, are kept: every output
  // file of that name ends with them, after its data.
  void hold_appends(std::string_view name);

  // The end of the program: closes every open file and ignores failures. An output file still
  // open is dropped, so the file it was to replace stays as it was.
  void close_all() noexcept;

 private:
  enum class Mode : std::uint8_t { kAppend, kInput, kOutput };

  struct OpenFile {
    Mode mode = Mode::kInput;
    int handle = -1;
    std::size_t charge = 0;
    bool write_failed = false;  // an output file with a failed write is never committed
    std::string name;           // as handed to the file system
    bool append_ready = false;  // an append file: its data end has been found
    bool holds = false;         // an append file whose bytes are held, not written
    // Input files: bytes of the file still to be read before the held bytes, and where the held
    // bytes are read from.
    std::uint64_t file_left = UINT64_MAX;
    bool reads_held = false;
    std::size_t held_position = 0;
    std::uint64_t block_start = 0;         // the offset in the data of the read buffer's first byte
    std::uint64_t held_from = UINT64_MAX;  // the offset in the data where the held bytes begin
    std::uint64_t field_end = 0;           // where the last field's characters and quotes ended
    // Output files: the bytes not yet handed to the file system, and whether the file began
    // with the held form.
    std::string gathered;
    bool began_with_form = false;
    // Input files: the read buffer (kBlockSize bytes), the read position in it, and whether the
    // file has ended.
    std::unique_ptr<char[]> block;
    std::size_t block_length = 0;
    std::size_t position = 0;
    bool file_ended = false;
  };

  static constexpr int kEndOfData = -1;

  [[noreturn]] void raise_failure(platform::FileFailure failure,
                                  platform::FailureCause::Access access, core::Site site);

  // The gathered bytes of the output file `file_number` when it is the last writer found and
  // they may grow, else nullptr.
  std::string* gathering(int file_number) noexcept {
    if (last_found_ == nullptr || last_found_number_ != file_number) return nullptr;
    if (last_found_->mode != Mode::kOutput || last_found_->gathered.size() >= kGatherLimit)
      return nullptr;
    return &last_found_->gathered;
  }
  void end_written_line_at(int file_number, core::Site site);
  OpenFile* find_open(int file_number) noexcept;
  OpenFile& writer(int file_number, core::Site site);
  void prepare_append(OpenFile& file, core::Site site);
  OpenFile& reader(int file_number, core::Site site);
  void write_bytes(OpenFile& file, std::string_view bytes, core::Site site);
  // Hands the gathered bytes of an output file to the file system.
  void send_gathered(OpenFile& file, core::Site site);

  std::optional<platform::FileFailure> fill_block(OpenFile& file);
  // The next byte of the data (0..255), or kEndOfData.
  static int peek(const OpenFile& file) noexcept;
  void advance(OpenFile& file, core::Site site);
  void consume_delimiter(OpenFile& file, core::Site site);
  core::Text read_field(OpenFile& file, core::Site site);
  // The field as a text value, its end noted.
  core::Text field_read(OpenFile& file, const std::string& field, core::Site site);

  FileStore store_;
  core::StringSpace& space_;
  std::uint64_t longest_input_;
  std::map<int, OpenFile> open_files_;
  int last_found_number_ = 0;
  OpenFile* last_found_ = nullptr;  // the file found last, while it is open
  std::string spare_;  // the room of the last output file's gathered bytes, for the next one

  // Appends held back (see hold_appends): they stand after `data_end` bytes of the file.
  struct Held {
    std::uint64_t data_end = UINT64_MAX;
    std::string bytes;
  };
  std::string hold_name_;
  std::optional<Held> held_;
  std::string after_mark_;  // of the held name's file: its first 1Ah and every byte after it

  // The held form (see hold_form), and whether the last output file of its name that was
  // closed began with it and was put in place.
  std::string form_name_;
  std::string form_;
  bool form_in_file_ = false;
};

}  // namespace files
