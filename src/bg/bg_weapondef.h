// The weapon definition as zone files store it (and as the weapon registry keeps it): 2168 bytes,
// little-endian, 32-bit pointers. Only the fields the asset database reads by name are spelt out
// here; the rest of the record is carried as bytes.
#pragma once

#include <cstddef>
#include <cstdint>

struct XModel;
struct snd_alias_list_t;

constexpr int WEAPON_HIDE_TAGS = 8;
constexpr int WEAPON_NOTETRACK_SOUNDS = 16;

struct WeaponDef {
  const char *internalName;
  const char *displayName;
  const char *AIOverlayDescription;
  XModel *gunModel[16];
  XModel *handModel;
  const char *animNames[33];
  const char *modeName;
  uint16_t hideTags[WEAPON_HIDE_TAGS];
  uint16_t notetrackSoundMapKeys[WEAPON_NOTETRACK_SOUNDS];
  uint16_t notetrackSoundMapValues[WEAPON_NOTETRACK_SOUNDS];
  uint8_t pad296[36];
  const void *viewFlashEffect;
  const void *worldFlashEffect;
  snd_alias_list_t *sounds[45];  // pickupSound .. putawaySoundPlayer
  snd_alias_list_t **bounceSound;
  uint8_t pad524[312];
  int sharedAmmoCapIndex;
  int sharedAmmoCap;
  int damage;
  uint8_t pad848[1320];
};
static_assert(sizeof(WeaponDef) == 2168, "weapon definitions are 2168 bytes");
static_assert(offsetof(WeaponDef, gunModel) == 12 && offsetof(WeaponDef, handModel) == 76, "weapon models");
static_assert(offsetof(WeaponDef, animNames) == 80 && offsetof(WeaponDef, modeName) == 212, "weapon animations");
static_assert(offsetof(WeaponDef, hideTags) == 216 && offsetof(WeaponDef, notetrackSoundMapKeys) == 232 &&
                  offsetof(WeaponDef, notetrackSoundMapValues) == 264,
              "weapon script strings");
static_assert(offsetof(WeaponDef, viewFlashEffect) == 332 && offsetof(WeaponDef, sounds) == 340 &&
                  offsetof(WeaponDef, bounceSound) == 520,
              "weapon effects and sounds");
static_assert(offsetof(WeaponDef, damage) == 844, "weapon damage");
