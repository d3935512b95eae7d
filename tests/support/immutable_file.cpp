// The immutable attribute of a file or directory, set for a scope with chattr.
#include "support/immutable_file.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace support {

namespace {

// Runs a tool with its output dropped; true when it succeeded.
bool run_tool(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  std::vector<std::string> args = command;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const bool spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return spawned && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

}  // namespace

Immutable::Immutable(std::filesystem::path path) : path_(std::move(path)) {
  set_ = run_tool({"chattr", "+i", path_.string()});
}

Immutable::~Immutable() {
  if (set_) run_tool({"chattr", "-i", path_.string()});
}

}  // namespace support
