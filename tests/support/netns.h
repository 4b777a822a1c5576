// A network namespace of its own for a test body, so that fixed ports such as the default game
// port are free whatever else runs on the machine. Needs the right to create one (unshare);
// callers skip with a message where that is refused.
#pragma once

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "tests/core/isolated.h"

namespace zarvo_test {

// Loopback of a fresh namespace may start down.
inline void BringLoopbackUp() {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  if (ioctl(s, SIOCGIFFLAGS, &ifr) == 0 && !(ifr.ifr_flags & IFF_UP)) {
    ifr.ifr_flags |= IFF_UP;
    ioctl(s, SIOCSIFFLAGS, &ifr);
  }
  close(s);
}

inline bool CanUsePrivateNetwork() {
  static int answer = -1;
  if (answer < 0) {
    pid_t pid = fork();
    if (pid == 0) _exit(unshare(CLONE_NEWNET) == 0 ? 0 : 1);
    int st = 0;
    waitpid(pid, &st, 0);
    answer = WIFEXITED(st) && WEXITSTATUS(st) == 0;
  }
  return answer == 1;
}

// Runs the body in a child process with a network namespace of its own.
template <class F>
void InPrivateNetwork(F body) {
  RunIsolated([&] {
    ASSERT_EQ(unshare(CLONE_NEWNET), 0);
    BringLoopbackUp();
    body();
  });
}

}  // namespace zarvo_test
