// The POSIX terminal in a pseudo-terminal: raw mode, reads, and what each signal leaves behind.
#include "posix/posix_terminal.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>

#include "posix/terminfo.hpp"

namespace {

// Watches a terminal object from outside: a child process runs it on a pseudo-terminal while the
// test holds the master side, types bytes, sends signals and reads the modes. The child answers in
// text such as [got z], and the tests wait for it before going on, because the two processes run
// in no fixed order otherwise. The signal tests look for this restore sequence in the output as
// the sign that the terminal was put back. One test uses plain pipes instead, and the last checks
// facts read from terminfo.
constexpr std::string_view kRestore = "<restored>";

// A child process on its own pseudo-terminal, running `body` and then exiting.
class PtyChild {
 public:
  explicit PtyChild(const std::function<void()>& body) {
    winsize size{25, 80, 0, 0};
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      // SIGQUIT ends a process with a core dump by default; a limit of zero keeps the tests from
      // leaving one.
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      body();
      // _exit skips the exit handlers and stream buffers copied from the test process by the fork,
      // so the child does not run or flush them a second time.
      _exit(0);
    }
  }
  ~PtyChild() {
    // A child already waited for must not be signalled: its process id may belong to another
    // process by then.
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Reads the child's output until it holds `text` (true) or a few seconds pass (false).
  bool wait_for(std::string_view text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (output_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd ready{master_, POLLIN, 0};
      if (poll(&ready, 1, 50) <= 0) continue;
      char buffer[256];
      const ssize_t count = read(master_, buffer, sizeof buffer);
      if (count <= 0) return output_.find(text) != std::string::npos;
      output_.append(buffer, static_cast<std::size_t>(count));
    }
    return true;
  }
  void type(std::string_view bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  termios modes() const {
    termios t{};
    tcgetattr(master_, &t);
    return t;
  }
  void resize(unsigned short columns, unsigned short rows) {
    const winsize size{rows, columns, 0, 0};
    ioctl(master_, TIOCSWINSZ, &size);
  }
  int wait_status(int options = 0) {
    int status = 0;
    waitpid(pid_, &status, options);
    // With WUNTRACED a stopped child is reported but still alive, so it is not marked reaped and
    // the destructor still ends it.
    if (!(options & WUNTRACED) || !WIFSTOPPED(status)) reaped_ = true;
    return status;
  }
  const std::string& output() const { return output_; }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string output_;
};

// The child's side: a terminal that reports what it reads and which events came.
void echo_loop() {
  posix::PosixTerminal terminal;
  terminal.set_restore_sequence(kRestore);
  terminal.write(terminal.interactive() ? "ready" : "not interactive");
  for (;;) {
    char buffer[64];
    // No timeout is given, so this waits for input, an event or the end; an empty result is the
    // end, and a count of zero leaves only the events to report.
    const auto count = terminal.read(buffer, std::nullopt);
    if (!count) {
      terminal.write("[end]");
      return;
    }
    const auto events = terminal.take_events();
    if (events.resized) {
      const auto size = terminal.size();
      terminal.write("[resized " + std::to_string(size.columns) + "x" + std::to_string(size.rows) +
                     "]");
    }
    if (events.continued) terminal.write("[continued]");
    if (*count > 0) terminal.write("[got " + std::string(buffer, *count) + "]");
  }
}

// Signals, carriage return to newline and output processing stay on, unlike with cfmakeraw: only
// line editing, echo, extended input and flow control are off.
bool raw(const termios& t) {
  return (t.c_lflag & (ICANON | ECHO | IEXTEN)) == 0 && (t.c_iflag & IXON) == 0 &&
         (t.c_lflag & ISIG) != 0 && (t.c_iflag & ICRNL) != 0 && (t.c_oflag & OPOST) != 0;
}
bool cooked(const termios& t) {
  return (t.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO);
}

TEST(PosixTerminal, RawModeReadsAndSizeChanges) {
  PtyChild child(echo_loop);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_for("ready"));
  EXPECT_TRUE(raw(child.modes()));
  child.type("ab\x13q");  // Ctrl-S comes through as a byte
  // The bytes may come in several reads, so this waits for the last one, q, whichever bracket it
  // lands in. With echo off, the \x13 found next was written by the child.
  ASSERT_TRUE(child.wait_for("q]")) << child.output();
  EXPECT_NE(child.output().find("\x13"), std::string::npos);
  child.resize(100, 30);
  EXPECT_TRUE(child.wait_for("[resized 100x30]")) << child.output();
}

TEST(PosixTerminal, FatalSignalsRestoreAndEndTheProcessByThatSignal) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal_number));
    PtyChild child(echo_loop);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.wait_for("ready"));
    kill(child.pid(), signal_number);
    EXPECT_TRUE(child.wait_for(kRestore)) << child.output();
    const int status = child.wait_status();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal_number);
    // Checked after the child's death: the master side keeps the pseudo-terminal and its modes.
    EXPECT_TRUE(cooked(child.modes()));
  }
}

