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
#include "bg/bg_pmove.h"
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

void Load_BuildVertexDecl(void *) {}
void Load_CreateMaterialVertexShader(void *, void *) {}
void Load_CreateMaterialPixelShader(void *, void *) {}
void Load_PicmipWater(void *) {}

void R_SyncRenderThread() {}
void R_ReleaseDXDeviceOwnership() {}
void R_ShutdownStreams() {}
void R_ClearAllStaticModelCacheRefs() {}
void R_UnloadWorld() {}
void R_DelayLoadImage(void *) {}
void R_UnlockVertexBuffer(void *) {}
void R_FreeStaticVertexBuffer(void *) {}
void R_FinishStaticVertexBuffer(void *) {}
void R_UnlockIndexBuffer(void *) {}
void R_FreeStaticIndexBuffer(void *) {}
void R_FinishStaticIndexBuffer(void *) {}
void R_EnumImages(void (*)(void *, void *), void *) {}
void R_EnumMaterials(void (*)(void *, void *), void *) {}
void R_EnumTechniqueSets(void (*)(void *, void *), void *) {}
void RB_UnbindAllImages() {}
void RB_ClearPixelShader() {}
void RB_ClearVertexShader() {}
void RB_ClearVertexDecl() {}
void Image_Release(void *) {}
void Material_DirtySort() {}
void Material_UploadShaders() {}
void Material_ClearShaderUploadList() {}
void Material_OriginalRemapTechniqueSet(void *) {}
void Material_ReleaseTechniqueSetResources(void *) {}
void Material_OverrideTechniqueSets() {}
void Material_DirtyTechniqueSetOverrides() {}
void DB_SaveSounds() {}
void DB_LoadSounds() {}
void Sys_FastFileBlockedCallback() {}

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

// Client-side prediction's trace: a server predicts nothing, so the results are left as they are.
void CG_TraceCapsule(trace_t *, const float *, const float *, const float *, const float *, int, int) {}
