// Fuzz target of the weapon state machine: eight weapons whose timings and kinds the input sets,
// an arbitrary weapon part of the player state (weapon and offhand indexes anywhere, any state,
// timers, flags and ammunition) and a run of user commands with any buttons, weapon and offhand
// bytes, each through aiming, the spread and the weapon step, then the kick, sway and angle
// routines. Every step leaves the weapon and offhand indexes registered ones, the aim blend in
// 0..1, the spread in 0..255 and every angle finite; the only drops are the offhand refusals.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "../support/pmove_map.h"

namespace {

constexpr int kWeapons = 8;
// Static because bg_weaponDefs keeps pointers into this array after an input ends; each input
// refills all eight before it runs a command.
WeaponDef g_defs[kWeapons];

// Takes the input from the front, one byte at a time. Once it is empty each read gives 0, so a
// short input still fills every field, and the same bytes give the same run.
struct Reader {
  const uint8_t *data;
  size_t size;
  uint8_t Byte() {
    if (!size) return 0;
    --size;
    return *data++;
  }
  int Word() { return Byte() | (Byte() << 8); }
  // Gives -range..range, both ends included: with range 300 a word of 1000 becomes 1000 % 601 -
  // 300 = 99. An exhausted input gives -range, not 0.
  int Signed(int range) { return Word() % (2 * range + 1) - range; }
  // A word of 0 gives lo and 65535 gives hi, so the result is finite for finite bounds, and an
  // exhausted input gives lo.
  float Range(float lo, float hi) { return lo + (hi - lo) * static_cast<float>(Word()) / 65535.0f; }
};

[[noreturn]] void Fail(const char *what) {
  fprintf(stderr, "weapon_state: %s\n", what);
  __builtin_trap();
}
void Check(bool ok, const char *what) {
  if (!ok) Fail(what);
}
void CheckFinite(const float *v, int n, const char *what) {
  for (int i = 0; i < n; ++i) Check(std::isfinite(v[i]), what);
}

// A weapon from the input: times up to 2 s, any kind, trigger and reload style.
void ReadWeapon(Reader &in, WeaponDef &d, int index) {
  // The slot still holds the last input's weapon; without the wipe a failure could depend on
  // earlier inputs. The string setup has to follow, since the wipe would undo it.
  d = WeaponDef{};
  BG_SetWeaponStringsEmpty(&d);
  d.internalName = "fuzz";
  // Each weapon has ammunition and clip slots of its own, numbered as the weapon, so filling the
  // first kWeapons counts of the player state covers them all.
  d.ammoIndex = d.clipIndex = index;
  d.sharedAmmoCapIndex = -1;
  // One byte sets three fields from overlapping bits, so they do not vary independently: 182 gives
  // type 182 & 3 = 2, fire type 45 % 5 = 0 and class 5.
  const int kinds = in.Byte();
  d.weaponType = kinds & 3;
  d.fireType = (kinds >> 2) % 5;
  d.weaponClass = (kinds >> 5) % 10;
  // Bits 0 to 12 are one switch each, bits 13 and 14 together make the offhand class 0..3, and bit
  // 15 is not read.
  const int flags = in.Word();
  d.boltAction = flags & 1;
  d.segmentedReload = (flags >> 1) & 1;
  d.holdButtonToThrow = (flags >> 2) & 1;
  d.hasDetonator = (flags >> 3) & 1;
  d.cookOffHold = (flags >> 4) & 1;
  d.clipOnly = (flags >> 5) & 1;
  d.adsFire = (flags >> 6) & 1;
  d.aimDownSight = (flags >> 7) & 1;
  d.adsOverlayReticle = (flags >> 8) & 1;
  d.noPartialReload = (flags >> 9) & 1;
  d.rechamberWhileAds = (flags >> 10) & 1;
  d.freezeMovementWhenFiring = (flags >> 11) & 1;
  d.noAdsWhenMagEmpty = (flags >> 12) & 1;
  d.offhandClass = (flags >> 13) & 3;
  // The order of this list is the order in which the input is read: an entry added in the middle
  // changes what saved inputs mean from there on.
  int *times[] = {&d.fireTime, &d.fireDelay, &d.reloadTime, &d.reloadEmptyTime, &d.reloadAddTime, &d.reloadStartTime,
                  &d.reloadStartAddTime, &d.reloadEndTime, &d.rechamberTime, &d.rechamberBoltTime, &d.raiseTime,
                  &d.dropTime, &d.quickDropTime, &d.quickRaiseTime, &d.meleeTime, &d.meleeDelay, &d.holdFireTime,
                  &d.fuseTime, &d.detonateTime, &d.detonateDelay, &d.sprintInTime, &d.sprintOutTime};
  for (int *t : times) *t = in.Word() % 2001;
  d.clipSize = in.Byte() % 40;
  d.reloadAmmoAdd = in.Byte() % 5;
  d.reloadStartAdd = in.Byte() % 5;
  d.meleeDamage = in.Byte() & 1;
  d.adsGunKickReducedKickBullets = in.Byte() % 10;
  d.hipGunKickReducedKickBullets = in.Byte() % 10;
  // Rates of 0 (no aiming time) and spread ranges of no width are in reach on purpose.
  d.adsInRate = (in.Byte() & 3) ? in.Range(0.0f, 0.1f) : 0.0f;
  // Byte values with both low bits clear, one in four, give the rate 0. No range word is read
  // then, so the fields after it start two bytes earlier.
  d.adsOutRate = (in.Byte() & 3) ? in.Range(0.0f, 0.1f) : 0.0f;
  d.hipSpreadStandMin = in.Range(0.0f, 10.0f);
  // An odd byte makes the standing range zero wide. Otherwise the maximum is drawn independently
  // and may lie below the minimum.
  d.hipSpreadMax = (in.Byte() & 1) ? d.hipSpreadStandMin : in.Range(0.0f, 10.0f);
  d.hipSpreadDuckedMin = d.hipSpreadDuckedMax = in.Range(0.0f, 10.0f);
  d.hipSpreadProneMin = in.Range(0.0f, 10.0f);
  d.hipSpreadProneMax = in.Range(0.0f, 10.0f);
  d.hipSpreadDecayRate = in.Range(0.0f, 10.0f);
  d.hipSpreadFireAdd = in.Range(0.0f, 2.0f);
  d.hipSpreadTurnAdd = in.Range(0.0f, 2.0f);
  d.hipSpreadMoveAdd = in.Range(0.0f, 2.0f);
  d.hipSpreadDuckedDecay = d.hipSpreadProneDecay = in.Range(0.0f, 3.0f);
  // Always one of the registered slots, but it may be the weapon itself, and two weapons may name
  // each other.
  d.altWeaponIndex = in.Byte() % kWeapons;
  d.gunMaxPitch = d.gunMaxYaw = in.Range(0.0f, 30.0f);
  d.hipGunKickAccel = d.adsGunKickAccel = in.Range(0.0f, 2000.0f);
  d.hipGunKickSpeedMax = d.adsGunKickSpeedMax = in.Range(0.0f, 2000.0f);
  d.swayMaxAngle = d.adsSwayMaxAngle = in.Range(0.0f, 30.0f);
  d.swayLerpSpeed = d.adsSwayLerpSpeed = in.Range(0.0f, 30.0f);
}

// Holds only after a weapon step: the starting state may have a weapon index of -300 or a spread
// of 300, and the step has to bring them back into range.
void CheckState(const playerState_s &ps) {
  Check(ps.weapon >= 0 && ps.weapon < BG_GetNumWeapons(), "weapon index out of range");
  Check(ps.offHandIndex >= 0 && ps.offHandIndex < BG_GetNumWeapons(), "offhand index out of range");
  Check(std::isfinite(ps.fWeaponPosFrac) && ps.fWeaponPosFrac >= 0.0f && ps.fWeaponPosFrac <= 1.0f, "aim blend");
  Check(std::isfinite(ps.aimSpreadScale) && ps.aimSpreadScale >= 0.0f && ps.aimSpreadScale <= 255.0f, "spread");
  Check(std::isfinite(ps.holdBreathScale), "breath");
}

// Searches inside the text because the part before the bracket varies. The wording must match the
// drop messages exactly, newline included, or a legitimate refusal counts as a failure.
bool IsOffhandDrop(const char *text) {
  return strstr(text, "] Only grenades are currently supported for off hand use\n") ||
         strstr(text, "] No offhand class set\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  pmove_map::Load();
  Reader in{data, size};
  for (int i = 0; i < kWeapons; ++i) {
    ReadWeapon(in, g_defs[i], i);
    bg_weaponDefs[i] = &g_defs[i];
  }
  // The definitions go straight into the table without the loader, so the last index is set by
  // hand; 7 makes slots 0..7 the registered ones.
  bg_lastParsedWeaponIndex = kWeapons - 1;

  static playerState_s ps;
  static pmove_t pm;
  memset(&ps, 0, sizeof(ps));
  memset(&pm, 0, sizeof(pm));
  pm.ps = &ps;
  ps.commandTime = 1000;
  ps.speed = 1 + in.Word() % 400;
  ps.pm_type = in.Byte() % 10;
  // Fills bits 0 to 23; the top byte stays clear.
  ps.pm_flags = in.Word() | (in.Byte() << 16);
  ps.eFlags = in.Word();
  ps.otherFlags = in.Byte();
  ps.perks = in.Word();
  ps.weapFlags = in.Word();
  // Indexes anywhere, states past the last one and below 0, timers either side of 0.
  ps.weapon = in.Signed(300);
  ps.offHandIndex = in.Signed(300);
  ps.offhandSecondary = in.Byte() & 1;
  ps.weaponstate = in.Signed(40);
  ps.weaponTime = in.Signed(5000);
  ps.weaponDelay = in.Signed(5000);
  ps.weaponShotCount = in.Byte() % 8;
  ps.grenadeTimeLeft = in.Signed(5000);
  ps.throwBackGrenadeOwner = (in.Byte() & 1) ? ENTITYNUM_NONE : 5;
  ps.throwBackGrenadeTimeLeft = in.Signed(5000);
  ps.weaponRestrictKickTime = in.Signed(5000);
  ps.fWeaponPosFrac = in.Range(0.0f, 1.0f);  // the blend of a real state is never outside 0..1
  ps.aimSpreadScale = in.Range(-10.0f, 300.0f);
  ps.holdBreathScale = in.Range(0.0f, 2.0f);
  ps.holdBreathTimer = in.Signed(10000);
  ps.spreadOverride = in.Signed(20);
  ps.spreadOverrideState = in.Byte() % 4;
  ps.viewHeightCurrent = in.Range(0.0f, 70.0f);
  ps.viewHeightTarget = (in.Byte() & 1) ? 60 : 11;
  ps.groundEntityNum = (in.Byte() & 1) ? ENTITYNUM_WORLD : ENTITYNUM_NONE;
  ps.cursorHintEntIndex = (in.Byte() & 1) ? ENTITYNUM_NONE : 7;
  ps.damageCount = in.Byte() & 1;
  ps.velocity[0] = in.Range(-400.0f, 400.0f);
  for (unsigned int &w : ps.weapons) w = static_cast<unsigned int>(in.Word() | (in.Word() << 16));
  ps.weaponold[0] = static_cast<unsigned int>(in.Word());
  ps.weaponrechamber[0] = static_cast<unsigned int>(in.Word());
  for (int i = 0; i < kWeapons; ++i) {
    ps.clipAmmoCount[i] = in.Signed(40);
    ps.ammoCount[i] = in.Signed(200);
  }

  // These arrays and the two idle times live outside the loop so that recoil, sway and idle motion
  // build up from command to command.
  float recoilAngles[3] = {}, recoilSpeed[3] = {}, swayView[3] = {}, swayOffset[3] = {}, swayAngles[3] = {};
  float angleOffset[3] = {};
  int idleView = 0, idleWeapon = 0;
  // At most 24 commands, each begun only while input is left; one that runs out midway reads zeros
  // for the rest.
  for (int command = 0; command < 24 && in.size; ++command) {
    pml_t pml = {};
    pml.frameMsec = 1 + in.Byte() % 66;
    pml.frameSeconds = static_cast<float>(pml.frameMsec) * 0.001f;
    pml.nearGround = in.Byte() & 1;
    // The step routines are called directly, so time is advanced here: from 1000, a frame of 50 ms
    // sets both times to 1050. A frame lasts 1 to 66 ms, never 0.
    pm.cmd.serverTime = ps.commandTime + pml.frameMsec;
    ps.commandTime = pm.cmd.serverTime;
    pm.cmd.buttons = in.Word() | ((in.Byte() & 0x1f) << 16);
    pm.cmd.weapon = in.Byte();
    pm.cmd.offHandIndex = in.Byte();
    pm.cmd.forwardmove = static_cast<signed char>(in.Byte());
    pm.cmd.rightmove = static_cast<signed char>(in.Byte());
    pm.cmd.angles[0] = in.Word();
    pm.cmd.angles[1] = in.Word();
    pm.cmd.meleeChargeDist = in.Byte() & 1;
    pm.proneChanged = in.Byte() & 1;
    try {
      PM_AdjustAimSpreadScale(&pm, &pml);
      PM_UpdateAimDownSightFlag(&pm, &pml);
      PM_Weapon(&pm, &pml);
    } catch (const ComErrorJump &) {
      // A refusal ends the input, as the step was cut short and its state need not meet the checks
      // below.
      Check(IsOffhandDrop(com_errorMessage), "a drop other than the offhand refusals");
      return 0;
    }
    CheckState(ps);
    // Saved only after the step, which must still see the command before; for the first command
    // that is all zeros.
    pm.previousCmd = pm.cmd;

    float kick[3];
    BG_WeaponFireRecoil(&ps, recoilSpeed, kick);
    CheckFinite(kick, 3, "view kick");
    // The yaw may jump by up to 720 degrees between commands, giving the sway extreme turns; the
    // next command's step also starts from it.
    ps.viewangles[1] = in.Range(-360.0f, 360.0f);
    BG_CalculateWeaponPosition_Sway(&ps, swayView, swayOffset, swayAngles, 1.0f, pml.frameMsec);
    ViewAngleParms vp = {&ps, 900, ps.commandTime, 5.0f, 3.0f, in.Range(0.0f, 400.0f), pml.frameSeconds, 0.5f, &idleView};
    float viewAngles[3];
    BG_CalculateViewAngles(&vp, viewAngles);
    CheckFinite(viewAngles, 3, "view angles");
    WeaponAngleParms wp = {};
    wp.ps = &ps;
    wp.bobSpeed = vp.bobSpeed;
    wp.frameSeconds = pml.frameSeconds;
    // The parameter block is new each command, so the running values are copied in here and,
    // except for the sway angles, copied back after the call. Without the copy back, recoil would
    // never build up.
    memcpy(wp.angleOffset, angleOffset, sizeof(angleOffset));
    memcpy(wp.recoilAngles, recoilAngles, sizeof(recoilAngles));
    memcpy(wp.recoilSpeed, recoilSpeed, sizeof(recoilSpeed));
    memcpy(wp.swayAngles, swayAngles, sizeof(swayAngles));
    wp.time = ps.commandTime;
    // Lies before the earliest command time, 1001, so the time since the damage kick is always
    // positive.
    wp.damageKickTime = 900;
    wp.idleScale = 0.5f;
    wp.idleTime = &idleWeapon;
    float weaponAngles[3];
    BG_CalculateWeaponAngles(&wp, weaponAngles);
    memcpy(angleOffset, wp.angleOffset, sizeof(angleOffset));
    memcpy(recoilAngles, wp.recoilAngles, sizeof(recoilAngles));
    memcpy(recoilSpeed, wp.recoilSpeed, sizeof(recoilSpeed));
    CheckFinite(weaponAngles, 3, "weapon angles");
    // Recoil is carried into the next command, so a value that is not finite is caught here,
    // before it spreads.
    CheckFinite(recoilAngles, 3, "recoil");
    CheckFinite(swayOffset, 3, "sway");
  }
  return 0;
}
