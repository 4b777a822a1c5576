// The cvar registry and its commands: registration and re-registration, values typed before
// registration, set rules per flag and type, latching, cheats, readers, the text of values, the
// commands with their exact messages, cvarlist, info strings, secrets and configuration lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "core/arcommon_mem.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/info.h"
#include "core/sys_platform.h"
#include "print_capture.h"

namespace {

// Enum names by index: 0 is off, 1 is on, 2 is auto. The closing null ends the list, so index 3 is
// the first one outside the domain, and the tests use it to provoke refusals.
const char *const kOffOnAuto[] = {"off", "on", "auto", nullptr};

// The registry is shared by the whole process and no test removes its cvars, so tests keep apart
// by the prefix of their names (rr_, tb_, uf_ and so on). A new test needs names of its own, and
// must put back shared state such as cvar_cheats when it changes it.
class CvarTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Com_InitSmallZoneMemory();
    // The suite can be set up more than once in a process, for instance when the tests are
    // repeated. Finding cvar_cheats shows that the registry already exists, and then it is not
    // initialised a second time.
    if (!Cvar_FindVar("cvar_cheats")) Cvar_Init();
  }
  void SetUp() override { print_capture::Start(); }
  static std::string Printed() { return print_capture::Take(); }
  // Takes and drops what was printed earlier, then runs the line, so the returned text belongs to
  // this one command. Tests can therefore compare it whole, and an empty result proves that the
  // command was silent.
  static std::string Run(const char *line) {
    print_capture::Take();
    Cmd_ExecuteString(line);
    return print_capture::Take();
  }
  static std::string Text(const cvar_record_t *var) { return Cvar_DisplayableValue(var); }
  // Asks for the third text alone: the first two buffers are passed as null with size 0, and the
  // function has to accept that.
  static std::string Latched(const cvar_record_t *var) {
    char latched[CVAR_VALUE_TEXT_SIZE];
    Cvar_ValueToStr(var, nullptr, 0, nullptr, 0, latched, sizeof(latched));
    return latched;
  }
};

// ---------------------------------------------------------------------------------------------
// Registration

TEST_F(CvarTest, ReRegistrationKeepsCurrentAndTakesDefaultDomainDescriptionAndFlags) {
  cvar_record_t *var = Cvar_RegisterInt("rr_int", 5, 0, 10, CVAR_ARCHIVE, "first");
  ASSERT_NE(var, nullptr);
  EXPECT_EQ(var->modified, 1);
  Cvar_SetInt(var, 7);
  // The name differs in letter case from the first registration and must still find the same
  // record. The record keeps its first spelling, its value 7 and its archive flag; the new flag is
  // added to the old one instead of replacing it.
  EXPECT_EQ(Cvar_RegisterInt("RR_INT", 6, 0, 100, CVAR_SERVERINFO, "second"), var);
  EXPECT_STREQ(var->name, "rr_int");
  EXPECT_EQ(var->current.integer, 7);
  EXPECT_EQ(var->reset.integer, 6);
  EXPECT_EQ(var->max.integer, 100);
  EXPECT_STREQ(var->description, "second");
  EXPECT_EQ(var->flags, CVAR_ARCHIVE | CVAR_SERVERINFO);
  EXPECT_EQ(Cvar_FindVar("Rr_Int"), var);

  // A narrower domain brings the kept value into it.
  Cvar_RegisterInt("rr_int", 4, 0, 5, 0, "third");
  // The value 7 was legal up to 100, but the new maximum is 5, so it is lowered to 5 instead of
  // being replaced by the new default 4.
  EXPECT_EQ(var->current.integer, 5);

  // The default may be the record's own string.
  cvar_record_t *str = Cvar_RegisterString("rr_str", "a", 0, "");
  Cvar_SetString(str, "b");
  // The argument points at the text the record itself holds, "b". Registration has to copy it
  // before letting go of the old text, or the new default would be read from released memory.
  Cvar_RegisterString("rr_str", str->current.string, 0, "");
  EXPECT_STREQ(str->current.string, "b");
  EXPECT_STREQ(str->reset.string, "b");
  EXPECT_STREQ(str->description, "");

  // Values of the same type survive as they are: no text round trip rounding a colour step away.
  cvar_record_t *color = Cvar_RegisterColor("rr_color", 1, 1, 1, 1, 0, "");
  Cvar_Set("rr_color", "0.5 0.5 0.5 0.5");
  // 0.5 * 255 is 127.5, cut to 127. Written as text that is 0.498, and 0.498 * 255 is 126.99, cut
  // to 126: one trip through text would darken the colour by a step at the registration below.
  ASSERT_EQ(color->current.color[0], 127);
  Cvar_RegisterColor("rr_color", 1, 1, 1, 1, 0, "");
  EXPECT_EQ(color->current.color[0], 127);
  cvar_record_t *fl = Cvar_RegisterFloat("rr_float", 0, 0, 1, 0, "");
  Cvar_SetFloat(fl, 1.0f / 3.0f);
  Cvar_RegisterFloat("rr_float", 0, 0, 1, 0, "");
  // Compared exactly on purpose. A decimal text such as 0.333333 parses to another float than 1/3,
  // so a round trip through text would show here.
  EXPECT_EQ(fl->current.value, 1.0f / 3.0f);
}

// Registering a string cvar again applies its latched text as a forced set would: the value
// stays (whole up to the largest text of a value), the default is taken as written, and the
// record counts as changed.
TEST_F(CvarTest, StringReRegistrationAppliesTheLatchedTextAndTakesTheDefaultAsWritten) {
  // Longer than the largest text of a value by 100 characters, to force the cut. What is kept is
  // CVAR_VALUE_TEXT_SIZE - 1 characters, which leaves one byte for the terminator.
  const std::string longText(CVAR_VALUE_TEXT_SIZE + 100, 'x');
  struct Case {
    const char *name;
    std::string value;  // set before registering again
    const char *reset;  // the new default
    std::string kept;   // the value afterwards
  } cases[] = {
      {"sr_same", "kept", "kept", "kept"},
      {"sr_case", "kept", "KEPT", "kept"},  // only the letter case differs from the old default
      {"sr_other", "kept", "other", "kept"},
      {"sr_long", longText, "d", longText.substr(0, CVAR_VALUE_TEXT_SIZE - 1)},
  };
  // The loop zeroes this process-wide mask to see what each registration adds. The old bits are
  // ORed back at the end, so changes noted before the test are not lost.
  const int modifiedBefore = cvar_modifiedFlags;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cvar_record_t *var = Cvar_RegisterString(c.name, "kept", CVAR_ARCHIVE, "text");
    Cvar_SetString(var, c.value.c_str());
    // Setting the value has marked the record as changed. Clearing the mark here means that the
    // modified count of 1 checked below can come from the second registration alone.
    Cvar_ClearModified(var);
    cvar_modifiedFlags = 0;
    EXPECT_EQ(Cvar_RegisterString(c.name, c.reset, CVAR_SERVERINFO, "text"), var);
    EXPECT_EQ(var->current.string, c.kept);
    EXPECT_EQ(var->latched.string, c.kept);
    EXPECT_STREQ(var->reset.string, c.reset);
    EXPECT_STREQ(var->description, "text");
    EXPECT_EQ(var->flags, CVAR_ARCHIVE | CVAR_SERVERINFO);
    EXPECT_EQ(var->modified, 1);
    // The mask receives the merged flags, those of the first registration as well as the one just
    // added.
    EXPECT_EQ(cvar_modifiedFlags, CVAR_ARCHIVE | CVAR_SERVERINFO);
  }
  cvar_modifiedFlags |= modifiedBefore;
}

// A set on an unknown name makes a string cvar marked as user-created. The later registration must
// turn that same record into an int, decide whether the typed text may count, and drop the mark.
TEST_F(CvarTest, RegistrationTakesOverAValueTypedBefore) {
  struct Case {
    const char *name;
    const char *typed;
    int flags;
    int min;
    int expected;
  } cases[] = {
      {"tb_plain", "12", 0, 0, 12},             // current stays, default becomes the registered one
      {"tb_readonly", "12", CVAR_READONLY, 0, 5},  // the owner decides a read-only value
      {"tb_cheat", "12", CVAR_CHEAT, 0, 5},        // cheats are off
      {"tb_outside", "500", 0, 10, 10},            // refused by the domain: 0, raised into the domain
      {"tb_garbage", "abc", 0, 0, 0},              // does not parse: 0, not the default
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Run((std::string("set ") + c.name + " " + c.typed).c_str());
    cvar_record_t *typed = Cvar_FindVar(c.name);
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->type, CVAR_TYPE_STRING);
    EXPECT_TRUE(typed->flags & CVAR_USERCREATED);
    EXPECT_STREQ(typed->current.string, c.typed);

    // The default is the minimum plus 5, so it can be told apart from the other outcomes. For
    // tb_outside the domain is 10 to 100 and the default 15: the typed 500 is refused, becomes 0
    // and is raised to 10, which is neither the default nor the typed value.
    cvar_record_t *var = Cvar_RegisterInt(c.name, c.min + 5, c.min, 100, c.flags, "owned");
    EXPECT_EQ(var, typed);
    EXPECT_EQ(var->type, CVAR_TYPE_INT);
    EXPECT_EQ(var->current.integer, c.expected);
    EXPECT_EQ(var->latched.integer, c.expected);
    EXPECT_EQ(var->reset.integer, c.min + 5);
    // A restart forgets cvars that carry this mark, as the restart test below shows. If it stayed
    // on after registration, a restart would remove a cvar that now has an owner.
    EXPECT_FALSE(var->flags & CVAR_USERCREATED);
    EXPECT_EQ(var->flags & c.flags, c.flags);
  }
}

