// Key/value field parsing: a structure filled from an info string through a table of keys, byte
// offsets and field types (the definition-file loaders use it).
#include <cstdlib>
#include <cstring>

#include "core/arshared.h"
#include "core/common.h"
#include "core/info.h"
#include "core/xml.h"

namespace {
constexpr int kAssetNameSize = 8192;  // names of registered assets are copied here first
}

bool KeyValueToField(unsigned char *target, const configStringField_t *field, const char *value, int maxType,
                     ParseSpecialFieldCallback specialCallback, ParseStringFieldCallback stringCallback) {
  unsigned char *where = target + field->offset;
  char name[kAssetNameSize];
  switch (field->type) {
    case F_STRING:
      if (stringCallback) stringCallback(reinterpret_cast<const char **>(where), value);
      return true;
    case F_CSTRING1024:
      Ar_strncpyz(reinterpret_cast<char *>(where), value, 1024);
      return true;
    case F_CSTRING64:
      Ar_strncpyz(reinterpret_cast<char *>(where), value, 64);
      return true;
    case F_CSTRING256:
      Ar_strncpyz(reinterpret_cast<char *>(where), value, 256);
      return true;
    case F_INT:
      *reinterpret_cast<int *>(where) = atoi(value);
      return true;
    case F_BOOL:
      *reinterpret_cast<int *>(where) = atoi(value) != 0;
      return true;
    case F_FLOAT:
      *reinterpret_cast<float *>(where) = static_cast<float>(atof(value));
      return true;
    case F_MILLISECONDS:
      *reinterpret_cast<int *>(where) = static_cast<int>(atof(value) * 1000.0);
      return true;
    case F_FX:
      Ar_strncpyz(name, value, sizeof(name));
      *reinterpret_cast<const FxEffectDef **>(where) = FX_Register(name);
      return true;
    case F_MODEL: {
      Ar_strncpyz(name, value, sizeof(name));
      XModel *model = R_RegisterModel(name);
      *reinterpret_cast<XModel **>(where) = model;
      return model != nullptr;
    }
    case F_MATERIAL:
      Ar_strncpyz(name, value, sizeof(name));
      *reinterpret_cast<Material **>(where) = Material_RegisterHandle(name);
      return true;
    case F_SOUNDALIAS:
      Ar_strncpyz(name, value, sizeof(name));
      *reinterpret_cast<snd_alias_list_t **>(where) = Com_FindSoundAlias(name);
      return true;
    default:
      break;
  }
  if (field->type < 0) return true;
  if (field->type >= maxType) Com_Error(ERR_DROP, "Bad field type %i\n", field->type);
  return specialCallback && specialCallback(target, value, field->type, field->offset) != 0;
}

bool ParseConfigStringToStruct(unsigned char *target, const configStringField_t *fields, int count,
                               const char *text, int maxType, ParseSpecialFieldCallback specialCallback,
                               ParseStringFieldCallback stringCallback) {
  if (count < 0) return false;
  bool all = true;
  for (int i = 0; i < count; i++) {
    const char *value = Info_ValueForKey(text, fields[i].key);
    if (!value || !value[0]) continue;
    if (!KeyValueToField(target, &fields[i], value, maxType, specialCallback, stringCallback)) all = false;
  }
  return all;
}
