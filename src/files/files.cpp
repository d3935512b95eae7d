// Sequential text files: opening and closing, appends where the data ends. Written items are in
// written_items.cpp, the field reader in field_reader.cpp.
#include "files/files.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <utility>

#include "core/cp866.hpp"
#include "core/number_text.hpp"
#include "core/run_time_error.hpp"
#include "files/failure_numbers.hpp"

namespace files {

namespace {

constexpr char kBlank = ' ';
using Access = platform::FailureCause::Access;

constexpr char upper_case(char c) noexcept {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Names reach the file system with the letters a to z upper-cased.
std::string upper_cased(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = upper_case(c);
  return upper;
}

// A rewrite made shorter in place is padded with line feeds that must read as part of the last
// line end.
static_assert(Files::kLineEnd.back() == FileStore::kLineFeed);

}  // namespace

// The error of a failure of the file system, with what the file system can tell of its cause.
void Files::raise_failure(platform::FileFailure failure, Access access, core::Site site) {
  platform::FailureCause cause = store_.failure_cause();
  if (cause.failure != failure) cause = {};  // the file system's account is of another failure
  cause.failure = failure;
  cause.access = access;
  if (cause.subject == platform::FailureCause::Subject::kNone)
    cause.subject = platform::FailureCause::Subject::kFile;
  core::raise_error(files::error_number_for(failure), site, std::move(cause));
}

Files::Files(platform::FileSystem& file_system, core::StringSpace& space,
             std::uint64_t longest_input) noexcept
    : store_(file_system), space_(space), longest_input_(longest_input) {}

Files::~Files() {
  close_all();
}

void Files::open_file(std::string_view mode_text, int file_number, std::string_view name,
                      int /*record_length*/, core::Site site) {
  if (mode_text.empty()) core::raise_error(core::error_number::kBadFileNumber, site);
  Mode mode = Mode::kInput;
  FileStore::OpenMode open_mode = FileStore::OpenMode::kRead;
  switch (upper_case(mode_text.front())) {
    case 'A':
      mode = Mode::kAppend;
      open_mode = FileStore::OpenMode::kAppend;
      break;
    case 'I':
      mode = Mode::kInput;
      open_mode = FileStore::OpenMode::kRead;
      break;
    case 'O':
      // New contents for the whole file, handed to the file system as one change at close, so
      // that a rewrite stopped halfway (killed, disk full) leaves the old file whole.
      mode = Mode::kOutput;
      open_mode = FileStore::OpenMode::kReplace;
      break;
    default:
      core::raise_error(core::error_number::kBadFileNumber, site);
  }

  const std::string upper_name = upper_cased(name);
  if (upper_name.empty()) core::raise_error(core::error_number::kBadFileName, site);

  if (open_files_.contains(file_number))
    core::raise_error(core::error_number::kFileAlreadyOpen, site);

  const std::size_t charge = mode == Mode::kInput ? kInputCharge : kOutputCharge;
  space_.take(charge, site);

  // A held append to a missing file opens nothing: the file is made by the output file that
  // writes the held bytes, so a stop before that leaves no file behind (an existing file is
  // opened, so that one that may not be written fails here, at the append). An input file of
  // that name, missing as yet, holds just the held bytes. Only a file surely missing counts as
  // missing: any other failure to open it is reported.
  using platform::FileFailure;
  using OpenMode = FileStore::OpenMode;
  const bool held_name = !hold_name_.empty() && upper_name == hold_name_;
  FileStore::Opened opened;
  if (held_name && mode == Mode::kAppend) {
    opened = store_.open(upper_name, OpenMode::kRead);
    if (!opened.failure) {
      (void)store_.close(opened.handle);
      opened = store_.open(upper_name, open_mode);
    }
  } else {
    opened = store_.open(upper_name, open_mode);
  }
  const bool missing_held = opened.failure == FileFailure::kFileNotFound && held_name &&
                            (mode == Mode::kAppend || (mode == Mode::kInput && held_));
  if (opened.failure && !missing_held) {
    space_.give_back(charge);
    raise_failure(*opened.failure, mode == Mode::kInput ? Access::kRead : Access::kWrite, site);
  }
  if (mode == Mode::kInput && !missing_held && opened.length > longest_input_) {
    store_.abandon(opened.handle);
    space_.give_back(charge);
    core::raise_error(core::error_number::kOutOfMemory, site);
  }

  OpenFile file;
  file.mode = mode;
  file.handle = missing_held ? -1 : opened.handle;
  file.charge = charge;
  file.name = upper_name;
  if (mode == Mode::kAppend) {
    file.holds = held_name;
    if (file.holds && !held_) held_ = Held{};
  }
  if (mode == Mode::kInput && held_name && held_) {
    file.file_left = missing_held ? 0 : held_->data_end;
    file.reads_held = true;
  }
  if (mode == Mode::kOutput) {
    file.gathered = std::move(spare_);
    file.gathered.clear();
  }
  if (mode == Mode::kInput) {
    file.block = std::make_unique_for_overwrite<char[]>(kBlockSize);
    if (const auto failure = fill_block(file)) {
      if (file.handle >= 0) store_.abandon(file.handle);
      space_.give_back(charge);
      raise_failure(*failure, Access::kRead, site);
    }
  }
  open_files_.emplace(file_number, std::move(file));
}

void Files::close_file(int file_number, core::Site site) {
  const auto found = open_files_.find(file_number);
  if (found == open_files_.end()) return;
  OpenFile file = std::move(found->second);
  last_found_ = nullptr;
  open_files_.erase(found);
  space_.give_back(file.charge);
  if (file.handle < 0) return;  // a held file that opened nothing
  // The held form is known to be in the file again only once this file is in place.
  const bool form_name =
      file.mode == Mode::kOutput && !form_name_.empty() && file.name == form_name_;
  if (form_name) form_in_file_ = false;
  if (file.mode == Mode::kOutput && !file.write_failed) {
    // Bytes that stood after an end-of-file mark follow the new data, unread as before.
    if (file.name == hold_name_) file.gathered.append(after_mark_);
    try {
      send_gathered(file, site);
    } catch (...) {
      store_.abandon(file.handle);
      throw;
    }
    if (file.gathered.capacity() > spare_.capacity()) spare_ = std::move(file.gathered);
  }
  if (file.write_failed || file.holds) {
    // The failed write was reported already; an output file is dropped, not committed. A held
    // append has written nothing.
    store_.abandon(file.handle);
    return;
  }
  if (const auto failure = store_.close(file.handle)) {
    raise_failure(*failure, file.mode == Mode::kInput ? Access::kRead : Access::kWrite, site);
  }
  if (form_name) form_in_file_ = file.began_with_form;
  // The whole new file holds what was held: the appends are in it now.
  if (file.mode == Mode::kOutput && file.name == hold_name_) held_.reset();
}

void Files::lock_file(std::string_view name, core::Site site) {
  if (const auto failure = store_.lock(upper_cased(name))) {
    raise_failure(*failure, Access::kLock, site);
  }
}

bool Files::exists(std::string_view name) {
  const FileStore::Opened opened = store_.open(upper_cased(name), FileStore::OpenMode::kRead);
  if (opened.failure) return opened.failure != platform::FileFailure::kFileNotFound;
  (void)store_.close(opened.handle);
  return true;
}

void Files::hold_appends(std::string_view name) {
  hold_name_ = upper_cased(name);
}

void Files::hold_form(std::string_view name, std::string bytes) {
  form_name_ = upper_cased(name);
  form_ = std::move(bytes);
  form_in_file_ = false;
}

void Files::prepare_held_form(std::string_view name, std::string_view rest) {
  const std::string upper_name = upper_cased(name);
  if (upper_name != form_name_ || !form_in_file_) return;
  if (upper_name != hold_name_ || after_mark_.empty()) {
    store_.prepare(upper_name, form_, rest);
    return;
  }
  // Bytes that stood after an end-of-file mark follow the data, as close_file puts them.
  std::string with_mark(rest);
  with_mark.append(after_mark_);
  store_.prepare(upper_name, form_, with_mark);
}

void Files::close_all() noexcept {
  for (const auto& [number, file] : open_files_) {
    if (file.handle < 0) {
      // a held file that opened nothing
    } else if (file.mode == Mode::kOutput) {
      // Still open at the end means the rewrite did not finish: keep the old file.
      if (file.name == form_name_) form_in_file_ = false;
      store_.abandon(file.handle);
    } else {
      // Failures at the end of the program are not reported.
      (void)store_.close(file.handle);
    }
    space_.give_back(file.charge);
  }
  last_found_ = nullptr;
  open_files_.clear();
}

// A load or a rewrite of the log asks for its file once or twice a line: the last one found is
// kept at hand.
Files::OpenFile* Files::find_open(int file_number) noexcept {
  if (last_found_ != nullptr && last_found_number_ == file_number) return last_found_;
  const auto found = open_files_.find(file_number);
  if (found == open_files_.end()) return nullptr;
  last_found_number_ = file_number;
  last_found_ = &found->second;
  return last_found_;
}

Files::OpenFile& Files::writer(int file_number, core::Site site) {
  OpenFile* const file = find_open(file_number);
  if (file == nullptr || file->mode == Mode::kInput)
    core::raise_error(core::error_number::kBadFileNumber, site);
  return *file;
}

Files::OpenFile& Files::reader(int file_number, core::Site site) {
  OpenFile* const file = find_open(file_number);
  if (file == nullptr || file->mode != Mode::kInput)
    core::raise_error(core::error_number::kBadFileNumber, site);
  return *file;
}

// Appended lines must be read back where they stand. The data of a file ends at its first 1Ah
// mark, so the mark and whatever follows it (no read returns it) are cut off first; for held
// appends they are read as cut off and kept, to follow the data of every rewrite; and a last line
// that has more than blanks but no line end gets one, so that it does not run into the first
// appended line. The file is scanned a block at a time: its length does not cost memory.
void Files::prepare_append(OpenFile& file, core::Site site) {
  file.append_ready = true;
  // Held bytes after the first append follow its line end: the file says nothing more.
  if (file.holds && held_ && !held_->bytes.empty()) return;
  const FileStore::Opened reading = store_.open(file.name, FileStore::OpenMode::kRead);
  if (reading.failure) return;  // the append goes on as the file system allows
  std::array<char, 4096> block{};
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> mark;
  bool open_line = false;
  bool read_whole = reading.length <= kLongestInput;
  while (read_whole) {
    const FileStore::Transfer got = store_.read(reading.handle, block);
    if (got.failure) read_whole = false;
    if (got.failure || got.bytes == 0) break;
    const std::string_view chunk(block.data(), got.bytes);
    if (!mark) {
      const std::size_t at = chunk.find(core::kEofMark);
      for (const char c : chunk.substr(0, at)) {
        if (c == core::kCr || c == core::kLf) {
          open_line = false;
        } else if (c != kBlank) {
          open_line = true;
        }
      }
      if (at != std::string_view::npos) {
        mark = offset + at;
        if (file.holds) after_mark_.assign(chunk.substr(at));
      }
    } else if (file.holds) {
      after_mark_.append(chunk);
    }
    offset += got.bytes;
    if (offset > kLongestInput) read_whole = false;  // grew meanwhile: no end is known
  }
  (void)store_.close(reading.handle);
  // A mark with nothing after it hides nothing: it goes, as for an append without holding. So
  // does one followed only by line feeds, or the zeros a power cut leaves of them: what a rewrite
  // stopped while it made the file longer in place leaves (see FileStore::extend_behind_mark).
  const bool hides_nothing =
      after_mark_.find_first_not_of(std::string_view("\n\0", 2), 1) == std::string::npos;
  if (!read_whole || hides_nothing) after_mark_.clear();
  if (!read_whole) return;  // where the data ends is not known: nothing is changed

  const std::uint64_t data_end = mark ? *mark : offset;
  if (file.holds) {
    held_->data_end = data_end;
  } else if (mark) {
    if (const auto failure = store_.cut_back(file.name, data_end)) {
      file.write_failed = true;
      raise_failure(*failure, Access::kWrite, site);
    }
  }
  if (open_line) {
    write_bytes(file, kLineEnd, site);
  }
}

}  // namespace files
