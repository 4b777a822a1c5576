// The game world's cvars (player helicopters, vehicles, guided missiles and their debugging),
// registered by the game at level start and read in place through the globals of the same names.
// Main thread.
#include <cfloat>

#include "core/cvar.h"
#include "gameworld/gameworld.h"

// Holds pointers to tunable settings and fills them by registering each one with a default, a
// range and a description. The work is split into four independent functions, for helicopters,
// vehicles, missiles and missile debugging, and each fills only its own group. The pointers are
// null until then, so the matching function must run before any code reads through them. The
// settings share no other state here, and the functions can run in any order.
cvar_record_t *vehHelicopterMaxSpeed;
cvar_record_t *vehHelicopterMaxSpeedVertical;
cvar_record_t *vehHelicopterMaxAccel;
cvar_record_t *vehHelicopterMaxAccelVertical;
cvar_record_t *vehHelicopterMaxYawRate;
cvar_record_t *vehHelicopterMaxYawAccel;
cvar_record_t *vehHelicopterMaxPitch;
cvar_record_t *vehHelicopterMaxRoll;
// A time, not a distance, so the look-ahead reach grows with speed: one second at 150 MPH covers
// 220 feet.
cvar_record_t *vehHelicopterLookaheadTime;
cvar_record_t *vehHelicopterHoverSpeedThreshold;
cvar_record_t *vehHelicopterRightStickDeadzone;
cvar_record_t *vehHelicopterStrafeDeadzone;
cvar_record_t *vehHelicopterScaleMovement;
cvar_record_t *vehHelicopterSoftCollisions;
// Both decelerations are fractions of the acceleration setting, so changing vehHelicopterMaxAccel
// changes braking too.
cvar_record_t *vehHelicopterDecelerationFwd;
cvar_record_t *vehHelicopterDecelerationSide;
cvar_record_t *vehHelicopterInvertUpDown;
cvar_record_t *vehHelicopterYawOnLeftStick;
cvar_record_t *vehHelicopterTiltSpeed;
// The TiltFrom settings weigh separate causes of tilt, so one source can be tuned without touching
// the others.
cvar_record_t *vehHelicopterTiltFromAcceleration;
cvar_record_t *vehHelicopterTiltFromDeceleration;
cvar_record_t *vehHelicopterTiltFromVelocity;
cvar_record_t *vehHelicopterTiltFromControllerAxes;
cvar_record_t *vehHelicopterTiltFromFwdAndYaw;
cvar_record_t *vehHelicopterTiltFromFwdAndYaw_VelAtMaxTilt;
cvar_record_t *vehHelicopterJitterJerkyness;
cvar_record_t *vehHelicopterHeadSwayDontSwayTheTurret;
cvar_record_t *vehHelicopterTiltMomentum;
cvar_record_t *vehDebugServer;
cvar_record_t *vehTextureScrollScale;
cvar_record_t *vehTestHorsepower;
cvar_record_t *vehTestWeight;
cvar_record_t *vehTestMaxMPH;
cvar_record_t *missileHellfireMaxSlope;
cvar_record_t *missileHellfireUpAccel;
// The Jav settings mostly come in Direct and Top pairs, one for each firing mode; a change to one
// mode leaves the other as it was.
cvar_record_t *missileJavClimbHeightDirect;
cvar_record_t *missileJavClimbHeightTop;
cvar_record_t *missileJavClimbAngleDirect;
cvar_record_t *missileJavClimbAngleTop;
cvar_record_t *missileJavClimbCeilingDirect;
cvar_record_t *missileJavClimbCeilingTop;
cvar_record_t *missileJavTurnRateDirect;
cvar_record_t *missileJavTurnRateTop;
// Acceleration and speed limits are split by flight phase, climb or descent, and not by firing
// mode.
cvar_record_t *missileJavAccelClimb;
cvar_record_t *missileJavAccelDescend;
cvar_record_t *missileJavSpeedLimitClimb;
cvar_record_t *missileJavSpeedLimitDescend;
cvar_record_t *missileJavTurnDecel;
cvar_record_t *missileJavClimbToOwner;
cvar_record_t *missileWaterMaxDepth;
cvar_record_t *missileDebugDraw;
cvar_record_t *missileDebugText;
cvar_record_t *missileDebugAttractors;

