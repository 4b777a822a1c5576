// The weapon state machine driven through movement: a player standing on the movement test map
// with weapons registered for the test, user commands of 10 ms (one movement step each), and the
// states, timers, ammunition and events the weapon rules give, worked out from them by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "bg/bg_weapondef.h"
#include "support/pmove_map.h"

namespace {

using pmove_map::Player;

enum {
  kNone = 0,
  kRifle,
  kBurst,
  kPistol,
  kDelayed,
  kFrag,
  kBolt,
  kShotgun,
  kLauncher,
  kSniper,
  kDetonator,
  kWeaponCount,
};
constexpr int kStep = 10;
constexpr int kAttack = 0x1, kMelee = 0x4, kReload = 0x10, kAds = 0x800, kHoldBreath = 0x2000, kFragButton = 0x4000;

WeaponDef g_defs[kWeaponCount];

WeaponDef &Define(int index, const char *name) {
  WeaponDef &d = g_defs[index];
  d = WeaponDef{};
  BG_SetWeaponStringsEmpty(&d);
  d.internalName = name;
  d.ammoIndex = index;
  d.clipIndex = index;
  d.sharedAmmoCapIndex = -1;
  d.adsInRate = 1.0f / 200.0f;
  d.adsOutRate = 1.0f / 250.0f;
  return d;
}

void DefineWeapons() {
  Define(kNone, "none");
  WeaponDef &rifle = Define(kRifle, "rifle");
  rifle.fireTime = 100;
  rifle.clipSize = 30;
  rifle.maxAmmo = 120;
  rifle.reloadTime = 2500;
  rifle.reloadEmptyTime = 3100;
  rifle.reloadAddTime = 1800;
  rifle.raiseTime = 600;
  rifle.firstRaiseTime = 900;
  rifle.dropTime = 500;
  rifle.quickDropTime = 250;
  rifle.quickRaiseTime = 300;
  rifle.emptyRaiseTime = 700;
  rifle.meleeDamage = 135;
  rifle.meleeTime = 500;
  rifle.meleeDelay = 100;
  rifle.aimDownSight = 1;
  rifle.hipSpreadFireAdd = 0.1f;
  rifle.sprintInTime = 200;
  rifle.sprintOutTime = 150;
  WeaponDef &burst = Define(kBurst, "burst");
  burst.fireType = 3;
  burst.fireTime = 80;
  burst.clipSize = 30;
  WeaponDef &pistol = Define(kPistol, "pistol");
  pistol.fireType = 1;
  pistol.fireTime = 60;
  pistol.clipSize = 8;
  pistol.weaponClass = 4;
  pistol.firstRaiseTime = 400;
  pistol.raiseTime = 200;
  pistol.dropTime = 150;
  WeaponDef &delayed = Define(kDelayed, "delayed");
  delayed.fireDelay = 100;
  delayed.fireTime = 250;
  delayed.clipSize = 10;
  WeaponDef &frag = Define(kFrag, "frag");
  frag.weaponType = WEAPTYPE_GRENADE;
  frag.offhandClass = 1;
  frag.clipOnly = 1;
  frag.clipSize = 2;
  frag.holdFireTime = 300;
  frag.fuseTime = 500;
  frag.cookOffHold = 1;
  frag.fireTime = 400;
  frag.fireDelay = 200;
  WeaponDef &bolt = Define(kBolt, "bolt");
  bolt.fireType = 1;
  bolt.boltAction = 1;
  bolt.fireTime = 100;
  bolt.rechamberTime = 1000;
  bolt.rechamberBoltTime = 600;
  bolt.clipSize = 5;
  WeaponDef &shotgun = Define(kShotgun, "shotgun");
  shotgun.segmentedReload = 1;
  shotgun.reloadStartTime = 300;
  shotgun.reloadTime = 500;
  shotgun.reloadEmptyTime = 500;
  shotgun.reloadEndTime = 400;
  shotgun.reloadAmmoAdd = 1;
  shotgun.clipSize = 4;
  shotgun.fireTime = 100;
  WeaponDef &launcher = Define(kLauncher, "launcher");
  launcher.weaponType = WEAPTYPE_PROJECTILE;
  launcher.clipOnly = 1;
  launcher.clipSize = 1;
  launcher.dropTime = 200;
  WeaponDef &sniper = Define(kSniper, "sniper");
  sniper.fireType = 1;
  sniper.fireTime = 100;
  sniper.clipSize = 5;
  sniper.aimDownSight = 1;
  sniper.adsOverlayReticle = 1;
  WeaponDef &detonator = Define(kDetonator, "detonator");
  detonator.weaponType = WEAPTYPE_GRENADE;
  detonator.hasDetonator = 1;
  detonator.detonateTime = 300;
  detonator.detonateDelay = 100;
  detonator.clipSize = 1;
}

class WeaponStateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pmove_map::Reload();
    cm_fuzz::QuietStdout(false);
  }

  void SetUp() override {
    std::copy(std::begin(bg_weaponDefs), std::end(bg_weaponDefs), savedDefs_);
    savedLast_ = bg_lastParsedWeaponIndex;
    Reset();
  }

  // The weapons as defined above and a fresh player standing on the floor.
  void Reset() {
    const Player fresh(-100.0f, 0.0f, 0.0f);
    p_.ps = fresh.ps;
    p_.pm = fresh.pm;
    p_.pm.ps = &p_.ps;
    all_.clear();
    DefineWeapons();
    for (int i = 0; i < kWeaponCount; ++i) bg_weaponDefs[i] = &g_defs[i];
    bg_lastParsedWeaponIndex = kWeaponCount - 1;
    p_.Command(8, 0, 0);  // onto the floor
    p_.ps.otherFlags = 0x4;
    p_.ps.holdBreathScale = 1.0f;
    p_.ps.throwBackGrenadeOwner = ENTITYNUM_NONE;
    p_.ps.cursorHintEntIndex = ENTITYNUM_NONE;
  }

  void TearDown() override {
    std::copy(std::begin(savedDefs_), std::end(savedDefs_), bg_weaponDefs);
    bg_lastParsedWeaponIndex = savedLast_;
    Cvar_Reset("player_adsExitDelay");
    Cvar_Reset("perk_weapReloadMultiplier");
  }

  // Owns the weapon, raised before, with the clip and reserve given, and holds it ready.
  void Give(int weapon, int clip, int reserve) {
    p_.ps.weapons[weapon >> 5] |= 1u << (weapon & 31);
    p_.ps.weaponold[weapon >> 5] |= 1u << (weapon & 31);
    p_.ps.clipAmmoCount[weapon] = clip;
    p_.ps.ammoCount[weapon] = reserve;
  }
  void Hold(int weapon, int clip, int reserve) {
    Give(weapon, clip, reserve);
    p_.ps.weapon = weapon;
    p_.pm.cmd.weapon = static_cast<byte>(weapon);
  }

  // One command of 10 ms; the events it pushed, in order.
  std::vector<int> Run(int buttons, int forward = 0) {
    const int before = p_.ps.eventSequence;
    p_.Command(kStep, forward, 0, buttons);
    const int count = (p_.ps.eventSequence - before + 256) % 256;
    EXPECT_LE(count, 4) << "events were lost from the ring";
    std::vector<int> events;
    for (int i = 0; i < count; ++i) events.push_back(p_.ps.events[(before + i) & 3]);
    all_.insert(all_.end(), events.begin(), events.end());
    return events;
  }
  // One weapon step of 10 ms alone, as movement runs it (for flags movement itself would change).
  void Step(int buttons) {
    p_.pm.cmd.buttons = buttons;
    pml_t pml = {};
    pml.frameMsec = kStep;
    pml.frameSeconds = 0.01f;
    PM_Weapon(&p_.pm, &pml);
    p_.pm.previousCmd = p_.pm.cmd;
  }
  // Commands for the time given; the events of all of them.
  std::vector<int> RunFor(int msec, int buttons, int forward = 0) {
    std::vector<int> events;
    for (int t = 0; t < msec; t += kStep) {
      const std::vector<int> e = Run(buttons, forward);
      events.insert(events.end(), e.begin(), e.end());
    }
    return events;
  }
  static int Count(const std::vector<int> &events, int event) {
    return static_cast<int>(std::count(events.begin(), events.end(), event));
  }
  int Clip(int weapon) const { return p_.ps.clipAmmoCount[weapon]; }
  int Anim() const { return p_.ps.weapAnim & ~0x200; }
  bool Owns(int weapon) const { return (p_.ps.weapons[weapon >> 5] >> (weapon & 31)) & 1; }

  Player p_{-100.0f, 0.0f, 0.0f};
  std::vector<int> all_;
  WeaponDef *savedDefs_[MAX_WEAPONS];
  int savedLast_ = 0;
};

