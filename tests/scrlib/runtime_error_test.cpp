// Run-time error reports by the engine's flags, and the entity lookups' class and range checks.
#include <string>

#include "scrlib_fixture.h"

namespace {

class RuntimeErrorTest : public ScrLibTest {
 protected:
  // The flags are globals, and a failed ASSERT leaves a test early, so they are put back here and
  // not at the end of a test.
  void TearDown() override {
    gScrVmPub.debuggerActive = 0;
    gScrVmPub.errorsEndMap = 0;
    ScrLibTest::TearDown();
  }
  // Drops what out() wrote and returns the engine's own output; taking it empties the capture, so
  // each report covers one run.
  std::string Report(const std::string &text) {
    RunScript(text);
    return print_capture::Take();
  }
};

// Index 1 lies outside an empty string. The error is raised one call deep, so the report has a
// caller to name.
const char *const kNested = "main()\n{\n  inner();\n}\ninner()\n{\n  x = GetChar(\"\", 1);\n}\n";

TEST_F(RuntimeErrorTest, DeveloperModeDecidesWhatIsPrinted) {
  SetDeveloper(false, false);
  EXPECT_EQ(Report(kNested).find("GetChar"), std::string::npos) << "silent without script developer mode";

  SetDeveloper(true, true);
  const std::string full = Report(kNested);
  const size_t head = full.find("******* script runtime error *******\nGetChar: index out of range: ");
  // The later searches start at this offset, so the test stops if the heading is absent.
  ASSERT_NE(head, std::string::npos) << full;
  const size_t called = full.find("called from:\n", head);
  const size_t started = full.find("started from:\n", head);
  EXPECT_NE(called, std::string::npos) << full;
  EXPECT_LT(called, started);
  // Searching from `started` also catches a missing "started from:" line: a search from npos finds
  // nothing.
  EXPECT_NE(full.find("************************************\n", started), std::string::npos);

  // A thread of one frame has no caller but still tells where it started.
  const std::string single = Report("main()\n{\n  x = GetChar(\"\", 1);\n}\n");
  EXPECT_EQ(single.find("called from:"), std::string::npos) << single;
  EXPECT_NE(single.find("started from:"), std::string::npos) << single;

  // With the debugger flag set, the message ends right after its text, with no source detail or
  // call stack.
  gScrVmPub.debuggerActive = 1;
  const std::string bare = Report(kNested);
  EXPECT_NE(bare.find("GetChar: index out of range\n"), std::string::npos) << bare;
  EXPECT_EQ(bare.find("started from:"), std::string::npos) << bare;
}

TEST_F(RuntimeErrorTest, EntityLookupsStayInsideTheirTables) {
  // Client numbers run from 0 to 63, so 64 is the first one refused and 63 below is the last
  // accepted.
  EXPECT_EQ(VM_GetClientForEntRef({64, 0}), nullptr);
  EXPECT_EQ(VM_GetClientForEntRef({3, 1}), nullptr);  // a HUD element
  EXPECT_NE(VM_GetClientForEntRef({63, 0}), nullptr);
  // Makes the error return to the caller and stay pending, so its text can be read. It is cleared
  // afterwards so the next check starts without it.
  gScrVarPub.returnOnError = 1;
  EXPECT_EQ(VM_GetGEntityForEntRef({3, 1}), nullptr);
  gScrVarPub.returnOnError = 0;
  EXPECT_EQ(gScrVarPub.pendingError ? std::string(gScrVarPub.pendingError) : std::string(), "Not an entity");
  Scr_ClearErrorMessage();
  print_capture::Take();
  EXPECT_STREQ(Scr_GetPlayername(nullptr), "");
  EXPECT_NE(print_capture::Take().find("Scr_GetPlayername() Bad entity\n"), std::string::npos);
}

}  // namespace
