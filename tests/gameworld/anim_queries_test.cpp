// The animation queries on clips written as the sample content writes them: the mantle clips
// (root motion straight forward and up or down), the player body's run (looping, root motion
// forward) and reload (two notetracks), and a quarter turn of the root. Lengths in seconds,
// notetracks and their normalised times, move and angle deltas between two times, and the
// answers for a blend node of the tree.
#include <string>
#include <vector>

#include "core/arcommon_mem.h"
#include "mantle_clips.h"
#include "models/xanim.h"
#include "script/scr_animtree.h"
#include "tests/scrlib/scrlib_fixture.h"
#include "xanimwriter.h"

namespace {

// The sample's run: 20 looping frames whose root moves 170 units a second forward.
xanimwriter::Clip RunClip() {
  xanimwriter::Clip run;
  run.frames = 20;
  run.looping = true;
  run.rootMotion = true;
  run.rootTrans.small = false;
  run.rootTrans.size = {170.0f * 20.0f / 30.0f, 0.0f, 0.0f};
  run.rootTrans.keys = {{0, 0, 0}, {65535, 0, 0}};
  run.rootTrans.frames = {0, 20};
  xanimwriter::Bone pelvis;
  pelvis.name = "pelvis";
  pelvis.rot.keys = {{0, 0, 0}};
  run.bones = {pelvis};
  return run;
}

// The sample's reload: 75 frames with "clip_out" at frame 20 and "clip_in" at 55.
xanimwriter::Clip ReloadClip() {
  xanimwriter::Clip reload;
  reload.frames = 75;
  xanimwriter::Bone head;
  head.name = "head";
  head.rot.keys = {{0, 2000, 0}};
  reload.bones = {head};
  reload.notes = {{"clip_out", 20}, {"clip_in", 55}};
  return reload;
}

// 31 frames (one second) whose root turns 90 degrees to the left about the vertical axis.
xanimwriter::Clip TurnClip() {
  xanimwriter::Clip turn = xanimwriter::RootMotionClip(31, 0.0f, 0.0f);
  turn.rootRot.keys = {{0, 0, 0}, {0, 0, 23170}};  // sin(45 degrees) of the half angle
  turn.rootRot.frames = {0, 30};
  return turn;
}

class AnimQueriesTest : public ScrLibTest {
 protected:
  void SetUp() override {
    ScrLibTest::SetUp();
    auto write = [this](const std::string &name, const xanimwriter::Clip &clip) {
      compiler_test::WriteFile(root_ + "/main/xanim/" + name, xanimwriter::Write(clip));
    };
    write("void", xanimwriter::VoidClip(false));
    write("void_loop", xanimwriter::VoidClip(true));
    for (const xanimwriter::MantleClip &m : xanimwriter::MantleClips()) write(m.name, m.clip);
    write("pb_run", RunClip());
    write("pt_reload", ReloadClip());
    write("turn_left", TurnClip());
    compiler_test::WriteFile(root_ + "/main/animtrees/t.atr",
                             "mantle\n{\n  mp_mantle_up_57\n  mp_mantle_up_21\n  mp_mantle_over_high\n}\n"
                             "legs\n{\n  pb_run\n  turn_left\n}\ntorso\n{\n  pt_reload\n}\n");
  }
  void TearDown() override {
    Hunk_Clear();  // the loaded clips give their names back
    ScrLibTest::TearDown();
  }

