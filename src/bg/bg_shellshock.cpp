// Shell shock parameter sets: read from "shock/<name>.shock" into the staging cvars, then copied
// into one of the 16 records that configstrings and player states name. Main thread.
#include <cmath>
#include <cstdio>

#include "bg/bg.h"
#include "core/arshared.h"
#include "core/com_config.h"
#include "core/com_dataloaders.h"
#include "core/common.h"
#include "core/cvar.h"

namespace {

// Turns a shock file into one record of the table in two separate steps. The first parses the
// file's text into the shared bg_shock_ cvars, falling back to the default file. The second
// converts their current values into the record the caller passes. Since the cvars are shared, a
// record must be filled before another file is loaded, or it takes the other file's values.
constexpr char kDefaultShockPath[] = "shock/default.shock";
constexpr int SHOCK_VIEW_FADE_TIME = 3000;
// Serves as both the smallest usable period and the numerator of the kick rate, so the two cases
// meet at exactly 1.0.
constexpr float SHOCK_MIN_KICK_PERIOD = 0.001f;
// Includes the terminator: "shock/" and ".shock" take 12 characters, which leaves 51 for the name.
constexpr int SHOCK_PATH_SIZE = 64;

const char *const bgShockDvarNames[] = {
    "bg_shock_screenType",
    "bg_shock_screenBlurBlendTime",
    "bg_shock_screenBlurBlendFadeTime",
    "bg_shock_screenFlashWhiteFadeTime",
    "bg_shock_screenFlashShotFadeTime",
    "bg_shock_viewKickPeriod",
    "bg_shock_viewKickRadius",
    "bg_shock_viewKickFadeTime",
    "bg_shock_soundLoop",
    "bg_shock_soundLoopSilent",
    "bg_shock_soundEnd",
    "bg_shock_soundEndAbort",
    "bg_shock_sound",
    "bg_shock_soundFadeInTime",
    "bg_shock_soundFadeOutTime",
    "bg_shock_soundLoopFadeTime",
    "bg_shock_soundLoopEndDelay",
    "bg_shock_soundRoomType",
    "bg_shock_soundDryLevel",
    "bg_shock_soundWetLevel",
    "bg_shock_soundModEndDelay",
    "bg_shock_lookControl",
    "bg_shock_lookControl_maxpitchspeed",
    "bg_shock_lookControl_maxyawspeed",
    "bg_shock_lookControl_mousesensitivityscale",
    "bg_shock_lookControl_fadeTime",
    "bg_shock_movement",
};
constexpr int SHOCK_DVAR_COUNT = sizeof(bgShockDvarNames) / sizeof(bgShockDvarNames[0]);
static_assert(SHOCK_DVAR_COUNT == 27, "a shock file sets 27 cvars (the server has no volume channels)");

shellshock_parms_t bg_shellshockParms[BG_SHELLSHOCK_COUNT];

// Rounds to the nearest millisecond instead of cutting off: 0.0016 s gives 1.6 + 0.5 = 2.1, so 2,
// where a plain cast would give 1.
int SecondsToMsec(const cvar_record_t *var) {
  return static_cast<int>(std::floor(var->current.value * 1000.0f + 0.5f));
}

// fmt must hold exactly one %s, which path fills.
void ShockPrintError(const char *fmt, const char *path) {
  Com_PrintError(static_cast<conChannel_t>(CON_CHANNEL_PLAYERWEAP), fmt, path);
}

}  // namespace

// The index is not checked here: it must lie in 0 to BG_SHELLSHOCK_COUNT - 1. The pointer refers
// to static storage, so the caller must not free it.
shellshock_parms_t *BG_GetShellshockParms(int index) { return &bg_shellshockParms[index]; }