TEST_F(WeaponStateTest, TriggerModesFireTheirShotsWhileTheButtonIsHeld) {
  struct Case {
    int weapon;
    int shotsInASecond;
  };
  // Full auto every fireTime (100 ms: 10 in a second); a 3-round burst three shots 80 ms apart,
  // then nothing while the button stays down; a single shot once per press.
  for (const Case &c : {Case{kRifle, 10}, Case{kBurst, 3}, Case{kPistol, 1}}) {
    Reset();
    Hold(c.weapon, 30, 0);
    const std::vector<int> events = RunFor(1000, kAttack);
    EXPECT_EQ(Count(events, EV_FIRE_WEAPON), c.shotsInASecond) << c.weapon;
    EXPECT_EQ(Clip(c.weapon), 30 - c.shotsInASecond) << c.weapon;
    // Released and pressed again: the next shot comes at once.
    Run(0);
    Run(0);
    EXPECT_EQ(Count(Run(kAttack), EV_FIRE_WEAPON), 1) << c.weapon;
  }
}

TEST_F(WeaponStateTest, ABurstFinishesAfterTheButtonIsLetGoThenCoolsDown) {
  Hold(kBurst, 30, 0);
  EXPECT_EQ(Count(Run(kAttack), EV_FIRE_WEAPON), 1);
  EXPECT_EQ(p_.ps.weaponShotCount, 1);
  EXPECT_EQ(p_.ps.weaponstate, WSTATE_FIRING);
  // Shots 2 and 3 follow 80 and 160 ms after the first with the button up.
  std::vector<int> fired;
  for (int i = 1; i <= 24; ++i) {
    if (Count(Run(0), EV_FIRE_WEAPON)) fired.push_back(i * kStep);
  }
  EXPECT_EQ(fired, (std::vector<int>{80, 160}));
  // 80 ms after the third shot the burst is over: 200 ms of the default cool-down, ready.
  EXPECT_EQ(p_.ps.weaponstate, WSTATE_READY);
  EXPECT_EQ(p_.ps.weaponTime, 200);
  EXPECT_EQ(p_.ps.weaponShotCount, 3);
  EXPECT_EQ(Count(RunFor(150, kAttack), EV_FIRE_WEAPON), 0) << "no shot during the cool-down";
  RunFor(50, 0);
  EXPECT_EQ(p_.ps.weaponShotCount, 0);
  EXPECT_EQ(p_.ps.weaponTime, 0);
}

