// Model and configstring indexes of the game, entity links to other entities' tags, attached
// models and the animated models of entities. Links, attachments and animated models are not
// built yet: no entity can be linked to another or have an animated model, so there is nothing to
// unlink, free or advance.
#include <cctype>
#include <cstring>

#include "core/com_dataloaders.h"
#include "core/common.h"
#include "core/cvar.h"
#include "game/g_local.h"
#include "models/xmodel.h"
#include "script/scr_stringlist.h"
#include "script/scr_variable.h"
#include "server/server.h"
#include "server/sv_client.h"

XModel *cached_models[G_MODEL_COUNT];

namespace {

bool CvarOn(const char *name) {
  const cvar_record_t *var = Cvar_FindVar(name);
  return var && var->current.enabled;
}

bool ConfigstringEmpty(int index) {
  const char *text = SL_ConvertToString(static_cast<int>(SV_GetConfigstringConst(index)));
  return !text || !text[0];
}

// The configstring number the constant table reserves for the name, or -1.
int ReservedSlot(const char *name) {
  int position = CCS_GetConstConfigStringIndex(name);
  return position < 0 ? -1 : CCS_GetConfigStringNumForConstIndex(position);
}

// The first empty index of the range, skipping the reserved constant slots unless asked not to;
// 0 when there is none.
int FirstEmpty(int base, int count, bool skipReserved) {
  for (int i = 1; i < count; ++i) {
    if (skipReserved && CCS_IsConfigStringIndexConstant(base + i)) continue;
    if (ConfigstringEmpty(base + i)) return i;
  }
  return 0;
}

// The index 1..count-1 whose configstring is the interned name, or 0.
int SearchRange(int nameId, int base, int count) {
  if (!nameId) return 0;
  for (int i = 1; i < count; ++i) {
    if (static_cast<int>(SV_GetConfigstringConst(base + i)) == nameId) return i;
  }
  return 0;
}

int InternLookup(const char *name, int base) {
  return base <= CCS_CASE_SENSITIVE_LAST ? SL_FindString(name) : SL_FindLowercaseString(name);
}

}  // namespace

int G_FindConfigstringIndex(const char *name, int base, int count, int create, const char *errorName) {
  if (!name || !name[0]) return 0;
  int nameId = InternLookup(name, base);
  if (create) {
    int reserved = ReservedSlot(name);
    if (reserved > base && reserved < base + count) {
      if (nameId && static_cast<int>(SV_GetConfigstringConst(reserved)) == nameId) return reserved - base;
      SV_SetConfigstring(reserved, name);
      return reserved - base;
    }
  }
  int found = SearchRange(nameId, base, count);
  if (found) return found;
  if (create) {
    int slot = FirstEmpty(base, count, true);
    if (!slot) slot = FirstEmpty(base, count, false);
    if (!slot) {
      Com_Printf(CON_CHANNEL_SERVER, "G_FindConfigstringIndex: overflow...\n");
      Com_Printf(CON_CHANNEL_SERVER, "Dumping these %i Config Strings:\n", count);
      for (int i = 1; i < count; ++i) {
        const char *text = SL_ConvertToString(static_cast<int>(SV_GetConfigstringConst(base + i)));
        Com_Printf(CON_CHANNEL_SERVER, "%i: %s\n", i, text ? text : "");
      }
      Com_Error(ERR_DROP, "\x15G_FindConfigstringIndex: overflow (%d): '%s'", base, name);
    }
    SV_SetConfigstring(base + slot, name);
    return slot;
  }
  if (errorName) Scr_Errorf("%s \"%s\" not precached", errorName, name);
  return 0;
}