TEST_F(CvarTest, RegistrationErrorsEndTheProcess) {
  // A forked child has another thread id than the one noted as main: re-run the program instead.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The re-run child starts this test from its beginning, so re_int exists there too. It is an
  // int, type 5 in the message below; the calls that treat it as a float, type 1, or as a string
  // must fail.
  Cvar_RegisterInt("re_int", 1, 0, 10, 0, "");
  struct Case {
    std::function<void()> call;
    const char *message;
  } cases[] = {
      {[] { Cvar_RegisterInt("re_dom", 200, 0, 100, 0, ""); }, "invalid cvar value or type for: re_dom"},
      {[] { Cvar_RegisterBool("re_bool", 2, 0, ""); }, "invalid cvar value or type for: re_bool"},
      {[] { Cvar_RegisterFloat("re_minmax", 1, 2, 1, 0, ""); }, "invalid cvar value or type for: re_minmax"},
      {[] { Cvar_RegisterFloat("re_nan", NAN, 0, 1, 0, ""); }, "invalid cvar value or type for: re_nan"},
      {[] { Cvar_RegisterEnum("re_enum", kOffOnAuto, 3, 0, ""); }, "invalid cvar value or type for: re_enum"},
      {[] { Cvar_RegisterEnum("re_nolist", nullptr, 0, 0, ""); }, "invalid cvar value or type for: re_nolist"},
      {[] { Cvar_RegisterString("re_null", nullptr, 0, ""); }, "invalid cvar value or type for: re_null"},
      {[] { Cvar_RegisterInt("re;semi", 0, 0, 1, 0, ""); }, "invalid cvar name string: re;semi"},
      {[] { Cvar_RegisterInt(nullptr, 0, 0, 1, 0, ""); }, "Cvar_Register: NULL parameter"},
      {[] { Cvar_RegisterFloat("re_int", 1, 0, 10, 0, ""); },
       "Tried to reregister an already registered Cvar 're_int' as a different type"},
      {[] { Cvar_RegisterString("re_int", "x", CVAR_READONLY, ""); },
       "Tried to reregister an already registered Cvar 're_int' as a different type"},
      {[] { Cvar_SetFloatByName("re_int", 2); },
       "Cvar_SetWithType: Existing Cvar re_int has a different type. Old type: 5 New type: 1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    // The call runs in the child, and the message is searched for as a regular expression in what
    // the child wrote to its error output. Exit code 1 tells an orderly fatal error from a crash.
    EXPECT_EXIT(c.call(), ::testing::ExitedWithCode(1), c.message);
  }
}

TEST_F(CvarTest, FullRegistryRefusesNewNamesWithoutEndingTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs in the child, so the registry of the other tests is not filled up. The exit code reports
  // the outcome: 0 for success, 2 if a filler was refused before the table was full, 3 if one of
  // the later checks failed.
  auto fill = [] {
    char name[32];
    // Ends on the registry's own count and not on i, because the cvars made at start-up already
    // take up indexes.
    for (int i = 0; cvar_numIndexes < MAX_CVARS; ++i) {
      snprintf(name, sizeof(name), "fill_%d", i);
      if (!Cvar_RegisterInt(name, 0, 0, 1, 0, "")) exit(2);
    }
    // Drops what the filling printed, so that the text searched below comes from the refusals.
    print_capture::Take();
    // Both ways in are tried, a registration and an unforced set. Each must return null, and the
    // lookup makes sure the refused registration left no record behind.
    bool refused = Cvar_RegisterInt("one_too_many", 0, 0, 1, 0, "") == nullptr &&
                   Cvar_Set2("typed_too_many", "1", qfalse) == nullptr && !Cvar_FindVar("one_too_many");
    std::string printed = print_capture::Take();
    bool told = printed.find("MAX_CVARS") != std::string::npos && printed.find("one_too_many") != std::string::npos;
    // Names that exist still register and set.
    bool existing = Cvar_RegisterInt("fill_0", 0, 0, 1, 0, "") != nullptr && Cvar_Set("fill_1", "1") &&
                    Cvar_FindVar("fill_1")->current.integer == 1;
    exit(refused && told && existing ? 0 : 3);
  };
  EXPECT_EXIT(fill(), ::testing::ExitedWithCode(0), "");
}

TEST_F(CvarTest, LongValuesStopShortOfTheSmallZoneWithoutEndingTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Kilobyte values by name, as a remote console can send them: refused with an error once the
  // small zone nears its end, while registrations of the engine's own still find room.
  auto fill = [] {
    // A latched change that waits for the next registration, which must take it even with the
    // small zone below its reserve.
    Cvar_RegisterString("latch_s", "first", CVAR_LATCHED, "");
    // An unforced set on a latched cvar changes the latched text and leaves the current one at
    // "first". The change is pending before memory runs short, which is what the last check in
    // this function relies on.
    Cvar_Set2("latch_s", "waiting", qfalse);
    const std::string value(1000, 'v');
    char name[32];
    int created = 0;
    // The cap keeps the loop finite should nothing be refused: created would then be 4000 and
    // refusedNew false. At the first refusal the loop breaks with name still holding the refused
    // name, and the check below uses it.
    for (int i = 0; i < 4000; ++i) {
      snprintf(name, sizeof(name), "long_%d", i);
      if (!Cvar_Set2(name, value.c_str(), qfalse)) break;
      ++created;
    }
    std::string printed = print_capture::Take();
    bool refusedNew = created > 100 && created < 4000 && !Cvar_FindVar(name) &&
                      printed.find(std::string("\"") + name + "\" was not created") != std::string::npos;
    // A longer value for an existing string cvar is refused the same way; a short one still fits.
    const std::string longer(20000, 'w');
    // Cvar_Set is a forced set, and it too has to give way when memory is short. The old value
    // must stay whole: neither cut, nor emptied, nor mixed with the new text.
    Cvar_Set("long_0", longer.c_str());
    bool keptOld = Cvar_FindVar("long_0")->current.string == value &&
                   print_capture::Take().find("\"long_0\" keeps its value") != std::string::npos;
    // Replacing 1000 characters by five must work even now, or a nearly full zone could not be
    // relieved by setting shorter values.
    bool shortFits = Cvar_Set("long_1", "short") && std::string(Cvar_FindVar("long_1")->current.string) == "short";
    // The engine's own registrations use the room that was kept.
    bool engineFits = true;
    for (int i = 0; i < 200 && engineFits; ++i) {
      snprintf(name, sizeof(name), "engine_%d", i);
      // Each registration needs room for a name, a default and a description, 200 times over,
      // after the typed values have been turned away. The reserve has to cover that.
      engineFits = Cvar_RegisterString(name, "an engine default of some length", 0, "a description") != nullptr;
    }
    // The second registration must take the waiting text and not the new default "second". A
    // refusal for lack of memory would leave the latched change undone.
    const cvar_record_t *latched = Cvar_RegisterString("latch_s", "second", CVAR_LATCHED, "");
    bool latchTaken = latched && std::string(latched->current.string) == "waiting" &&
                      std::string(latched->latched.string) == "waiting";
    // Code 4 means that the latched change alone failed, 3 that one of the other checks did, so
    // the exit status of the child already points to the broken part.
    exit(refusedNew && keptOld && shortFits && engineFits ? (latchTaken ? 0 : 4) : 3);
  };
  EXPECT_EXIT(fill(), ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------------------------
// Setting

TEST_F(CvarTest, TextParsesByType) {
  // A text that does not parse leaves the value as registered: "2.5x" keeps the float at 1, a
  // single number keeps a vec2 at 0 0, and "on" keeps the enum at off because an enum is set by
  // index. For a bool 7 is true, while 256, whose low byte is 0, is false. A string that differs
  // in letter case alone counts as equal and keeps its old spelling.
  struct Case {
    const char *name;
    std::function<cvar_record_t *(const char *)> make;
    const char *text;
    const char *expected;
  } cases[] = {
      {"tp_bool_true", [](const char *n) { return Cvar_RegisterBool(n, 0, 0, ""); }, "TRUE", "1"},
      {"tp_bool_seven", [](const char *n) { return Cvar_RegisterBool(n, 0, 0, ""); }, "7", "1"},
      {"tp_bool_256", [](const char *n) { return Cvar_RegisterBool(n, 1, 0, ""); }, "256", "0"},
      {"tp_bool_yes", [](const char *n) { return Cvar_RegisterBool(n, 0, 0, ""); }, "yes", "0"},
      {"tp_bool_false", [](const char *n) { return Cvar_RegisterBool(n, 1, 0, ""); }, "False", "0"},
      {"tp_float", [](const char *n) { return Cvar_RegisterFloat(n, 1, 0, 10, 0, ""); }, "2.5", "2.5"},
      {"tp_float_bad", [](const char *n) { return Cvar_RegisterFloat(n, 1, 0, 10, 0, ""); }, "2.5x", "1"},
      {"tp_vec2", [](const char *n) { return Cvar_RegisterVec2(n, 0, 0, -9, 9, 0, ""); }, "1 -2", "1 -2"},
      {"tp_vec2_short", [](const char *n) { return Cvar_RegisterVec2(n, 0, 0, -9, 9, 0, ""); }, "1", "0 0"},
      {"tp_vec3", [](const char *n) { return Cvar_RegisterVec3(n, 0, 0, 0, -9, 9, 0, ""); }, "1 2 3.5", "1 2 3.5"},
      {"tp_vec4", [](const char *n) { return Cvar_RegisterVec4(n, 0, 0, 0, 0, -9, 9, 0, ""); }, "1 2 3 4",
       "1 2 3 4"},
      {"tp_int", [](const char *n) { return Cvar_RegisterInt(n, 0, -100, 100, 0, ""); }, "-42", "-42"},
      {"tp_int_frac", [](const char *n) { return Cvar_RegisterInt(n, 0, -100, 100, 0, ""); }, "4.5", "0"},
      {"tp_enum", [](const char *n) { return Cvar_RegisterEnum(n, kOffOnAuto, 0, 0, ""); }, "2", "auto"},
      {"tp_enum_name", [](const char *n) { return Cvar_RegisterEnum(n, kOffOnAuto, 0, 0, ""); }, "on", "off"},
      {"tp_string_case", [](const char *n) { return Cvar_RegisterString(n, "abc", 0, ""); }, "ABC", "abc"},
      {"tp_string", [](const char *n) { return Cvar_RegisterString(n, "abc", 0, ""); }, "x y", "x y"},
      {"tp_color3", [](const char *n) { return Cvar_RegisterColor(n, 0, 0, 0, 1, 0, ""); }, "1 0 0", "1 0 0 0"},
      {"tp_color4", [](const char *n) { return Cvar_RegisterColor(n, 0, 0, 0, 0, 0, ""); }, "1 0.5 0 1",
       "1 0.498 0 1"},
      {"tp_color_bad", [](const char *n) { return Cvar_RegisterColor(n, 0, 0, 0, 0, 0, ""); }, "1 0", "0 0 0 0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cvar_record_t *var = c.make(c.name);
    Cvar_Set(c.name, c.text);
    EXPECT_EQ(Text(var), c.expected);
    // None of these cvars is latched, so a set must bring the current and the latched value along
    // together.
    EXPECT_EQ(Latched(var), c.expected);
  }
  const cvar_record_t *color = Cvar_FindVar("tp_color3");
  EXPECT_EQ(color->current.color[0], 255);
  // The colour was registered with alpha 1. Three numbers are accepted as a colour, but the
  // missing fourth becomes 0 instead of keeping the old alpha.
  EXPECT_EQ(color->current.color[3], 0);
  EXPECT_EQ(Cvar_FindVar("tp_color4")->current.color[1], 127);  // (int)(255 * 0.5) truncated
}

// The result is 1 for a change, 0 for an equal value and -1 for a refusal. Vec3 is the exception:
// setting equal numbers still gives 1. NaN is refused without a message, a value outside the
// domain with one, and a vector names the component at fault, here 11.
TEST_F(CvarTest, SetVariantResultsAndDomainMessages) {
  cvar_record_t *fl = Cvar_RegisterFloat("sv_f", 0.5f, 0, 1, CVAR_ARCHIVE, "");
  cvar_record_t *v3 = Cvar_RegisterVec3("sv_v3", 1, 2, 3, 0, 10, CVAR_ARCHIVE, "");
  cvar_record_t *in = Cvar_RegisterInt("sv_i", 1, 0, 100, 0, "");
  cvar_record_t *en = Cvar_RegisterEnum("sv_e", kOffOnAuto, 0, 0, "");
  cvar_record_t *bo = Cvar_RegisterBool("sv_b", 1, 0, "");
  // Shared by the float rows through capture by reference. Each of them fills in v.value before
  // the call, so no row depends on what an earlier one left there.
  CvarValue v{};
  struct Case {
    const char *what;
    std::function<int()> set;
    int result;
    const char *printed;
  } cases[] = {
      {"float equal", [&] { v.value = 0.5f; return Cvar_SetVariant(fl, v, qtrue); }, 0, ""},
      {"float nan", [&] { v.value = NAN; return Cvar_SetVariant(fl, v, qtrue); }, -1, ""},
      {"float outside", [&] { v.value = 5; return Cvar_SetVariant(fl, v, qtrue); }, -1,
       "'5' is not a valid value for cvar 'sv_f'\nDomain is any float in range between '0' and '1'\n"},
      {"vec3 equal", [&] { return Cvar_SetVec3(v3, 1, 2, 3); }, 1, ""},
      {"vec3 nan", [&] { return Cvar_SetVec3(v3, 1, NAN, 3); }, -1, ""},
      {"vec3 outside", [&] { return Cvar_SetVec3(v3, 1, 11, 3); }, -1,
       "'11' is not a valid value for cvar 'sv_v3'\nDomain is any float in range between '0' and '10'\n"},
      {"int equal", [&] { return Cvar_SetInt(in, 1); }, 0, ""},
      {"int outside", [&] { return Cvar_SetInt(in, 200); }, -1,
       "'200' is not a valid value for cvar 'sv_i'\n  Domain is any integer in range between '0' and '100'\n"},
      {"int changed", [&] { return Cvar_SetInt(in, 50); }, 1, ""},
      {"enum outside", [&] { return Cvar_SetEnum(en, 3); }, -1,
       "'3' is not a valid value for cvar 'sv_e'\n  Domain is one of the following:\n   0: off\n   1: on\n"
       "   2: auto\n"},
      {"bool same truth", [&] { return Cvar_SetBool(bo, 9); }, 0, ""},
      {"bool changed", [&] { return Cvar_SetBool(bo, 0); }, 1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Empties the capture before the set, so that the comparison below sees this row's message and
    // nothing from the row before.
    Printed();
    EXPECT_EQ(c.set(), c.result);
    EXPECT_EQ(Printed(), c.printed);
  }
  // The rows run in order on the same cvars: 200 was refused and 50 accepted after it, so 50 is
  // what remains.
  EXPECT_EQ(in->current.integer, 50);
  EXPECT_FLOAT_EQ(fl->current.value, 0.5f);

  // An unchanged value leaves the modified flags alone; a change ORs in the cvar's flags.
  cvar_modifiedFlags = 0;
  Cvar_SetFloat(fl, 0.5f);
  EXPECT_EQ(cvar_modifiedFlags, 0);
  // The mark may still be set from registration. Once it is cleared, the 1 below has to come from
  // the change to 0.25.
  Cvar_ClearModified(fl);
  Cvar_SetFloat(fl, 0.25f);
  EXPECT_EQ(cvar_modifiedFlags, CVAR_ARCHIVE);
  EXPECT_EQ(fl->modified, 1);
}

// Each protected cvar is tried both ways a user can set it, with the set command and by its bare
// name. Both must give the same single message and leave the current and the latched value at 1.
TEST_F(CvarTest, UnforcedSetsRefusedByFlagWithTheirMessage) {
  struct Case {
    const char *name;
    int flags;
    const char *refusal;
  } cases[] = {
      {"uf_ro", CVAR_READONLY, "uf_ro is read only.\n"},
      {"uf_wp", CVAR_WRITEPROTECTED, "uf_wp is write protected.\n"},
      {"uf_cheat", CVAR_CHEAT, "uf_cheat is cheat protected.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cvar_record_t *var = Cvar_RegisterInt(c.name, 1, 0, 10, c.flags, "");
    EXPECT_EQ(Run((std::string("set ") + c.name + " 3").c_str()), c.refusal);
    EXPECT_EQ(Run((std::string(c.name) + " 4").c_str()), c.refusal);
    EXPECT_EQ(var->current.integer, 1);
    EXPECT_EQ(var->latched.integer, 1);
    // This leaves all three cvars at 5, and the checks after the loop build on that value.
    EXPECT_EQ(Cvar_SetInt(var, 5), 1);  // the owner's forced set goes through
  }
  // A set to the value a protected cvar already holds has nothing to refuse: the command line's
  // set lines meet their own values again after the configuration.
  EXPECT_EQ(Run("set uf_ro 5"), "");
  // The text is parsed before it is compared: "05" is the integer 5, which the cvar already holds,
  // so no refusal is printed.
  EXPECT_EQ(Run("set uf_wp 05"), "");
  Cvar_RegisterString("uf_wp_path", "/srv/Base", CVAR_WRITEPROTECTED, "");
  // Strings are compared without regard to letter case, so /srv/base equals /srv/Base here and the
  // set is silent. The next path really differs and is refused.
  EXPECT_EQ(Run("set uf_wp_path /srv/base"), "");
  EXPECT_EQ(Run("set uf_wp_path /srv/other"), "uf_wp_path is write protected.\n");
  // With cheats on, cheat cvars take unforced sets.
  Cvar_SetBool(cvar_cheats, 1);
  EXPECT_EQ(Run("set uf_cheat 6"), "");
  EXPECT_EQ(Cvar_FindVar("uf_cheat")->current.integer, 6);
  // Switched off again because the cvar is shared with the other tests, several of which expect
  // cheats to be off. The forced setter is needed: as the next check shows, the command is
  // refused.
  Cvar_SetBool(cvar_cheats, 0);
  // cvar_cheats itself is write-protected.
  EXPECT_EQ(Run("set cvar_cheats 1"), "cvar_cheats is write protected.\n");
  EXPECT_EQ(cvar_cheats->current.enabled, 0);
}

TEST_F(CvarTest, LatchedChangeWaitsForTheNextRegistration) {
  cvar_record_t *var = Cvar_RegisterInt("lt_int", 1, 0, 10, CVAR_LATCHED | CVAR_ARCHIVE, "");
  EXPECT_EQ(Run("set lt_int 2"), "lt_int will be changed upon restarting.\n");
  EXPECT_EQ(var->current.integer, 1);
  EXPECT_EQ(var->latched.integer, 2);
  // The line with the latched value appears while it differs from the current one. Once
  // registration has taken the value, the same query below prints no such line.
  EXPECT_EQ(Run("lt_int"), "\"lt_int\" is: \"1^7\" default: \"1^7\" info: \"^7\"\nlatched: \"2\"\n");
  char line[256];
  ASSERT_GT(Cvar_WriteConfigLine(var, line, sizeof(line)), 0);
  // The waiting 2 is written and not the current 1. Otherwise a change that needs a restart would
  // be lost by the restart it is waiting for.
  EXPECT_STREQ(line, "seta lt_int \"2\"\n");
  Cvar_RegisterInt("lt_int", 1, 0, 10, CVAR_LATCHED, "");
  EXPECT_EQ(var->current.integer, 2);
  EXPECT_EQ(Run("lt_int"), "\"lt_int\" is: \"2^7\" default: \"1^7\" info: \"^7\"\n");

  // An enum's waiting index is applied too (its text is a name, which would not parse back).
  cvar_record_t *en = Cvar_RegisterEnum("lt_enum", kOffOnAuto, 0, CVAR_LATCHED, "");
  // Unforced, so the index 2 is stored as latched while the current index stays 0 until the
  // registration below.
  Run("set lt_enum 2");
  EXPECT_EQ(en->current.integer, 0);
  Cvar_RegisterEnum("lt_enum", kOffOnAuto, 0, CVAR_LATCHED, "");
  EXPECT_EQ(en->current.integer, 2);

  // A latched string keeps its current copy until then.
  cvar_record_t *str = Cvar_RegisterString("lt_str", "old", CVAR_LATCHED, "");
  Run("set lt_str new");
  EXPECT_STREQ(str->current.string, "old");
  EXPECT_STREQ(str->latched.string, "new");
  Cvar_RegisterString("lt_str", "old", CVAR_LATCHED, "");
  EXPECT_STREQ(str->current.string, "new");
}

TEST_F(CvarTest, CheatStatePutsCheatCvarsBackUnlessLatched) {
  cvar_record_t *plain = Cvar_RegisterInt("cs_plain", 1, 0, 10, CVAR_CHEAT, "");
  cvar_record_t *latched = Cvar_RegisterInt("cs_latched", 1, 0, 10, CVAR_CHEAT | CVAR_LATCHED, "");
  // The forced setter moves both cvars away from their default while cheats are off, giving
  // Cvar_SetCheatState something to undo.
  Cvar_SetInt(plain, 5);
  Cvar_SetInt(latched, 5);
  Printed();
  // Walks the whole registry: the plain cheat cvar returns to its default 1, while the latched one
  // is refused and keeps 5.
  Cvar_SetCheatState();
  EXPECT_EQ(plain->current.integer, 1);
  EXPECT_EQ(latched->current.integer, 5);
  // Searched for and not compared whole, because latched cheat cvars of other tests can print the
  // same kind of message during this walk.
  EXPECT_NE(Printed().find("cs_latched is cheat protected.\n"), std::string::npos);
}

TEST_F(CvarTest, SetWithTypeAndOtherSetters) {
  // The name is unknown, so a cvar of the given type is created. It has no owner to give it a
  // domain and therefore gets the full range of an int.
  cvar_record_t *forced = Cvar_SetIntByName("st_new", 7);
  ASSERT_NE(forced, nullptr);
  EXPECT_EQ(forced->type, CVAR_TYPE_INT);
  EXPECT_EQ(forced->current.integer, 7);
  EXPECT_EQ(forced->min.integer, INT32_MIN);
  EXPECT_EQ(forced->max.integer, INT32_MAX);
  EXPECT_STREQ(forced->description, "External Cvar");
  EXPECT_EQ(forced->flags, 0);
  CvarValue v{};
  v.value = 2.5f;
  // The last argument makes this an unforced set, and that is what puts the user-created mark on
  // the new record. The forced creation above left the flags at 0.
  cvar_record_t *unforced = Cvar_SetWithType("st_unforced", v, CVAR_TYPE_FLOAT, qfalse);
  EXPECT_EQ(unforced->flags, CVAR_USERCREATED);
  // The name exists with the same type by now, so the record is reused. With another type the call
  // would end the process, as the registration error test shows.
  EXPECT_EQ(Cvar_SetIntByName("st_new", 8), forced);
  EXPECT_EQ(forced->current.integer, 8);
  EXPECT_EQ(Run("set st_new nine"), "");  // does not parse: silently ignored
  EXPECT_EQ(forced->current.integer, 8);

  // Forced set of an unknown name creates a string cvar without the user-created mark.
  EXPECT_EQ(Cvar_Set("st_forced_new", "x")->flags, 0);
  EXPECT_EQ(Cvar_SetLatched("st_unforced_new", "x")->flags, CVAR_USERCREATED);
  // A bad name given to a set prints a message and returns null. The same kind of name given to a
  // registration ends the process, since there it is a mistake in the program and not in what
  // somebody typed.
  EXPECT_EQ(Cvar_Set2("bad\"name", "x", qtrue), nullptr);
  EXPECT_EQ(Printed(), "invalid cvar name string: bad\"name\n");

  // The cheat-only set lets a cheat cvar through once and puts the flag back.
  cvar_record_t *cheat = Cvar_RegisterInt("st_cheat", 1, 0, 10, CVAR_CHEAT, "");
  // Cheats are off here, so an ordinary unforced set would be refused. The flag has to be back
  // afterwards, or the cvar would stay open to later sets.
  Cvar_SetAllowCheatOnly("st_cheat", "4");
  EXPECT_EQ(cheat->current.integer, 4);
  EXPECT_TRUE(cheat->flags & CVAR_CHEAT);

  // Reset is forced, read-only included.
  cvar_record_t *ro = Cvar_RegisterString("st_ro", "def", CVAR_READONLY, "");
  Cvar_SetString(ro, "other");
  Run("reset st_ro");
  EXPECT_STREQ(ro->current.string, "def");
  Cvar_Reset("st_missing");  // nothing for an unknown name
  EXPECT_EQ(Cvar_FindVar("st_missing"), nullptr);
}

TEST_F(CvarTest, FlagOperations) {
  cvar_record_t *a = Cvar_RegisterInt("fo_a", 1, 0, 10, CVAR_SCRIPTINFO, "");
  cvar_record_t *b = Cvar_RegisterInt("fo_b", 1, 0, 10, CVAR_SCRIPTINFO | CVAR_ARCHIVE, "");
  // Works on every cvar of the process, so cvars left over from other tests lose the flag too.
  // Tests that read CVAR_SCRIPTINFO have to register or flag their own cvars first.
  Cvar_ClearFlagsForEach(CVAR_SCRIPTINFO);
  EXPECT_EQ(a->flags, 0);
  EXPECT_EQ(b->flags, CVAR_ARCHIVE);
  Cvar_AddFlagsByName("FO_A", CVAR_SERVERINFO);
  EXPECT_EQ(a->flags, CVAR_SERVERINFO);
  Cvar_ClearFlags(a, CVAR_SERVERINFO);
  EXPECT_EQ(a->flags, 0);
  Printed();
  Cvar_AddFlagsByName("fo_missing", CVAR_ARCHIVE);
  // A missing cvar is reported as an error, but no record is created and the process goes on.
  EXPECT_EQ(Printed(), "^1Error: Cvar_AddFlagsByName: Cvar fo_missing does not exist\n");
}

TEST_F(CvarTest, ChangeResetValueChecksTheDomainLikeASet) {
  cvar_record_t *in = Cvar_RegisterInt("cr_int", 1, 0, 10, 0, "");
  CvarValue v{};
  v.integer = 20;
  Cvar_ChangeResetValue(in, v);
  EXPECT_EQ(in->reset.integer, 1);
  EXPECT_EQ(Printed(),
            "'20' is not a valid value for cvar 'cr_int'\n  Domain is any integer in range between '0' and '10'\n");
  v.integer = 7;
  Cvar_ChangeResetValue(in, v);
  EXPECT_EQ(in->reset.integer, 7);
  // Changing the default does not touch the value in use: the default is now 7, the current value
  // still 1.
  EXPECT_EQ(in->current.integer, 1);

  cvar_record_t *vec = Cvar_RegisterVec3("cr_vec", 1, 2, 3, 0, 9, 0, "");
  CvarValue nv{};
  nv.vector[0] = 4;
  nv.vector[1] = NAN;
  nv.vector[2] = 5;
  // Components are taken one by one: 4 and 5 go in, while NaN leaves the old 2 in the middle. This
  // differs from setting the value, where one NaN refuses the whole vector.
  Cvar_ChangeResetValue(vec, nv);
  EXPECT_EQ(vec->reset.vector[0], 4);
  EXPECT_EQ(vec->reset.vector[1], 2);
  EXPECT_EQ(vec->reset.vector[2], 5);

  cvar_record_t *str = Cvar_RegisterString("cr_str", "abc", 0, "");
  const char *before = str->reset.string;
  CvarValue sv{};
  sv.string = "ABC";
  Cvar_ChangeResetValue(str, sv);
  // Compares the pointers, not the text. "ABC" equals "abc" when letter case is ignored, so the
  // default must keep its old copy and allocate nothing new.
  EXPECT_EQ(str->reset.string, before);
  sv.string = "xyz";
  Cvar_ChangeResetValue(str, sv);
  EXPECT_STREQ(str->reset.string, "xyz");
}

TEST_F(CvarTest, WalksVisitNewestFirst) {
  Cvar_RegisterInt("wk_old", 0, 0, 1, 0, "");
  Cvar_RegisterInt("wk_new", 0, 0, 1, 0, "");
  std::string seen;
  Cvar_ForEach([](cvar_record_t *var, void *context) {
    // The walk also meets the cvars of the other tests, so only names with this test's prefix are
    // collected.
    if (!strncmp(var->name, "wk_", 3)) *static_cast<std::string *>(context) += std::string(var->name) + " ";
  }, &seen);
  EXPECT_EQ(seen, "wk_new wk_old ");
  // The completion callback gets no context pointer, so its lambda cannot capture anything and has
  // to reach the text through static storage. The static outlives the test, hence the clear below
  // before each use.
  static std::string completed;
  completed.clear();
  Cvar_CommandCompletion([](const char *name) {
    if (!strncmp(name, "wk_", 3)) completed += std::string(name) + " ";
  });
  EXPECT_EQ(completed, "wk_new wk_old ");
}

// ---------------------------------------------------------------------------------------------
// Reading

TEST_F(CvarTest, ReadersConvertByType) {
  Cvar_RegisterBool("rd_bool", 1, 0, "");
  Cvar_RegisterFloat("rd_float", 2.7f, -10, 10, 0, "");
  Cvar_RegisterFloat("rd_negfloat", -2.7f, -10, 10, 0, "");
  Cvar_RegisterInt("rd_int", 5, 0, 10, 0, "");
  Cvar_RegisterString("rd_str", "3.5x", 0, "");
  Cvar_RegisterString("rd_half", "0.5", 0, "");
  Cvar_RegisterVec2("rd_vec", 1, 1, 0, 9, 0, "");
  Cvar_RegisterEnum("rd_enum", kOffOnAuto, 1, 0, "");
  // The readers do not convert every type. A bool gives 1 as an integer but 0 as a float, and a
  // vector or an enum gives 0 throughout, even with enum index 1. Fractions are cut toward zero,
  // so -2.7 gives -2. Strings are read as far as they are numeric: "3.5x" gives 3.5 and 3, and
  // "0.5" gives 0 as an integer and as a boolean.
  struct Case {
    const char *name;
    float value;
    int integer;
    int boolean;
  } cases[] = {
      {"rd_bool", 0, 1, 1},       {"rd_float", 2.7f, 2, 1}, {"rd_negfloat", -2.7f, -2, 1},
      {"rd_int", 5, 5, 1},        {"rd_str", 3.5f, 3, 1},   {"rd_half", 0.5f, 0, 0},
      {"rd_vec", 0, 0, 0},        {"rd_enum", 0, 0, 0},     {"rd_unknown", 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FLOAT_EQ(Cvar_VariableValue(c.name), c.value);
    EXPECT_EQ(Cvar_VariableIntegerValue(c.name), c.integer);
    EXPECT_EQ(Cvar_VariableBooleanValue(c.name), c.boolean);
  }
  EXPECT_TRUE(Cvar_IsDefined("RD_INT"));
  EXPECT_FALSE(Cvar_IsDefined("rd_unknown"));
  char buf[4];
  // Four bytes hold three characters and the terminator, so "3.5x" loses its x.
  Cvar_VariableStringBuffer("rd_str", buf, sizeof(buf));
  EXPECT_STREQ(buf, "3.5");
  // The buffer still holds "3.5" from the call above. An unknown name must empty it and not leave
  // the old text standing.
  Cvar_VariableStringBuffer("rd_unknown", buf, sizeof(buf));
  EXPECT_STREQ(buf, "");
  EXPECT_STREQ(Cvar_VariableString("rd_enum"), "on");
  EXPECT_STREQ(Cvar_VariableString("rd_unknown"), "");
}

TEST_F(CvarTest, TextOfValues) {
  cvar_record_t *en = Cvar_RegisterEnum("tv_enum", kOffOnAuto, 2, 0, "");
  struct Case {
    cvar_record_t *var;
    const char *text;
  } cases[] = {
      {Cvar_RegisterBool("tv_bool", 1, 0, ""), "1"},
      {Cvar_RegisterFloat("tv_float", 0.125f, 0, 1, 0, ""), "0.125"},
      {Cvar_RegisterVec2("tv_vec2", 1.5f, -2, -9, 9, 0, ""), "1.5 -2"},
      {Cvar_RegisterVec4("tv_vec4", 1, 2, 3, 4, 0, 9, 0, ""), "1 2 3 4"},
      {Cvar_RegisterInt("tv_int", -7, -10, 10, 0, ""), "-7"},
      {en, "auto"},
      {Cvar_RegisterString("tv_str", "some text", 0, ""), "some text"},
      {Cvar_RegisterColor("tv_color", 1, 0, 0.5f, 1, 0, ""), "1 0 0.498 1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Text(c.var), c.text);
  }
  // Written straight into the record, because a set would refuse it. Index 9 lies beyond the three
  // names, and the text must then be a fixed phrase instead of a read past the end of the list.
  en->current.integer = 9;
  EXPECT_EQ(Text(en), "Out of Range value");
  EXPECT_EQ(Text(nullptr), "");
  char small[4];
  // Here the caller supplies the buffer: three characters of "some text" fit beside the
  // terminator.
  EXPECT_STREQ(Cvar_DisplayableValueMT(Cvar_FindVar("tv_str"), small, sizeof(small)), "som");
}

TEST_F(CvarTest, ValidNamesAndStrings) {
  EXPECT_TRUE(Cvar_ValidateString("any text, even spaces"));
  // Backslash separates keys and values in an info string, the quote ends a quoted word and the
  // semicolon ends a command, so a name holding one of them could not be passed on in one piece.
  for (const char *bad : {"a\\b", "a\"b", "a;b"}) EXPECT_FALSE(Cvar_ValidateString(bad)) << bad;
  EXPECT_FALSE(Cvar_ValidateString(nullptr));
  EXPECT_TRUE(Cvar_IsValidName("sv_fps2"));
  for (const char *bad : {"sv fps", "sv-fps", "a.b"}) EXPECT_FALSE(Cvar_IsValidName(bad)) << bad;
  // Lookups fold only ASCII letters: bytes above 0x7F must match exactly.
  cvar_record_t *high = Cvar_RegisterInt("vn_caf\xC3\xA9", 0, 0, 1, 0, "");
  EXPECT_EQ(Cvar_FindVar("VN_CAF\xC3\xA9"), high);
  // These two bytes are the UTF-8 capital of the letter in the registered name. Since bytes above
  // 0x7F are not folded, the two spellings are different names.
  EXPECT_EQ(Cvar_FindVar("vn_caf\xC3\x89"), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Commands

TEST_F(CvarTest, CommandUsageTexts) {
  // The set family needs a name and a value; the last three commands take exactly one name, so a
  // second word is refused as well and not ignored.
  struct Case {
    const char *line;
    const char *usage;
  } cases[] = {
      {"set", "usage: set <variable> <value>\n"},
      {"set cu_x", "usage: set <variable> <value>\n"},
      {"sets cu_x", "usage: sets <variable> <value>\n"},
      {"seta", "usage: seta <variable> <value>\n"},
      {"setu cu_x", "usage: setu <variable> <value>\n"},
      {"setfromcvar cu_x", "usage: setfromcvar <dest_cvar> <source_cvar>\n"},
      {"setcvartotime", "usage: setcvartotime <variablename>\n"},
      {"setcvartotime a b", "usage: setcvartotime <variablename>\n"},
      {"toggle", "usage: toggle <variable>\n"},
      {"toggle a b", "usage: toggle <variable>\n"},
      {"reset", "usage: reset <variable>\n"},
      {"reset a b", "usage: reset <variable>\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Run(c.line), c.usage);
  }
  // A line that ends in a usage text must have no effect, so none of the incomplete commands may
  // have created the cvar.
  EXPECT_EQ(Cvar_FindVar("cu_x"), nullptr);
}

TEST_F(CvarTest, CommandsCarryTheirPowers) {
  struct Case {
    const char *command;
    int power;
  } cases[] = {{"set", 98},    {"cvarlist", 98},    {"sets", 100},          {"seta", 100}, {"setu", 100},
               {"reset", 100}, {"toggle", 100},     {"setfromcvar", 100},   {"setcvartotime", 100}};
  // The plain set and the listing carry 98, the other seven commands 100. A change to a command's
  // power has to be repeated in this table.
  for (const Case &c : cases) EXPECT_EQ(Cmd_GetPower(c.command), c.power) << c.command;
}

TEST_F(CvarTest, SetJoinsWordsAndTheFlagCommandsAddTheirFlag) {
  Run("set sj_words one two   three");
  EXPECT_STREQ(Cvar_FindVar("sj_words")->current.string, "one two three");
  Run("set sj_quoted \"a b\" c");
  EXPECT_STREQ(Cvar_FindVar("sj_quoted")->current.string, "a b c");

  // Each word counts its length plus one; the word that takes the count past 8189 and all after
  // it are left out.
  std::string first(4000, 'x'), second(4187, 'y');
  Run(("set sj_long " + first + " " + second + " z").c_str());
  EXPECT_EQ(std::string(Cvar_FindVar("sj_long")->current.string), first + " " + second);
  Run(("set sj_long " + first + " " + second + "y z").c_str());
  EXPECT_EQ(std::string(Cvar_FindVar("sj_long")->current.string), first);

  struct Case {
    const char *command;
    int flag;
  } cases[] = {{"sets", CVAR_SERVERINFO}, {"seta", CVAR_ARCHIVE}, {"setu", CVAR_USERINFO}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command);
    std::string name = std::string("sj_") + c.command;
    Run((std::string(c.command) + " " + name + " 1").c_str());
    // Compared for equality, so each command adds its own flag to the user-created mark and no
    // other.
    EXPECT_EQ(Cvar_FindVar(name.c_str())->flags, CVAR_USERCREATED | c.flag);
  }
  // Refused, and archived all the same.
  cvar_record_t *ro = Cvar_RegisterString("sj_ro", "keep", CVAR_READONLY, "");
  // The flag is added even though the set itself was refused, so code that changes this command
  // must not return early after a refusal.
  EXPECT_EQ(Run("seta sj_ro other"), "sj_ro is read only.\n");
  EXPECT_STREQ(ro->current.string, "keep");
  EXPECT_TRUE(ro->flags & CVAR_ARCHIVE);
}

TEST_F(CvarTest, ToggleSetFromCvarAndTime) {
  // Toggle goes by the whole part of the value read as a float: 2.5 has 2 and turns to 0, while
  // 0.5 has 0 and turns to 1. A bool reads as 0 that way, so a bool that is on is set to 1 again
  // and stays on.
  struct Case {
    const char *name;
    std::function<cvar_record_t *(const char *)> make;
    const char *after;
  } cases[] = {
      {"tg_bool_on", [](const char *n) { return Cvar_RegisterBool(n, 1, 0, ""); }, "1"},  // value 0 as a float
      {"tg_bool_off", [](const char *n) { return Cvar_RegisterBool(n, 0, 0, ""); }, "1"},
      {"tg_int", [](const char *n) { return Cvar_RegisterInt(n, 5, 0, 10, 0, ""); }, "0"},
      {"tg_int_zero", [](const char *n) { return Cvar_RegisterInt(n, 0, 0, 10, 0, ""); }, "1"},
      {"tg_float", [](const char *n) { return Cvar_RegisterFloat(n, 0.5f, 0, 10, 0, ""); }, "1"},
      {"tg_float_big", [](const char *n) { return Cvar_RegisterFloat(n, 2.5f, 0, 10, 0, ""); }, "0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cvar_record_t *var = c.make(c.name);
    Run((std::string("toggle ") + c.name).c_str());
    EXPECT_EQ(Text(var), c.after);
  }

  EXPECT_EQ(Run("setfromcvar sf_dest sf_nosuch"), "cvar sf_nosuch does not exist\n");
  // The source is looked up before the destination is touched, so a missing source must not leave
  // an empty destination cvar behind.
  EXPECT_EQ(Cvar_FindVar("sf_dest"), nullptr);
  Cvar_RegisterVec2("sf_src", 1, 2, 0, 9, 0, "");
  Run("setfromcvar sf_dest sf_src");
  // The new cvar is a string holding the source's text, not a vec2.
  EXPECT_STREQ(Cvar_FindVar("sf_dest")->current.string, "1 2");

  // The clock is read on both sides of the command, so the stamp must lie between the two readings
  // however long the command takes. The stamp is read into a wider type, which holds the full
  // unsigned range.
  unsigned int before = Sys_Milliseconds();
  Run("setcvartotime sf_time");
  unsigned int after = Sys_Milliseconds();
  long long stamped = atoll(Cvar_FindVar("sf_time")->current.string);
  EXPECT_GE(stamped, before);
  EXPECT_LE(stamped, after);
}

TEST_F(CvarTest, BareNameQueriesOrSets) {
  Run("set bq_foo 12");
  // A typed cvar has no registered default, so the text it was created with serves as its default
  // too.
  EXPECT_EQ(Run("bq_foo"), "\"bq_foo\" is: \"12^7\" default: \"12^7\" info: \"^7\"\n");
  Cvar_RegisterInt("bq_int", 3, 0, 100, 0, "Number of things");
  EXPECT_EQ(Run("BQ_INT"), "\"bq_int\" is: \"3^7\" default: \"3^7\" info: \"Number of things^7\"\n");
  // After a bare name the first word alone is used and the 8 is dropped without a message. The set
  // command differs here, as it joins its words into one value.
  EXPECT_EQ(Run("bq_int 7 8"), "");
  EXPECT_EQ(Cvar_FindVar("bq_int")->current.integer, 7);

  // Cvar_Command works on the line tokenized last. For an unknown name it returns false and
  // creates nothing, even with a value given. Each tokenize is matched by an end call, so the
  // tokenizer's state is balanced again for the next test.
  Cmd_TokenizeString("bq_nosuch 1");
  EXPECT_FALSE(Cvar_Command());
  Cmd_EndTokenizedString();
  EXPECT_EQ(Cvar_FindVar("bq_nosuch"), nullptr);
  Cmd_TokenizeString("bq_foo");
  EXPECT_TRUE(Cvar_Command());
  Cmd_EndTokenizedString();
}

TEST_F(CvarTest, CvarListShowsFlagColumnsValuesAndTotals) {
  Cvar_RegisterInt("cl_list_all", 1, 0, 10,
                   CVAR_SERVERINFO | CVAR_USERINFO | CVAR_READONLY | CVAR_WRITEPROTECTED | CVAR_ARCHIVE |
                       CVAR_LATCHED | CVAR_CHEAT,
                   "");
  // CVAR_SYSTEMINFO has no column in the listing, so this cvar shows blanks in all seven places.
  // The quotes inside its value are printed as they are.
  Cvar_RegisterString("cl_list_none", "a \"b\"", CVAR_SYSTEMINFO, "");
  Cvar_RegisterBool("cl_list_some", 1, CVAR_ARCHIVE | CVAR_CHEAT, "");
  Cvar_RegisterString("cl_list_long", std::string(2000, 'v').c_str(), 0, "");
  // Counted by walking the list, because the number of cvars and the number of indexes can differ:
  // a restart removes cvars from the list but leaves the index count as it was.
  int total = 0;
  for (const cvar_record_t *var = cvar_vars; var; var = var->next) ++total;
  const std::string header =
      "====================================== Cvar List ======================================\n";
  const std::string footer =
      "\n" + std::to_string(total) + " total cvars\n" + std::to_string(cvar_numIndexes) + " cvar indexes\n" +
      "==================================== End Cvar List ====================================\n";
  // The pattern ignores letter case but is echoed as typed. Matches come newest first, each with
  // its seven flag columns and a blank, and the value of 2000 characters is cut to 1023.
  EXPECT_EQ(Run("cvarlist CL_LIST_*"), "Displaying all cvars starting with: CL_LIST_*\n" + header +
                                           "        cl_list_long \"" + std::string(1023, 'v') + "\"\n" +
                                           "    A C cl_list_some \"1\"\n"
                                           "        cl_list_none \"a \"b\"\"\n"
                                           "SURIALC cl_list_all \"1\"\n" +
                                           footer);
  // The totals cover the whole registry, so they are the same when nothing matches.
  EXPECT_EQ(Run("cvarlist cl_nothing_matches"),
            "Displaying all cvars starting with: cl_nothing_matches\n" + header + footer);
  std::string all = Run("dvarlist");
  // A search anchored at position 0 tests for a prefix: without a pattern the header comes first
  // and there is no line naming one.
  EXPECT_EQ(all.rfind(header, 0), 0u);
  EXPECT_NE(all.find("SURIALC cl_list_all \"1\"\n"), std::string::npos);
}

TEST_F(CvarTest, SecretsShowOnlyThatTheyAreSet) {
  cvar_record_t *rcon = Cvar_RegisterString("rcon_password", "", 0, "Remote console password");
  cvar_record_t *join = Cvar_RegisterString("g_password", "", 0, "");
  cvar_record_t *token = Cvar_RegisterString("sv_zarvoAuthToken", "", CVAR_ARCHIVE, "");
  cvar_record_t *flagged = Cvar_RegisterString("sc_key", "", CVAR_SECRET, "");
  // The first three are secret by their names, since they carry no CVAR_SECRET; the fourth has an
  // ordinary name and is secret by its flag. Either is enough.
  for (cvar_record_t *var : {rcon, join, token, flagged}) EXPECT_TRUE(Cvar_IsSecret(var)) << var->name;
  EXPECT_FALSE(Cvar_IsSecretName("sv_hostname"));

  // Empty: nothing to hide, and the listing says so.
  EXPECT_NE(Run("cvarlist rcon_password").find(" rcon_password \"\"\n"), std::string::npos);

  Run("set rcon_password hunter2");
  // Using sets adds CVAR_SERVERINFO, which puts the password into the info string collected below.
  // There the key may appear, but its value must be hidden.
  Run("sets g_password joinme");
  Cvar_SetString(token, "tok123");
  Cvar_SetString(flagged, "k3y");
  // Joins the output of every path that prints values to a user, so that one search per secret
  // covers them all.
  std::string shown = Run("cvarlist") + Run("rcon_password") + Run("sv_zarvoAuthToken") + Run("sc_key") +
                      Cvar_InfoString(CVAR_SERVERINFO);
  for (const char *secret : {"hunter2", "joinme", "tok123", "k3y"})
    EXPECT_EQ(shown.find(secret), std::string::npos) << secret;
  EXPECT_NE(shown.find(" rcon_password \"<set>\"\n"), std::string::npos);
  EXPECT_NE(shown.find("\"rcon_password\" is: \"<set>^7\" default: \"^7\" info: \"Remote console password^7\"\n"),
            std::string::npos);
  EXPECT_STREQ(Info_ValueForKey(Cvar_InfoString(CVAR_SERVERINFO), "g_password"), "<set>");
  char publicText[64];
  EXPECT_STREQ(Cvar_PublicValue(join, publicText, sizeof(publicText)), "<set>");

  // A copy of a secret is a secret; the owner still reads the real value.
  Run("setfromcvar sc_copy rcon_password");
  // Nothing in the name sc_copy is secret, so setfromcvar itself has to carry the secrecy over
  // from its source.
  EXPECT_NE(Run("sc_copy").find("<set>"), std::string::npos);
  EXPECT_STREQ(Cvar_VariableString("rcon_password"), "hunter2");
  // The configuration file must keep it to persist it.
  char line[64];
  Cvar_WriteConfigLine(token, line, sizeof(line));
  EXPECT_STREQ(line, "seta sv_zarvoAuthToken \"tok123\"\n");
  // The registry outlives this test, so both passwords are emptied again and later tests find them
  // unset.
  Cvar_SetString(rcon, "");
  Cvar_SetString(join, "");
}

// ---------------------------------------------------------------------------------------------
// Info strings and configuration lines

TEST_F(CvarTest, InfoStringsTakeCvarsByFlag) {
  Cvar_RegisterBool("is_first", 1, CVAR_SYSTEMINFO, "");
  Cvar_RegisterString("is_second", "x y", CVAR_SYSTEMINFO | CVAR_SCRIPTINFO, "");
  Cvar_RegisterEnum("is_third", kOffOnAuto, 1, CVAR_SCRIPTINFO, "");
  Cvar_RegisterString("is_bad", "a;b", CVAR_SYSTEMINFO, "");
  Cvar_RegisterString("is_not", "n", CVAR_USERINFO, "");
  // Copied into a string because further calls with another mask follow, and the text is still
  // needed for the comparisons at the end.
  std::string info = Cvar_InfoString(CVAR_SYSTEMINFO);
  EXPECT_STREQ(Info_ValueForKey(info.c_str(), "is_first"), "1");
  EXPECT_STREQ(Info_ValueForKey(info.c_str(), "is_second"), "x y");
  EXPECT_EQ(info.find("is_third"), std::string::npos);
  EXPECT_EQ(info.find("is_bad"), std::string::npos);  // refused by the info string rules
  EXPECT_EQ(info.find("is_not"), std::string::npos);
  // Visited newest first and put in front: registration order remains.
  EXPECT_LT(info.find("\\is_first\\"), info.find("\\is_second\\"));

  // The mask matches a cvar that has any of its flags: is_third carries CVAR_SCRIPTINFO alone and
  // is now included, with its enum name and not its index.
  std::string mixed = Cvar_InfoString(CVAR_SYSTEMINFO | CVAR_SCRIPTINFO);
  EXPECT_STREQ(Info_ValueForKey(mixed.c_str(), "is_third"), "on");

  char big[BIG_INFO_STRING];
  EXPECT_EQ(std::string(Cvar_InfoString_Big(CVAR_SYSTEMINFO, big, sizeof(big))), info);
  char small[8];
  Cvar_InfoStringBuffer(CVAR_SYSTEMINFO, small, sizeof(small));
  // Eight bytes hold the first seven characters and the terminator; the text is cut wherever that
  // falls, even inside a key.
  EXPECT_EQ(std::string(small), info.substr(0, 7));
}

// The text is kept between calls: every kind of change must show in the next one.
TEST_F(CvarTest, InfoStringShowsEveryChangeInTheNextCall) {
  constexpr int kMask = CVAR_SCRIPTINFO;
  cvar_record_t *value = Cvar_RegisterString("ic_value", "one", kMask, "");
  cvar_record_t *latched = Cvar_RegisterInt("ic_latched", 1, 0, 9, kMask | CVAR_LATCHED, "");
  Cvar_RegisterString("ic_other", "other", 0, "");
  auto shown = [&](const char *key) { return std::string(Info_ValueForKey(Cvar_InfoString(kMask), key)); };
  EXPECT_EQ(shown("ic_value"), "one");
  // A text with a refused pair is built anew on each call. If one were present under this mask,
  // the changes below would show up without the kept text being tested at all, so the test stops
  // here.
  ASSERT_EQ(Printed(), "") << "a clean text is the one that is kept";
  // Filled in by the "registered" row and used by the row after it, so the order of the table
  // matters.
  cvar_record_t *made = nullptr;
  struct Change {
    const char *what;
    std::function<void()> change;
    const char *key;
    const char *expected;  // "": the key is gone
  } changes[] = {
      {"set through the record", [&] { Cvar_SetString(value, "two"); }, "ic_value", "two"},
      {"set by command", [&] { Run("set ic_value three"); }, "ic_value", "three"},
      {"registered", [&] { made = Cvar_RegisterString("ic_made", "fresh", kMask, ""); }, "ic_made", "fresh"},
      {"flag cleared", [&] { Cvar_ClearFlags(made, kMask); }, "ic_made", ""},
      {"flag added", [&] { Cvar_AddFlagsByName("ic_other", kMask); }, "ic_other", "other"},
      {"typed, then flagged", [&] { Run("set ic_typed typed"); Cvar_AddFlagsByName("ic_typed", kMask); }, "ic_typed", "typed"},
      {"latched taken at registration", [&] { Run("set ic_latched 5"); Cvar_RegisterInt("ic_latched", 1, 0, 9, kMask | CVAR_LATCHED, ""); },
       "ic_latched", "5"},
      {"emptied", [&] { Cvar_SetString(value, ""); }, "ic_value", ""},
  };
  for (const Change &c : changes) {
    c.change();
    // An empty value removes the key from the info string altogether, so a cleared flag and an
    // emptied value both read back as "".
    EXPECT_EQ(shown(c.key), c.expected) << c.what;
  }
  EXPECT_EQ(latched->current.integer, 5);

  // A refused pair is not kept away from its warning: each build that meets it says so.
  cvar_record_t *bad = Cvar_RegisterString("ic_bad", "a;b", kMask, "");
  // The second pass is the one that matters: if the text were kept after the first, no new build
  // would run and the warning would be missing.
  for (int call = 0; call < 2; ++call) {
    Printed();
    EXPECT_EQ(shown("ic_bad"), "");
    EXPECT_NE(Printed().find("Can't use values with a semicolon"), std::string::npos) << "call " << call;
  }
  // Takes the refused pair and the two late additions out of this mask again. Left in, they would
  // break the clean start this test asks for when it is repeated in the same process.
  Cvar_ClearFlags(bad, kMask);
  Cvar_ClearFlags(Cvar_FindVar("ic_other"), kMask);
  Cvar_ClearFlags(Cvar_FindVar("ic_typed"), kMask);
}

TEST_F(CvarTest, ConfigurationLines) {
  // Begins with the quote that closes the variable's name, so each row supplies the text up to and
  // including the name.
  const std::string unsafe = "\" holds a quote, semicolon or line break and is not written to file\n";
  struct Case {
    const char *name;
    std::string value;
    const char *line;  // nullptr: skipped
    std::string warning;
  } cases[] = {
      {"cf_plain", "some value", "seta cf_plain \"some value\"\n", ""},
      {"cf_empty", "", "seta cf_empty \"\"\n", ""},
      {"cf_quote", "a\" ; quit \"", nullptr, "^3WARNING: value of variable \"cf_quote" + unsafe},
      {"cf_semi", "a;quit", nullptr, "^3WARNING: value of variable \"cf_semi" + unsafe},
      {"cf_newline", "a\nquit", nullptr, "^3WARNING: value of variable \"cf_newline" + unsafe},
      {"cf_cr", "a\rquit", nullptr, "^3WARNING: value of variable \"cf_cr" + unsafe},
      {"cf_long", std::string(8180, 'v'), nullptr,
       "^3WARNING: value of variable \"cf_long\" too long to write to file\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cvar_record_t *var = Cvar_RegisterString(c.name, "", CVAR_ARCHIVE, "");
    Cvar_SetString(var, c.value.c_str());
    char line[CVAR_VALUE_TEXT_SIZE];
    Printed();
    // The return value is the length without the terminator, or 0 when the line is skipped. For
    // cf_long the line would need 14 characters before the value and 2 after it, 8196 with the
    // 8180 in between.
    int len = Cvar_WriteConfigLine(var, line, sizeof(line));
    EXPECT_EQ(Printed(), c.warning);
    if (c.line) {
      EXPECT_STREQ(line, c.line);
      EXPECT_EQ(len, static_cast<int>(strlen(c.line)));
    } else {
      EXPECT_EQ(len, 0);
    }
  }
  // A name with blanks would set another cvar when read back.
  Cvar_Set("cf_two words", "x");
  char line[64];
  Printed();
  // Cvar_Set accepts this name, since a blank is not among the characters it refuses. Read back,
  // the line would set a cvar called cf_two to "words x".
  EXPECT_EQ(Cvar_WriteConfigLine(Cvar_FindVar("cf_two words"), line, sizeof(line)), 0);
  EXPECT_EQ(Printed(),
            "^3WARNING: name of variable \"cf_two words\" holds a blank or control character and is not written to "
            "file\n");
}

// Global because the command handler is a lambda without captures and has no other way to report
// that it ran.
int g_injectedRuns;

TEST_F(CvarTest, ConfigurationLinesReadBackAsTheyWereWithoutRunningAnything) {
  Cmd_AddCommand("cf_injected", [] { ++g_injectedRuns; });
  struct Case {
    const char *name;
    const char *value;
  } cases[] = {
      {"rb_words", "several words here"},
      {"rb_empty", ""},
      {"rb_comment", "http://host/path /* not a comment */"},
      {"rb_inject_quote", "x\" ; cf_injected ; \""},
      {"rb_inject_line", "x\ncf_injected"},
  };
  std::string file;
  for (const Case &c : cases) {
    cvar_record_t *var = Cvar_RegisterString(c.name, "default", CVAR_ARCHIVE, "");
    Cvar_SetString(var, c.value);
    char line[CVAR_VALUE_TEXT_SIZE];
    // Skipped lines return 0 and are not added, so the text holds just what a configuration file
    // would.
    if (Cvar_WriteConfigLine(var, line, sizeof(line)) > 0) file += line;
    // Moves each cvar away from both its value and its default. What it holds after the text has
    // run then tells whether its line was read back.
    Cvar_SetString(var, "changed");
  }
  g_injectedRuns = 0;
  Cbuf_AddText(file.c_str());
  // Runs the collected text as commands, as with a configuration file. A quote or line break that
  // got through would end the value early and start cf_injected as a command of its own.
  Cbuf_Execute();
  EXPECT_EQ(g_injectedRuns, 0) << file;
  EXPECT_STREQ(Cvar_VariableString("rb_words"), "several words here");
  // The quoted empty word has to count as an argument. Otherwise the line would have two words,
  // seta would print its usage text, and the value would still be "changed".
  EXPECT_STREQ(Cvar_VariableString("rb_empty"), "");
  EXPECT_STREQ(Cvar_VariableString("rb_comment"), "http://host/path /* not a comment */");
  EXPECT_STREQ(Cvar_VariableString("rb_inject_quote"), "changed");  // never written
  EXPECT_STREQ(Cvar_VariableString("rb_inject_line"), "changed");
}

TEST_F(CvarTest, SaveCvarsToBuffer) {
  Cvar_RegisterFloat("sb_period", 0.25f, 0, 1, 0, "");
  Cvar_RegisterInt("sb_count", 3, 0, 9, 0, "");
  // The first name is given in capitals: lookup ignores case, and the line is written with the
  // spelling of the registration.
  const char *names[] = {"SB_PERIOD", "sb_count"};
  char buffer[64];
  EXPECT_TRUE(Com_SaveDvarsToBuffer(names, 2, buffer, sizeof(buffer)));
  EXPECT_STREQ(buffer, "sb_period \"0.25\"\nsb_count \"3\"\n");
  char tight[31];  // both lines need 30 characters and the terminator
  EXPECT_TRUE(Com_SaveDvarsToBuffer(names, 2, tight, sizeof(tight)));
  // The lines take 17 and 13 characters, 30 together, so this buffer lacks room for the terminator
  // alone. The call must report failure and not pass off a cut text as complete.
  char tooSmall[30];
  EXPECT_FALSE(Com_SaveDvarsToBuffer(names, 2, tooSmall, sizeof(tooSmall)));
  const char *unknown[] = {"sb_nosuch"};
  EXPECT_FALSE(Com_SaveDvarsToBuffer(unknown, 1, buffer, sizeof(buffer)));
}

TEST_F(CvarTest, RestartForgetsTypedCvarsAndResetsTheRest) {
  // Resets every cvar of the process: run where it cannot touch the other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto restart = [] {
    Run("set rs_typed 1");
    cvar_record_t *owned = Cvar_RegisterInt("rs_owned", 1, 0, 9, 0, "");
    cvar_record_t *ro = Cvar_RegisterInt("rs_ro", 1, 0, 9, CVAR_READONLY, "");
    Cvar_SetInt(owned, 5);
    Cvar_SetInt(ro, 5);
    // Taken after all three cvars exist. Restart forgets rs_typed but does not lower the count, so
    // the same number is expected afterwards.
    int indexes = cvar_numIndexes;
    Cvar_Restart_f();
    // The ordinary cvar returns to its default 1, while the read-only one keeps the 5 its owner
    // gave it.
    bool ok = !Cvar_FindVar("rs_typed") && owned->current.integer == 1 && ro->current.integer == 5 &&
              cvar_numIndexes == indexes;
    for (const cvar_record_t *var = cvar_vars; var; var = var->next)
      if (var->flags & CVAR_USERCREATED) ok = false;
    // The name can be typed again and gets a fresh record.
    ok = ok && Cvar_Set2("rs_typed", "2", qfalse) && cvar_numIndexes == indexes + 1;
    exit(ok ? 0 : 3);
  };
  EXPECT_EXIT(restart(), ::testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

TEST_F(CvarTest, CvarCommandsCompleteCvarNames) {
  // The unusual prefix makes this the single match, so completion can finish the name and add a
  // blank after it.
  Cvar_SetStringByName("zz_complete_unique", "1");
  char field[64] = "set zz_complete_u";
  Field_CompleteCommand(field, sizeof(field));
  EXPECT_STREQ(field, "set zz_complete_unique ");
  // Completion of cvar names must also work after toggle, not just after set, and must leave the
  // command word in front untouched.
  char toggle[64] = "toggle zz_complete_u";
  Field_CompleteCommand(toggle, sizeof(toggle));
  EXPECT_STREQ(toggle, "toggle zz_complete_unique ");
}

}  // namespace
