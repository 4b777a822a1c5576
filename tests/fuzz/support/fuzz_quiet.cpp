// Linked into every fuzz target: the engine's console text goes nowhere, so a run of millions of
// inputs writes only libFuzzer's own lines (on standard error). ZARVO_FUZZ_VERBOSE=1 keeps the
// console text, for reading what one input did.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const char *verbose = getenv("ZARVO_FUZZ_VERBOSE");
  if (verbose && verbose[0] == '1') return 0;
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devNull < 0) return 0;
  fflush(stdout);
  dup2(devNull, STDOUT_FILENO);
  close(devNull);
  return 0;
}
