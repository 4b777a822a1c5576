// The shared rules' cvars (movement, view, breath, shellshock, melee, jumping, mantling, perks),
// registered by the game at level start and read in place through the globals of the same names.
// Main thread.
#include <cfloat>

#include "bg/bg.h"
#include "core/cvar.h"

// Defines the global cvar pointers that the shared gameplay rules read, and the four functions
// that fill them. BG_RegisterCvars is the broad entry point: it registers its own long list, then
// calls the jump, mantle and perk functions, which can also be called alone. Each registration
// passes a name, a default, flags and a description, plus limits for numeric types or a name table
// for enums, and stores the returned record in its global. Those pointers are the only state, and
// they are null until registration has run, so it has to come before the first read.
cvar_record_t *bg_viewKickScale;
cvar_record_t *bg_viewKickMax;
cvar_record_t *bg_viewKickMin;
cvar_record_t *bg_viewKickRandom;
cvar_record_t *player_view_pitch_up;
cvar_record_t *player_view_pitch_down;
cvar_record_t *player_lean_shift_left;
cvar_record_t *player_lean_shift_right;
cvar_record_t *player_lean_shift_crouch_left;
cvar_record_t *player_lean_shift_crouch_right;
cvar_record_t *player_lean_rotate_left;
cvar_record_t *player_lean_rotate_right;
cvar_record_t *player_lean_rotate_crouch_left;
cvar_record_t *player_lean_rotate_crouch_right;
cvar_record_t *bg_ladder_yawcap;
cvar_record_t *bg_prone_yawcap;
// The foliage settings form two pairs, a speed and an interval for each end of the scale, plus a
// reset time. The speeds are floats and the intervals are integers, so readers have to fetch them
// through different value types.
cvar_record_t *bg_foliagesnd_minspeed;
cvar_record_t *bg_foliagesnd_maxspeed;
cvar_record_t *bg_foliagesnd_slowinterval;
cvar_record_t *bg_foliagesnd_fastinterval;
cvar_record_t *bg_foliagesnd_resetinterval;
cvar_record_t *bg_fallDamageMinHeight;
cvar_record_t *bg_fallDamageMaxHeight;
cvar_record_t *inertiaMax;
cvar_record_t *inertiaDebug;
// Holds a cosine, not an angle in degrees, so it can be compared directly with the dot product of
// two unit vectors. player_strafeAnimCosAngle follows the same convention.
cvar_record_t *inertiaAngle;
cvar_record_t *friction;
cvar_record_t *stopspeed;
cvar_record_t *bg_swingSpeed;
cvar_record_t *bg_legYawTolerance;
// The four amplitude cvars are two-component vectors, unlike bg_bobMax below them, which is a
// single float. Code that reads an amplitude as a scalar would get the wrong member of the record.
cvar_record_t *bg_bobAmplitudeSprinting;
cvar_record_t *bg_bobAmplitudeStanding;
cvar_record_t *bg_bobAmplitudeDucked;
cvar_record_t *bg_bobAmplitudeProne;
cvar_record_t *bg_bobMax;
cvar_record_t *bg_aimSpreadMoveSpeedThreshold;
cvar_record_t *bg_maxGrenadeIndicatorSpeed;
cvar_record_t *player_breath_hold_time;
cvar_record_t *player_breath_gasp_time;
cvar_record_t *player_breath_fire_delay;
cvar_record_t *player_breath_gasp_scale;
cvar_record_t *player_breath_hold_lerp;
cvar_record_t *player_breath_gasp_lerp;
cvar_record_t *player_breath_snd_lerp;
cvar_record_t *player_breath_snd_delay;
cvar_record_t *player_scopeExitOnDamage;
cvar_record_t *player_adsExitDelay;
cvar_record_t *player_move_factor_on_torso;
cvar_record_t *player_debugHealth;
cvar_record_t *player_sustainAmmo;
cvar_record_t *player_moveThreshhold;
cvar_record_t *player_footstepsThreshhold;
cvar_record_t *player_strafeSpeedScale;
cvar_record_t *player_backSpeedScale;
cvar_record_t *player_strafeAnimCosAngle;
cvar_record_t *player_spectateSpeedScale;
cvar_record_t *player_sprintForwardMinimum;
cvar_record_t *player_sprintSpeedScale;
cvar_record_t *player_sprintTime;
cvar_record_t *player_sprintMinTime;
cvar_record_t *player_sprintRechargePause;
cvar_record_t *player_sprintStrafeSpeedScale;
cvar_record_t *player_sprintCameraBob;
cvar_record_t *player_turnAnims;
cvar_record_t *player_dmgtimer_timePerPoint;
cvar_record_t *player_dmgtimer_maxTime;
cvar_record_t *player_dmgtimer_minScale;
cvar_record_t *player_dmgtimer_stumbleTime;
cvar_record_t *player_dmgtimer_flinchTime;
// The four sound names here are string cvars holding alias names, while bg_shock_sound further
// down is the on/off switch. The similar names make them easy to mix up.
cvar_record_t *bg_shock_soundLoop;
cvar_record_t *bg_shock_soundLoopSilent;
cvar_record_t *bg_shock_soundEnd;
cvar_record_t *bg_shock_soundEndAbort;
// An enum cvar whose value is an index into bg_shock_screenTypeNames, so comparisons in code
// depend on the order of that table.
cvar_record_t *bg_shock_screenType;
cvar_record_t *bg_shock_screenBlurBlendTime;
cvar_record_t *bg_shock_screenBlurBlendFadeTime;
cvar_record_t *bg_shock_screenFlashWhiteFadeTime;
cvar_record_t *bg_shock_screenFlashShotFadeTime;
cvar_record_t *bg_shock_viewKickPeriod;
cvar_record_t *bg_shock_viewKickRadius;
cvar_record_t *bg_shock_viewKickFadeTime;
cvar_record_t *bg_shock_sound;
cvar_record_t *bg_shock_soundFadeInTime;
cvar_record_t *bg_shock_soundFadeOutTime;
cvar_record_t *bg_shock_soundLoopFadeTime;
cvar_record_t *bg_shock_soundLoopEndDelay;
// Also an enum index, this time into bg_shock_soundRoomTypeNames; the two dry and wet levels after
// it are plain floats.
cvar_record_t *bg_shock_soundRoomType;
cvar_record_t *bg_shock_soundDryLevel;
cvar_record_t *bg_shock_soundWetLevel;
cvar_record_t *bg_shock_soundModEndDelay;
cvar_record_t *bg_shock_lookControl;
cvar_record_t *bg_shock_lookControl_maxpitchspeed;
cvar_record_t *bg_shock_lookControl_maxyawspeed;
cvar_record_t *bg_shock_lookControl_mousesensitivityscale;
cvar_record_t *bg_shock_lookControl_fadeTime;
cvar_record_t *bg_shock_movement;
cvar_record_t *player_meleeRange;
cvar_record_t *player_meleeWidth;
cvar_record_t *player_meleeHeight;
cvar_record_t *player_meleeChargeFriction;
cvar_record_t *player_burstFireCooldown;
cvar_record_t *bullet_penetrationMinFxDist;
// The jump, mantle and perk pointers from here down are filled by their own functions, not
// directly in the body of BG_RegisterCvars. A new cvar in one of these groups belongs in the
// matching function.
cvar_record_t *jump_height;
cvar_record_t *jump_stepSize;
cvar_record_t *jump_slowdownEnable;
cvar_record_t *jump_ladderPushVel;
cvar_record_t *jump_spreadAdd;
cvar_record_t *mantle_enable;
cvar_record_t *mantle_debug;
cvar_record_t *mantle_check_range;
cvar_record_t *mantle_check_radius;
cvar_record_t *mantle_check_angle;
cvar_record_t *mantle_view_yawcap;
cvar_record_t *perk_weapSpreadMultiplier;
cvar_record_t *perk_weapReloadMultiplier;
cvar_record_t *perk_weapRateMultiplier;
cvar_record_t *perk_extraBreath;
cvar_record_t *perk_bulletPenetrationMultiplier;
// A string cvar naming a weapon, as perk_parabolicIcon names an icon. The other perk cvars are
// floats.
cvar_record_t *perk_grenadeDeath;
cvar_record_t *perk_parabolicRadius;
cvar_record_t *perk_parabolicAngle;
cvar_record_t *perk_parabolicIcon;
cvar_record_t *perk_sprintMultiplier;

