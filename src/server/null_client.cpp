// Renderer, sound and client entry points that shared code still calls on a dedicated server.
// Most return the neutral value their callers expect; models are still precached (the server
// needs their bones and collision), and two renderer cvars exist so that their readers find them.
#include <cstring>

#include "assets/assets.h"
#include "core/arcommon_mem.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/xml.h"
#include "models/models.h"
#include "server/server.h"

namespace {
constexpr char SERVER_SOUND_CHANNEL_NAME[] = "server";
constexpr int NO_SOUND_ALIAS = -1;
}  // namespace

void *Hunk_AllocXModelPrecache(int size) { return Hunk_Alloc(size); }

void *Hunk_AllocXModelPrecacheColl(int size) { return Hunk_Alloc(size); }

XModel *R_RegisterModel(const char *name) {
  return XModelPrecache(name, Hunk_AllocXModelPrecache, Hunk_AllocXModelPrecacheColl);
}

void R_RegisterDvars() {
  Cvar_RegisterBool("r_modelVertColor", 0, CVAR_READONLY,
                    "Set to 0 to replace all model vertex colors with white when loaded");
}

void R_ReflectionProbeRegisterDvars() {
  Cvar_RegisterBool("r_reflectionProbeGenerate", 0, CVAR_READONLY, "Probe reflections");
}

void R_ShowDirtyDiscError() { Com_PrintError(CON_CHANNEL_FILES, "Error reading fastfile?\n"); }

const FxEffectDef *FX_Register(const char *) { return nullptr; }

Material *Material_RegisterHandle(const char *) { return nullptr; }

snd_alias_list_t *Com_FindSoundAlias(const char *) { return nullptr; }

int Com_TryFindSoundAlias(const char *) { return NO_SOUND_ALIAS; }

int SND_GetEntChannelCount() { return 0; }

const char *SND_GetEntChannelName(int) { return SERVER_SOUND_CHANNEL_NAME; }

void Load_Texture(void *, void *) {}

void Load_VertexBuffer(void *slot) { memset(slot, 0, sizeof(void *)); }

void Load_SetSoundData(void *dataSlot) { memset(dataSlot, 0, sizeof(void *)); }

// Lookups on the database thread do not wait: a sound that no zone registered yet becomes a stub
// of the default sound under its own name.
void Load_SndAliasCustom(void *slot) {
  uint32_t value;
  memcpy(&value, slot, 4);
  if (!value) return;
  const char *name = Load_XStringPtr(static_cast<byte *>(slot));
  void *sound = name ? DB_FindXAssetHeader(ASSET_TYPE_SOUND, name, 1, 100).data : nullptr;
  memcpy(slot, &sound, sizeof(sound));
}
