// Key/value field parsing: a structure filled from an info string through a table of keys, byte
// offsets and field types (the definition-file loaders use it).
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "core/arshared.h"
#include "core/common.h"
#include "core/info.h"
#include "core/xml.h"

namespace {
constexpr int kAssetNameSize = 8192;  // names of registered assets are copied here first

// What atof gives. A plain decimal number (an optional '-', digits, a point, an exponent) is read by
// std::from_chars, which rounds as strtod does and is several times faster; anything else (blanks
// or '+' in front, hexadecimal, infinities, numbers out of range) is left to atof.
double Com_FieldNumber(const char *value) {
  const char c = value[0] == '-' ? value[1] : value[0];
  if ((c >= '0' && c <= '9') || c == '.') {
    double number = 0.0;
    const std::from_chars_result r = std::from_chars(value, value + strlen(value), number);
    if (r.ec == std::errc() && *r.ptr != 'x' && *r.ptr != 'X') return number;
  }
  return atof(value);
}

// The name into the 8192-byte name buffer, cut to fit, without filling the rest (a weapon file
// names dozens of assets).
const char *Com_FieldName(char *name, const char *value) {
  const size_t length = strnlen(value, kAssetNameSize - 1);
  memcpy(name, value, length);
  name[length] = 0;
  return name;
}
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
      *reinterpret_cast<float *>(where) = static_cast<float>(Com_FieldNumber(value));
      return true;
    case F_MILLISECONDS:
      *reinterpret_cast<int *>(where) = static_cast<int>(Com_FieldNumber(value) * 1000.0);
      return true;
    case F_FX:
      *reinterpret_cast<const FxEffectDef **>(where) = FX_Register(Com_FieldName(name, value));
      return true;
    case F_MODEL: {
      XModel *model = R_RegisterModel(Com_FieldName(name, value));
      *reinterpret_cast<XModel **>(where) = model;
      return model != nullptr;
    }
    case F_MATERIAL:
      *reinterpret_cast<Material **>(where) = Material_RegisterHandle(Com_FieldName(name, value));
      return true;
    case F_SOUNDALIAS:
      *reinterpret_cast<snd_alias_list_t **>(where) = Com_FindSoundAlias(Com_FieldName(name, value));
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