namespace {

// Position gives the value: 0 is "blurred", 1 is "flashed" and 2 is "none". The closing nullptr
// marks the end, since the registration call passes no count. Reordering the names changes what a
// stored index means, and inserting one before "blurred" would also change the default, which is
// registered as index 0.
const char *const bg_shock_screenTypeNames[] = {"blurred", "flashed", "none", nullptr};
// Holds 26 names, so valid indexes run from 0 for "generic" to 25 for "psychotic", followed by the
// nullptr terminator. Code that hands the index on as a room number relies on this exact order, so
// a name inserted in the middle shifts every later room by one. The table has static storage, so
// the pointer given to the enum cvar stays valid for the life of the program.
const char *const bg_shock_soundRoomTypeNames[] = {
    "generic",     "paddedcell", "room",    "bathroom",  "livingroom",      "stoneroom", "auditorium",
    "concerthall", "cave",       "arena",   "hangar",    "carpetedhallway", "hallway",   "stonecorridor",
    "alley",       "forest",     "city",    "mountains", "quarry",          "plain",     "parkinglot",
    "sewerpipe",   "underwater", "drugged", "dizzy",     "psychotic",       nullptr};
}  // namespace

// Fills the five jump globals, each with both CVAR_CHEAT and CVAR_CONFIGSTRING. It reads no other
// cvar, so it does not depend on what was registered before it, but jump code must not run until
// it has returned.
void Jump_RegisterCvars() {
  // The numeric arguments are default, minimum and maximum, in that order: a jump peaks at 39
  // units by default and may be set from 0 to 1000. The three are all floats, so swapping them
  // would still compile.
  jump_height = Cvar_RegisterFloat("jump_height", 39.0f, 0.0f, 1000.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                                   "The maximum height of a player's jump");
  // A separate allowance from the jump height: the 18 units concern stepping up onto something
  // near the top of the arc. Its upper limit of 64 is much tighter than the 1000 allowed for
  // jump_height.
  jump_stepSize = Cvar_RegisterFloat("jump_stepSize", 18.0f, 0.0f, 64.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                                     "The maximum step up to the top of a jump arc");
  // Boolean cvars have no limits, so the argument after the name is the default and the next one
  // is already the flags. Here 1 means the slowdown is on.
  jump_slowdownEnable =
      Cvar_RegisterBool("jump_slowdownEnable", 1, CVAR_CHEAT | CVAR_CONFIGSTRING, "Slow player movement after jumping");
  jump_ladderPushVel = Cvar_RegisterFloat("jump_ladderPushVel", 128.0f, 0.0f, 1024.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                                          "The velocity of a jump off of a ladder");
  // This is an amount added to the spread scale, not a multiplier, so 0 means a jump leaves the
  // spread alone and the default adds 64.
  jump_spreadAdd = Cvar_RegisterFloat("jump_spreadAdd", 64.0f, 0.0f, 512.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                                      "The amount of spread scale to add as a side effect of jumping");
}

