// Fuzzes the shell shock file reader: each input is "shock/fuzz.shock" of a scratch game folder
// (with the sample's default file beside it), loaded into the staging cvars and copied into a
// parameter record. Any input loads or is refused without a crash; the record's names end within
// their fields, its times and rates are finite, and the kick rate lies in (0, 1].
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bg/bg.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "fuzz_engine.h"

namespace {

// The input's file, kept open and rewritten in place for each input.
int g_shockFile = -1;

const char kDefaultShock[] =
    "bg_shock_screenType 0\nbg_shock_screenBlurBlendTime 0.4\nbg_shock_screenBlurBlendFadeTime 1\n"
    "bg_shock_screenFlashWhiteFadeTime 1\nbg_shock_screenFlashShotFadeTime 1\nbg_shock_viewKickPeriod 0.75\n"
    "bg_shock_viewKickRadius 0.05\nbg_shock_viewKickFadeTime 3\nbg_shock_sound 1\nbg_shock_soundLoop a\n"
    "bg_shock_soundLoopSilent b\nbg_shock_soundEnd c\nbg_shock_soundEndAbort d\nbg_shock_soundFadeInTime 0.25\n"
    "bg_shock_soundFadeOutTime 2.5\nbg_shock_soundLoopFadeTime 1.5\nbg_shock_soundLoopEndDelay -3\n"
    "bg_shock_soundRoomType 0\nbg_shock_soundDryLevel 1\nbg_shock_soundWetLevel 0.5\nbg_shock_soundModEndDelay 2\n"
    "bg_shock_lookControl 1\nbg_shock_lookControl_maxpitchspeed 90\nbg_shock_lookControl_maxyawspeed 90\n"
    "bg_shock_lookControl_mousesensitivityscale 0.5\nbg_shock_lookControl_fadeTime 2\nbg_shock_movement 1\n";

void Setup() {
  FuzzEngine_InitCore();
  Com_InitLoaderServices({.upTo = COM_LOADER_STRINGS, .useFastFiles = COM_FASTFILES_OFF});
  FuzzEngine_DropConsoleText();
  BG_RegisterCvars();
  const std::string root = FuzzEngine_ScratchDir("shock");
  std::filesystem::create_directories(root + "/main/shock");
  std::filesystem::create_directories(root + "/userraw/shock");
  static const char emptyZip[22] = {'P', 'K', 5, 6};
  FuzzEngine_WriteFile(root + "/main/kx_00.kxd", emptyZip, sizeof(emptyZip));
  FuzzEngine_WriteFile(root + "/main/shock/default.shock", kDefaultShock, sizeof(kDefaultShock) - 1);
  Cvar_Set("fs_basepath", root.c_str());
  Cvar_Set("fs_homepath", root.c_str());
  FS_Startup("main");
  // In the first folder of the search path, so that a load finds it at its first look.
  g_shockFile = open((root + "/userraw/shock/fuzz.shock").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (g_shockFile < 0) abort();
}

void Check(bool ok) {
  if (!ok) abort();
}

bool Terminated(const char *field, size_t size) { return memchr(field, 0, size) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = (Setup(), true);
  (void)ready;
  if (ftruncate(g_shockFile, static_cast<off_t>(size)) != 0 ||
      (size && pwrite(g_shockFile, data, size, 0) != static_cast<ssize_t>(size))) {
    abort();
  }
  const int loaded = BG_LoadShellShockDvars("fuzz");
  Check(loaded == 0 || loaded == 1);
  shellshock_parms_t parms;
  memset(&parms, 0xcc, sizeof(parms));
  BG_SetShellShockParmsFromDvars(&parms);
  Check(Terminated(parms.sound.loop, sizeof(parms.sound.loop)));
  Check(Terminated(parms.sound.loopSilent, sizeof(parms.sound.loopSilent)));
  Check(Terminated(parms.sound.end, sizeof(parms.sound.end)));
  Check(Terminated(parms.sound.endAbort, sizeof(parms.sound.endAbort)));
  Check(Terminated(parms.sound.roomtype, sizeof(parms.sound.roomtype)));
  Check(parms.view.kickRate > 0.0f && parms.view.kickRate <= 1.0f);
  Check(std::isfinite(parms.view.kickRadius) && std::isfinite(parms.sound.drylevel) &&
        std::isfinite(parms.sound.wetlevel) && std::isfinite(parms.lookControl.maxPitchSpeed));
  Check(parms.screenBlend.type >= 0 && parms.screenBlend.type <= 2);
  Check(parms.view.fadeTime == 3000);
  return 0;
}
