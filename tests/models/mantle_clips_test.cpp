// The mantle clips of the sample content as the raw clip loader reads them: the mantle animation
// list made from them at a game start, the root translation of a climb at its times (turned to
// the climbing yaw), and the refusal of clips whose root motion or length a climb cannot use.
#include <string>

#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "mantle_clips.h"
#include "models_fixture.h"

namespace {

class MantleClipsTest : public ModelsTest {
 protected:
  void SetUp() override {
    ModelsTest::SetUp();
    if (!Cvar_FindVar("mantle_enable")) BG_RegisterCvars();
    Mantle_ShutdownAnims();
  }
  void TearDown() override {
    Mantle_ShutdownAnims();
    ModelsTest::TearDown();
  }
  // Writes the ten clips, with `name` replaced by `replacement` when given.
  void WriteClips(const std::string &name = "", const xanimwriter::Clip *replacement = nullptr) {
    for (const xanimwriter::MantleClip &clip : xanimwriter::MantleClips()) {
      Write(clip.name, clip.name == name && replacement ? *replacement : clip.clip);
    }
  }
  static std::string DropError() {
    try {
      Mantle_CreateAnims(Hunk_AllocXAnimPrecache);
    } catch (const ComErrorJump &e) {
      EXPECT_EQ(e.code, ERR_DROP);
      return com_errorMessage;
    }
    return "";
  }
};

TEST_F(MantleClipsTest, TheClimbFollowsTheClipsRootMotion) {
  WriteClips();
  ASSERT_EQ(DropError(), "");
  struct Case {
    int row, flags, time;
    float x, y, z;
  };
  // Row 3 (39 high, 500 ms up, then 300 ms over the middle clip), climbing along +y (yaw 90): the
  // clip's forward x becomes y.
  const Case cases[] = {
      {3, 0, 0, 0, 0, 0},           {3, 0, 250, 0, 8, 19.5f},      {3, 0, 500, 0, 16, 39},
      {3, MFLAG_OVER, 650, 0, 16 + 15.5f, 39 - 9}, {3, MFLAG_OVER, 800, 0, 47, 21},
      {3, 0, 900, 0, 16, 39},       // past the end of the up clip: its whole translation
      {0, 0, 500, 0, 16, 57},       {6, MFLAG_OVER, 800, 0, 47, 3},
  };
  for (const Case &c : cases) {
    MantleState ms{};
    ms.yaw = 90.0f;
    ms.transIndex = c.row;
    ms.flags = c.flags;
    float out[3];
    Mantle_GetAnimDelta(&ms, c.time, out);
    EXPECT_NEAR(out[0], c.x, 0.01f) << c.row << " " << c.time;
    EXPECT_NEAR(out[1], c.y, 0.01f) << c.row << " " << c.time;
    EXPECT_NEAR(out[2], c.z, 0.01f) << c.row << " " << c.time;
  }
  // A second game start keeps the list it has.
  ASSERT_EQ(DropError(), "");
}

TEST_F(MantleClipsTest, ClipsAClimbCannotUseStopTheMapStart) {
  struct Case {
    const char *clip;
    xanimwriter::Clip replacement;
    const char *error;
  };
  const Case cases[] = {
      {"mp_mantle_up_39", xanimwriter::RootMotionClip(16, 16, 37),
       "Mantle anim [mp_mantle_up_39] has Z translation 37.000000, should be 39.000000\n"},
      {"mp_mantle_over_mid", xanimwriter::RootMotionClip(10, 29, -18),
       "Mantle anim [mp_mantle_over_mid] has X translation 29.000000, should be 31.000000\n"},
      {"mp_mantle_up_21", xanimwriter::RootMotionClip(16, 16.5f, 21.8f), ""},  // within 1 of each value
      {"player_mantle_over_low", xanimwriter::VoidClip(false), "Mantle anim [player_mantle_over_low] has no length\n"},
  };
  for (const Case &c : cases) {
    WriteClips(c.clip, &c.replacement);
    EXPECT_EQ(DropError(), c.error) << c.clip;
    Mantle_ShutdownAnims();
    Hunk_Clear();  // the next case precaches its clips afresh
  }
}

}  // namespace