// Fills the six mantle globals with the same flag pair as the jump cvars. The two switches come
// first, with mantling on and its debug display off by default; the rest are the distances and
// angles used by the checks.
void Mantle_RegisterCvars() {
  mantle_enable = Cvar_RegisterBool("mantle_enable", 1, CVAR_CHEAT | CVAR_CONFIGSTRING, "Enable player mantling");
  mantle_debug =
      Cvar_RegisterBool("mantle_debug", 0, CVAR_CHEAT | CVAR_CONFIGSTRING, "Show debug information for mantling");
  mantle_check_range = Cvar_RegisterFloat("mantle_check_range", 20.0f, 0.0f, 128.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                                          "The minimum distance from a player to a mantle surface to allow a mantle");
  mantle_check_radius = Cvar_RegisterFloat("mantle_check_radius", 0.1f, 0.0f, 15.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                                           "The player radius to test against while mantling");
  // Both mantle angles are in degrees and stop at 180, half a turn, which is the largest possible
  // difference between two directions. This differs from inertiaAngle, which holds a cosine.
  mantle_check_angle = Cvar_RegisterFloat("mantle_check_angle", 60.0f, 0.0f, 180.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                                          "The minimum angle from the player to a mantle surface to allow a mantle");
  mantle_view_yawcap = Cvar_RegisterFloat("mantle_view_yawcap", 60.0f, 0.0f, 180.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                                          "The angle at which to restrict a sideways turn while mantling");
}

// Fills the ten perk globals. Unlike the jump and mantle groups, these carry CVAR_CHEAT without
// CVAR_CONFIGSTRING, so a cvar moved between the groups needs its flags looked at as well.
void Perks_RegisterCvars() {
  // The description says percentage, but the value is a fraction from 0 to 1. The default of 0.65
  // keeps 65 percent of the spread, so a spread of 10 becomes 6.5, and the limit of 1 means the
  // perk can never widen it.
  perk_weapSpreadMultiplier = Cvar_RegisterFloat("perk_weapSpreadMultiplier", 0.65f, 0.0f, 1.0f, CVAR_CHEAT,
                                                 "Percentage of weapon spread to use");
  // Also a fraction of the normal figure: at 0.5 a reload of 3 seconds takes 1.5. Smaller values
  // therefore make the perk stronger.
  perk_weapReloadMultiplier = Cvar_RegisterFloat("perk_weapReloadMultiplier", 0.5f, 0.0f, 1.0f, CVAR_CHEAT,
                                                 "Percentage of weapon reload time to use");
  perk_weapRateMultiplier = Cvar_RegisterFloat("perk_weapRateMultiplier", 0.75f, 0.0f, 1.0f, CVAR_CHEAT,
                                               "Percentage of weapon firing rate to use");
  // Added to the breath time rather than multiplied. With the default player_breath_hold_time of
  // 4.5 the total is 4.5 + 5 = 9.5 seconds. FLT_MAX as the maximum leaves the value without a
  // practical upper limit.
  perk_extraBreath = Cvar_RegisterFloat("perk_extraBreath", 5.0f, 0.0f, FLT_MAX, CVAR_CHEAT,
                                        "Number of extra seconds a player can hold his breath");
  // Here a value above 1 strengthens the perk, the opposite of the fractions above, so the range
  // runs to 30 and not to 1.
  perk_bulletPenetrationMultiplier = Cvar_RegisterFloat("perk_bulletPenetrationMultiplier", 2.0f, 0.0f, 30.0f,
                                                        CVAR_CHEAT, "Multiplier for extra bullet penetration");
  // The default is a weapon name held as text, and nothing here checks that such a weapon exists.
  // String cvars take no limits, so the flags follow the default directly.
  perk_grenadeDeath = Cvar_RegisterString("perk_grenadeDeath", "frag_grenade_short_mp", CVAR_CHEAT,
                                          "Name of the grenade weapon to drop");
  perk_parabolicRadius = Cvar_RegisterFloat("perk_parabolicRadius", 400.0f, 0.0f, FLT_MAX, CVAR_CHEAT,
                                            "Eavesdrop perk's effective radius");
  // The default equals the maximum. The cvar can therefore only narrow the perk's angle, never
  // widen it beyond 180 degrees.
  perk_parabolicAngle = Cvar_RegisterFloat("perk_parabolicAngle", 180.0f, 0.0f, 180.0f, CVAR_CHEAT,
                                           "Eavesdrop perk's effective FOV angle");
  perk_parabolicIcon = Cvar_RegisterString("perk_parabolicIcon", "specialty_parabolic", CVAR_CHEAT,
                                           "Eavesdrop icon to use when displaying eavesdropped voice chats");
  // Registration does not read player_sprintTime; the two values are combined by whoever uses
  // them. With the defaults, 4.0 * 2.0 gives a sprint of 8, and a multiplier below 1 would shorten
  // it.
  perk_sprintMultiplier =
      Cvar_RegisterFloat("perk_sprintMultiplier", 2.0f, 0.0f, FLT_MAX, CVAR_CHEAT, "Multiplier for player_sprinttime");
}

