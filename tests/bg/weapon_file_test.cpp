// Weapon files through the server's loader: every key of the table reaching its own field, the
// value conversions and derived values, the refused files with their warnings, the drop errors
// of values the rules refuse, names that would leave the game folders, and the player anim types.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "core/info.h"
#include "script/scr_stringlist.h"
#include "tests/bg/weapon_fixture.h"

namespace {

using weapon_test::Keys;
using weapon_test::WeaponFile;
using weapon_test::WeaponTest;

// Checks how the text of a weapon file becomes a WeaponDef. Most tests write a file through the
// fixture, load it with BG_LoadWeaponDefInternal and read the record back, by member name or
// through IntAt, FloatAt and StringAt at an offset taken from weaponDefFields or offsetof. A
// refusal takes one of two forms: a null result, or a drop error whose text DropError hands back.
// Several tests write the same file name again and again, which works because each internal load
// reads the file afresh.
int IntAt(const WeaponDef *weapDef, int offset) {
  int v;
  // The bytes are copied instead of read through a cast pointer, because the type of the field is
  // known only from its table row at run time.
  memcpy(&v, reinterpret_cast<const char *>(weapDef) + offset, sizeof(v));
  return v;
}
float FloatAt(const WeaponDef *weapDef, int offset) {
  float v;
  memcpy(&v, reinterpret_cast<const char *>(weapDef) + offset, sizeof(v));
  return v;
}
// Copies the pointer held in the field, not the characters, so the result is good only as long as
// the loaded weapon's strings are.
const char *StringAt(const WeaponDef *weapDef, int offset) {
  const char *v;
  memcpy(&v, reinterpret_cast<const char *>(weapDef) + offset, sizeof(v));
  return v;
}

// One key, guidedMissileType, stands in the table twice, so 501 distinct keys mean 502 rows. That
// key is the one repeat the two sets accept; another key listed twice fails at its second row.
TEST(WeaponKeyTable, HoldsEveryKeyOnceAndNoneOfTheDerivedFields) {
  std::set<std::string> keys;
  std::set<int> offsets;
  int guided = 0;
  for (const configStringField_t &field : weaponDefFields) {
    if (!strcmp(field.key, "guidedMissileType")) ++guided;
    EXPECT_TRUE(keys.insert(field.key).second || !strcmp(field.key, "guidedMissileType")) << field.key;
    // The exemption hangs on the row's key, not on the offset: another key placed on a field that
    // an earlier row already fills still fails here. Without this, the later of two keys would
    // silently overwrite the earlier one's value.
    EXPECT_TRUE(offsets.insert(field.offset).second || !strcmp(field.key, "guidedMissileType")) << field.key;
    EXPECT_GE(field.offset, 0);
    // Four bytes is the width of the int and float fields. A row reaching past the end of the
    // record would make a write through the table land in whatever memory follows it.
    EXPECT_LE(field.offset + 4, static_cast<int>(sizeof(WeaponDef))) << field.key;
    EXPECT_LT(field.type, WFT_NUM_FIELD_TYPES) << field.key;
  }
  EXPECT_EQ(keys.size(), 501u);
  EXPECT_EQ(guided, 2);
  // These fields are worked out while loading or registering, so a file must not be able to set
  // them directly. A new derived field belongs in this list.
  for (const char *derived : {"internalName", "ammoIndex", "clipIndex", "sharedAmmoCapIndex", "altWeaponIndex",
                              "adsInRate", "adsOutRate", "useHintStringIndex", "notetrackSoundMapKeys"}) {
    EXPECT_EQ(keys.count(derived), 0u) << derived;
  }
  for (const char *present : {"gunModel", "gunModel16", "worldModel2", "idleAnim", "adsDownAnim", "notetrackSoundMap",
                              "parallelPaintedMetalBounce", "perpendicularCeramicBounce", "locGun", "adsDofEnd"}) {
    EXPECT_EQ(keys.count(present), 1u) << present;
  }
}

// The loader's one walk over a file's pairs finds, for every key, what the info-string lookup of
// that key finds.
TEST(WeaponFieldValues, AgreeWithTheInfoStringLookup) {
  // A value of 1023 characters already counts as oversize, as the checks after the loop expect for
  // the row that holds it.
  const std::string oversize(1023, 'v');
  const std::string texts[] = {
      "",
      "\\fireTime\\0.1\\FIRETIME\\0.2",          // the first pair of a key, without case
      "fireTime\\0.1\\damage\\5",                    // a first pair without its backslash
      "\\damage\\5\\fireTime\\" + oversize + "\\clipSize\\3",  // nothing from an oversize pair on
      "\\damage\\5\\unknownKey\\x\\clipSize",     // a key without its value at the end
      "\\guidedMissileType\\Javelin\\\\\\locGun\\2",  // empty key and value
  };
  // The array is neither initialised nor cleared between texts, so every call has to write every
  // row. A row left alone would still show the value of the previous text and differ from the
  // lookup.
  WeaponFieldValue values[WEAPON_FIELD_COUNT];
  for (const std::string &text : texts) {
    BG_FindWeaponFieldValues(text.c_str(), values);
    for (int row = 0; row < WEAPON_FIELD_COUNT; ++row) {
      const std::string expected = Info_ValueForKey(text.c_str(), weaponDefFields[row].key);
      // A found value is a slice of the text, so the string is built from pointer and length. At
      // length 0 the pointer is not used, and a missing key and an empty value both compare as the
      // empty string the lookup gives.
      const std::string found = values[row].length ? std::string(values[row].value, values[row].length) : "";
      EXPECT_EQ(found, expected) << text.substr(0, 60) << " " << weaponDefFields[row].key;
      if (values[row].oversize) {
        EXPECT_EQ(expected, "");
      }
    }
  }
  // Behind the oversize value: the lookup reports it and finds nothing; before it: found.
  BG_FindWeaponFieldValues(texts[3].c_str(), values);
  for (int row = 0; row < WEAPON_FIELD_COUNT; ++row) {
    const std::string key = weaponDefFields[row].key;
    if (key == "damage") {
      // The exclamation mark folds the oversize flag into the compared text, so one check covers
      // both: a damage row wrongly flagged would read "5!" instead of "5".
      EXPECT_EQ(std::string(values[row].value, values[row].length) + (values[row].oversize ? "!" : ""), "5");
    }
    // fireTime owns the oversize value and clipSize comes after it. Both rows carry the flag,
    // which tells a value cut off this way from a key that is simply not in the file.
    if (key == "clipSize" || key == "fireTime") {
      EXPECT_TRUE(values[row].oversize) << key;
    }
  }
}

// Every numeric key set to a value of its own: each lands in its own field and nowhere else.
TEST_F(WeaponTest, EveryNumericKeyFillsItsOwnField) {
  std::vector<const configStringField_t *> rows;
  for (const configStringField_t &field : weaponDefFields) {
    // The range test relies on the enum keeping the int, bool, float and millisecond kinds next to
    // each other. A new kind placed between them would be picked up here and checked as
    // milliseconds by the default branch below.
    if (field.type >= F_INT && field.type <= F_MILLISECONDS) rows.push_back(&field);
  }
  // Guards the test itself: if the filter picked few or no rows, the loops below would pass
  // without checking much.
  ASSERT_GT(rows.size(), 300u);
  // Files of at most 120 keys stay below the size limit.
  for (size_t first = 0; first < rows.size(); first += 120) {
    Keys keys;
    for (size_t i = first; i < rows.size() && i < first + 120; ++i) {
      const configStringField_t &f = *rows[i];
      // Starting at 2 keeps each number apart from 0, which an unset field holds, and from 1,
      // which a set bool holds. Row 0 gets 2, or 2.5 for a float, and row 125 gets 127, so a value
      // in the wrong field can be traced to its key.
      const int n = static_cast<int>(i) + 2;
      // A bool is given 7 and must come back as 1, so the loader has to reduce a nonzero number to
      // 1 and not store it as it is.
      keys.emplace_back(f.key, f.type == F_BOOL ? "7" : f.type == F_FLOAT ? std::to_string(n) + ".5" : std::to_string(n));
    }
    WriteWeapon("numbers", keys);
    const WeaponDef *weapDef = BG_LoadWeaponDefInternal("mp", "numbers");
    ASSERT_NE(weapDef, nullptr);
    // All rows are checked, not just the batch that was written. A key landing in a second field
    // shows up as a nonzero value in a row outside the batch.
    for (size_t i = 0; i < rows.size(); ++i) {
      const configStringField_t &f = *rows[i];
      const int n = static_cast<int>(i) + 2;
      // Must match the range used when the keys were written: with first at 120, rows 120 to 239
      // are set and the others have to be at their defaults.
      const bool set = i >= first && i < first + 120;
      const char *key = f.key;
      // Fields with a value of their own when the file gives none.
      if (!set && (f.offset == static_cast<int>(offsetof(WeaponDef, maxDamageRange)) ||
                   f.offset == static_cast<int>(offsetof(WeaponDef, minDamageRange))))
        continue;
      switch (f.type) {
        case F_INT: EXPECT_EQ(IntAt(weapDef, f.offset), set ? n : 0) << key; break;
        case F_BOOL: EXPECT_EQ(IntAt(weapDef, f.offset), set ? 1 : 0) << key; break;
        // Exact comparison is fine, since a small whole number plus one half has an exact float
        // form.
        case F_FLOAT: EXPECT_EQ(FloatAt(weapDef, f.offset), set ? static_cast<float>(n) + 0.5f : 0.0f) << key; break;
        // Only the millisecond kind gets here. The file states seconds and the field holds
        // milliseconds, so 42 in the file is 42000 in the record.
        default: EXPECT_EQ(IntAt(weapDef, f.offset), set ? n * 1000 : 0) << key; break;
      }
    }
  }
}

// One key with one value, and the number its field must then hold. The expected value is an int
// because each case is read with IntAt, so only int-sized fields fit here.
struct ValueCase {
  const char *key;
  const char *value;
  size_t offset;
  int expected;
};

// A named value is stored as its position in the list of names for that kind. For playerAnimType
// that list is the file written by the fixture, none, default, pistol, which makes "PISTOL" 2. The
// "full auto" case expects 0, which is also the default, so it shows that the name is accepted,
// not that a number was written.
TEST_F(WeaponTest, ValuesAreConvertedByTheirKind) {
  const ValueCase cases[] = {
      {"fireTime", "0.1", offsetof(WeaponDef, fireTime), 100},
      {"fireTime", "0.0999", offsetof(WeaponDef, fireTime), 99},  // truncated
      {"reloadTime", "2.5", offsetof(WeaponDef, reloadTime), 2500},
      {"clipOnly", "-3", offsetof(WeaponDef, clipOnly), 1},
      {"fireType", "full auto", offsetof(WeaponDef, fireType), 0},  // names without case
      {"fireType", "3-ROUND BURST", offsetof(WeaponDef, fireType), 3},
      {"weaponType", "Binoculars", offsetof(WeaponDef, weaponType), 3},
      {"weaponClass", "non-player", offsetof(WeaponDef, weaponClass), 8},
      {"adsOverlayReticle", "crosshair", offsetof(WeaponDef, adsOverlayReticle), 1},
      {"penetrateType", "large", offsetof(WeaponDef, penetrateType), 3},
      {"impactType", "projectile_dud", offsetof(WeaponDef, impactType), 8},
      {"stance", "prone", offsetof(WeaponDef, stance), 2},
      {"projExplosionType", "heavy explosive", offsetof(WeaponDef, projExplosionType), 6},
      {"offhandClass", "smoke grenade", offsetof(WeaponDef, offhandClass), 2},
      {"playerAnimType", "PISTOL", offsetof(WeaponDef, playerAnimType), 2},
      {"activeReticleType", "bouncing diamond", offsetof(WeaponDef, activeReticleType), 2},
      {"guidedMissileType", "javelin", offsetof(WeaponDef, guidedMissileType), 3},
      {"stickiness", "stick to ground, maintain yaw", offsetof(WeaponDef, stickiness), 3},
      {"adsOverlayInterface", "turret scope", offsetof(WeaponDef, adsOverlayInterface), 2},
      {"inventoryType", "altmode", offsetof(WeaponDef, inventoryType), 3},
      {"ammoCounterClip", "AltWeapon", offsetof(WeaponDef, ammoCounterClip), 6},
      {"hudIconRatio", "4:1", offsetof(WeaponDef, hudIconRatio), 2},
      {"ammoCounterIconRatio", "2:1", offsetof(WeaponDef, ammoCounterIconRatio), 1},
      {"killIconRatio", "4:1", offsetof(WeaponDef, killIconRatio), 2},
      {"dpadIconRatio", "2:1", offsetof(WeaponDef, dpadIconRatio), 1},
  };
  for (const ValueCase &c : cases) {
    WriteWeapon("value", {{c.key, c.value}});
    const WeaponDef *weapDef = BG_LoadWeaponDefInternal("mp", "value");
    ASSERT_NE(weapDef, nullptr) << c.key;
    EXPECT_EQ(IntAt(weapDef, static_cast<int>(c.offset)), c.expected) << c.key << " " << c.value;
  }
}

// The first file mixes given, empty, negative and absent values to show which of them are replaced
// after reading. The second holds no pairs at all, so the fallbacks stand alone.
TEST_F(WeaponTest, DerivedValuesAndTheFieldsAFileLeavesOut) {
  WriteWeapon("bare", {{"displayName", ""}, {"adsTransInTime", "0.25"}, {"ammoName", "Rifle_AMMO"},
                       {"clipName", "Mag"}, {"maxDamageRange", "-1"}, {"perpendicularCeramicBounce", "0.75"}});
  const WeaponDef *weapDef = BG_LoadWeaponDefInternal("mp", "bare");
  ASSERT_NE(weapDef, nullptr);
  EXPECT_STREQ(weapDef->internalName, "bare");
  // A string field never holds null: the empty string when absent or empty.
  for (const configStringField_t &field : weaponDefFields) {
    if (field.type != F_STRING) continue;
    // The check has to assert, because the string comparisons that follow are meant for pointers
    // that are not null.
    ASSERT_NE(StringAt(weapDef, field.offset), nullptr) << field.key;
  }
  EXPECT_STREQ(weapDef->displayName, "");
  EXPECT_STREQ(weapDef->animNames[0], "");
  EXPECT_STREQ(weapDef->ammoName, "rifle_ammo");
  EXPECT_STREQ(weapDef->clipName, "mag");
  // 0.25 seconds becomes 250 milliseconds, and the rate is its reciprocal, 0.004 per millisecond.
  EXPECT_FLOAT_EQ(weapDef->adsInRate, 1.0f / 250.0f);
  // The file gives nothing for this rate, so it falls back to one over 500 milliseconds.
  EXPECT_EQ(weapDef->adsOutRate, 0.002f);
  // The negative maxDamageRange is replaced by 999999, and the absent minDamageRange by a number
  // 0.125 higher. A float of this size still tells the two apart, so the ranges do not come out
  // equal.
  EXPECT_EQ(weapDef->maxDamageRange, 999999.0f);
  EXPECT_EQ(weapDef->minDamageRange, 999999.125f);
  // The ceramic surface is element 23 of the bounce arrays. The parallel array has its own key for
  // that surface, so its element must stay at 0.
  EXPECT_EQ(weapDef->perpendicularBounce[23], 0.75f);
  EXPECT_EQ(weapDef->parallelBounce[23], 0.0f);

  // The identifier alone: every field at its default.
  Write("weapons/mp/empty", "WEAPONFILE");
  weapDef = BG_LoadWeaponDefInternal("mp", "empty");
  ASSERT_NE(weapDef, nullptr);
  // One over 300 milliseconds: the fallback for this rate differs from the 500 milliseconds of
  // adsOutRate.
  EXPECT_EQ(weapDef->adsInRate, 0.0033333334f);
  EXPECT_EQ(weapDef->fireTime, 0);
}

// Both values are lists split at spaces and stored in lower case as script string ids. The sound
// map reads its words in pairs, so five words give two pairs and leave "lonely" without a partner.
TEST_F(WeaponTest, ScriptStringListsOfHiddenTagsAndNotetrackSounds) {
  WriteWeapon("lists", {{"hideTags", "TAG_A tag_b tag_c tag_d tag_e tag_f tag_g tag_h"},
                        {"notetrackSoundMap", "Clip_Out snd_out clip_in snd_in lonely"}});
  const WeaponDef *weapDef = BG_LoadWeaponDefInternal("mp", "lists");
  ASSERT_NE(weapDef, nullptr);
  EXPECT_STREQ(SL_ConvertToString(weapDef->hideTags[0]), "tag_a");
  EXPECT_STREQ(SL_ConvertToString(weapDef->hideTags[7]), "tag_h");
  EXPECT_STREQ(SL_ConvertToString(weapDef->notetrackSoundMapKeys[0]), "clip_out");
  EXPECT_STREQ(SL_ConvertToString(weapDef->notetrackSoundMapValues[1]), "snd_in");
  EXPECT_EQ(weapDef->notetrackSoundMapKeys[2], 0);  // the notetrack without a sound is dropped
  EXPECT_NE(print_capture::Take().find("Notetrack-to-Sound: Weapon 'lists' has bad entry; notetrack 'lonely' doesn't "
                                       "have a corresponding sound.\n"),
            std::string::npos);
  // Loading took a reference on each of these strings. They are released here so that the names do
  // not stay in the string table for later tests. The eight tags fill the array, so no id in it is
  // 0.
  for (uint16_t id : weapDef->hideTags) SL_RemoveRefToString(id);
  for (int i = 0; i < 2; ++i) {
    SL_RemoveRefToString(weapDef->notetrackSoundMapKeys[i]);
    SL_RemoveRefToString(weapDef->notetrackSoundMapValues[i]);
  }
}

TEST_F(WeaponTest, BounceSoundListsAreSharedByPrefixAndLimitedToSixteen) {
  WriteWeapon("a", {{"bounceSound", "grenade_bounce"}, {"weaponType", "grenade"}});
  WriteWeapon("b", {{"bounceSound", "grenade_bounce"}, {"weaponType", "grenade"}});
  const WeaponDef *a = BG_LoadWeaponDefInternal("mp", "a");
  const WeaponDef *b = BG_LoadWeaponDefInternal("mp", "b");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->bounceSound, nullptr);
  EXPECT_EQ(a->bounceSound, b->bounceSound);
  EXPECT_EQ(surfaceTypeSoundListCount, 1);
  // Starts at 1 because "grenade_bounce" already holds the first of the 16 lists. Fifteen further
  // prefixes fill the table, and the next new one must fail.
  for (int i = 1; i < MAX_SURFACE_TYPE_SOUND_LISTS; ++i) {
    WriteWeapon("c", {{"bounceSound", "prefix" + std::to_string(i)}});
    ASSERT_NE(BG_LoadWeaponDefInternal("mp", "c"), nullptr);
  }
  WriteWeapon("c", {{"bounceSound", "one_too_many"}});
  // The \x15 is a literal of its own because a hex escape swallows each hex digit after it, and
  // the E of "Exceeded" is one. Messages starting with other letters, such as U, need no split.
  EXPECT_EQ(DropError([] { BG_LoadWeaponDefInternal("mp", "c"); }), "\x15" "Exceeded MAX_SURFACE_TYPE_SOUND_LISTS (16)");
}