TEST_F(WeaponStateTest, TheShotsOfAFullAutoRifleTakeItsRoundsAndTheLastOneIsMarked) {
  Hold(kRifle, 2, 0);
  std::vector<int> e = Run(kAttack);
  EXPECT_EQ(e, (std::vector<int>{EV_FIRE_WEAPON}));
  EXPECT_EQ(Anim(), 2);
  EXPECT_EQ(p_.ps.weaponTime, 100);
  // The spread opens by hipSpreadFireAdd x 255 with each shot from the hip.
  EXPECT_NEAR(p_.ps.aimSpreadScale, 25.5f, 0.01f);
  EXPECT_EQ(p_.ps.eFlags & EF_FIRING, EF_FIRING);
  e = RunFor(100, kAttack);
  // The last round: its own event and animation, and no ammunition left at all.
  EXPECT_EQ(e, (std::vector<int>{EV_FIRE_WEAPON_LASTSHOT, EV_NOAMMO}));
  EXPECT_EQ(Anim(), 3);
  EXPECT_EQ(Clip(kRifle), 0);
  // Empty with no reserve: a click every 500 ms and no shot.
  e = RunFor(1000, kAttack);
  EXPECT_EQ(Count(e, EV_FIRE_WEAPON) + Count(e, EV_FIRE_WEAPON_LASTSHOT), 0);
  EXPECT_EQ(Count(e, EV_NOAMMO), 2);
}

TEST_F(WeaponStateTest, ADelayedWeaponFiresOnTheDelayedPass) {
  Hold(kDelayed, 10, 0);
  EXPECT_TRUE(Run(kAttack).empty());
  EXPECT_EQ(p_.ps.weaponstate, WSTATE_FIRING);
  EXPECT_EQ(p_.ps.weaponDelay, 100);
  EXPECT_EQ(Clip(kDelayed), 10);
  std::vector<int> fired;
  for (int t = kStep; t <= 400; t += kStep) {
    if (Count(Run(kAttack), EV_FIRE_WEAPON)) fired.push_back(t);
  }
  // 100 ms after the press; the next press comes fireTime (250 ms) after the first, its shot 100 later.
  EXPECT_EQ(fired, (std::vector<int>{100, 350}));
  EXPECT_EQ(Clip(kDelayed), 8);
}