// For the floats the numbers are default, minimum and maximum, in that order; FLT_MAX leaves the
// top effectively open. CVAR_CHEAT keeps a setting from being changed unless cheats are allowed.
void Helicopter_RegisterCvars() {
  // The minimum of 0.01 keeps the speed limit above zero, so the setting cannot be used to pin the
  // helicopter in place entirely.
  vehHelicopterMaxSpeed = Cvar_RegisterFloat("vehHelicopterMaxSpeed", 150.0f, 0.01f, FLT_MAX, CVAR_CHEAT,
                                             "Maximum horizontal speed of the player helicopter (in MPH)");
  vehHelicopterMaxSpeedVertical = Cvar_RegisterFloat("vehHelicopterMaxSpeedVertical", 65.0f, 0.01f, FLT_MAX, CVAR_CHEAT,
                                                     "Maximum vertical speed of the player helicopter (in MPH)");
  // At the defaults, a steady 45 MPH per second reaches the 150 MPH limit in about 3.3 seconds.
  vehHelicopterMaxAccel =
      Cvar_RegisterFloat("vehHelicopterMaxAccel", 45.0f, 0.01f, FLT_MAX, CVAR_CHEAT,
                         "Maximum horizontal acceleration of the player helicopter (in MPH per second)");
  // Vertical motion has its own pair of limits: 30 MPH per second reaches 65 MPH in about 2.2
  // seconds.
  vehHelicopterMaxAccelVertical =
      Cvar_RegisterFloat("vehHelicopterMaxAccelVertical", 30.0f, 0.01f, FLT_MAX, CVAR_CHEAT,
                         "Maximum vertical acceleration of the player helicopter (in MPH per second)");
  vehHelicopterMaxYawRate = Cvar_RegisterFloat("vehHelicopterMaxYawRate", 120.0f, 0.01f, FLT_MAX, CVAR_CHEAT,
                                               "Maximum yaw speed of the player helicopter");
  // The default is lower than the maximum yaw rate, so a turn builds up: from rest, 90 per second
  // takes about 1.3 seconds to reach 120.
  vehHelicopterMaxYawAccel = Cvar_RegisterFloat("vehHelicopterMaxYawAccel", 90.0f, 0.01f, FLT_MAX, CVAR_CHEAT,
                                                "Maximum yaw acceleration of the player helicopter");
  vehHelicopterMaxPitch = Cvar_RegisterFloat("vehHelicopterMaxPitch", 35.0f, 0.01f, FLT_MAX, CVAR_CHEAT,
                                             "Maximum pitch of the player helicopter");
  vehHelicopterMaxRoll = Cvar_RegisterFloat("vehHelicopterMaxRoll", 35.0f, 0.01f, FLT_MAX, CVAR_CHEAT,
                                            "Maximum roll of the player helicopter");
  vehHelicopterLookaheadTime = Cvar_RegisterFloat(
      "vehHelicopterLookaheadTime", 1.0f, 0.01f, FLT_MAX, CVAR_CHEAT,
      "How far ahead (in seconds) the player helicopter looks ahead, to avoid hard collisions. (Like driving down the "
      "highway, you should keep 2 seconds distance between you and the vehicle in front of you)");
  // The description gives no unit here, unlike the MPH of the speed limits, so do not compare 400
  // with the 150 above without checking the code that reads it.
  vehHelicopterHoverSpeedThreshold =
      Cvar_RegisterFloat("vehHelicopterHoverSpeedThreshold", 400.0f, 0.01f, FLT_MAX, CVAR_CHEAT,
                         "The speed below which the player helicopter begins to jitter the tilt, for hovering");
  // Both dead zones are capped at 1.0, unlike the open-ended settings around them, and cannot be
  // set to zero.
  vehHelicopterRightStickDeadzone = Cvar_RegisterFloat(
      "vehHelicopterRightStickDeadzone", 0.3f, 0.01f, 1.0f, CVAR_CHEAT,
      "Dead-zone for the axes of the right thumbstick. This helps to better control the two axes separately.");
  vehHelicopterStrafeDeadzone = Cvar_RegisterFloat(
      "vehHelicopterStrafeDeadzone", 0.3f, 0.01f, 1.0f, CVAR_CHEAT,
      "Dead-zone so that you can fly straight forward easily without accidentally strafing (and thus rolling).");
  vehHelicopterScaleMovement =
      Cvar_RegisterBool("vehHelicopterScaleMovement", 1, CVAR_CHEAT, "Scales down the smaller of the left stick axes.");
  vehHelicopterSoftCollisions =
      Cvar_RegisterBool("vehHelicopterSoftCollisions", 0, CVAR_CHEAT,
                        "Player helicopters have soft collisions (slow down before they collide).");
  // The default of 0.5 halves the acceleration figure: 45 becomes 22.5 MPH per second, so stopping
  // from 150 MPH takes about 6.7 seconds. The minimum of 0 permits no deceleration from this
  // setting.
  vehHelicopterDecelerationFwd =
      Cvar_RegisterFloat("vehHelicopterDecelerationFwd", 0.5f, 0.0f, FLT_MAX, CVAR_CHEAT,
                         "Set the deceleration of the player helicopter (as a fraction of acceleration) in the "
                         "direction the chopper is facing. So 1.0 makes it equal to the acceleration.");
  // With a default of 1.0, sideways motion brakes at the full 45 MPH per second, twice the forward
  // figure.
  vehHelicopterDecelerationSide =
      Cvar_RegisterFloat("vehHelicopterDecelerationSide", 1.0f, 0.0f, FLT_MAX, CVAR_CHEAT,
                         "Set the side-to-side deceleration of the player helicopter (as a fraction of acceleration). "
                         "So 1.0 makes it equal to the acceleration.");
  vehHelicopterInvertUpDown = Cvar_RegisterBool("vehHelicopterInvertUpDown", 0, CVAR_CHEAT,
                                                "Invert the altitude control on the player helicopter.");
  vehHelicopterYawOnLeftStick = Cvar_RegisterFloat("vehHelicopterYawOnLeftStick", 5.0f, 0.0f, FLT_MAX, CVAR_CHEAT,
                                                   "The yaw speed created by the left stick when pushing the stick "
                                                   "diagonally (e.g., moving forward and strafing slightly).");
  vehHelicopterTiltSpeed = Cvar_RegisterFloat("vehHelicopterTiltSpeed", 1.2f, 0.01f, FLT_MAX, CVAR_CHEAT,
                                              "The rate at which the player helicopter's tilt responds");
  // The minimum is 0.01 here, so tilt from acceleration can be made tiny but not switched off; the
  // other tilt sources accept 0.
  vehHelicopterTiltFromAcceleration = Cvar_RegisterFloat("vehHelicopterTiltFromAcceleration", 2.0f, 0.01f, FLT_MAX,
                                                         CVAR_CHEAT, "The amount of tilt caused by acceleration");
  vehHelicopterTiltFromDeceleration = Cvar_RegisterFloat("vehHelicopterTiltFromDeceleration", 2.0f, 0.0f, FLT_MAX,
                                                         CVAR_CHEAT, "The amount of tilt caused by deceleration");
  vehHelicopterTiltFromVelocity = Cvar_RegisterFloat("vehHelicopterTiltFromVelocity", 1.0f, 0.0f, FLT_MAX, CVAR_CHEAT,
                                                     "The amount of tilt caused by the current velocity");
  // This source and the one for yawing while moving forward default to 0, so neither adds tilt
  // until it is raised.
  vehHelicopterTiltFromControllerAxes = Cvar_RegisterFloat(
      "vehHelicopterTiltFromControllerAxes", 0.0f, 0.0f, FLT_MAX, CVAR_CHEAT,
      "The amount of tilt caused by the desired velocity (i.e., the amount of controller stick deflection)");
  vehHelicopterTiltFromFwdAndYaw = Cvar_RegisterFloat("vehHelicopterTiltFromFwdAndYaw", 0.0f, 0.0f, FLT_MAX, CVAR_CHEAT,
                                                      "The amount of roll caused by yawing while moving forward.");
  // A fraction of top speed: with the 150 MPH limit, 1.0 means 150 MPH and 0.5 would mean 75.
  vehHelicopterTiltFromFwdAndYaw_VelAtMaxTilt = Cvar_RegisterFloat(
      "vehHelicopterTiltFromFwdAndYaw_VelAtMaxTilt", 1.0f, 0.0f, FLT_MAX, CVAR_CHEAT,
      "The forward speed (as a fraction of top speed) at which the tilt due to yaw reaches is maximum value.");
  // This setting and the next carry no flags, so they are not cheat-protected like the rest of the
  // group.
  vehHelicopterJitterJerkyness = Cvar_RegisterFloat("vehHelicopterJitterJerkyness", 0.3f, 0.0001f, FLT_MAX, 0,
                                                    "Specifies how jerky the tilt jitter should be");
  vehHelicopterHeadSwayDontSwayTheTurret =
      Cvar_RegisterBool("vehHelicopterHeadSwayDontSwayTheTurret", 1, 0,
                        "If set, the turret will not fire through the crosshairs, but straight ahead of the vehicle, "
                        "when the player is not freelooking.");
  // The minimum of 0.0001 keeps the momentum above zero.
  vehHelicopterTiltMomentum =
      Cvar_RegisterFloat("vehHelicopterTiltMomentum", 0.4f, 0.0001f, FLT_MAX, CVAR_CHEAT,
                         "The amount of rotational momentum the helicopter has with regards to tilting.");
}