  // Compiles a script on tree "t", loads the tree, runs main(): out()'s lines, then the first
  // run-time error ("error: <message>").
  std::string Run(const std::string &body) {
    scrlib_test::Out().clear();
    print_capture::Take();
    const std::string error =
        RunOnAnimTrees("#using_animtree(\"t\");\nmain()\n{\n" + body + "\n}\n" + scrlib_test::kHelpers);
    if (!error.empty()) return error;
    const std::string reported = scrlib_test::ReportedError(print_capture::Take());
    return scrlib_test::Out() + (reported.empty() ? "" : reported + "\n");
  }
};

TEST_F(AnimQueriesTest, LengthsAreTheClipsFramesOverTheirRate) {
  // Up clips: 16 frames, 15 intervals; over clips 9 intervals; the looping run 20 intervals.
  EXPECT_EQ(Run("out(getanimlength(%mp_mantle_up_57), getanimlength(%mp_mantle_over_high), "
                "getanimlength(%turn_left));\nout(getanimlength(%pb_run) * 3);"),
            "0.5 0.3 1\n2\n");
  EXPECT_EQ(Run("getanimlength(%legs);"), "error: non-primitive animation has no concept of length\n");
}

TEST_F(AnimQueriesTest, NotetracksAndTheirNormalisedTimes) {
  // The loader adds "end" at time 1 to every clip; the reload's times are its frames over 74.
  EXPECT_EQ(Run("out(animhasnotetrack(%pt_reload, \"clip_out\"), animhasnotetrack(%pt_reload, \"clip_in\"),"
                " animhasnotetrack(%pt_reload, \"fire\"), animhasnotetrack(%mp_mantle_up_57, \"end\"),"
                " animhasnotetrack(%mp_mantle_up_57, \"clip_in\"));\n"
                "out(join(getnotetracktimes(%pt_reload, \"clip_in\")), join(getnotetracktimes(%pt_reload, \"end\")),"
                " getnotetracktimes(%pt_reload, \"fire\").size);\n"
                "t = getnotetracktimes(%pt_reload, \"clip_out\");\nout(t.size, int(t[0] * 74 + 0.5));"),
            "1 1 0 1 0\n0.743243 1 0\n1 20\n");
  // A blend node has no clip, hence no notetracks.
  EXPECT_EQ(Run("out(animhasnotetrack(%torso, \"clip_in\"), animhasnotetrack(%legs, \"end\"),"
                " getnotetracktimes(%legs, \"end\").size);"),
            "0 0 0\n");
}

TEST_F(AnimQueriesTest, MoveAndAngleDeltasBetweenTwoTimes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"getmovedelta(%mp_mantle_up_57)", "(16, 0, 57)"},
      {"getmovedelta(%mp_mantle_up_21, 0.5)", "(8, 0, 10.5)"},
      {"getmovedelta(%mp_mantle_up_21, 0, 0.5)", "(8, 0, 10.5)"},
      {"getmovedelta(%mp_mantle_over_high)", "(31, 0, -18)"},
      {"getmovedelta(%mp_mantle_over_high, 1, 1)", "(0, 0, 0)"},
      // Backwards through a clip, and through a looping one's end into its next cycle.
      {"getmovedelta(%mp_mantle_up_57, 1, 0)", "(-16, 0, -57)"},
      {"getangledelta(%turn_left, 1, 0)", "-90"},
      {"getmovedelta(%pb_run, 0.75, 0.25)", "(56.6667, 0, 0)"},
      {"getmovedelta(%pb_run)", "(113.333, 0, 0)"},
      {"getmovedelta(%pt_reload)", "(0, 0, 0)"},  // no root motion
      {"getmovedelta(%legs)", "(0, 0, 0)"},
      {"getangledelta(%turn_left)", "90"},
      {"int(getangledelta(%turn_left, 0.5) * 100 + 0.5) / 100", "45"},  // keys of 1/32767
      {"getangledelta(%mp_mantle_up_57)", "0"},
      {"getmovedelta(%mp_mantle_up_57, 0, 1.5)", "error: end time must be between 0 and 1"},
      {"getmovedelta(%mp_mantle_up_57, -0.1, 2)", "error: end time must be between 0 and 1"},
      {"getmovedelta(%mp_mantle_up_57, -0.1)", "error: start time must be between 0 and 1"},
      {"getangledelta(%turn_left, 1.01, 1)", "error: start time must be between 0 and 1"},
  };
  for (const auto &[call, expected] : cases) {
    const std::string out = Run("out(" + call + ");");
    EXPECT_EQ(out, expected.rfind("error: ", 0) == 0 ? "undefined\n" + expected + "\n" : expected + "\n") << call;
  }
}

}  // namespace