TEST_F(WeaponStateTest, AReloadAddsTheRoundsAtItsAddTimeAndEndsAtItsTime) {
  struct Case {
    int clip, reserve, perks;
    bool button;
    int eventFirst, time, addAt, clipAfter, reserveAfter;
  };
  // An empty clip reloads by itself with the empty time (3100 ms); a part-full one on the button
  // with the normal time (2500 ms); both add their rounds at reloadAddTime (1800 ms). A small
  // reserve fills what it can.
  for (const Case &c : {Case{0, 120, 0, false, EV_RELOAD_FROM_EMPTY, 3100, 1800, 30, 90},
                        Case{10, 120, 0, true, EV_RELOAD, 2500, 1800, 30, 100},
                        Case{20, 5, 0, true, EV_RELOAD, 2500, 1800, 25, 0}}) {
    Reset();
    Hold(kRifle, c.clip, c.reserve);
    const std::vector<int> start = Run(c.button ? kReload : 0);
    EXPECT_EQ(start, (std::vector<int>{EV_RESET_ADS, EV_RELOAD_START_NOTIFY, c.eventFirst})) << c.clip;
    EXPECT_EQ(p_.ps.weaponstate, WSTATE_RELOADING);
    EXPECT_EQ(p_.ps.weaponTime, c.time);
    EXPECT_EQ(p_.ps.weaponDelay, c.addAt);
    RunFor(c.addAt - kStep, 0);
    EXPECT_EQ(Clip(kRifle), c.clip);
    EXPECT_EQ(Run(0), (std::vector<int>{EV_RELOAD_ADDAMMO}));
    EXPECT_EQ(Clip(kRifle), c.clipAfter);
    EXPECT_EQ(p_.ps.ammoCount[kRifle], c.reserveAfter);
    RunFor(c.time - c.addAt - kStep, 0);
    EXPECT_EQ(p_.ps.weaponstate, WSTATE_RELOADING);
    Run(0);
    EXPECT_EQ(p_.ps.weaponstate, WSTATE_READY) << c.clip;
  }
  // The fast-reload perk with a multiplier of 0: the whole reload runs out in the next step.
  SetUp();
  Cvar_SetFloat(perk_weapReloadMultiplier, 0.0f);
  Hold(kRifle, 10, 120);
  p_.ps.perks = 0x4;
  Run(kReload);
  EXPECT_EQ(p_.ps.weaponstate, WSTATE_RELOADING);
  EXPECT_EQ(Run(0), (std::vector<int>{EV_RELOAD_ADDAMMO}));
  EXPECT_EQ(p_.ps.weaponstate, WSTATE_READY);
  EXPECT_EQ(Clip(kRifle), 30);
}

TEST_F(WeaponStateTest, ASegmentedReloadAddsOneRoundASegmentAndCanBeInterrupted) {
  Hold(kShotgun, 2, 10);
  EXPECT_EQ(Run(kReload), (std::vector<int>{EV_RESET_ADS, EV_RELOAD_START_NOTIFY, EV_RELOAD_START}));
  EXPECT_EQ(p_.ps.weaponstate, WSTATE_RELOAD_START);
  EXPECT_EQ(Anim(), 15);
  RunFor(290, 0);
  EXPECT_EQ(Run(0), (std::vector<int>{EV_RELOAD}));  // 300: the first segment
  EXPECT_EQ(p_.ps.weaponstate, WSTATE_RELOADING);
  RunFor(490, 0);
  EXPECT_EQ(Run(0), (std::vector<int>{EV_RELOAD_ADDAMMO, EV_RELOAD}));  // 800: one round, the next segment
  EXPECT_EQ(Clip(kShotgun), 3);
  RunFor(490, 0);
  EXPECT_EQ(Run(0), (std::vector<int>{EV_RELOAD_ADDAMMO, EV_RELOAD_END}));  // 1300: full, the end
  EXPECT_EQ(Clip(kShotgun), 4);
  EXPECT_EQ(p_.ps.ammoCount[kShotgun], 8);
  EXPECT_EQ(p_.ps.weaponstate, WSTATE_RELOAD_END);
  RunFor(400, 0);
  EXPECT_EQ(p_.ps.weaponstate, WSTATE_READY);

  // Fire pressed during a segment: that segment ends the reload.
  SetUp();
  Hold(kShotgun, 0, 10);
  RunFor(310, 0);  // the reload starts by itself in the first command
  EXPECT_EQ(p_.ps.weaponstate, WSTATE_RELOADING);
  Run(kAttack);
  EXPECT_EQ(p_.ps.weaponstate, WSTATE_RELOADING_INTERRUPT);
  const std::vector<int> e = RunFor(490, 0);
  EXPECT_EQ(Count(e, EV_RELOAD_ADDAMMO), 1);
  EXPECT_EQ(Count(e, EV_RELOAD_END), 1);
  EXPECT_EQ(Clip(kShotgun), 1);
}

