// Captures everything printed (through one permanent redirect shared by the test files that
// include this header), so tests can compare messages byte for byte.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/common.h"

namespace print_capture {

inline std::string &Text() {
  static std::string text;
  return text;
}

// Each message with the channel it was printed on, since the last Start or Take.
inline std::vector<std::pair<int, std::string>> &Messages() {
  static std::vector<std::pair<int, std::string>> messages;
  return messages;
}

inline void Collect(const char *text, int) {
  Text() += text;
  Messages().emplace_back(Com_RedirectChannel(), text);
}

// Installs the redirect once per test program (the redirect table has only four slots).
inline void Start() {
  static bool installed = false;
  if (!installed) {
    Com_AddRedirect(Collect);
    installed = true;
  }
  Text().clear();
  Messages().clear();
}

inline std::string Take() {
  std::string text = Text();
  Text().clear();
  Messages().clear();
  return text;
}

}  // namespace print_capture