TEST_F(WeaponTest, ABounceSoundListIsMadeAgainAfterTheHunkThatHeldItIsCleared) {
  // A map change without a mod: the weapon files shut down, the hunk is cleared and reused, and the
  // next map's weapons must not be handed the old map's list.
  WriteWeapon("a", {{"bounceSound", "grenade_bounce"}, {"weaponType", "grenade"}});
  ASSERT_NE(BG_LoadWeaponDefInternal("mp", "a"), nullptr);
  // The order matters: the weapon files are shut down while the hunk still holds their data, and
  // only then is the hunk cleared.
  BG_ShutdownWeaponDefFiles();
  Hunk_Clear();
  // One megabyte is taken from the cleared hunk and filled with 0xAA, so a list pointer kept from
  // before the clear would now point into this block.
  void *reused = Hunk_AllocLowAlignInternal(1 << 20, 4);
  memset(reused, 0xAA, 1 << 20);
  const WeaponDef *again = BG_LoadWeaponDefInternal("mp", "a");
  ASSERT_NE(again, nullptr);
  // The addresses are compared as integers, since C++ gives no dependable order to pointers into
  // unrelated objects.
  const uintptr_t list = reinterpret_cast<uintptr_t>(again->bounceSound);
  const uintptr_t lo = reinterpret_cast<uintptr_t>(reused);
  EXPECT_FALSE(list >= lo && list < lo + (1 << 20)) << "the list lies in memory the hunk gave out again";
  // A hit on a stale entry would also leave the count at 1, which is why the address is checked
  // first. A new list added beside the stale entry would make it 2.
  EXPECT_EQ(surfaceTypeSoundListCount, 1) << "the cache still names lists of the cleared hunk";
}