TEST_F(WeaponStateTest, SwitchingPutsAwayAndRaisesWithTheTimesOfBothWeapons) {
  Hold(kRifle, 30, 0);
  p_.ps.weapons[0] |= 1u << kPistol;
  p_.ps.clipAmmoCount[kPistol] = 8;
  p_.pm.cmd.weapon = kPistol;
  // A pistol comes up quickly: the rifle's quick drop, then the pistol's first raise.
  EXPECT_EQ(Run(0), (std::vector<int>{EV_PUTAWAY_WEAPON}));
  EXPECT_EQ(p_.ps.weaponstate, WSTATE_DROPPING_QUICK);
  EXPECT_EQ(p_.ps.weaponTime, 250);
  EXPECT_EQ(Anim(), 19);
  RunFor(240, 0);
  EXPECT_EQ(p_.ps.weapon, kRifle);
  EXPECT_EQ(Run(0), (std::vector<int>{EV_FIRST_RAISE_WEAPON}));
  EXPECT_EQ(p_.ps.weapon, kPistol);
  EXPECT_EQ(p_.ps.weaponstate, WSTATE_RAISING);
  EXPECT_EQ(p_.ps.weaponTime, 400);
  EXPECT_EQ(Anim(), 12);
  EXPECT_EQ(p_.ps.aimSpreadScale, 255.0f);
  RunFor(400, 0);
  EXPECT_EQ(p_.ps.weaponstate, WSTATE_READY);
  // Back to the rifle: the pistol's normal drop, then the rifle's raise (it was up before).
  p_.pm.cmd.weapon = kRifle;
  Run(0);
  EXPECT_EQ(p_.ps.weaponstate, WSTATE_DROPPING);
  EXPECT_EQ(p_.ps.weaponTime, 150);
  RunFor(150, 0);
  EXPECT_EQ(p_.ps.weapon, kRifle);
  EXPECT_EQ(p_.ps.weaponTime, 600);
  EXPECT_EQ(Anim(), 11);
  EXPECT_EQ(Count(all_, EV_RAISE_WEAPON), 1);
  // Choosing the weapon again while it is being put away cancels the drop.
  RunFor(600, 0);
  p_.pm.cmd.weapon = kPistol;
  Run(0);
  p_.pm.cmd.weapon = kRifle;
  Run(0);
  EXPECT_EQ(p_.ps.weaponstate, WSTATE_READY);
  EXPECT_EQ(p_.ps.weaponTime, 0);
  EXPECT_EQ(Anim(), 1);
}

TEST_F(WeaponStateTest, AnEmptyClipOnlyWeaponIsTakenAfterSwitchingAwayAndUnknownIndexesAreRefused) {
  Hold(kLauncher, 0, 0);
  Give(kRifle, 30, 0);
  p_.pm.cmd.weapon = kRifle;
  RunFor(200, 0);
  Run(0);
  EXPECT_EQ(p_.ps.weapon, kRifle);
  EXPECT_FALSE(Owns(kLauncher));
  EXPECT_TRUE(Owns(kRifle));
  RunFor(600, 0);
  for (int i = kWeaponCount; i < MAX_WEAPONS; ++i) p_.ps.weapons[i >> 5] |= 1u << (i & 31);
  // A command naming a weapon or an offhand beyond the registered ones changes nothing, even
  // with the bits of the player state's weapon set that such an index would read past.
  for (int bad : {static_cast<int>(kWeaponCount), 127, 200, 255}) {
    p_.pm.cmd.weapon = static_cast<byte>(bad);
    p_.pm.cmd.offHandIndex = static_cast<byte>(bad);
    Run(kFragButton);
    EXPECT_EQ(p_.ps.weapon, kRifle) << bad;
    EXPECT_EQ(p_.ps.weaponstate, WSTATE_READY) << bad;
    EXPECT_EQ(p_.ps.offHandIndex, 0) << bad;
  }
  // A player state naming no registered weapon holds no weapon.
  p_.ps.weapon = 300;
  p_.ps.offHandIndex = -5;
  p_.pm.cmd.buttons = kAttack;
  pml_t pml = {};
  pml.frameMsec = kStep;
  pml.frameSeconds = 0.01f;
  PM_Weapon(&p_.pm, &pml);
  EXPECT_EQ(p_.ps.weapon, 0);
  EXPECT_EQ(p_.ps.offHandIndex, 0);
}

