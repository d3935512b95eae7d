// The floor of a stopwatch, for comparison: one absolute wake-up a second, one pwrite of the
// changed digits into an open log, one write of the time line.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  const int log = open(argc > 1 ? argv[1] : "floor.txt", O_RDWR | O_CREAT | O_TRUNC, 0644);
  char shown[32] = "", now[32], line[80];
  timespec at{};
  clock_gettime(CLOCK_BOOTTIME, &at);
  for (long s = 0;; ++s, ++at.tv_sec) {
    std::snprintf(now, sizeof now, "%05ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    std::size_t same = 0;
    while (now[same] == shown[same]) ++same;
    if (pwrite(log, now + same, std::strlen(now) - same, static_cast<off_t>(same)) < 0) return 1;
    std::memcpy(shown, now, sizeof now);
    const int n =
        std::snprintf(line, sizeof line, " %ld : %ld : %ld \n", s / 3600, s / 60 % 60, s % 60);
    if (write(STDOUT_FILENO, line, static_cast<std::size_t>(n)) < 0) return 1;
    while (clock_nanosleep(CLOCK_BOOTTIME, TIMER_ABSTIME, &at, nullptr) != 0) {
    }
  }
}
