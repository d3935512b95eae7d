// The held form: the start every rewrite of the log writes, told to the file store as unchanged
// only while the file holds it as the last rewrite left it. Bytes told unchanged are not looked
// at again, so a claim made wrongly would leave the file's old bytes in their place.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/run_time_error.hpp"
#include "fakes/fake_file_system.hpp"
#include "files/files.hpp"

namespace files {
namespace {

using platform::FileFailure;

const std::string kForm = "\"~~~~~~~~~~\"\r\n\"ivan\"\r\n\"01.02.2006\"\r\n";

struct Layer {
  fakes::FakeFileSystem fs;
  core::StringSpace space;
  Files files{fs, space};

  // One rewrite: the held form and a time line; the error it ends with, or 0.
  int rewrite(std::string_view name, int seconds) {
    try {
      files.open_file("O", 1, name, 128);
      files.write_held_form(1);
      files.write_number_item(1, seconds);
      files.end_written_line(1);
      files.close_file(1);
    } catch (const core::RunTimeError& error) {
      files.close_all();
      return error.number;
    }
    return 0;
  }
};

TEST(HeldForm, IsToldUnchangedOnlyAfterARewriteThatPutItInPlace) {
  struct Case {
    const char* what;
    // Done before the second rewrite: nothing, a failed commit, or a rewrite without the form.
    std::function<void(Layer&)> between;
  };
  const Case cases[] = {
      {"after a rewrite with the form", [](Layer&) {}},
      {"after a rewrite whose commit failed",
       [](Layer& l) {
         l.fs.fail_commit(FileFailure::kDiskFull);
         EXPECT_EQ(l.rewrite("secunda.txt", 7), 61);
       }},
      {"after a rewrite whose write failed",
       [](Layer& l) {
         l.fs.fail_write(1, FileFailure::kDataError);
         EXPECT_EQ(l.rewrite("secunda.txt", 7), 72);
       }},
      // Other bytes as long as the form: told unchanged, they would stay in its place.
      {"after an output file of the name without the form",
       [](Layer& l) {
         l.files.open_file("O", 1, "SECUNDA.TXT", 128);
         l.files.write_text_item(1, std::string(kForm.size() - 2, 'x'));
         l.files.close_file(1);
         ASSERT_EQ(l.fs.file("secunda.txt")->size(), kForm.size());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Layer l;
    l.files.hold_form("secunda.txt", kForm);
    ASSERT_EQ(l.rewrite("secunda.txt", 1), 0);
    EXPECT_EQ(l.fs.file("secunda.txt"), kForm + "1\r\n") << "the first rewrite puts it there";
    c.between(l);
    ASSERT_EQ(l.rewrite("Secunda.Txt", 2), 0);  // any case of the name
    EXPECT_EQ(l.fs.file("secunda.txt"), kForm + "2\r\n");
    // From then on the form is in place again, and a tick writes only what follows it.
    l.fs.settle();
    ASSERT_EQ(l.rewrite("secunda.txt", 3), 0);
    EXPECT_EQ(l.fs.file("secunda.txt"), kForm + "3\r\n");
    std::size_t written = 0;
    for (const fakes::Call& call : l.fs.calls()) written += call.bytes.size();
    EXPECT_EQ(written, 1u) << "one digit changed";
  }
}

TEST(HeldForm, IsWrittenAsAnyBytesToAnotherFileOrAfterOtherBytes) {
  Layer l;
  l.files.hold_form("secunda.txt", kForm);
  ASSERT_EQ(l.rewrite("secunda.txt", 1), 0);
  ASSERT_EQ(l.rewrite("other.txt", 1), 0);
  l.files.open_file("O", 1, "secunda.txt", 128);
  l.files.write_text_item(1, "first");
  l.files.write_held_form(1);  // not at the start: bytes like any others
  l.files.close_file(1);
  EXPECT_EQ(l.fs.file("other.txt"), kForm + "1\r\n");
  EXPECT_EQ(l.fs.file("secunda.txt"), "\"first\"" + kForm);
}

}  // namespace
}  // namespace files
