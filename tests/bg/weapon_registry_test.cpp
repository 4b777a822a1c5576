// The weapon registry with zone files off: the index rules, alternate weapons, the ammunition,
// clip and shared-cap groups, the stand-in for unknown weapons, the 128 slots; then the
// ammunition and offhand rules of a player state over registered weapons.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bg/bg_pmove.h"
#include "net/msg_delta.h"
#include "tests/bg/weapon_fixture.h"

namespace {

using weapon_test::WeaponTest;

// Registers weapons by name and checks the numbers the registry hands out, then how the rules for
// a player state use them. Register passes Remember as the callback, and the indices it collects
// in g_registered show which weapons were announced and in what order. The ammunition tests build
// on the same fixture and fill a zeroed playerState_s by hand: ownership bits through Give, then
// reserve and clip counts at the positions that BG_AmmoForWeapon and BG_ClipForWeapon return for
// registered weapons.
std::vector<unsigned int> g_registered;
// The callback receives nothing but the index, so the list it appends to has to be a global,
// emptied in SetUp.
void Remember(unsigned int weaponIndex) { g_registered.push_back(weaponIndex); }

class WeaponRegistryTest : public WeaponTest {
 protected:
  void SetUp() override {
    // The base SetUp comes first, because it makes the game folder and starts the filesystem that
    // registration reads from. BG_ClearWeaponDef then leaves the registry with nothing but the
    // default in slot 0.
    WeaponTest::SetUp();
    g_registered.clear();
    BG_ClearWeaponDef();
  }
  int Register(const char *name) { return BG_GetWeaponIndexForName(name, Remember); }
};

// The counts start at 1 because entry 0 of each table is taken, so the first real weapon, ammo
// type and clip get index 1.
TEST_F(WeaponRegistryTest, DefaultWeaponIsSlotZeroWithEmptyStrings) {
  const WeaponDef *none = BG_GetWeaponDef(0);
  EXPECT_STREQ(none->internalName, "none");
  EXPECT_STREQ(none->displayName, "");
  EXPECT_STREQ(none->ammoName, "");
  EXPECT_STREQ(none->aiVsAiAccuracyGraph, "noweapon.accu");
  EXPECT_EQ(none->sprintDurationScale, 1.75f);
  EXPECT_EQ(BG_GetNumWeapons(), 1);
  EXPECT_EQ(bg_numAmmoTypes, 1);
  EXPECT_EQ(bg_numWeapClips, 1);
  EXPECT_EQ(bg_numSharedAmmoCaps, 1);
}

TEST_F(WeaponRegistryTest, IndexRulesByName) {
  WriteWeapon("rifle_mp", {{"ammoName", "556"}, {"clipName", "rifle"}});
  // These names mean no weapon: they give 0 without taking a slot or calling the callback, as the
  // list of announced indices further down confirms.
  for (const char *nothing : {"", "none", "NONE"}) EXPECT_EQ(Register(nothing), 0) << nothing;
  EXPECT_EQ(Register("defaultweapon_mp"), 1);
  EXPECT_EQ(Register("rifle_mp"), 2);
  // Found again without case, without loading again (the file is gone).
  std::filesystem::remove(std::filesystem::path(root_) / "main/weapons/mp/rifle_mp");
  EXPECT_EQ(Register("RIFLE_MP"), 2);
  EXPECT_EQ(BG_FindWeaponIndexForName("Rifle_Mp"), 2);
  // Finding, unlike registering, does not load an unknown name; it answers 0, the same as for a
  // null name.
  EXPECT_EQ(BG_FindWeaponIndexForName("other_mp"), 0);
  EXPECT_EQ(BG_FindWeaponIndexForName(nullptr), 0);
  // Two entries only: the second request for the rifle found the existing slot and did not
  // announce it again.
  EXPECT_EQ(g_registered, (std::vector<unsigned int>{1, 2}));
  EXPECT_EQ(BG_GetWeaponIndex(BG_GetWeaponDef(2)), 2);
  EXPECT_EQ(BG_GetWeaponIndex(BG_GetWeaponDef(0)), 0);
  EXPECT_STREQ(BG_WeaponName(2), "rifle_mp");
  // The item list holds 16 runs of 128 entries, one entry per weapon in each run. Weapon 2 is
  // therefore marked at 2, 130, 258 and so on up to 1922.
  for (int variant = 0; variant < 16; ++variant) EXPECT_EQ(bg_itemlist[2 + 128 * variant], 1) << variant;
  EXPECT_EQ(bg_itemlist[3], 0);
  // The reset keeps entry 0 and clears the others.
  bg_itemlist[0] = 1;
  BG_ClearWeaponDef();
  EXPECT_EQ(bg_itemlist[0], 1);
  EXPECT_EQ(bg_itemlist[2], 0);
}

TEST_F(WeaponRegistryTest, AMovementLookUpIsBoundedToTheRegisteredWeaponsAndWithoutThemIsAnEmptyWeapon) {
  WriteWeapon("rifle_mp", {{"ammoName", "556"}});
  EXPECT_EQ(Register("defaultweapon_mp"), 1);
  EXPECT_EQ(Register("rifle_mp"), 2);
  EXPECT_EQ(BG_WeaponDefOrNone(2), BG_GetWeaponDef(2));
  EXPECT_EQ(BG_WeaponDefOrNone(1), BG_GetWeaponDef(1));
  // With two weapons registered, 3 is the first free index, 127 the last slot and 128 the first
  // number past the table. Negative numbers must be caught as well, before they index it.
  for (int outside : {3, 4, 127, 128, -1, -128}) EXPECT_EQ(BG_WeaponDefOrNone(outside), BG_GetWeaponDef(0)) << outside;
  // With not even the default in its slot: a record of zeros with empty strings.
  WeaponDef *const slotZero = bg_weaponDefs[0];
  bg_weaponDefs[0] = nullptr;
  const WeaponDef *none = BG_WeaponDefOrNone(5);
  // The slot is restored before the checks, since they and the teardown work with the registry.
  // The record returned meanwhile is a separate one, not the default in slot 0.
  bg_weaponDefs[0] = slotZero;
  EXPECT_EQ(BG_WeaponDefOrNone(0), slotZero);
  EXPECT_STREQ(none->internalName, "");
  EXPECT_STREQ(none->displayName, "");
  EXPECT_STREQ(none->aiVsAiAccuracyGraph, "");
  EXPECT_EQ(none->moveSpeedScale, 0.0f);
  EXPECT_EQ(none->sprintDurationScale, 0.0f);
}

// A name without a file still gets a slot of its own: the contents come from defaultweapon_mp,
// while the name stays the one asked for. Once that file is gone too, nothing is left to stand in
// and the level ends.
TEST_F(WeaponRegistryTest, UnknownWeaponStandsInAsTheDefaultUnderItsOwnName) {
  const int index = Register("mystery_mp");
  ASSERT_EQ(index, 1);
  EXPECT_STREQ(BG_WeaponName(index), "mystery_mp");
  EXPECT_STREQ(BG_GetWeaponDef(index)->displayName, "Default");
  std::filesystem::remove(std::filesystem::path(root_) / "main/weapons/mp/defaultweapon_mp");
  EXPECT_EQ(DropError([this] { Register("other_mp"); }), "\x15" "BG_LoadWeaponDef: Could not find default weapon");
}

TEST_F(WeaponRegistryTest, AlternateWeaponTakesTheNextIndexAndIsAnnouncedFirst) {
  WriteWeapon("gl_mp", {{"altWeapon", "gl_alt_mp"}});
  WriteWeapon("gl_alt_mp", {{"inventoryType", "altmode"}});
  EXPECT_EQ(Register("defaultweapon_mp"), 1);
  EXPECT_EQ(Register("gl_mp"), 2);
  EXPECT_EQ(BG_GetWeaponDef(2)->altWeaponIndex, 3);
  EXPECT_EQ(BG_GetWeaponDef(3)->altWeaponIndex, 0);
  EXPECT_STREQ(BG_WeaponName(3), "gl_alt_mp");
  // The weapon takes index 2 before its alternate takes 3, but its own announcement waits until
  // the alternate is complete, which gives the order 3, 2.
  EXPECT_EQ(g_registered, (std::vector<unsigned int>{1, 3, 2}));

  // An alternate that cannot be registered ends the level (with zone files off any name loads, so
  // the registry is full here).
  WriteWeapon("broken_mp", {{"altWeapon", "none"}});
  EXPECT_EQ(DropError([this] { Register("broken_mp"); }), "could not find altWeapon 'none' for weapon 'broken_mp'");
}

// Weapons naming the same ammo, clip or cap share one index, and each kind is grouped on its own.
// Here a and b share ammo 1 but have clips 1 and 2, while c has ammo 2 and shares clip 1 with a.
TEST_F(WeaponRegistryTest, AmmoClipAndSharedCapGroups) {
  WriteWeapon("a_mp", {{"ammoName", "Rounds"}, {"clipName", "mag"}, {"sharedAmmoCapName", "pool"}, {"sharedAmmoCap", "40"}});
  WriteWeapon("b_mp", {{"ammoName", "rounds"}, {"clipName", "drum"}, {"sharedAmmoCapName", "POOL"}, {"sharedAmmoCap", "40"}});
  WriteWeapon("c_mp", {{"ammoName", "shells"}, {"clipName", "mag"}});
  WriteWeapon("d_mp", {{"sharedAmmoCapName", "pool"}, {"sharedAmmoCap", "50"}});
  const int a = Register("a_mp");
  const int b = Register("b_mp");
  const int c = Register("c_mp");
  EXPECT_EQ(BG_GetWeaponDef(a)->ammoIndex, 1);
  EXPECT_EQ(BG_GetWeaponDef(b)->ammoIndex, 1);  // "Rounds" was lower-cased when loaded
  EXPECT_EQ(BG_GetWeaponDef(c)->ammoIndex, 2);
  EXPECT_EQ(BG_GetWeaponDef(a)->clipIndex, 1);
  EXPECT_EQ(BG_GetWeaponDef(b)->clipIndex, 2);
  EXPECT_EQ(BG_GetWeaponDef(c)->clipIndex, 1);
  EXPECT_EQ(BG_GetWeaponDef(a)->sharedAmmoCapIndex, 1);
  EXPECT_EQ(BG_GetWeaponDef(b)->sharedAmmoCapIndex, 1);  // cap names without case
  // A weapon that names no cap gets -1, not 0, so code using this index must test for it before
  // looking up a cap.
  EXPECT_EQ(BG_GetWeaponDef(c)->sharedAmmoCapIndex, -1);
  // Zone post-processing finds every weapon in its groups again.
  const int types = bg_numAmmoTypes;
  // Running the grouping a second time must match existing names and add no types, or the indices
  // already in use would shift.
  BG_FillInAllWeaponItems();
  EXPECT_EQ(bg_numAmmoTypes, types);
  EXPECT_EQ(BG_GetWeaponDef(b)->ammoIndex, 1);

  // All weapons of a cap group must state the same cap. The error names a_mp, the first to set it,
  // although b_mp is in the group too.
  EXPECT_EQ(DropError([this] { Register("d_mp"); }),
            "\x15Shared ammo cap mismatch for \"pool\" shared ammo cap: 'd_mp\" set it to 50, but \"a_mp\" already set "
            "it to 40.\n");
}

TEST_F(WeaponRegistryTest, TheHundredTwentyNinthWeaponIsRefused) {
  // None of these names has a file, so each loads the default weapon's contents. Together with
  // slot 0 they fill all 128 slots.
  for (int i = 1; i < MAX_WEAPONS; ++i) ASSERT_EQ(Register(("w" + std::to_string(i)).c_str()), i);
  EXPECT_EQ(bg_lastParsedWeaponIndex, 127);
  EXPECT_EQ(Register("w5"), 5);  // registered names are still found
  EXPECT_EQ(DropError([this] { Register("w128"); }),
            "\x15Too many weapons: cannot register \"w128\", all 128 weapon slots are in use");
  // The refused weapon must leave the registry as it was, with 127 still the last index.
  EXPECT_EQ(bg_lastParsedWeaponIndex, 127);
  BG_ShutdownWeaponDefFiles();
  EXPECT_EQ(BG_GetNumWeapons(), 1);
}

TEST_F(WeaponRegistryTest, ValidWeaponsAreRegisteredAndOwned) {
  Register("defaultweapon_mp");
  Register("x_mp");
  playerState_s ps{};
  // Ownership is one bit per weapon index, so this gives weapon 2, x_mp. Weapon 1 is registered
  // but not owned, and each of the two conditions is missing once in the checks below.
  ps.weapons[0] = 1 << 2;
  EXPECT_TRUE(BG_IsWeaponValid(&ps, 2));
  EXPECT_FALSE(BG_IsWeaponValid(&ps, 1));
  ps.weapons[0] |= 1 << 3;
  EXPECT_FALSE(BG_IsWeaponValid(&ps, 3));  // owned, but not registered
  EXPECT_FALSE(BG_IsWeaponValid(&ps, -1));
}

// ---- Ammunition ----

class AmmoTest : public WeaponRegistryTest {
 protected:
  // Each word holds 32 weapons: the index divided by 32 picks the word and the remainder the bit,
  // so weapon 37 is bit 5 of word 1. Only ownership is set; ammunition stays as it was.
  static void Give(playerState_s *ps, int weapon) { ps->weapons[weapon >> 5] |= 1 << (weapon & 31); }
  static bool Owns(const playerState_s *ps, int weapon) { return BG_WeaponBitIsSet(ps->weapons, weapon); }
};

TEST_F(AmmoTest, SharedReserveAndTakingAWeapon) {
  WriteWeapon("smg_mp", {{"ammoName", "9mm"}, {"clipName", "smg"}, {"maxAmmo", "90"}, {"clipSize", "30"}});
  WriteWeapon("pistol_mp", {{"ammoName", "9mm"}, {"clipName", "pistol"}, {"maxAmmo", "120"}, {"clipSize", "12"}});
  const int smg = Register("smg_mp");
  const int pistol = Register("pistol_mp");
  playerState_s ps{};
  Give(&ps, smg);
  EXPECT_EQ(BG_GetAmmoPlayerMax(&ps, pistol, 0), 90);  // the pistol counts only once owned
  Give(&ps, pistol);
  // The reserve belongs to the ammo type, so its maximum is the sum over the owned weapons that
  // use it: 90 + 120 = 210, whichever of them is asked about.
  EXPECT_EQ(BG_GetAmmoPlayerMax(&ps, smg, 0), 210);
  EXPECT_EQ(BG_GetAmmoPlayerMax(&ps, pistol, 0), 210);
  const int ammo = BG_AmmoForWeapon(smg);
  ps.ammoCount[ammo] = 200;
  ps.clipAmmoCount[BG_ClipForWeapon(smg)] = 30;
  ps.clipAmmoCount[BG_ClipForWeapon(pistol)] = 5;
  EXPECT_EQ(BG_WeaponAmmo(&ps, smg), 230);
  // Only the reserve counts against the maximum here: 210 - 200 leaves 10, and the 30 rounds in
  // the clip are not subtracted.
  EXPECT_EQ(BG_GetMaxPickupableAmmo(&ps, smg), 10);
  EXPECT_TRUE(BG_PlayerHasCompatibleWeapon(&ps, pistol));
  ps.weapon = pistol;
  EXPECT_EQ(BG_TakePlayerWeapon(&ps, pistol, 1), 1);
  EXPECT_EQ(ps.ammoCount[ammo], 90);  // cut to what the smg may hold
  EXPECT_EQ(ps.clipAmmoCount[BG_ClipForWeapon(pistol)], 0);
  EXPECT_EQ(ps.clipAmmoCount[BG_ClipForWeapon(smg)], 30);
  EXPECT_EQ(ps.weapon, 0);
  EXPECT_EQ(BG_TakePlayerWeapon(&ps, pistol, 1), 0);  // no longer owned
  EXPECT_EQ(BG_TakePlayerWeapon(&ps, smg, 1), 1);
  // With no owner of this ammo type left, the maximum is 0 and the remaining 90 rounds go.
  EXPECT_EQ(ps.ammoCount[ammo], 0);
}

TEST_F(AmmoTest, TakingAWeaponTakesItsAlternateModes) {
  WriteWeapon("gl_mp", {{"ammoName", "rifle"}, {"clipName", "rifle"}, {"altWeapon", "gl_alt_mp"}, {"maxAmmo", "60"}});
  WriteWeapon("gl_alt_mp", {{"ammoName", "gl"}, {"clipName", "gl"}, {"inventoryType", "altmode"}});
  const int gl = Register("gl_mp");
  const int alt = BG_GetWeaponDef(gl)->altWeaponIndex;
  playerState_s ps{};
  Give(&ps, gl);
  Give(&ps, alt);
  // The alternate has ammo and clip names of its own, so its counts are separate from the main
  // weapon's and show whether the take reached them.
  ps.ammoCount[BG_AmmoForWeapon(alt)] = 3;
  ps.clipAmmoCount[BG_ClipForWeapon(alt)] = 1;
  ps.ammoCount[BG_AmmoForWeapon(gl)] = 50;
  ps.weapon = alt;
  // The last argument decides whether ammunition goes with the weapon. With 0 only the ownership
  // of both modes is removed.
  EXPECT_EQ(BG_TakePlayerWeapon(&ps, gl, 0), 1);
  EXPECT_FALSE(Owns(&ps, alt));
  EXPECT_EQ(ps.ammoCount[BG_AmmoForWeapon(alt)], 3);  // without taking ammunition it stays
  EXPECT_EQ(ps.weapon, alt);                      // only the taken weapon itself resets the current one
  // The first take removed both weapons, so both are given again; the counts were left untouched
  // and are still there for the second take to clear.
  Give(&ps, gl);
  Give(&ps, alt);
  EXPECT_EQ(BG_TakePlayerWeapon(&ps, gl, 1), 1);
  EXPECT_EQ(ps.ammoCount[BG_AmmoForWeapon(alt)], 0);
  EXPECT_EQ(ps.clipAmmoCount[BG_ClipForWeapon(alt)], 0);
  EXPECT_EQ(ps.ammoCount[BG_AmmoForWeapon(gl)], 0);
}

TEST_F(AmmoTest, ClipOnlyAndSharedCapPickupRoom) {
  WriteWeapon("frag_mp", {{"clipOnly", "1"}, {"clipSize", "3"}, {"ammoName", "frag"}, {"clipName", "frag"},
                          {"sharedAmmoCapName", "grenades"}, {"sharedAmmoCap", "4"}, {"offhandClass", "Frag Grenade"}});
  WriteWeapon("sticky_mp", {{"clipOnly", "1"}, {"clipSize", "2"}, {"ammoName", "sticky"}, {"clipName", "sticky"},
                            {"sharedAmmoCapName", "grenades"}, {"sharedAmmoCap", "4"}, {"offhandClass", "Frag Grenade"}});
  WriteWeapon("knife_mp", {{"clipOnly", "1"}, {"clipSize", "5"}, {"clipName", "knife"}});
  const int frag = Register("frag_mp");
  const int sticky = Register("sticky_mp");
  const int knife = Register("knife_mp");
  playerState_s ps{};
  Give(&ps, frag);
  Give(&ps, sticky);
  Give(&ps, knife);
  ps.clipAmmoCount[BG_ClipForWeapon(knife)] = 2;
  // A clip-only weapon has no reserve, so the room is the clip size less what the clip holds: 5 -
  // 2 = 3.
  EXPECT_EQ(BG_GetMaxPickupableAmmo(&ps, knife), 3);
  EXPECT_EQ(BG_GetAmmoPlayerMax(&ps, knife, 0), 5);
  ps.clipAmmoCount[BG_ClipForWeapon(frag)] = 1;
  ps.clipAmmoCount[BG_ClipForWeapon(sticky)] = 2;
  EXPECT_EQ(BG_GetAmmoPlayerMax(&ps, frag, 0), 4);
  // The cap of 4 covers both grenades together: 4 - (1 + 2) = 1, although the frag clip alone
  // would have room for 2.
  EXPECT_EQ(BG_GetMaxPickupableAmmo(&ps, frag), 1);
  ps.clipAmmoCount[BG_ClipForWeapon(frag)] = 3;
  // 4 - (3 + 2) = -1. The result is not raised to 0, so a caller has to handle a negative number.
  EXPECT_EQ(BG_GetMaxPickupableAmmo(&ps, sticky), -1);  // the remainder may be negative

  // The first frag grenade that can be thrown, or one held while an enemy grenade is thrown back.
  EXPECT_EQ(BG_GetFirstAvailableOffhand(&ps, 1), frag);
  ps.clipAmmoCount[BG_ClipForWeapon(frag)] = 0;
  EXPECT_EQ(BG_GetFirstAvailableOffhand(&ps, 1), sticky);
  ps.clipAmmoCount[BG_ClipForWeapon(sticky)] = 0;
  EXPECT_EQ(BG_GetFirstAvailableOffhand(&ps, 1), 0);
  // With time left on a throwback the empty clips no longer matter, and the first owned weapon of
  // the class is returned. Class 2 still gives 0, since none of it is owned.
  ps.throwBackGrenadeTimeLeft = 100;
  EXPECT_EQ(BG_GetFirstAvailableOffhand(&ps, 1), frag);
  EXPECT_EQ(BG_GetFirstAvailableOffhand(&ps, 2), 0);
}

TEST_F(AmmoTest, PrimaryCountsAndSmallQueries) {
  WriteWeapon("p1_mp", {{"aimDownSight", "1"}, {"blocksProne", "1"}});
  // A file without keys leaves the inventory type at its default, which counts as a primary
  // weapon.
  WriteWeapon("p2_mp", {});
  WriteWeapon("o_mp", {{"inventoryType", "offhand"}, {"clipOnly", "1"}});
  const int p1 = Register("p1_mp");
  const int p2 = Register("p2_mp");
  const int o = Register("o_mp");
  playerState_s ps{};
  Give(&ps, p1);
  Give(&ps, o);
  // The offhand weapon is owned too but does not count, so a single primary leaves room for one
  // more.
  EXPECT_EQ(BG_PlayerWeaponCountPrimaryTypes(&ps), 1);
  EXPECT_FALSE(BG_PlayerWeaponsFull_Primaries(&ps));
  Give(&ps, p2);
  EXPECT_EQ(BG_PlayerWeaponCountPrimaryTypes(&ps), 2);
  EXPECT_TRUE(BG_PlayerWeaponsFull_Primaries(&ps));
  EXPECT_EQ(BG_IsAimDownSightWeapon(p1), 1);
  EXPECT_EQ(BG_IsAimDownSightWeapon(p2), 0);
  EXPECT_TRUE(BG_WeaponBlocksProne(p1));
  EXPECT_EQ(BG_WeaponIsClipOnly(o), 1);
}

}  // namespace