TEST_F(WeaponStateTest, AMeleeSwingHitsOnItsDelayAndEndsAtItsTime) {
  Hold(kRifle, 30, 0);
  EXPECT_EQ(Run(kMelee), (std::vector<int>{EV_MELEE_SWIPE}));
  EXPECT_EQ(p_.ps.weaponstate, WSTATE_MELEE_INIT);
  EXPECT_EQ(p_.ps.weaponTime, 500);
  EXPECT_EQ(p_.ps.weaponDelay, 100);
  EXPECT_EQ(Anim(), 8);
  RunFor(90, kMelee);
  EXPECT_EQ(p_.ps.aimSpreadScale, 255.0f);
  EXPECT_EQ(Run(kMelee), (std::vector<int>{EV_FIRE_MELEE}));
  EXPECT_EQ(p_.ps.weaponstate, WSTATE_MELEE_FIRE);
  RunFor(390, 0);
  EXPECT_EQ(p_.ps.weaponstate, WSTATE_MELEE_FIRE);
  Run(0);
  EXPECT_EQ(p_.ps.weaponstate, WSTATE_READY);
  EXPECT_EQ(Count(all_, EV_MELEE_SWIPE), 1) << "holding the button swings once";
}

TEST_F(WeaponStateTest, AnOffhandGrenadeIsPreparedCookedAndThrown) {
  Hold(kRifle, 30, 0);
  Give(kFrag, 2, 0);
  std::vector<int> e = Run(kFragButton);
  EXPECT_EQ(e, (std::vector<int>{EV_SWITCH_OFFHAND, EV_RESET_ADS}));
  EXPECT_EQ(p_.ps.eventParms[(p_.ps.eventSequence - 2) & 3], kFrag);
  EXPECT_EQ(p_.ps.offHandIndex, kFrag);
  EXPECT_EQ(p_.ps.weaponstate, WSTATE_OFFHAND_INIT);
  EXPECT_EQ(p_.ps.weaponTime, 250);  // the rifle's quick drop
  RunFor(240, kFragButton);
  EXPECT_EQ(Run(kFragButton), (std::vector<int>{EV_PREP_OFFHAND}));
  EXPECT_EQ(p_.ps.weaponstate, WSTATE_OFFHAND_PREPARE);
  EXPECT_EQ(p_.ps.weapFlags & WEAPFLAG_OFFHAND, WEAPFLAG_OFFHAND);
  RunFor(300, kFragButton);
  EXPECT_EQ(p_.ps.weaponstate, WSTATE_OFFHAND_START);
  EXPECT_EQ(p_.ps.grenadeTimeLeft, 500);
  // Held: it cooks. Let go after 200 ms of cooking: the throw's delay, then the grenade goes.
  RunFor(200, kFragButton);
  EXPECT_EQ(p_.ps.weaponstate, WSTATE_OFFHAND_START);
  EXPECT_EQ(p_.ps.grenadeTimeLeft, 300);
  Run(0);
  EXPECT_EQ(p_.ps.weaponstate, WSTATE_OFFHAND_HOLD);
  EXPECT_EQ(p_.ps.weaponDelay, 200);
  RunFor(190, 0);
  EXPECT_EQ(Run(0), (std::vector<int>{EV_USE_OFFHAND}));
  EXPECT_EQ(Clip(kFrag), 1);
  p_.ps.grenadeTimeLeft = 0;  // as the game's throw of the grenade does
  EXPECT_EQ(p_.ps.weaponstate, WSTATE_OFFHAND);
  RunFor(200, 0);
  EXPECT_EQ(p_.ps.weaponstate, WSTATE_OFFHAND_END);
  EXPECT_EQ(p_.ps.weaponTime, 300);  // the rifle's quick raise
  RunFor(300, 0);
  EXPECT_EQ(p_.ps.weaponstate, WSTATE_READY);
  EXPECT_EQ(p_.ps.weapFlags & WEAPFLAG_OFFHAND, 0);

  // Cooked too long: it goes off in the hand and its round is used up.
  Run(kFragButton);
  RunFor(250 + 300, kFragButton);
  e = RunFor(500, kFragButton);
  EXPECT_EQ(Count(e, EV_GRENADE_SUICIDE), 1);
  EXPECT_EQ(p_.ps.grenadeTimeLeft, -1);
  EXPECT_EQ(Clip(kFrag), 0);

  // None left: the button says so.
  SetUp();
  Hold(kRifle, 30, 0);
  Give(kFrag, 0, 0);
  EXPECT_EQ(Run(kFragButton), (std::vector<int>{EV_EMPTY_OFFHAND, EV_NO_FRAG_GRENADE_HINT}));
  EXPECT_EQ(p_.ps.weaponstate, WSTATE_READY);
}

