// Written items and line ends, gathered for one write, and the held form of the log's lines.
#include <string>
#include <utility>

#include "core/cp866.hpp"
#include "core/number_text.hpp"
#include "core/run_time_error.hpp"
#include "files/failure_numbers.hpp"
#include "files/files.hpp"

namespace files {

namespace {
using Access = platform::FailureCause::Access;
}  // namespace

void Files::write_bytes(OpenFile& file, std::string_view bytes, core::Site site) {
  if (bytes.empty()) return;
  if (file.mode == Mode::kAppend && !file.append_ready) prepare_append(file, site);
  if (file.holds) {
    held_->bytes.append(bytes);
    return;
  }
  if (file.mode == Mode::kOutput) {
    file.gathered.append(bytes);
    if (file.gathered.size() >= kGatherLimit) send_gathered(file, site);
    return;
  }
  const FileStore::Transfer written = store_.write(file.handle, bytes);
  if (written.failure) {
    file.write_failed = true;
    raise_failure(*written.failure, Access::kWrite, site);
  }
  if (written.bytes < bytes.size()) {
    file.write_failed = true;
    core::raise_error(core::error_number::kDiskFull, site);
  }
}

void Files::send_gathered(OpenFile& file, core::Site site) {
  if (file.gathered.empty()) return;
  const FileStore::Transfer written = store_.write(file.handle, file.gathered);
  const std::size_t count = file.gathered.size();
  file.gathered.clear();
  if (written.failure) {
    file.write_failed = true;
    raise_failure(*written.failure, Access::kWrite, site);
  }
  if (written.bytes < count) {
    file.write_failed = true;
    core::raise_error(core::error_number::kDiskFull, site);
  }
}

void Files::write_text_item(int file_number, std::string_view text, core::Site site) {
  OpenFile& file = writer(file_number, site);
  const std::string_view quote(&core::kQuote, 1);
  write_bytes(file, quote, site);
  write_bytes(file, text, site);
  write_bytes(file, quote, site);
}

void Files::append_text_line(std::string& out, std::string_view text) {
  out.push_back(core::kQuote);
  out.append(text);
  out.push_back(core::kQuote);
  out.append(kLineEnd);
}

void Files::write_held_form(int file_number, core::Site site) {
  OpenFile& file = writer(file_number, site);
  const bool first = file.mode == Mode::kOutput && file.gathered.empty() && !file.began_with_form &&
                     !file.write_failed && file.name == form_name_;
  if (!first || !form_in_file_) {
    write_bytes(file, form_, site);
    file.began_with_form = first;
    return;
  }
  // Handed over at once, as the same bytes the file holds there.
  file.began_with_form = true;
  const FileStore::Transfer written = store_.write_unchanged(file.handle, form_);
  if (written.failure || written.bytes < form_.size()) form_in_file_ = false;
  if (written.failure) {
    file.write_failed = true;
    raise_failure(*written.failure, Access::kWrite, site);
  }
  if (written.bytes < form_.size()) {
    file.write_failed = true;
    core::raise_error(core::error_number::kDiskFull, site);
  }
}

void Files::write_number_item(int file_number, double value, core::Site site) {
  OpenFile& file = writer(file_number, site);
  const std::optional<std::string> form = core::file_form(value);
  if (!form) core::raise_error(core::error_number::kOverflow, site);
  write_bytes(file, *form, site);
}

void Files::end_written_line_at(int file_number, core::Site site) {
  OpenFile& file = writer(file_number, site);
  write_bytes(file, kLineEnd, site);
}

}  // namespace files
