// Sample records of every asset kind a zone can carry, for tests, the fuzz seeds and the zone-load
// benchmark: one small but complete record of each kind (images with pixels, a technique set with
// shared shaders, materials with water, models with surfaces and physics, an animation with wide
// frame indices, sounds, effects with every kind of visual, an impact table, a weapon, menus with
// items of several types, a graphics world with cells and portals), all written by the zone writer.
#pragma once

#include <string>

#include "zonewriter.h"

struct ZoneSampleNames {
  std::string image, techset, material, font, lightdef, physpreset, model, anim, soundCurve, loadedSound,
      sound, effect, namedEffect, impact, weapon, menu, menuList, world;
};

// Adds one record of every kind; names end in tag. With the default sound ("null") the weapon also
// names a sound that no zone has ("missing_snd<tag>"), which becomes a stub of that default.
ZoneSampleNames ZoneSamples_AddEveryKind(ZoneWriter &zone, const std::string &tag, bool withDefaultSound);
