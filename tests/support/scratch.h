// Scratch folders of the tests. One test program keeps all of its folders below one root, which
// it removes when it ends; death-test children (re-run copies of the program, which may end
// through _exit without any clean-up) find the same root through the environment.
#pragma once

#include <cstdlib>
#include <string>

namespace zarvo_test {

constexpr const char *kScratchRootVariable = "ZARVO_TEST_SCRATCH";

inline std::string ScratchRoot() {
  const char *root = getenv(kScratchRootVariable);
  return root && *root ? root : "/tmp";
}

// A new folder below the root, from a name ending in XXXXXX; empty when none could be made.
inline std::string MakeScratchFolder(const char *name) {
  std::string tmpl = ScratchRoot() + "/" + name;
  return mkdtemp(tmpl.data()) ? tmpl : std::string();
}

}  // namespace zarvo_test
