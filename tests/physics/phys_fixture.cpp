// Print capture shared by the physics tests.
#include "tests/physics/phys_fixture.h"

namespace phys_test {

std::string &Printed() {
  static std::string text;
  return text;
}

static void CapturePrint(const char *text, int len) { Printed().append(text, len); }

void StartCapture() {
  static bool added = false;
  if (!added) {
    Com_AddRedirect(CapturePrint);
    added = true;
  }
  Printed().clear();
}

}  // namespace phys_test
