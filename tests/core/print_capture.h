// Captures everything printed (through one permanent redirect shared by the test files that
// include this header), so tests can compare messages byte for byte.
#pragma once

#include <string>

#include "core/common.h"

namespace print_capture {

inline std::string &Text() {
  static std::string text;
  return text;
}

inline void Collect(const char *text, int) { Text() += text; }

// Installs the redirect once per test program (the redirect table has only four slots).
inline void Start() {
  static bool installed = false;
  if (!installed) {
    Com_AddRedirect(Collect);
    installed = true;
  }
  Text().clear();
}

inline std::string Take() {
  std::string text = Text();
  Text().clear();
  return text;
}

}  // namespace print_capture