// The warning is the complete output expected from the load. The contents are ignored for the case
// named "missing", whose file is not written.
struct RefusedCase {
  const char *name;
  std::string contents;
  const char *warning;
};

TEST_F(WeaponTest, FilesThatAreNoWeaponFilesAreRefusedWithAWarning) {
  // The identifier takes 10 characters and the key with its two backslashes 3, so 10236 letters
  // bring the file to 10249, the longest that loads. The "long" case adds one more character and
  // is refused.
  const std::string longest = "WEAPONFILE\\a\\" + std::string(10249 - 13, 'x');
  ASSERT_EQ(longest.size(), 10249u);
  Write("weapons/mp/longest", longest);
  EXPECT_NE(BG_LoadWeaponDefInternal("mp", "longest"), nullptr);
  const RefusedCase cases[] = {
      {"missing", "", "WARNING: Could not load weapon file 'weapons/mp/missing'\n"},
      {"short", "WEAPONFIL", "WARNING: \"weapons/mp/short\" does not appear to be a weapon file\n"},
      {"other", "VEHICLEFILE\\a\\b", "WARNING: \"weapons/mp/other\" does not appear to be a weapon file\n"},
      {"long", longest + "x",
       "WARNING: \"weapons/mp/long\" Is too long of a weapon file to parse (fileLength = 10250 identifierLength = 10)\n"},
      {"quote", "WEAPONFILE\\displayName\\\"x\"", "WARNING: \"weapons/mp/quote\" is not a valid weapon file\n"},
      {"semicolon", "WEAPONFILE\\displayName\\a;b", "WARNING: \"weapons/mp/semicolon\" is not a valid weapon file\n"},
  };
  for (const RefusedCase &c : cases) {
    if (strcmp(c.name, "missing")) Write(std::string("weapons/mp/") + c.name, c.contents);
    // Throws away what was printed so far, so that the next Take returns the output of this one
    // load.
    print_capture::Take();
    EXPECT_EQ(BG_LoadWeaponDefInternal("mp", c.name), nullptr) << c.name;
    // Compared for equality, not searched: a second message beside the expected warning fails the
    // case.
    EXPECT_EQ(print_capture::Take(), c.warning) << c.name;
  }
}

