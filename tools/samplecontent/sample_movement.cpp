// The sample's mantle clips in both forms, from the one description the writer library keeps.
#include "sample_movement.h"

#include <cstdio>

#include "assets/assets.h"
#include "mantle_clips.h"
#include "models/xanim.h"
#include "script/scr_stringlist.h"
#include "zonewriter.h"

void SampleMovement_AddRawFiles(std::vector<SampleArchiveEntry> *entries) {
  for (const xanimwriter::MantleClip &clip : xanimwriter::MantleClips()) {
    entries->push_back({"xanim/" + clip.name, xanimwriter::Write(clip.clip)});
  }
}

bool SampleMovement_AddClips(ZoneWriter &zone) {
  for (const xanimwriter::MantleClip &clip : xanimwriter::MantleClips()) {
    XAnimParts *parts = XAnimLoadFile(clip.name.c_str(), Hunk_AllocXAnimPrecache);
    if (!parts) {
      fprintf(stderr, "samplecontent: the server's clip loader refused xanim/%s\n", clip.name.c_str());
      return false;
    }
    parts->name = zone.KeepString(clip.name);
    // The loader's script strings (the end notetrack it adds, bone names) become the zone's own.
    for (int i = 0; i < parts->noteCount; ++i) {
      parts->notes[i].name = zone.AddScriptString(SL_ConvertToString(parts->notes[i].name));
    }
    for (int i = 0; i < parts->partCounts[PART_TYPE_ALL]; ++i) {
      parts->boneNames[i] = zone.AddScriptString(SL_ConvertToString(parts->boneNames[i]));
    }
    zone.AddAsset(ASSET_TYPE_XANIMPARTS, parts);
  }
  return true;
}