// Registers the view, movement, breath, shellshock and melee cvars itself, then hands over to the
// three smaller functions. It takes no arguments, returns nothing and checks no result, so callers
// get no report from it. No step reads a value set by an earlier one, so the order of the calls is
// for grouping only.
void BG_RegisterCvars() {
  // Works together with the two limits below. At 0.2, damage of 50 gives a kick of 10; damage of
  // 10 gives 2, which is under the minimum of 5; and damage of 500 gives 100, which is over the
  // maximum of 90.
  bg_viewKickScale = Cvar_RegisterFloat("bg_viewKickScale", 0.2f, 0.0f, 10.0f, CVAR_CHEAT,
                                        "The scale to apply to the damage done to caluclate damage view kick");
  bg_viewKickMax = Cvar_RegisterFloat("bg_viewKickMax", 90.0f, 0.0f, 90.0f, CVAR_CHEAT, "The maximum view kick");
  // Shares the 0 to 90 range with bg_viewKickMax, but each is bounded on its own and registration
  // does not compare them. Anyone changing one should keep the minimum at or below the maximum.
  bg_viewKickMin = Cvar_RegisterFloat("bg_viewKickMin", 5.0f, 0.0f, 90.0f, CVAR_CHEAT, "The minimum view kick");
  bg_viewKickRandom =
      Cvar_RegisterFloat("bg_viewKickRandom", 0.4f, 0.0f, 1.0f, CVAR_CHEAT, "The random direction scale view kick");
  // Up and down are separate positive limits, so a reader has to apply the sign for the direction
  // itself. The maximum of 90 is straight up or down, and the default stops 5 degrees short of it.
  player_view_pitch_up = Cvar_RegisterFloat("player_view_pitch_up", 85.0f, 0.0f, 90.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                                            "Maximum angle that the player can look up");
  player_view_pitch_down =
      Cvar_RegisterFloat("player_view_pitch_down", 85.0f, 0.0f, 90.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                         "Maximum angle that the player can look down");
  // Left and right have separate values because the shifts are not symmetric: 5 against 9
  // standing, and 4 against 15 crouched. Changing one side does not adjust the other.
  player_lean_shift_left =
      Cvar_RegisterFloat("player_lean_shift_left", 5.0f, 0.0f, 20.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                         "Amount to shift the player 3rd person model when leaning left");
  player_lean_shift_right =
      Cvar_RegisterFloat("player_lean_shift_right", 9.0f, 0.0f, 20.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                         "Amount to shift the player 3rd person model when leaning right");
  player_lean_shift_crouch_left =
      Cvar_RegisterFloat("player_lean_shift_crouch_left", 4.0f, 0.0f, 20.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                         "Amount to shift the player 3rd person model when crouch leaning left");
  player_lean_shift_crouch_right =
      Cvar_RegisterFloat("player_lean_shift_crouch_right", 15.0f, 0.0f, 20.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                         "Amount to shift the player 3rd person model when crouch leaning right");
  // The rotation amounts are also set per side and stance, within a range of 0 to 3. Left stays at
  // 0.8 in both stances, while right goes from 0.4 standing to 0.3 crouched.
  player_lean_rotate_left =
      Cvar_RegisterFloat("player_lean_rotate_left", 0.8f, 0.0f, 3.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                         "Amount to rotate the player 3rd person model when leaning left");
  player_lean_rotate_right =
      Cvar_RegisterFloat("player_lean_rotate_right", 0.4f, 0.0f, 3.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                         "Amount to rotate the player 3rd person model when leaning right");
  player_lean_rotate_crouch_left =
      Cvar_RegisterFloat("player_lean_rotate_crouch_left", 0.8f, 0.0f, 3.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                         "Amount to rotate the player 3rd person model when crouch leaning left");
  player_lean_rotate_crouch_right =
      Cvar_RegisterFloat("player_lean_rotate_crouch_right", 0.3f, 0.0f, 3.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                         "Amount to rotate the player 3rd person model when crouch leaning right");
  bg_ladder_yawcap = Cvar_RegisterFloat("bg_ladder_yawcap", 100.0f, 0.0f, 360.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                                        "The maximum angle that a player can look around while on a ladder");
  bg_prone_yawcap = Cvar_RegisterFloat("bg_prone_yawcap", 85.0f, 0.0f, 360.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                                       "The maximum angle that a player can look around quickly while prone");
  // Marks the quiet end of the foliage scale, with bg_foliagesnd_maxspeed at 180 as the loud end.
  // The minimum has to stay below the maximum for the scale to make sense, and registration does
  // not enforce that.
  bg_foliagesnd_minspeed =
      Cvar_RegisterFloat("bg_foliagesnd_minspeed", 40.0f, 0.0f, FLT_MAX, CVAR_CHEAT | CVAR_CONFIGSTRING,
                         "The speed that a player must be going to make minimum noise while moving through foliage");
  bg_foliagesnd_maxspeed =
      Cvar_RegisterFloat("bg_foliagesnd_maxspeed", 180.0f, 0.0f, FLT_MAX, CVAR_CHEAT | CVAR_CONFIGSTRING,
                         "The speed that a player must be going to make maximum noise while moving through foliage");
  // The slow interval is the longer one, 1500 against 500, so faster movement makes the sounds
  // more frequent. The limit 2147483647 is the largest 32-bit signed integer, which leaves no
  // practical upper bound.
  bg_foliagesnd_slowinterval =
      Cvar_RegisterInt("bg_foliagesnd_slowinterval", 1500, 0, 2147483647, CVAR_CHEAT | CVAR_CONFIGSTRING,
                       "The time between each foliage sound when moving slowly");
  bg_foliagesnd_fastinterval =
      Cvar_RegisterInt("bg_foliagesnd_fastinterval", 500, 0, 2147483647, CVAR_CHEAT | CVAR_CONFIGSTRING,
                       "The time between each foliage sound when moving quickly");
  bg_foliagesnd_resetinterval =
      Cvar_RegisterInt("bg_foliagesnd_resetinterval", 500, 0, 2147483647, CVAR_CHEAT | CVAR_CONFIGSTRING,
                       "The time interval before foliage sounds are reset after the player has stopped moving");
  // The lower limit is 1 and not 0, so the height stays positive. With the defaults, damage starts
  // at a fall of 128 and reaches its maximum at 300. These two cvars are the only ones here that
  // also carry CVAR_SYSTEMINFO.
  bg_fallDamageMinHeight = Cvar_RegisterFloat(
      "bg_fallDamageMinHeight", 128.0f, 1.0f, FLT_MAX, CVAR_SYSTEMINFO | CVAR_CHEAT | CVAR_CONFIGSTRING,
      "The height that a player will start to take minimum damage if they fall");
  bg_fallDamageMaxHeight = Cvar_RegisterFloat("bg_fallDamageMaxHeight", 300.0f, 1.0f, FLT_MAX,
                                              CVAR_SYSTEMINFO | CVAR_CHEAT | CVAR_CONFIGSTRING,
                                              "The height that a player will take maximum damage when falling");
  inertiaMax =
      Cvar_RegisterFloat("inertiaMax", 50.0f, 0.0f, 1000.0f, CVAR_CHEAT | CVAR_CONFIGSTRING, "Maximum player inertia");
  inertiaDebug = Cvar_RegisterBool("inertiaDebug", 0, CVAR_CHEAT | CVAR_CONFIGSTRING, "Show inertia debug information");
  // The range -1 to 1 covers every cosine. The default of 0 stands for 90 degrees, 1 for no
  // difference in direction and -1 for a full reversal, so raising the value means a smaller
  // angle.
  inertiaAngle = Cvar_RegisterFloat("inertiaAngle", 0.0f, -1.0f, 1.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                                    "The cosine of the angle at which inertia occurs");
  friction = Cvar_RegisterFloat("friction", 5.5f, 0.0f, 100.0f, CVAR_CHEAT | CVAR_CONFIGSTRING, "Player friction");
  stopspeed =
      Cvar_RegisterFloat("stopspeed", 100.0f, 0.0f, 1000.0f, CVAR_CHEAT | CVAR_CONFIGSTRING, "The player deceleration");
  bg_swingSpeed =
      Cvar_RegisterFloat("bg_swingSpeed", 0.2f, 0.0f, 1.0f, CVAR_CHEAT,
                         "The rate at which the player's legs swing around when strafing(multi-player only)");
  // Compared with the difference between leg and torso yaw: at 20 degrees, a difference of 15
  // leaves the legs where they are and 25 makes them turn. A value of 0 removes the slack
  // altogether.
  bg_legYawTolerance =
      Cvar_RegisterFloat("bg_legYawTolerance", 20.0f, 0.0f, 180.0f, CVAR_CHEAT,
                         "The amount the player's leg yaw can differ from his torso before moving ta match");
  // A vec2 registration takes two defaults, then one minimum and one maximum shared by both
  // components. Amplitude grows with speed: at a speed of 200 these defaults give 4.0 and 2.8.
  bg_bobAmplitudeSprinting =
      Cvar_RegisterVec2("bg_bobAmplitudeSprinting", 0.02f, 0.014f, 0.0f, 1.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                        "The multiplier to apply to the player's speed to get the bob amplitude while sprinting");
  // The only cvar here with CVAR_GAME_1000, so the flag should survive any tidying of this group.
  // At a speed of 200 both components come to 1.4.
  bg_bobAmplitudeStanding = Cvar_RegisterVec2(
      "bg_bobAmplitudeStanding", 0.007f, 0.007f, 0.0f, 1.0f, CVAR_CHEAT | CVAR_CONFIGSTRING | CVAR_GAME_1000,
      "The multiplier to apply to the player's speed to get the bob amplitude while standing");
  bg_bobAmplitudeDucked =
      Cvar_RegisterVec2("bg_bobAmplitudeDucked", 0.0075f, 0.0075f, 0.0f, 1.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                        "The multiplier to apply to the player's speed to get the bob amplitude while ducking");
  bg_bobAmplitudeProne =
      Cvar_RegisterVec2("bg_bobAmplitudeProne", 0.02f, 0.005f, 0.0f, 1.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                        "The multiplier to apply to the player's speed to get the bob amplitude while prone");
  // Caps the product of speed and multiplier. With the sprinting multiplier of 0.02, the cap of 8
  // is reached at a speed of 400.
  bg_bobMax = Cvar_RegisterFloat("bg_bobMax", 8.0f, 0.0f, 36.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                                 "The maximum allowed bob amplitude");
  // Slightly above the default player_moveThreshhold of 10, so at a speed of 10.5 the player
  // counts as moving without the aim spread growing yet.
  bg_aimSpreadMoveSpeedThreshold =
      Cvar_RegisterFloat("bg_aimSpreadMoveSpeedThreshold", 11.0f, 0.0f, 300.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                         "When player is moving faster than this speed, the aim spread will increase");
  // One threshold serves two rules, showing the grenade in the indicator and allowing it to be
  // thrown back. Raising it loosens both together.
  bg_maxGrenadeIndicatorSpeed =
      Cvar_RegisterFloat("bg_maxGrenadeIndicatorSpeed", 20.0f, 0.0f, 1000.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                         "Maximum speed of grenade that will show up in indicator and can be thrown back.");
  player_breath_hold_time =
      Cvar_RegisterFloat("player_breath_hold_time", 4.5f, 0.0f, 30.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                         "The maximum time a player can hold his breath");
  player_breath_gasp_time =
      Cvar_RegisterFloat("player_breath_gasp_time", 1.0f, 0.0f, 30.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                         "The amount of time a player will gasp once they can breath again");
  // Despite the word delay in its name, this is an amount taken off the remaining breath time for
  // a shot. The default of 0 makes firing cost nothing.
  player_breath_fire_delay =
      Cvar_RegisterFloat("player_breath_fire_delay", 0.0f, 0.0f, 30.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                         "The amount of time subtracted from the player remaining breath time when a weapon is fired");
  // Values above 1 enlarge the waver, so at 4.5 a waver of 2 becomes 9 during a gasp. A value
  // below 1 would steady the aim instead.
  player_breath_gasp_scale =
      Cvar_RegisterFloat("player_breath_gasp_scale", 4.5f, 0.0f, 50.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                         "Scale value to apply to the target waver during a gasp");
  // This is a rate, so a larger number reaches the target sooner. Holding breath uses 1 and
  // gasping uses 6, so the waver comes back much faster than it settles. At 0 the amplitude would
  // not move towards its target.
  player_breath_hold_lerp =
      Cvar_RegisterFloat("player_breath_hold_lerp", 1.0f, 0.0f, 50.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                         "The interpolation rate for the target waver amplitude when holding breath");
  player_breath_gasp_lerp =
      Cvar_RegisterFloat("player_breath_gasp_lerp", 6.0f, 0.0f, 50.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                         "The interpolation rate for the target waver amplitude when gasping");
  player_breath_snd_lerp =
      Cvar_RegisterFloat("player_breath_snd_lerp", 2.0f, 0.0f, 100.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                         "The interpolation rate for the player hold breath sound");
  player_breath_snd_delay =
      Cvar_RegisterFloat("player_breath_snd_delay", 1.0f, 0.0f, 2.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                         "The delay before playing the breathe in sound");
  player_scopeExitOnDamage = Cvar_RegisterBool("player_scopeExitOnDamage", 0, CVAR_CHEAT | CVAR_CONFIGSTRING,
                                               "Exit the scope if the player takes damage");
  player_adsExitDelay = Cvar_RegisterInt("player_adsExitDelay", 0, 0, 1000, CVAR_CHEAT | CVAR_CONFIGSTRING,
                                         "Delay before exiting aim down sight");
  player_move_factor_on_torso =
      Cvar_RegisterFloat("player_move_factor_on_torso", 0.0f, 0.0f, 1.0f, CVAR_CHEAT,
                         "The contribution movement direction has on player torso direction(multi-player only)");
  player_debugHealth = Cvar_RegisterBool("player_debugHealth", 0, CVAR_CHEAT | CVAR_CONFIGSTRING,
                                         "Turn on debugging info for player health");
  player_sustainAmmo =
      Cvar_RegisterBool("player_sustainAmmo", 0, CVAR_CHEAT, "Firing weapon will not decrease clip ammo.");
  // The lower limit of 1e-08 keeps the threshold above zero, so a player at rest with a speed of
  // exactly 0 is always below it. CVAR_READONLY is set here and on player_footstepsThreshhold
  // only. The compiler joins the two adjacent string literals into one description, which has a
  // line break in the middle.
  player_moveThreshhold =
      Cvar_RegisterFloat("player_moveThreshhold", 10.0f, 1e-08f, 20.0f, CVAR_READONLY | CVAR_CHEAT | CVAR_CONFIGSTRING,
                         "The speed at which the player is considered to be moving for the purposes of \nview model "
                         "bob and multiplayer model movement");
  player_footstepsThreshhold = Cvar_RegisterFloat("player_footstepsThreshhold", 0.0f, 0.0f, 50000.0f,
                                                  CVAR_READONLY | CVAR_CHEAT | CVAR_CONFIGSTRING,
                                                  "The minimum speed at which the player makes loud footstep noises");
  // Strafing and moving backwards have their own scales. At a base speed of 200 the defaults give
  // 160 sideways and 140 backwards; a value of 1 would remove the penalty.
  player_strafeSpeedScale =
      Cvar_RegisterFloat("player_strafeSpeedScale", 0.8f, 0.0f, 20.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                         "The scale applied to the player speed when strafing");
  player_backSpeedScale = Cvar_RegisterFloat("player_backSpeedScale", 0.7f, 0.0f, 20.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                                             "The scale applied to the player speed when moving backwards");
  // A cosine again: 0.5 corresponds to 60 degrees. The range 0 to 1 covers 90 degrees down to 0,
  // so raising the value lowers the angle.
  player_strafeAnimCosAngle =
      Cvar_RegisterFloat("player_strafeAnimCosAngle", 0.5f, 0.0f, 1.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                         "Cosine of the angle which player starts using strafe animations");
  player_spectateSpeedScale =
      Cvar_RegisterFloat("player_spectateSpeedScale", 1.0f, 0.0f, 20.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                         "The scale applied to the player speed when spectating");
  // The only cvar here registered without CVAR_CHEAT. It is an integer measure of forward input
  // from 0 to 255, not a speed, so it should not be compared with the speed thresholds nearby.
  player_sprintForwardMinimum = Cvar_RegisterInt("player_sprintForwardMinimum", 105, 0, 255, CVAR_CONFIGSTRING,
                                                 "The minimum forward deflection required to maintain a sprint");
  player_sprintSpeedScale =
      Cvar_RegisterFloat("player_sprintSpeedScale", 1.5f, 0.0f, 5.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                         "The scale applied to the player speed when sprinting");
  player_sprintTime = Cvar_RegisterFloat("player_sprintTime", 4.0f, 0.0f, 12.8f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                                         "The base length of time a player can sprint");
  // Shares the 12.8 limit of player_sprintTime. It should stay at or below that cvar: with a base
  // time of 4, a required minimum of 5 would be more than a player without the sprint perk can
  // have.
  player_sprintMinTime = Cvar_RegisterFloat("player_sprintMinTime", 1.0f, 0.0f, 12.8f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                                            "The minimum sprint time needed in order to start sprinting");
  player_sprintRechargePause =
      Cvar_RegisterFloat("player_sprintRechargePause", 0.0f, 0.0f, 9000.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                         "The length of time the meter will pause before starting to recharge after a player sprints");
  player_sprintStrafeSpeedScale =
      Cvar_RegisterFloat("player_sprintStrafeSpeedScale", 0.667f, 0.0f, 5000.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                         "The speed at which you can strafe while sprinting");
  player_sprintCameraBob =
      Cvar_RegisterFloat("player_sprintCameraBob", 0.5f, 0.0f, 2.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                         "The speed the camera bobs while you sprint");
  player_turnAnims = Cvar_RegisterBool("player_turnAnims", 0, CVAR_CHEAT | CVAR_CONFIGSTRING,
                                       "Use animations to turn a player's model in multiplayer");
  // Multiplied by the damage and capped by player_dmgtimer_maxTime. At the defaults 5 points slow
  // the player for 500 milliseconds, while 10 points would give 1000 and are held to 750; the cap
  // is reached at 7.5 points.
  player_dmgtimer_timePerPoint =
      Cvar_RegisterFloat("player_dmgtimer_timePerPoint", 100.0f, 0.0f, 30000.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                         "The time in milliseconds that the player is slowed down per point of damage");
  player_dmgtimer_maxTime =
      Cvar_RegisterFloat("player_dmgtimer_maxTime", 750.0f, 0.0f, 64000.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                         "The maximum time that the player is slowed due to damage");
  player_dmgtimer_minScale =
      Cvar_RegisterFloat("player_dmgtimer_minScale", 0.0f, 0.0f, 1.0f, CVAR_CHEAT | CVAR_CONFIGSTRING,
                         "The minimum scale value to slow the player by when damaged");
  // The stumble and flinch times are integers, whereas the other damage timer cvars are floats, so
  // readers must use the matching value type.
  player_dmgtimer_stumbleTime =
      Cvar_RegisterInt("player_dmgtimer_stumbleTime", 500, 0, 2000, CVAR_CHEAT | CVAR_CONFIGSTRING,
                       "Maximum time to play stumble animations");
  player_dmgtimer_flinchTime =
      Cvar_RegisterInt("player_dmgtimer_flinchTime", 500, 0, 2000, CVAR_CHEAT | CVAR_CONFIGSTRING,
                       "Maximum time to play flinch animations");
  bg_shock_soundLoop =
      Cvar_RegisterString("bg_shock_soundLoop", "shellshock_loop", CVAR_CHEAT, "Shellshock loop alias");
  bg_shock_soundLoopSilent = Cvar_RegisterString("bg_shock_soundLoopSilent", "shellshock_loop_silent", CVAR_CHEAT,
                                                 "The sound that gets blended with the shellshock loop alias");
  bg_shock_soundEnd =
      Cvar_RegisterString("bg_shock_soundEnd", "shellshock_end", CVAR_CHEAT, "Shellshock end sound alias");
  bg_shock_soundEndAbort = Cvar_RegisterString("bg_shock_soundEndAbort", "shellshock_end_abort", CVAR_CHEAT,
                                               "Shellshock aborted end sound alias");
  // The argument after the name table is the default index, so 0 selects "blurred". The accepted
  // values come from the table itself, which is why no minimum or maximum is passed.
  bg_shock_screenType = Cvar_RegisterEnum("bg_shock_screenType", bg_shock_screenTypeNames, 0, CVAR_CHEAT,
                                          "Shell shock screen effect type");
  // The minimum of 0.001 keeps the time above zero, which matters to any code that divides elapsed
  // time by it to get a blend fraction. The other shellshock times with this minimum follow the
  // same rule.
  bg_shock_screenBlurBlendTime = Cvar_RegisterFloat("bg_shock_screenBlurBlendTime", 0.4f, 0.001f, 10.0f, CVAR_CHEAT,
                                                    "The amount of time in seconds for the shellshock effect to blend");
  bg_shock_screenBlurBlendFadeTime =
      Cvar_RegisterFloat("bg_shock_screenBlurBlendFadeTime", 1.0f, 0.001f, 1000.0f, CVAR_CHEAT,
                         "The amount of time in seconds for the shellshock effect to fade");
  // Measured back from the end of the effect: with the default of 1, a 5 second shock starts
  // fading its white layer at second 4. Zero is allowed here, unlike the blend times above, so a
  // reader cannot assume a positive value.
  bg_shock_screenFlashWhiteFadeTime =
      Cvar_RegisterFloat("bg_shock_screenFlashWhiteFadeTime", 1.0f, 0.0f, 1000.0f, CVAR_CHEAT,
                         "In seconds, how soon from the end of the effect to start blending out the whiteout layer.");
  bg_shock_screenFlashShotFadeTime =
      Cvar_RegisterFloat("bg_shock_screenFlashShotFadeTime", 1.0f, 0.0f, 1000.0f, CVAR_CHEAT,
                         "In seconds, how soon from the end of the effect to start blending out the screengrab layer.");
  // The kick repeats over this period while bg_shock_viewKickFadeTime sets how long it takes to
  // die away. With the defaults the fade covers 3.0 / 0.75 = 4 periods.
  bg_shock_viewKickPeriod = Cvar_RegisterFloat("bg_shock_viewKickPeriod", 0.75f, 0.001f, 1000.0f, CVAR_CHEAT,
                                               "The period of the shellshock view kick effect");
  bg_shock_viewKickRadius =
      Cvar_RegisterFloat("bg_shock_viewKickRadius", 0.05f, 0.0f, 1.0f, CVAR_CHEAT, "Shell shock kick radius");
  bg_shock_viewKickFadeTime = Cvar_RegisterFloat("bg_shock_viewKickFadeTime", 3.0f, 0.001f, 1000.0f, CVAR_CHEAT,
                                                 "The time for the shellshock kick effect to fade");
  bg_shock_sound = Cvar_RegisterBool("bg_shock_sound", 1, CVAR_CHEAT, "Play shell shock sound");
  bg_shock_soundFadeInTime = Cvar_RegisterFloat("bg_shock_soundFadeInTime", 0.25f, 0.001f, 1000.0f, CVAR_CHEAT,
                                                "Shell shock sound fade in time in seconds");
  bg_shock_soundFadeOutTime = Cvar_RegisterFloat("bg_shock_soundFadeOutTime", 2.5f, 0.001f, 1000.0f, CVAR_CHEAT,
                                                 "Shell shock sound fade out time in seconds");
  bg_shock_soundLoopFadeTime = Cvar_RegisterFloat("bg_shock_soundLoopFadeTime", 1.5f, 0.001f, 1000.0f, CVAR_CHEAT,
                                                  "Shell shock sound loop fade time in seconds");
  // An offset that may be negative, which places the end of the loop before the end of the shock:
  // at -3 a 10 second shock ends its loop at second 7. The range is lopsided, down to -10 but up
  // to 1000.
  bg_shock_soundLoopEndDelay =
      Cvar_RegisterFloat("bg_shock_soundLoopEndDelay", -3.0f, -10.0f, 1000.0f, CVAR_CHEAT,
                         "Sound loop end offset time from the end of the shellshock in seconds");
  bg_shock_soundRoomType = Cvar_RegisterEnum("bg_shock_soundRoomType", bg_shock_soundRoomTypeNames, 0, CVAR_CHEAT,
                                             "Shell shock sound room type");
  // Dry and wet levels are set independently and need not add up to 1; the defaults are 1.0 and
  // 0.5. Each is limited to the range 0 to 1.
  bg_shock_soundDryLevel =
      Cvar_RegisterFloat("bg_shock_soundDryLevel", 1.0f, 0.0f, 1.0f, CVAR_CHEAT, "Shell shock sound dry level");
  bg_shock_soundWetLevel =
      Cvar_RegisterFloat("bg_shock_soundWetLevel", 0.5f, 0.0f, 1.0f, CVAR_CHEAT, "Shell shock sound wet level");
  // Counted from the same point as the loop offset but positive by default, so the altered sound
  // outlasts the shock: a 10 second shock keeps it until second 12. Negative values end it early.
  bg_shock_soundModEndDelay =
      Cvar_RegisterFloat("bg_shock_soundModEndDelay", 2.0f, -1000.0f, 1000.0f, CVAR_CHEAT,
                         "The delay from the end of the shell shock to the end of the sound modification");
  bg_shock_lookControl =
      Cvar_RegisterBool("bg_shock_lookControl", 1, CVAR_CHEAT, "Alter player control during shellshock");
  // This limits the turn rate, not the angle. At 90 degrees per second a half turn, under the
  // matching yaw limit, takes at least 2 seconds. Setting it to 0 would stop pitch movement, while
  // FLT_MAX in effect removes the limit.
  bg_shock_lookControl_maxpitchspeed =
      Cvar_RegisterFloat("bg_shock_lookControl_maxpitchspeed", 90.0f, 0.0f, FLT_MAX, CVAR_CHEAT,
                         "Maximum pitch movement rate while shellshocked in degrees per second");
  bg_shock_lookControl_maxyawspeed =
      Cvar_RegisterFloat("bg_shock_lookControl_maxyawspeed", 90.0f, 0.0f, FLT_MAX, CVAR_CHEAT,
                         "Maximum yaw movement rate while shell shocked in degrees per second");
  // Scales the input itself, separately from the speed limits above, so both can slow the same
  // turn. The default halves sensitivity, and values from 1 to 2 would raise it instead.
  bg_shock_lookControl_mousesensitivityscale =
      Cvar_RegisterFloat("bg_shock_lookControl_mousesensitivityscale", 0.5f, 0.0f, 2.0f, CVAR_CHEAT,
                         "Sensitivity scale to apply to a shellshocked player");
  bg_shock_lookControl_fadeTime = Cvar_RegisterFloat("bg_shock_lookControl_fadeTime", 2.0f, 0.001f, 1000.0f, CVAR_CHEAT,
                                                     "The time for the shellshock player control to fade in seconds");
  bg_shock_movement =
      Cvar_RegisterBool("bg_shock_movement", 1, CVAR_CHEAT, "Affect player's movement speed duringi shellshock");
  player_meleeRange = Cvar_RegisterFloat("player_meleeRange", 64.0f, 0.0f, 1000.0f, CVAR_CHEAT,
                                         "The maximum range of the player's mellee attack");
  player_meleeWidth = Cvar_RegisterFloat("player_meleeWidth", 10.0f, 0.0f, 1000.0f, CVAR_CHEAT,
                                         "The width of the player's melee attack");
  player_meleeHeight = Cvar_RegisterFloat("player_meleeHeight", 10.0f, 0.0f, 1000.0f, CVAR_CHEAT,
                                          "The height of the player's melee attack");
  // The minimum is 1, so charge friction cannot be set to zero, while the melee range, width and
  // height above can.
  player_meleeChargeFriction = Cvar_RegisterFloat("player_meleeChargeFriction", 1200.0f, 1.0f, 5000.0f, CVAR_CHEAT,
                                                  "Friction used during melee charge");
  player_burstFireCooldown = Cvar_RegisterFloat("player_burstFireCooldown", 0.2f, 0.0f, 60.0f, CVAR_CHEAT,
                                                "Seconds after a burst fire before weapons can be fired again.");
  bullet_penetrationMinFxDist =
      Cvar_RegisterFloat("bullet_penetrationMinFxDist", 30.0f, 0.0f, 1024.0f, CVAR_CHEAT,
                         "Min distance a penetrated bullet must travel before it'll trigger the effects");
  // The jump, mantle and perk globals are still null up to this point unless their functions were
  // called separately. Dropping one of these three calls would leave its whole group unset for
  // callers that rely on BG_RegisterCvars alone.
  Jump_RegisterCvars();
  Mantle_RegisterCvars();
  Perks_RegisterCvars();
}
