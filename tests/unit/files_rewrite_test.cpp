// Tests of the sequential file layer's rewrites of the usage log: a completed rewrite, the old
// file kept whole when a write or the commit fails, and output dropped when all files are
// closed.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_file_system.hpp"
#include "files_layer.hpp"
#include "support/string_space.hpp"

namespace files_test {
namespace {

// The tick rewrite of the usage log as the application makes it.
const std::string kOldLog = "\"~~~~~~~~~~\"\r\n\"ivan\"\r\n\"01.02.2006\"\r\n0\r\n1\r\n14\r\n";
const std::string kNewLog = "\"~~~~~~~~~~\"\r\n\"ivan\"\r\n\"01.02.2006\"\r\n0\r\n1\r\n15\r\n";
// The items of an output file reach the file system in one write, at close.
constexpr int kRewriteWrites = 1;

void rewrite(Files& files) {
  files.open_file("O", 1, "secunda.txt", 128);
  for (const char* line : {"~~~~~~~~~~", "ivan", "01.02.2006"}) {
    files.write_text_item(1, line);
    files.end_written_line(1);
  }
  for (const double value : {0.0, 1.0, 15.0}) {
    files.write_number_item(1, value);
    files.end_written_line(1);
  }
  files.close_file(1);
}

TEST(Rewrite, CompletedRewrite) {
  Layer layer;
  layer.fs.set_file("secunda.txt", kOldLog);
  const std::size_t used = support::used(layer.space);
  rewrite(layer.files);
  EXPECT_EQ(layer.fs.file("secunda.txt"), kNewLog);
  EXPECT_EQ(layer.fs.write_count(), kRewriteWrites);
  EXPECT_EQ(support::used(layer.space), used);
}

TEST(Rewrite, FailedWriteLeavesTheOldFileWhole) {
  struct Fault {
    std::optional<FileFailure> failure;
    std::size_t bytes_taken;
    int error;
  };
  const Fault faults[] = {
      {FileFailure::kDiskFull, 0, 61},
      {FileFailure::kDiskFull, 1, 61},
      {std::nullopt, 0, 61},  // fewer bytes taken, no failure reported
      {std::nullopt, kNewLog.size() - 1, 61},
      {FileFailure::kDataError, 0, 72},
  };
  // The old log of the new one's length takes one write over its changed byte; one of another
  // length, a new file written whole.
  for (const std::string& old_log : {kOldLog, kOldLog + "0\r\n"}) {
    for (const Fault& fault : faults) {
      if (old_log == kOldLog && fault.bytes_taken > 0) continue;  // the one byte is taken whole
      for (int nth = 1; nth <= kRewriteWrites; ++nth) {
        for (const bool program_ends : {false, true}) {
          SCOPED_TRACE(testing::Message()
                       << old_log.size() << " bytes before, error " << fault.error << ", taken "
                       << fault.bytes_taken << ", write " << nth
                       << (program_ends ? ", program ends" : ", closed"));
          Layer layer;
          layer.fs.set_file("secunda.txt", old_log);
          const std::size_t used = support::used(layer.space);
          layer.fs.fail_write(nth, fault.failure, fault.bytes_taken);
          EXPECT_EQ(error_of([&] { rewrite(layer.files); }), fault.error);
          // The write that failed was the last to bring new bytes: any after it put old ones
          // back.
          int writes = 0;
          for (const fakes::Call& call : layer.fs.calls()) {
            if (call.kind != fakes::Call::Kind::kWrite || ++writes <= nth) continue;
            EXPECT_EQ(call.bytes, old_log.substr(call.offset, call.bytes.size()));
          }
          if (program_ends) {
            layer.files.close_all();
          } else {
            layer.files.close_file(1);
          }
          EXPECT_EQ(layer.fs.file("secunda.txt"), old_log);
          EXPECT_EQ(layer.fs.names(), std::vector<std::string>{"secunda.txt"});
          EXPECT_EQ(layer.fs.open_handles(), 0u);
          EXPECT_EQ(support::used(layer.space), used);
        }
      }
    }
  }
}

TEST(Rewrite, AFileLongerThanTheGatherLimitIsSentInPieces) {
  Layer layer;
  const std::string line(250, 'q');
  const std::size_t lines = 2 * FileStore::kGatherLimit / (line.size() + 4) + 1;
  layer.files.open_file("O", 1, "secunda.txt", 128);
  for (std::size_t i = 0; i < lines; ++i) {
    layer.files.write_text_item(1, line);
    layer.files.end_written_line(1);
  }
  // Pieces of at least the limit are sent as they fill, the rest at close.
  const int before_close = layer.fs.write_count();
  EXPECT_GE(before_close, 1);
  EXPECT_LE(before_close, 2);
  layer.files.close_file(1);
  EXPECT_EQ(layer.fs.write_count(), before_close + 1);
  EXPECT_EQ(layer.fs.file("secunda.txt")->size(), lines * (line.size() + 4));
}

TEST(Rewrite, DiskFullBySize) {
  Layer layer;
  // Of another length, the new log is a new file, which needs room beside the old one.
  const std::string old_log = kOldLog + "0\r\n";
  layer.fs.set_file("secunda.txt", old_log);
  layer.fs.set_size_limit(old_log.size() + 20);
  EXPECT_EQ(error_of([&] { rewrite(layer.files); }), 61);
  layer.files.close_all();
  EXPECT_EQ(layer.fs.file("secunda.txt"), old_log);
}

TEST(Rewrite, FailedCommitLeavesTheOldFileWhole) {
  struct Case {
    FileFailure failure;
    int error;
  };
  const Case cases[] = {{FileFailure::kDiskFull, 61},
                        {FileFailure::kDataError, 72},
                        {FileFailure::kAccessDenied, 75}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Layer layer;
    layer.fs.set_file("secunda.txt", kOldLog);
    const std::size_t used = support::used(layer.space);
    layer.fs.fail_commit(c.failure);
    EXPECT_EQ(error_of([&] { rewrite(layer.files); }), c.error);
    EXPECT_EQ(layer.fs.file("secunda.txt"), kOldLog);
    EXPECT_EQ(support::used(layer.space), used);
    EXPECT_EQ(layer.fs.open_handles(), 0u);
    rewrite(layer.files);  // the number is free again
    EXPECT_EQ(layer.fs.file("secunda.txt"), kNewLog);
  }
}

TEST(CloseAll, OutputIsDroppedOthersAreClosed) {
  Layer layer;
  layer.fs.set_file("secunda.txt", kOldLog);
  const std::size_t used = support::used(layer.space);
  layer.files.open_file("O", 1, "secunda.txt", 128);
  layer.files.write_text_item(1, "half");
  layer.files.open_file("A", 2, "other.txt", 128);
  layer.files.write_text_item(2, "kept");
  layer.fs.set_file("in.txt", "");
  layer.files.open_file("I", 3, "in.txt", 128);
  layer.files.close_all();
  EXPECT_EQ(layer.fs.file("secunda.txt"), kOldLog);
  EXPECT_EQ(layer.fs.file("other.txt"), "\"kept\"");
  EXPECT_EQ(layer.fs.open_handles(), 0u);
  EXPECT_EQ(support::used(layer.space), used);
  EXPECT_EQ(error_of([&] { layer.files.close_file(1); }), 0);
}

}  // namespace
}  // namespace files_test
