// Shell shock parameter sets: shock files read from a scratch game folder into the staging cvars,
// the fallback to the default file with its messages, and the record filled from the cvars
// (rounded milliseconds, the kick rate, the cut room type).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bg/bg.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "tests/core/print_capture.h"
#include "tests/support/scratch.h"

namespace {

// Every cvar a shock file must set, with values unlike the defaults.
const char kFullShock[] =
    "bg_shock_screenType 1\n"
    "bg_shock_screenBlurBlendTime 0.4\n"
    "bg_shock_screenBlurBlendFadeTime 2\n"
    "bg_shock_screenFlashWhiteFadeTime 0.0004\n"
    "bg_shock_screenFlashShotFadeTime 0.0015\n"
    "bg_shock_viewKickPeriod 0.5\n"
    "bg_shock_viewKickRadius 0.2\n"
    "bg_shock_viewKickFadeTime 2\n"
    "bg_shock_soundLoop loop_a\n"
    "bg_shock_soundLoopSilent loop_b\n"
    "bg_shock_soundEnd end_a\n"
    "bg_shock_soundEndAbort end_b\n"
    "bg_shock_sound 0\n"
    "bg_shock_soundFadeInTime 0.125\n"
    "bg_shock_soundFadeOutTime 3\n"
    "bg_shock_soundLoopFadeTime 1\n"
    "bg_shock_soundLoopEndDelay -2.5\n"
    "bg_shock_soundRoomType 11\n"
    "bg_shock_soundDryLevel 0.25\n"
    "bg_shock_soundWetLevel 0.75\n"
    "bg_shock_soundModEndDelay 1.5\n"
    "bg_shock_lookControl 0\n"
    "bg_shock_lookControl_maxpitchspeed 45\n"
    "bg_shock_lookControl_maxyawspeed 30\n"
    "bg_shock_lookControl_mousesensitivityscale 0.3\n"
    "bg_shock_lookControl_fadeTime 4\n"
    "bg_shock_movement 0\n";

// SetUp only prepares the scratch game folder and points the path cvars at it. The tests that load
// shocks write their files first and then call FS_Startup themselves, so each decides what is on
// disk when the file system starts; TearDown does the matching shutdown.
class ShellshockTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Com_InitLoaderServices({.upTo = COM_LOADER_STRINGS, .useFastFiles = COM_FASTFILES_OFF});
    // Cvars belong to the whole process, so another suite in the same binary may already have
    // registered them.
    if (!Cvar_FindVar("bg_shock_movement")) BG_RegisterCvars();
  }
  void SetUp() override {
    Cvar_SetBool(com_useFastFiles, 0);
    root_ = zarvo_test::MakeScratchFolder("zarvo-shock-XXXXXX");
    // A fatal failure here keeps the test body from running; with an empty root_ the paths below
    // would start at "/main".
    ASSERT_FALSE(root_.empty());
    // Both paths name the scratch folder, so files of an installed game can't stand in for a
    // missing one.
    Cvar_Set("fs_basepath", root_.c_str());
    Cvar_Set("fs_homepath", root_.c_str());
    std::filesystem::create_directories(root_ + "/main");
    // These four bytes are the signature of a zip's end record. The other 18 are zero-filled,
    // which makes the 22 bytes a complete archive with no entries.
    static const char emptyZip[22] = {'P', 'K', 5, 6};
    std::ofstream(root_ + "/main/kx_00.kxd", std::ios::binary).write(emptyZip, sizeof(emptyZip));
    print_capture::Start();
  }
  void TearDown() override {
    // Shut down before the folder is deleted, so the file system doesn't outlive the files it was
    // started on.
    FS_Shutdown();
    // With an error code remove_all doesn't throw on a file system error, so a failed cleanup
    // can't fail the test.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  void Write(const std::string &name, const std::string &text) {
    std::filesystem::create_directories(root_ + "/main/shock");
    std::ofstream(root_ + "/main/shock/" + name, std::ios::binary) << text;
  }
  std::string root_;
};