TEST(PosixTerminal, InterruptKeyStillInterrupts) {
  PtyChild child(echo_loop);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_for("ready"));
  child.type("\x03");
  EXPECT_TRUE(child.wait_for(kRestore));
  const int status = child.wait_status();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
}

// Runs the echo loop as a job in the foreground of its terminal, with this process as its shell,
// so that the job's process group is not orphaned and a stop really stops it.
void echo_loop_as_job() {
  const pid_t job = fork();
  if (job == 0) {
    // Both processes set the group, so it exists whichever runs first; the job then waits until it
    // is in the foreground before touching the terminal.
    setpgid(0, 0);
    while (tcgetpgrp(0) != getpgrp()) usleep(1000);
    echo_loop();
    _exit(0);
  }
  setpgid(job, job);
  // Once the job has the foreground this process is in the background, where terminal calls can
  // raise SIGTTOU and stop it. Set after the fork, so the job does not inherit it.
  signal(SIGTTOU, SIG_IGN);
  tcsetpgrp(0, job);
  const std::string pid = "[pid " + std::to_string(job) + "]";
  (void)!write(1, pid.data(), pid.size());
  for (int status = 0; waitpid(job, &status, WUNTRACED) == job && WIFSTOPPED(status);)
    (void)!write(1, "[stopped]", 9);
}

TEST(PosixTerminal, StopRestoresAndContinueEntersRawModeAgain) {
  PtyChild shell(echo_loop_as_job);
  ASSERT_TRUE(shell.started());
  ASSERT_TRUE(shell.wait_for("ready"));
  ASSERT_TRUE(shell.wait_for("]"));
  const std::size_t at = shell.output().find("[pid ");
  ASSERT_NE(at, std::string::npos);
  const pid_t job = std::stoi(shell.output().substr(at + 5));
  EXPECT_TRUE(raw(shell.modes()));

  kill(job, SIGTSTP);
  EXPECT_TRUE(shell.wait_for("[stopped]")) << shell.output();
  EXPECT_TRUE(shell.wait_for(kRestore));
  EXPECT_TRUE(cooked(shell.modes()));
  kill(job, SIGCONT);
  EXPECT_TRUE(shell.wait_for("[continued]")) << shell.output();
  EXPECT_TRUE(raw(shell.modes()));
  shell.type("z");
  EXPECT_TRUE(shell.wait_for("[got z]"));
  // The job has a process group of its own and the destructor only kills the shell.
  kill(job, SIGKILL);
}

TEST(PosixTerminal, WithoutATtyReadsBytesUntilTheEnd) {
  int input[2];
  int output[2];
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(pipe(output), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(input[0], 0);
    dup2(output[1], 1);
    // While the child held this end, its own read would never see the end of the input.
    close(input[1]);
    close(output[0]);
    echo_loop();
    _exit(0);
  }
  close(input[0]);
  close(output[1]);
  ASSERT_EQ(write(input[1], "exit\n", 5), 5);
  close(input[1]);
  std::string text;
  char buffer[256];
  ssize_t count;
  while ((count = read(output[0], buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(count));
  close(output[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(text, "not interactive[got exit\n][end]");
  EXPECT_TRUE(WIFEXITED(status));
}

TEST(PosixTerminal, RestorePutsTheModesBack) {
  PtyChild child([] {
    posix::PosixTerminal terminal;
    terminal.write("raw");
    char buffer[8];
    (void)terminal.read(buffer, std::nullopt);  // wait for the go-ahead
    // The read after "cooked" keeps the object alive, so the modes the test sees come from
    // restore() and not from the destructor.
    terminal.restore();
    terminal.write("cooked");
    (void)terminal.read(buffer, std::nullopt);
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_for("raw"));
  EXPECT_TRUE(raw(child.modes()));
  child.type("g");
  ASSERT_TRUE(child.wait_for("cooked"));
  EXPECT_TRUE(cooked(child.modes()));
}

}  // namespace

namespace {

TEST(Terminfo, ReadsBackColourEraseAndCursorAddressing) {
  struct Case {
    const char* term;
    bool found, bce, cup;
    bool ansi_cup;  // cup as the control sequence CSI row;column H
  };
  // found tells only that an entry exists: dumb has one but can do none of this. vt52 can address
  // the cursor, but not with the CSI form.
  const Case cases[] = {{"xterm-256color", true, true, true, true},
                        {"screen", true, false, true, true},
                        {"linux", true, true, true, true},
                        {"vt100", true, false, true, true},
                        {"vt52", true, false, true, false},  // ESC Y row column
                        {"dumb", true, false, false, false},
                        {"no-such-terminal-anywhere", false, false, false, false},
                        {"", false, false, false, false},
                        {nullptr, false, false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term ? c.term : "(unset)");
    const posix::TerminfoFacts facts = posix::read_terminfo(c.term, -1);
    EXPECT_EQ(facts.found, c.found);
    EXPECT_EQ(facts.back_colour_erase, c.bce);
    EXPECT_EQ(facts.cursor_addressing, c.cup);
    EXPECT_EQ(facts.ansi_cursor_addressing, c.ansi_cup);
  }
}

}  // namespace