// These defaults are separate from the helicopter's, and the switch for debug information starts
// off.
void G_VehRegisterCvars() {
  vehDebugServer = Cvar_RegisterBool("vehDebugServer", 0, CVAR_CHEAT, "Turn on debug information for vehicles");
  vehTextureScrollScale = Cvar_RegisterFloat("vehTextureScrollScale", 0.0f, 0.0f, FLT_MAX, CVAR_CHEAT,
                                             "Scale vehicle texture scroll scale by this amount (debug only)");
  // With the defaults, 200 horsepower moves 5200 pounds, or 26 pounds for each horsepower. All
  // three test values may be set to 0, so a reader that divides by one must allow for that.
  vehTestHorsepower = Cvar_RegisterFloat("vehTestHorsepower", 200.0f, 0.0f, FLT_MAX, CVAR_CHEAT, "");
  vehTestWeight = Cvar_RegisterFloat("vehTestWeight", 5200.0f, 0.0f, FLT_MAX, CVAR_CHEAT, "lbs");
  vehTestMaxMPH = Cvar_RegisterFloat("vehTestMaxMPH", 40.0f, 0.0f, FLT_MAX, CVAR_CHEAT, "");
}

// Covers missile flight only; the drawing and printing switches are registered by
// G_RegisterMissileDebugCvars and need that call as well.
void G_RegisterMissileCvars() {
  missileHellfireMaxSlope =
      Cvar_RegisterFloat("missileHellfireMaxSlope", 0.5f, 0.0f, FLT_MAX, CVAR_CHEAT,
                         "This limits how steeply the hellfire missile can turn upward when climbing");
  // The minimum of 0.1 means the upward curve cannot be switched off here, while the slope limit
  // before it can go down to 0.
  missileHellfireUpAccel = Cvar_RegisterFloat("missileHellfireUpAccel", 1000.0f, 0.1f, FLT_MAX, CVAR_CHEAT,
                                              "The rate at which the hellfire missile curves upward");
  // The height is measured above the target, not above the launcher: for a target at height 500,
  // direct fire aims for 10500 while climbing, and top fire for 15500.
  missileJavClimbHeightDirect =
      Cvar_RegisterFloat("missileJavClimbHeightDirect", 10000.0f, 0.0f, FLT_MAX, CVAR_CHEAT,
                         "In direct-fire mode, how far above the target the rocket will aim for when climbing.");
  missileJavClimbHeightTop =
      Cvar_RegisterFloat("missileJavClimbHeightTop", 15000.0f, 0.0f, FLT_MAX, CVAR_CHEAT,
                         "In top-fire mode, how far above the target the rocket will aim for when climbing.");
  // Lowering the angle makes the missile climb for longer, so top fire, with 50 against 85, climbs
  // higher.
  missileJavClimbAngleDirect =
      Cvar_RegisterFloat("missileJavClimbAngleDirect", 85.0f, 0.0f, FLT_MAX, CVAR_CHEAT,
                         "In direct-fire mode, the minimum angle between the rocket and target until the rocket stops "
                         "climbing. Smaller angles make for higher climbs.");
  missileJavClimbAngleTop =
      Cvar_RegisterFloat("missileJavClimbAngleTop", 50.0f, 0.0f, FLT_MAX, CVAR_CHEAT,
                         "In top-fire mode, the minimum angle between the rocket and target until the rocket stops "
                         "climbing. Smaller angles make for higher climbs.");
  // The default of 0 asks for no particular height before descent in direct fire, while top fire
  // must first reach 3000.
  missileJavClimbCeilingDirect =
      Cvar_RegisterFloat("missileJavClimbCeilingDirect", 0.0f, 0.0f, FLT_MAX, CVAR_CHEAT,
                         "In direct-fire mode, how high the missile needs to reach before it descends.");
  missileJavClimbCeilingTop =
      Cvar_RegisterFloat("missileJavClimbCeilingTop", 3000.0f, 0.0f, FLT_MAX, CVAR_CHEAT,
                         "In top-fire mode, how high the missile needs to reach before it descends.");
  // At 60 degrees per second a half turn takes 3 seconds; the 100 of top fire cuts that to 1.8.
  missileJavTurnRateDirect = Cvar_RegisterFloat("missileJavTurnRateDirect", 60.0f, 0.0f, FLT_MAX, CVAR_CHEAT,
                                                "In direct-fire mode, how sharp the rocket can turn, in angles/sec.");
  missileJavTurnRateTop = Cvar_RegisterFloat("missileJavTurnRateTop", 100.0f, 0.0f, FLT_MAX, CVAR_CHEAT,
                                             "In top-fire mode, how sharp the rocket can turn, in angles/sec.");
  // From rest, 300 takes about 3.3 seconds to reach the climbing limit of 1000. Descent uses 3000,
  // which goes from 1000 to its limit of 6000 in about 1.7 seconds.
  missileJavAccelClimb = Cvar_RegisterFloat("missileJavAccelClimb", 300.0f, 0.0f, FLT_MAX, CVAR_CHEAT,
                                            "Rocket acceleration when climbing.");
  missileJavAccelDescend = Cvar_RegisterFloat("missileJavAccelDescend", 3000.0f, 0.0f, FLT_MAX, CVAR_CHEAT,
                                              "Rocket acceleration when descending towards target.");
  missileJavSpeedLimitClimb = Cvar_RegisterFloat("missileJavSpeedLimitClimb", 1000.0f, 0.0f, FLT_MAX, CVAR_CHEAT,
                                                 "Rocket's speed limit when climbing.");
  missileJavSpeedLimitDescend = Cvar_RegisterFloat("missileJavSpeedLimitDescend", 6000.0f, 0.0f, FLT_MAX, CVAR_CHEAT,
                                                   "Rocket's speed limit when descending towards target.");
  // Limited to 0 through 1, unlike the open-ended missile settings around it.
  missileJavTurnDecel = Cvar_RegisterFloat("missileJavTurnDecel", 0.05f, 0.0f, 1.0f, CVAR_CHEAT, "");
  missileJavClimbToOwner = Cvar_RegisterFloat("missileJavClimbToOwner", 700.0f, 0.0f, FLT_MAX, CVAR_CHEAT, "");
  // A depth below the surface: at the default, an explosion 50 deep still plays its effect and
  // sound, and one 70 deep does not.
  missileWaterMaxDepth = Cvar_RegisterFloat(
      "missileWaterMaxDepth", 60.0f, 0.0f, FLT_MAX, CVAR_CHEAT,
      "If a missile explodes deeper under water than this, they explosion effect/sound will not play.");
}

// All three switches start off and carry no cheat flag, so they can be turned on without enabling
// cheats.
void G_RegisterMissileDebugCvars() {
  missileDebugDraw = Cvar_RegisterBool("missileDebugDraw", 0, 0, "Draw guided missile trajectories.");
  missileDebugText = Cvar_RegisterBool("missileDebugText", 0, 0, "Print debug missile info to console.");
  missileDebugAttractors =
      Cvar_RegisterBool("missileDebugAttractors", 0, 0,
                        "Draw the attractors and repulsors. Attractors are green, and repulsors are yellow.");
}