TEST_F(ShellshockTest, AShockFileFillsTheRecord) {
  Write("blast.shock", kFullShock);
  FS_Startup("main");
  // Drops what the startup printed, so the check after the load sees only the load's own output.
  print_capture::Take();
  ASSERT_EQ(BG_LoadShellShockDvars("blast"), 1);
  // Leaving out the first letter matches both "Error" and "error".
  EXPECT_EQ(print_capture::Take().find("rror"), std::string::npos);
  shellshock_parms_t *parms = BG_GetShellshockParms(3);
  BG_SetShellShockParmsFromDvars(parms);
  EXPECT_EQ(parms->screenBlend.type, 1);
  EXPECT_EQ(parms->screenBlend.blurBlendTime, 400);
  EXPECT_EQ(parms->screenBlend.blurBlendFadeTime, 2000);
  EXPECT_EQ(parms->screenBlend.whiteFlashFadeTime, 0);  // 0.4 ms rounds to 0
  EXPECT_EQ(parms->screenBlend.shotFlashFadeTime, 2);  // 1.5 ms rounds up
  EXPECT_EQ(parms->view.fadeTime, 3000);
  // The rate is per millisecond: 0.001 / 0.5 s = 0.002, one whole period in 500 ms.
  EXPECT_FLOAT_EQ(parms->view.kickRate, 0.002f);
  EXPECT_FLOAT_EQ(parms->view.kickRadius, 0.2f);
  EXPECT_EQ(parms->sound.affect, 0);
  EXPECT_STREQ(parms->sound.loop, "loop_a");
  EXPECT_STREQ(parms->sound.loopSilent, "loop_b");
  EXPECT_STREQ(parms->sound.end, "end_a");
  EXPECT_STREQ(parms->sound.endAbort, "end_b");
  EXPECT_EQ(parms->sound.fadeInTime, 125);
  EXPECT_EQ(parms->sound.fadeOutTime, 3000);
  EXPECT_FLOAT_EQ(parms->sound.drylevel, 0.25f);
  EXPECT_FLOAT_EQ(parms->sound.wetlevel, 0.75f);
  EXPECT_STREQ(parms->sound.roomtype, "carpetedhallway");  // the longest room type: 15 characters fit
  EXPECT_EQ(std::string(parms->sound.roomtype).size(), 15u);
  EXPECT_EQ(parms->sound.modEndDelay, 1500);
  EXPECT_EQ(parms->sound.loopFadeTime, 1000);
  // A negative delay keeps its sign through the conversion: -2.5 s becomes -2500 ms.
  EXPECT_EQ(parms->sound.loopEndDelay, -2500);
  EXPECT_EQ(parms->lookControl.affect, 0);
  EXPECT_EQ(parms->lookControl.fadeTime, 4000);
  EXPECT_FLOAT_EQ(parms->lookControl.mouseSensitivity, 0.3f);
  EXPECT_FLOAT_EQ(parms->lookControl.maxPitchSpeed, 45.0f);
  EXPECT_FLOAT_EQ(parms->lookControl.maxYawSpeed, 30.0f);
  EXPECT_EQ(parms->movement.affect, 0);
}

TEST_F(ShellshockTest, TheKickRateOfTinyPeriodsIsOne) {
  for (const auto &[period, rate] : {std::pair{0.001f, 1.0f}, std::pair{0.0011f, 0.001f / 0.0011f}, std::pair{4.0f, 0.00025f}}) {
    Cvar_SetFloat(bg_shock_viewKickPeriod, period);
    shellshock_parms_t parms{};
    BG_SetShellShockParmsFromDvars(&parms);
    EXPECT_FLOAT_EQ(parms.view.kickRate, rate) << period;
  }
}

TEST_F(ShellshockTest, AnUnknownShockUsesTheDefaultFile) {
  std::string defaults = kFullShock;
  // The 25 characters are the cvar name (18), a space and "loop_a" (6); the line break stays.
  // Searching with the value included keeps the match off bg_shock_soundLoopSilent. The new value
  // shows which file was read.
  defaults.replace(defaults.find("bg_shock_soundLoop loop_a"), 25, "bg_shock_soundLoop from_default");
  Write("default.shock", defaults);
  FS_Startup("main");
  print_capture::Take();
  EXPECT_EQ(BG_LoadShellShockDvars("nosuch"), 1);
  // The fallback still reports the file that was asked for, although the load returns 1.
  EXPECT_NE(print_capture::Take().find("couldn't open 'shock/nosuch.shock'.\n"), std::string::npos);
  EXPECT_STREQ(bg_shock_soundLoop->current.string, "from_default");
  // A name too long for the 64-character path is never opened either.
  EXPECT_EQ(BG_LoadShellShockDvars(std::string(80, 'a').c_str()), 1);
  // The full path would have 6 + 80 + 6 = 92 characters. Only its start is compared, so the check
  // doesn't depend on where the printed name ends.
  EXPECT_NE(print_capture::Take().find("couldn't open 'shock/aaaa"), std::string::npos);
}

TEST_F(ShellshockTest, MissingFilesAndCvarsFailTheLoad) {
  FS_Startup("main");
  print_capture::Take();
  // Nothing has been written to the shock folder, so the default file is missing too and the load
  // has nothing left to read.
  EXPECT_EQ(BG_LoadShellShockDvars("nosuch"), 0);
  EXPECT_NE(print_capture::Take().find(
                "couldn't open 'shock/default.shock'. This is a default shock file that you should have.\n"),
            std::string::npos);
  // The file system is stopped before the new file is written and started again afterwards, so the
  // second half begins with partial.shock in place.
  FS_Shutdown();
  // A file that leaves out a cvar sets the others and fails.
  std::string partial = kFullShock;
  // erase without a count cuts to the end of the text. That drops just one cvar because
  // bg_shock_movement is the last line of kFullShock; keep it last when adding cvars.
  partial.erase(partial.find("bg_shock_movement"));
  Write("partial.shock", partial);
  FS_Startup("main");
  print_capture::Take();
  EXPECT_EQ(BG_LoadShellShockDvars("partial"), 0);
  EXPECT_NE(print_capture::Take().find("bg_shock_movement"), std::string::npos);
  EXPECT_STREQ(bg_shock_soundLoop->current.string, "loop_a");
}

}  // namespace