// The keys of one file and the full text of the drop error, or an empty text where the load must
// return. At least one key is needed, since the first labels a failure.
struct DropCase {
  Keys keys;
  std::string error;
};

TEST_F(WeaponTest, ValuesTheRulesRefuseEndTheLevel) {
  // 63 characters is one too many for a notetrack name; the file at the end of this test loads
  // with 62.
  const std::string longNote(63, 'n');
  std::string seventeen;
  // Numbering starts at 0, so the seventeenth pair, the first beyond the limit of 16, is the
  // "note16" named in the error.
  for (int i = 0; i < 17; ++i) seventeen += "note" + std::to_string(i) + " snd" + std::to_string(i) + " ";
  // The destabilization cases also set projectileSpeed, because a projectile without one is
  // refused for its speed. The 1000-character offhandClass must come back uncut, so the message
  // buffer has to hold more than that.
  const DropCase cases[] = {
      {{{"weaponType", "laser"}}, "\x15Unknown weapon type \"laser\" in \"w\"\n"},
      {{{"weaponClass", "bow"}}, "\x15Unknown weapon class \"bow\" in \"w\"\n"},
      {{{"adsOverlayReticle", "dot"}}, "\x15Unknown weapon overlay reticle \"dot\" in \"w\"\n"},
      {{{"penetrateType", "huge"}}, "\x15Unknown penetration type \"huge\" in \"w\"\n"},
      {{{"impactType", "x"}}, "\x15Unknown impact type \"x\" in \"w\"\n"},
      {{{"stance", "sit"}}, "\x15Unknown weapon stance \"sit\" in \"w\"\n"},
      {{{"projExplosionType", "x"}}, "\x15Unknown projectile explosion \"x\" in \"w\"\n"},
      {{{"offhandClass", "x"}}, "\x15Unknown offhand class \"x\" in \"w\"\n"},
      {{{"offhandClass", std::string(1000, 'x')}}, "\x15Unknown offhand class \"" + std::string(1000, 'x') + "\" in \"w\"\n"},
      {{{"playerAnimType", "rifle"}}, "\x15Unknown playerAnimType \"rifle\" in \"w\"\n"},
      {{{"activeReticleType", "x"}}, "\x15Unknown activeReticleType \"x\" in \"w\"\n"},
      {{{"guidedMissileType", "x"}}, "\x15Unknown guided missile type \"x\" in \"w\"\n"},
      {{{"stickiness", "x"}}, "\x15Unknown weapon stickiness \"x\" in \"w\"\n"},
      {{{"adsOverlayInterface", "x"}}, "\x15Unknown weapon ads overlay interface \"x\" in \"w\"\n"},
      {{{"inventoryType", "x"}}, "\x15Unknown weapon inventory type \"x\" in \"w\"\n"},
      {{{"fireType", "5-Round Burst"}}, "\x15Unknown weapon fire type \"5-Round Burst\" in \"w\"\n"},
      {{{"ammoCounterClip", "x"}}, "\x15Unknown ammoCounter clip type \"x\" in \"w\"\n"},
      {{{"dpadIconRatio", "3:1"}}, "\x15Unknown icon ratio type \"3:1\" in \"w\"\n"},
      {{{"hideTags", "a b c d e f g h i"}}, "\x15maximum hide tags (i) exceeded: 9 > 8"},
      {{{"notetrackSoundMap", longNote + " snd"}},
       "\x15Notetrack-to-sound: keyname \"" + longNote + "\" is too long (length 63/63).\n"},
      {{{"notetrackSoundMap", seventeen}}, "\x15Max notetrack-to-sound mappings (16) exceeded with entry \"note16\".\n"},
      // A model that cannot be found is the model system's placeholder: the weapon still loads.
      {{{"gunModel", "no_such_model"}}, ""},
      {{{"enemyCrosshairRange", "15000.5"}}, "Enemy crosshair ranges should be less than 15000.000000 "},
      {{{"displayName", "Rocket"}, {"weaponType", "projectile"}},
       "Projectile speed for WeapType Rocket must be greater than 0.0"},
      {{{"displayName", "Rocket"}, {"weaponType", "projectile"}, {"projectileSpeed", "10"},
        {"destabilizationCurvatureMax", "1000000000"}},
       "Destabilization angle for for WeapType Rocket must be between 0 and 45 degrees"},
      {{{"displayName", "Rocket"}, {"weaponType", "projectile"}, {"projectileSpeed", "10"},
        {"destabilizationRateTime", "-1"}},
       "Destabilization rate time for for WeapType Rocket must be non-negative"},
      // Names that would reach outside the game's folders.
      {{{"worldModel", "../../etc/passwd"}}, "\x15weapon \"weapons/mp/w\" names the bad name \"../../etc/passwd\" for worldModel"},
      {{{"fireSound", "/abs"}}, "\x15weapon \"weapons/mp/w\" names the bad name \"/abs\" for fireSound"},
      {{{"aiVsAiAccuracyGraph", "c:graph"}}, "\x15weapon \"weapons/mp/w\" names the bad name \"c:graph\" for aiVsAiAccuracyGraph"},
      {{{"altWeapon", "../w"}}, "\x15weapon \"weapons/mp/w\" names the bad name \"../w\" for altWeapon"},
      {{{"bounceSound", "a..b"}}, "\x15weapon \"weapons/mp/w\" names the bad name \"a..b\" for bounceSound"},
  };
  for (const DropCase &c : cases) {
    WriteWeapon("w", c.keys);
    EXPECT_EQ(DropError([] { BG_LoadWeaponDefInternal("mp", "w"); }), c.error) << c.keys[0].first;
  }
  // A definition given up gives its script strings back.
  WriteWeapon("w", {{"hideTags", "zz_a zz_b zz_c zz_d zz_e zz_f zz_g zz_h zz_i"}});
  EXPECT_NE(DropError([] { BG_LoadWeaponDefInternal("mp", "w"); }), "");
  // A lookup gives 0 for a string that is not in the table. No other case here uses the zz_ names,
  // so an id other than 0 would be a reference this load left behind.
  EXPECT_EQ(SL_FindString("zz_a"), 0);
  // The error now comes from a different key than the one whose strings are checked, so the
  // release has to cover the whole definition and not just the list being parsed.
  WriteWeapon("w", {{"notetrackSoundMap", "zz_note zz_sound"}, {"fireType", "zz_fire"}});
  EXPECT_NE(DropError([] { BG_LoadWeaponDefInternal("mp", "w"); }), "");
  EXPECT_EQ(SL_FindString("zz_note"), 0);
  // A missing accuracy graph ends the load with a null result instead of a drop error, and this
  // way out must release the strings as well.
  WriteWeapon("w", {{"hideTags", "zz_tag"}, {"aiVsAiAccuracyGraph", "missing.accu"}});
  EXPECT_EQ(BG_LoadWeaponDefInternal("mp", "w"), nullptr);
  EXPECT_EQ(SL_FindString("zz_tag"), 0);

  // At the limits: 8 tags, a 62-character notetrack, 15000, a curvature just below the bound.
  WriteWeapon("w", {{"hideTags", "a b c d e f g h"},
                    {"notetrackSoundMap", std::string(62, 'n') + " snd"},
                    {"enemyCrosshairRange", "15000"},
                    {"weaponType", "projectile"},
                    {"projectileSpeed", "1"},
                    {"destabilizationCurvatureMax", "999999000"}});
  EXPECT_NE(BG_LoadWeaponDefInternal("mp", "w"), nullptr);
}

