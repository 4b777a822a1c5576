// Key/value field parsing: a structure filled from an info string through a table of keys, byte
// offsets and field types (the definition-file loaders use it).
#include <cfloat>
#include <charconv>
#include <iterator>
#include <limits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/arshared.h"
#include "core/common.h"
#include "core/info.h"
#include "core/xml.h"

namespace {
constexpr int kAssetNameSize = 8192;  // names of registered assets are copied here first

// Powers of ten that a double holds exactly (5^22 is below 2^53).
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr double kExactIntegerLimit = 9007199254740992.0;  // 2^53: every integer below it is exact

inline bool Com_FieldDigit(char c) { return c >= '0' && c <= '9'; }

// A plain decimal (an optional '-', digits, a point, digits; no exponent) whose digits, read as an
// integer, are exact in a double and whose point stands at most 22 places from the end: the
// integer divided by an exact power of ten is rounded once, to the nearest double, which is what
// strtod gives (doubles are SSE2 doubles here, never wider). False for anything else.
bool Com_FieldPlainDecimal(const char *value, double *number) {
  const char *p = value;
  const bool negative = *p == '-';
  if (negative) ++p;
  // Every step stays exact while the integer stays below 2^53, and the integer only grows.
  double digits = 0.0;
  const char *start = p;
  for (; Com_FieldDigit(*p); ++p) digits = digits * 10.0 + (*p - '0');
  bool any = p != start;
  size_t places = 0;  // digits after the point
  if (*p == '.') {
    const char *fraction = ++p;
    for (; Com_FieldDigit(*p); ++p) digits = digits * 10.0 + (*p - '0');
    places = static_cast<size_t>(p - fraction);
    any = any || places;
  }
  // An exponent or a hexadecimal number is left to the full reader.
  if (!any || *p == 'e' || *p == 'E' || *p == 'x' || *p == 'X') return false;
  if (!(digits < kExactIntegerLimit) || places >= std::size(kExactPowersOfTen)) return false;
  const double magnitude = digits / kExactPowersOfTen[places];
  *number = negative ? -magnitude : magnitude;
  return true;
}

// What atof gives. A plain decimal that is exact in a double is read above; another plain
// decimal number (an optional '-', digits, a point, an exponent) is read by std::from_chars, which
// rounds as strtod does and is several times faster; anything else (blanks or '+' in front,
// hexadecimal, infinities, numbers out of range) is left to atof.
double Com_FieldNumber(const char *value) {
  double number = 0.0;
  if (Com_FieldPlainDecimal(value, &number)) return number;
  const char c = value[0] == '-' ? value[1] : value[0];
  if ((c >= '0' && c <= '9') || c == '.') {
    const std::from_chars_result r = std::from_chars(value, value + strlen(value), number);
    if (r.ec == std::errc() && *r.ptr != 'x' && *r.ptr != 'X') return number;
  }
  return atof(value);
}

// A number as the x86 conversions store it, without the undefined behaviour of an out-of-range
// cast: a float past its range is an infinity; an integer past its range (or no number) is the
// "integer indefinite" value 0x80000000 that the truncating conversion gives.
float Com_FieldFloat(double number) {
  if (number > FLT_MAX) return std::numeric_limits<float>::infinity();
  if (number < -FLT_MAX) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(number);
}
int Com_FieldTruncate(double number) {
  if (!(number > -2147483649.0 && number < 2147483648.0)) return std::numeric_limits<int>::min();
  return static_cast<int>(number);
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
      *reinterpret_cast<float *>(where) = Com_FieldFloat(Com_FieldNumber(value));
      return true;
    case F_MILLISECONDS:
      *reinterpret_cast<int *>(where) = Com_FieldTruncate(Com_FieldNumber(value) * 1000.0);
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
  // One walk over the pairs finds each key's value as Info_ValueForKey finds it: the first pair of
  // that key (letter case aside) before the text ends or a pair too long for the lookup's buffers
  // stops the search. A lookup per key would walk the whole text once for every field.
  struct Found {
    size_t keyLength;
    const char *value;
    size_t valueLength;
  };
  std::vector<Found> found(static_cast<size_t>(count));
  int unfound = 0;
  for (int i = 0; i < count; i++) {
    found[i] = {fields[i].key ? strlen(fields[i].key) : 0, nullptr, 0};
    if (fields[i].key) ++unfound;
  }
  bool oversize = false;
  InfoPair pair;
  for (const char *p = text; p && unfound > 0; p = pair.next) {
    const bool complete = Info_NextPair(p, pair);
    if (pair.keyLen >= BIG_INFO_KEY - 1 || (complete && pair.valueLen >= MAX_INFO_VALUE - 1)) {
      oversize = true;
      break;
    }
    if (!complete) break;
    for (int i = 0; i < count; i++) {
      Found &f = found[i];
      if (f.value || !fields[i].key || f.keyLength != pair.keyLen) continue;
      if (Ar_stricmpn(pair.key, fields[i].key, static_cast<int>(pair.keyLen)) != 0) continue;
      f.value = pair.value;
      f.valueLength = pair.valueLen;
      --unfound;
    }
    if (!*pair.next) break;
  }
  // The fields are set in their order, and a key the search did not reach says so where its own
  // lookup would have.
  bool all = true;
  char value[MAX_INFO_VALUE];
  for (int i = 0; i < count; i++) {
    const Found &f = found[i];
    if (!f.value) {
      if (oversize && fields[i].key) {
        Com_Printf(CON_CHANNEL_SYSTEM, "Error: Info_ValueForKey: oversize key in infostring\n");
      }
      continue;
    }
    if (!f.valueLength) continue;
    memcpy(value, f.value, f.valueLength);
    value[f.valueLength] = 0;
    if (!KeyValueToField(target, &fields[i], value, maxType, specialCallback, stringCallback)) all = false;
  }
  return all;
}