// Fills the cvars and leaves the records alone. Returns 0 when neither file opens, otherwise the
// parser's result.
int BG_LoadShellShockDvars(const char *name) {
  char path[SHOCK_PATH_SIZE];
  // snprintf returns the length it needed, so 64 or more means the path was cut. The error below
  // then prints the cut path.
  const int written = snprintf(path, sizeof(path), "shock/%s.shock", name);
  // A name too long for the path cannot be a shock file of the game: it is not opened.
  const char *text = written > 0 && written < SHOCK_PATH_SIZE ? Com_LoadRawTextFile(path) : nullptr;
  // Follows the text's source, so the parser is given the name of the file that was really read.
  const char *loaded = path;
  if (!text) {
    ShockPrintError("couldn't open '%s'.\n", path);
    text = Com_LoadRawTextFile(kDefaultShockPath);
    loaded = kDefaultShockPath;
    if (!text) {
      ShockPrintError("couldn't open '%s'. This is a default shock file that you should have.\n", kDefaultShockPath);
      return 0;
    }
  }
  // The result is kept in a local because the text must stay loaded until parsing ends and be
  // released before returning.
  const int result = Com_LoadDvarsFromBuffer(bgShockDvarNames, SHOCK_DVAR_COUNT, text, loaded);
  Com_UnloadRawTextFile(text);
  return result;
}

void BG_SetShellShockParmsFromDvars(shellshock_parms_t *parms) {
  parms->screenBlend.blurBlendFadeTime = SecondsToMsec(bg_shock_screenBlurBlendFadeTime);
  parms->screenBlend.blurBlendTime = SecondsToMsec(bg_shock_screenBlurBlendTime);
  parms->screenBlend.whiteFlashFadeTime = SecondsToMsec(bg_shock_screenFlashWhiteFadeTime);
  parms->screenBlend.shotFlashFadeTime = SecondsToMsec(bg_shock_screenFlashShotFadeTime);
  parms->screenBlend.type = bg_shock_screenType->current.integer;
  parms->view.fadeTime = SHOCK_VIEW_FADE_TIME;
  const float period = bg_shock_viewKickPeriod->current.value;
  // A period of 0.5 gives a rate of 0.002. Tiny, zero and negative periods give 1.0, which also
  // avoids dividing by zero.
  parms->view.kickRate = period <= SHOCK_MIN_KICK_PERIOD ? 1.0f : SHOCK_MIN_KICK_PERIOD / period;
  parms->view.kickRadius = bg_shock_viewKickRadius->current.value;
  parms->sound.affect = bg_shock_sound->current.enabled;
  // The characters are copied into the record, so it keeps its sound names when the next load
  // changes the cvars.
  Ar_strncpyz(parms->sound.loop, bg_shock_soundLoop->current.string, sizeof(parms->sound.loop));
  Ar_strncpyz(parms->sound.loopSilent, bg_shock_soundLoopSilent->current.string, sizeof(parms->sound.loopSilent));
  Ar_strncpyz(parms->sound.end, bg_shock_soundEnd->current.string, sizeof(parms->sound.end));
  Ar_strncpyz(parms->sound.endAbort, bg_shock_soundEndAbort->current.string, sizeof(parms->sound.endAbort));
  parms->sound.fadeInTime = SecondsToMsec(bg_shock_soundFadeInTime);
  parms->sound.fadeOutTime = SecondsToMsec(bg_shock_soundFadeOutTime);
  parms->sound.drylevel = bg_shock_soundDryLevel->current.value;
  parms->sound.wetlevel = bg_shock_soundWetLevel->current.value;
  Ar_strncpyz(parms->sound.roomtype, Cvar_DisplayableValue(bg_shock_soundRoomType), sizeof(parms->sound.roomtype));
  parms->sound.modEndDelay = SecondsToMsec(bg_shock_soundModEndDelay);
  parms->sound.loopFadeTime = SecondsToMsec(bg_shock_soundLoopFadeTime);
  parms->sound.loopEndDelay = SecondsToMsec(bg_shock_soundLoopEndDelay);
  parms->lookControl.affect = bg_shock_lookControl->current.enabled;
  parms->lookControl.fadeTime = SecondsToMsec(bg_shock_lookControl_fadeTime);
  parms->lookControl.mouseSensitivity = bg_shock_lookControl_mousesensitivityscale->current.value;
  parms->lookControl.maxPitchSpeed = bg_shock_lookControl_maxpitchspeed->current.value;
  parms->lookControl.maxYawSpeed = bg_shock_lookControl_maxyawspeed->current.value;
  parms->movement.affect = bg_shock_movement->current.enabled;
}