TEST_F(WeaponStateTest, AGrenadeInHandCooksWhileTheButtonIsHeldAndIsThrownOnRelease) {
  Hold(kFrag, 2, 0);
  EXPECT_EQ(Run(kAttack), (std::vector<int>{EV_PULLBACK_WEAPON}));
  EXPECT_EQ(p_.ps.grenadeTimeLeft, 500);
  EXPECT_EQ(p_.ps.weaponDelay, 300);  // holdFireTime
  EXPECT_EQ(Anim(), 26);
  // Past the hold time the delay stays at 1 while the button is held; the fuse runs down.
  RunFor(300, kAttack);
  EXPECT_EQ(p_.ps.weaponstate, WSTATE_FIRING);
  EXPECT_EQ(p_.ps.weaponDelay, 1);
  EXPECT_EQ(p_.ps.grenadeTimeLeft, 200);
  EXPECT_EQ(Run(0), (std::vector<int>{EV_FIRE_WEAPON}));
  EXPECT_EQ(Clip(kFrag), 1);
  EXPECT_EQ(p_.ps.weaponTime, 400);  // fireTime, from the throw
  EXPECT_EQ(Count(all_, EV_PULLBACK_WEAPON), 1);
}

TEST_F(WeaponStateTest, ADetonatorFiresOnItsDelayAndTheSprintPoseComesAndGoes) {
  Hold(kDetonator, 1, 0);
  Run(kAttack);
  EXPECT_EQ(p_.ps.weaponstate, WSTATE_DETONATING);
  EXPECT_EQ(p_.ps.weaponTime, 300);
  EXPECT_EQ(Anim(), 27);
  RunFor(90, 0);
  EXPECT_EQ(Run(0), (std::vector<int>{EV_DETONATE}));
  EXPECT_EQ(p_.ps.weaponstate, WSTATE_DETONATING);
  RunFor(200, 0);
  EXPECT_EQ(p_.ps.weaponstate, WSTATE_READY);
  EXPECT_EQ(Count(all_, EV_DETONATE), 1);

  // Sprinting (the flag set as the sprint code sets it): in, loop, out, each with its time.
  Reset();
  Hold(kRifle, 30, 0);
  p_.ps.pm_flags |= PMF_SPRINTING;
  Step(0);
  EXPECT_EQ(p_.ps.weaponstate, WSTATE_SPRINT_RAISE);
  EXPECT_EQ(p_.ps.weaponTime, 200);
  EXPECT_EQ(Anim(), 23);
  for (int i = 0; i < 20; ++i) Step(0);
  EXPECT_EQ(p_.ps.weaponstate, WSTATE_SPRINT_LOOP);
  EXPECT_EQ(Anim(), 24);
  Step(kAttack);
  EXPECT_EQ(p_.ps.weaponstate, WSTATE_SPRINT_LOOP) << "no shot from the sprint pose";
  p_.ps.pm_flags &= ~PMF_SPRINTING;
  Step(0);
  EXPECT_EQ(p_.ps.weaponstate, WSTATE_SPRINT_DROP);
  EXPECT_EQ(p_.ps.weaponTime, 150);
  EXPECT_EQ(Anim(), 25);
  for (int i = 0; i < 15; ++i) Step(0);
  EXPECT_EQ(p_.ps.weaponstate, WSTATE_READY);
}

TEST_F(WeaponStateTest, ABoltActionWeaponWorksItsBoltAfterEachShot) {
  Hold(kBolt, 5, 0);
  Run(kAttack);
  EXPECT_TRUE(BG_WeaponBitIsSet(p_.ps.weaponrechamber, kBolt));
  RunFor(100, 0);
  EXPECT_EQ(p_.ps.weaponstate, WSTATE_READY);
  EXPECT_EQ(Run(0), (std::vector<int>{EV_RECHAMBER_WEAPON}));
  EXPECT_EQ(p_.ps.weaponstate, WSTATE_RECHAMBERING);
  EXPECT_EQ(p_.ps.weaponTime, 1000);
  EXPECT_EQ(p_.ps.weaponDelay, 600);
  EXPECT_EQ(Anim(), 4);
  RunFor(590, 0);
  EXPECT_EQ(Run(0), (std::vector<int>{EV_EJECT_BRASS}));
  EXPECT_FALSE(BG_WeaponBitIsSet(p_.ps.weaponrechamber, kBolt));
  RunFor(390, kAttack);
  EXPECT_EQ(Count(all_, EV_FIRE_WEAPON), 1) << "no shot while the bolt is worked";
  Run(0);
  Run(kAttack);
  EXPECT_EQ(Count(all_, EV_FIRE_WEAPON), 2);
}