TEST_F(WeaponTest, PlayerAnimTypesAreReadInOrderUpToSixtyFour) {
  std::string names;
  for (int i = 0; i < 64; ++i) names += "type" + std::to_string(i) + "\n";
  Write("mp/playeranimtypes.txt", names);
  // The fixture has already loaded its own three names. Reading the new file must replace them, or
  // the count would not be exactly 64.
  BG_LoadPlayerAnimTypes();
  ASSERT_EQ(g_playerAnimTypeNamesCount, 64);
  EXPECT_STREQ(g_playerAnimTypeNames[63], "type63");
  WriteWeapon("w", {{"playerAnimType", "TYPE40"}});
  const WeaponDef *weapDef = BG_LoadWeaponDefInternal("mp", "w");
  ASSERT_NE(weapDef, nullptr);
  // The value is the name's position in the file, found without regard to case.
  EXPECT_EQ(weapDef->playerAnimType, 40);

  // The 65th name is one more than the array holds, and it must raise an error instead of being
  // dropped or written past the end.
  Write("mp/playeranimtypes.txt", names + "type64\n");
  EXPECT_EQ(DropError(BG_LoadPlayerAnimTypes), "\x15Player anim type array size exceeded");
  std::filesystem::remove(std::filesystem::path(root_) / "main/mp/playeranimtypes.txt");
  EXPECT_EQ(DropError(BG_LoadPlayerAnimTypes), "\x15" "Couldn't load file 'mp/playeranimtypes.txt'");
}

}  // namespace