int G_ModelIndex(const char *name) {
  if (!name || !name[0]) return 0;
  int slot = 0;
  if (level.startingUp) {
    int reserved = ReservedSlot(name);
    if (reserved > CS_G_MODELS && reserved < CS_G_MODELS + G_MODEL_COUNT) {
      int nameId = SL_FindLowercaseString(name);
      if (nameId && static_cast<int>(SV_GetConfigstringConst(reserved)) == nameId) return reserved - CS_G_MODELS;
      slot = reserved - CS_G_MODELS;
    }
  }
  if (!slot) {
    int found = SearchRange(SL_FindLowercaseString(name), CS_G_MODELS, G_MODEL_COUNT);
    if (found) return found;
    if (!level.startingUp) {
      Scr_Errorf("model '%s' not precached", name);
      Com_Error(ERR_DROP, "\x15G_ModelIndex: overflow");
    }
    slot = FirstEmpty(CS_G_MODELS, G_MODEL_COUNT, true);
    if (!slot) {
      Com_Printf(CON_CHANNEL_CLIENT, "Warning: abandoning const config string model slot for string %s\n", name);
      slot = FirstEmpty(CS_G_MODELS, G_MODEL_COUNT, false);
    }
    if (!slot) Com_Error(ERR_DROP, "\x15G_ModelIndex: overflow");
  }
  cached_models[slot] = SV_XModelGet(name);
  SV_SetConfigstring(CS_G_MODELS + slot, name);
  return slot;
}

void G_SetModel(gentity_s *ent, const char *modelName) {
  ent->model = static_cast<uint16_t>(modelName && modelName[0] ? G_ModelIndex(modelName) : 0);
}

unsigned int G_ModelName(int index) {
  if (index <= 0 || index >= G_MODEL_COUNT) return 0;
  return SV_GetConfigstringConst(CS_G_MODELS + index);
}

int G_XModelBad(int index) {
  if (index <= 0 || index >= G_MODEL_COUNT || !cached_models[index]) return 1;
  return XModelBad(cached_models[index]) ? 1 : 0;
}

int G_EffectIndex(const char *name) {
  return G_FindConfigstringIndex(name, CS_G_EFFECTS, G_EFFECT_COUNT, level.startingUp, "effect");
}

int G_MaterialIndex(const char *name) {
  if (!name || !name[0]) return 0;
  char lower[1024];
  size_t i = 0;
  for (; name[i] && i + 1 < sizeof(lower); ++i) {
    lower[i] = static_cast<char>(tolower(static_cast<unsigned char>(name[i])));
  }
  lower[i] = 0;
  return G_FindConfigstringIndex(lower, CS_G_MATERIALS, G_MATERIAL_COUNT, level.startingUp, "material");
}

int G_ShellShockIndex(const char *name) { return G_FindConfigstringIndex(name, CS_G_SHELLSHOCKS, G_SHELLSHOCK_COUNT, 1, nullptr); }

int G_SoundAliasIndex(const char *name) {
  return G_FindConfigstringIndex(name, CS_G_SOUND_ALIASES, G_SOUND_ALIAS_COUNT, 1, nullptr) & 0xff;
}

int G_TagIndex(const char *name) { return G_FindConfigstringIndex(name, CS_G_TAGS, G_TAG_COUNT, 1, nullptr); }

int G_LocalizedStringIndex(const char *text) {
  static const char kErrorName[] = "localized string";
  if (!text || !text[0]) return 0;
  if (level.startingUp) return G_FindConfigstringIndex(text, CS_G_LOCALIZED, G_LOCALIZED_COUNT, 1, kErrorName);
  if (!CvarOn("loc_warnings")) return G_FindConfigstringIndex(text, CS_G_LOCALIZED, G_LOCALIZED_COUNT, 1, nullptr);
  bool asErrors = CvarOn("loc_warningsAsErrors");
  int index = G_FindConfigstringIndex(text, CS_G_LOCALIZED, G_LOCALIZED_COUNT, 0, asErrors ? kErrorName : nullptr);
  if (index || asErrors) return index;
  index = G_FindConfigstringIndex(text, CS_G_LOCALIZED, G_LOCALIZED_COUNT, 1, nullptr);
  if (index) Com_Printf(CON_CHANNEL_SCRIPT, "WARNING: %s \"%s\" not precached\n", kErrorName, text);
  return index;
}

void G_EntUnlink(gentity_s *) {}
void G_GeneralLink(gentity_s *) {}
void G_SafeDObjFree(gentity_s *) {}
int G_DObjUpdateServerTime(gentity_s *, int) { return 0; }