TEST_F(WeaponStateTest, AimingDownTheSightBlendsInAndOutAndTheExitDelayHoldsIt) {
  Hold(kRifle, 30, 0);
  Cvar_SetInt(player_adsExitDelay, 300);
  Run(kAds);
  EXPECT_EQ(p_.ps.pm_flags & PMF_SIGHT_AIMING, PMF_SIGHT_AIMING);
  EXPECT_FLOAT_EQ(p_.ps.fWeaponPosFrac, 0.05f);  // 10 ms at 1/200 per ms
  RunFor(200, kAds);
  EXPECT_EQ(p_.ps.fWeaponPosFrac, 1.0f);
  // Let go: the sight stays for 300 ms, then falls at 1/250 per ms.
  RunFor(300, 0);
  EXPECT_EQ(p_.ps.fWeaponPosFrac, 1.0f);
  Run(0);
  EXPECT_FLOAT_EQ(p_.ps.fWeaponPosFrac, 0.96f);
  RunFor(250, 0);
  EXPECT_EQ(p_.ps.fWeaponPosFrac, 0.0f);
  // Nothing to aim without the player's permission bit.
  p_.ps.otherFlags = 0;
  Run(kAds);
  EXPECT_EQ(p_.ps.fWeaponPosFrac, 0.0f);
}

TEST_F(WeaponStateTest, BreathIsHeldForTheHoldTimeThenTheTimerJumpsToHoldPlusGasp) {
  Hold(kSniper, 5, 0);
  RunFor(250, kAds);
  ASSERT_EQ(p_.ps.fWeaponPosFrac, 1.0f);
  Run(kAds | kHoldBreath);
  EXPECT_EQ(p_.ps.weapFlags & WEAPFLAG_HOLD_BREATH, WEAPFLAG_HOLD_BREATH);
  EXPECT_EQ(p_.ps.holdBreathTimer, 10);
  RunFor(4490, kAds | kHoldBreath);
  EXPECT_EQ(p_.ps.holdBreathTimer, 4500);
  EXPECT_EQ(p_.ps.weapFlags & WEAPFLAG_HOLD_BREATH, WEAPFLAG_HOLD_BREATH);
  EXPECT_LT(p_.ps.holdBreathScale, 0.5f) << "holding breath steadies the aim";
  Run(kAds | kHoldBreath);
  EXPECT_EQ(p_.ps.holdBreathTimer, 5500);
  EXPECT_EQ(p_.ps.weapFlags & WEAPFLAG_HOLD_BREATH, 0);
  Run(kAds | kHoldBreath);
  EXPECT_EQ(p_.ps.holdBreathTimer, 5490) << "counts down, the button still held";
}

TEST_F(WeaponStateTest, NightVisionTogglesOnEachPress) {
  Hold(kRifle, 30, 0);
  EXPECT_EQ(Run(BUTTON_NIGHTVISION), (std::vector<int>{EV_NIGHTVISION_WEAR}));
  EXPECT_TRUE(Run(BUTTON_NIGHTVISION).empty());
  Run(0);
  EXPECT_EQ(Run(BUTTON_NIGHTVISION), (std::vector<int>{EV_NIGHTVISION_REMOVE}));
  EXPECT_EQ(p_.ps.weapFlags & WEAPFLAG_NIGHTVISION, 0);
}

TEST(WeaponStateHelpers, AProneMoveInterruptsOnlySomeStates) {
  struct Case {
    int state, result;
    bool reset;
  };
  for (const Case &c : {Case{WSTATE_READY, 1, false}, Case{WSTATE_DROPPING_QUICK, 1, false},
                        Case{WSTATE_FIRING, 0, false}, Case{WSTATE_RECHAMBERING, 1, false},
                        Case{WSTATE_RELOAD_END, 1, false}, Case{WSTATE_MELEE_INIT, 0, false},
                        Case{WSTATE_OFFHAND_END, 0, false}, Case{WSTATE_DETONATING, 1, true},
                        Case{WSTATE_SPRINT_LOOP, 1, true}, Case{WSTATE_NIGHTVISION_REMOVE, 0, false}}) {
    playerState_s ps = {};
    ps.weaponstate = c.state;
    ps.weaponTime = 300;
    ps.weapFlags = WEAPFLAG_OFFHAND;
    EXPECT_EQ(PM_InteruptWeaponWithProneMove(&ps), c.result) << c.state;
    EXPECT_EQ(ps.weaponstate, c.reset ? WSTATE_READY : c.state) << c.state;
    EXPECT_EQ(ps.weaponTime, c.reset ? 0 : 300) << c.state;
    EXPECT_EQ(ps.weapFlags, c.reset ? 0 : WEAPFLAG_OFFHAND) << c.state;
  }
}

}  // namespace
