// The cvar registry: the record array and name hash, registration, the set rules of each flag and
// type (latching, cheat and write protection, domains), the by-name readers and the text of values.
// The console commands, info strings and configuration lines built on it are in cvar_cmds.cpp.
#include "core/cvar.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/sys_thread.h"

int cvar_modifiedFlags;
unsigned cvar_changeCount;
cvar_record_t *cvar_cheats;
int cheating_enabled;
int cvar_numIndexes;
cvar_record_t *cvar_vars;
const char nullstring[] = "";

namespace {

// Messages of the registry go to the cvar print channel.
constexpr conChannel_t CON_CHANNEL_CVAR = 35;

// Records are handed out in order and never freed: a pointer kept by code stays valid for the
// process's life, and no set can allocate a record on a per-frame path.
cvar_record_t cvar_indexes[MAX_CVARS];
cvar_record_t *hashTable[CVAR_HASH_SIZE];

// Replaces a NULL enum names list so that a bad registration still has one (empty) name.
const char *const enumFailDummy[] = {"", nullptr};

// The shared text buffer of Cvar_DisplayableValue and Cvar_VariableString (main thread).
char cvar_displayBuffer[CVAR_VALUE_TEXT_SIZE];

// Names that hold a password or a token, by their end (any case): join and private passwords,
// the remote-console password and the master-server tokens. One place for every listing path.
const char *const cvar_secretNameEnds[] = {"password", "authtoken"};

// String values and names are owned by their record (small zone). The shared nullstring is
// never freed.
const char *Cvar_CopyString(const char *text) { return CopyString(text); }

void Cvar_FreeString(const char *text) {
  if (text && text != nullstring) FreeString(text);
}

// Room the small zone keeps for the engine's own strings (the game's cvars at every map spawn,
// the rest of the engine's short texts): cvars set by name (the console, remote consoles,
// configuration files, scripts and plugins) stop short of it with an error, instead of taking
// the last bytes and ending the process on the next allocation.
constexpr int CVAR_SMALL_ZONE_RESERVE = 192 * 1024;
constexpr int CVAR_NEW_STRING_COPIES = 3;  // current, latched and reset
constexpr int CVAR_SET_STRING_COPIES = 2;  // current and latched

// 1 when setting the text value of `name` (var, or null when it does not exist yet) leaves the
// reserve free; otherwise says why nothing changes and returns 0.
bool Cvar_HasRoomToSet(const char *name, const cvar_record_t *var, const char *value) {
  int lengths[1 + CVAR_NEW_STRING_COPIES];
  int count = 0;
  const int valueLength = static_cast<int>(strnlen(value, INT_MAX / 2));
  if (!var) {
    lengths[count++] = static_cast<int>(strnlen(name, INT_MAX / 2));
    for (int i = 0; i < CVAR_NEW_STRING_COPIES; ++i) lengths[count++] = valueLength;
  } else if (var->type == CVAR_TYPE_STRING) {
    if (var->current.string && !Ar_stricmp(value, var->current.string)) return true;  // nothing is copied
    for (int i = 0; i < CVAR_SET_STRING_COPIES; ++i) lengths[count++] = valueLength;
  } else {
    return true;  // other types keep their value in the record
  }
  if (S_HasRoomForStrings(lengths, count, CVAR_SMALL_ZONE_RESERVE)) return true;
  if (var) {
    Com_PrintError(CON_CHANNEL_CVAR, "\"%s\" keeps its value: no room is left for cvar text of %i characters\n",
                   name, valueLength);
  } else {
    Com_PrintError(CON_CHANNEL_CVAR, "\"%s\" was not created: no room is left for cvar text of %i characters\n",
                   name, valueLength);
  }
  return false;
}

// Bounded copy that cuts silently and, unlike Ar_strncpyz, does not fill the rest of a large
// buffer with zeros on every formatting call.
void Cvar_CopyText(char *buf, int size, const char *text) {
  size_t len = strlen(text);
  if (len > static_cast<size_t>(size - 1)) len = static_cast<size_t>(size - 1);
  memcpy(buf, text, len);
  buf[len] = 0;
}

int Cvar_EnumCount(const char *const *names) {
  int count = 0;
  if (names)
    while (names[count]) ++count;
  return count;
}

// (int)(255 * value) truncated, as the x86 conversion does for values outside the int range.
byte Cvar_ColorByte(float value) {
  float scaled = 255.0f * value;
  if (!(scaled > -2147483648.0f && scaled < 2147483648.0f)) return 0;
  return static_cast<byte>(static_cast<int>(scaled));
}

int Cvar_FloatToInt(float value) {
  if (!(value > -2147483648.0f && value < 2147483648.0f)) return INT32_MIN;
  return static_cast<int>(value);
}

int Cvar_VectorCount(int type) { return type - CVAR_TYPE_VEC2 + 2; }

ZARVO_NORETURN void Cvar_InvalidType() { Com_Error(ERR_FATAL, "Cvar_Register: Invalid type"); }

int generateHashValue(const char *name) {
  int hash = 0;
  for (int i = 0; name[i]; ++i) {
    int c = static_cast<signed char>(name[i]);
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    hash += (119 + i) * c;
  }
  return hash & (CVAR_HASH_SIZE - 1);
}

// Raises the value to min or lowers it to max (after lifting an inverted max to min when asked);
// 1 when nothing had to change.
template <typename T>
int Cvar_ClampScalar(T &value, T &min, T &max, bool fixInverted) {
  int ok = 1;
  if (fixInverted && max < min) {
    max = min;
    ok = 0;
  }
  if (value < min) {
    value = min;
    ok = 0;
  } else if (value > max) {
    value = max;
    ok = 0;
  }
  return ok;
}

// Forces the value and its domain into shape; 1 when nothing had to change.
int Cvar_ClampToLimits(int type, CvarValue *value, CvarLimit *min, CvarLimit *max) {
  switch (type) {
    case CVAR_TYPE_BOOL:
      if (value->enabled > 1) {
        value->enabled = 0;
        return 0;
      }
      return 1;
    case CVAR_TYPE_FLOAT:
      if (std::isnan(min->value) || std::isnan(max->value) || std::isnan(value->value)) {
        min->value = max->value = value->value = 0.0f;
        return 0;
      }
      return Cvar_ClampScalar(value->value, min->value, max->value, true);
    case CVAR_TYPE_VEC2:
    case CVAR_TYPE_VEC3:
    case CVAR_TYPE_VEC4: {
      int ok = 1;
      for (int i = 0; i < Cvar_VectorCount(type); ++i) {
        float c = value->vector[i];
        if (std::isnan(c)) {
          c = 0.0f;
          ok = 0;
        }
        // An inverted domain is left as it is for vectors.
        float lo = min->value, hi = max->value;
        ok &= Cvar_ClampScalar(c, lo, hi, false);
        value->vector[i] = c;
      }
      return ok;
    }
    case CVAR_TYPE_INT:
      return Cvar_ClampScalar(value->integer, min->integer, max->integer, true);
    case CVAR_TYPE_ENUM:
      if (!max->enumStrings) {
        max->enumStrings = enumFailDummy;
        value->integer = 0;
        return 0;
      }
      if (value->integer < 0 || value->integer >= Cvar_EnumCount(max->enumStrings)) {
        value->integer = 0;
        return 0;
      }
      return 1;
    case CVAR_TYPE_STRING:
      if (!value->string) {
        value->string = nullstring;
        return 0;
      }
      return 1;
    case CVAR_TYPE_COLOR:
      return 1;
    default:
      Cvar_InvalidType();
  }
}

void Cvar_FreeStringValues(cvar_record_t *var) {
  if (var->type != CVAR_TYPE_STRING) return;
  Cvar_FreeString(var->current.string);
  Cvar_FreeString(var->latched.string);
  Cvar_FreeString(var->reset.string);
  var->current.string = var->latched.string = var->reset.string = nullptr;
}

// Fills a record as a new registration does (the list links are left to the caller).
void Cvar_FillNew(cvar_record_t *var, const char *name, int type, int flags, CvarValue value, CvarLimit min,
                  CvarLimit max, const char *description) {
  const char *nameCopy = Cvar_CopyString(name);
  const char *descCopy = (description && description[0]) ? Cvar_CopyString(description) : nullstring;
  var->name = nameCopy;
  var->description = descCopy;
  if (Cvar_IsSecretName(name)) flags |= CVAR_SECRET;
  var->flags = static_cast<unsigned short>(flags);
  var->type = static_cast<byte>(type);
  var->modified = 1;
  if (type == CVAR_TYPE_STRING) {
    var->current.string = Cvar_CopyString(value.string);
    var->latched.string = Cvar_CopyString(value.string);
    var->reset.string = Cvar_CopyString(value.string);
  } else {
    var->current = var->latched = var->reset = value;
  }
  switch (type) {
    case CVAR_TYPE_FLOAT:
    case CVAR_TYPE_VEC2:
    case CVAR_TYPE_VEC3:
    case CVAR_TYPE_VEC4:
    case CVAR_TYPE_INT:
      var->min = min;
      var->max = max;
      break;
    case CVAR_TYPE_ENUM:
      var->min.integer = 0;
      var->max = max;
      break;
    default:
      var->min.integer = 0;
      var->max.integer = 0;
      break;
  }
  cvar_modifiedFlags |= flags;
  ++cvar_changeCount;
}

// Writes the text of one value of the record (the forms of Cvar_ValueToStr).
void Cvar_FormatValue(const cvar_record_t *var, const CvarValue &v, char *buf, int size) {
  if (!buf || size < 1) return;
  switch (var->type) {
    case CVAR_TYPE_BOOL:
      Cvar_CopyText(buf, size, v.enabled ? "1" : "0");
      break;
    case CVAR_TYPE_FLOAT:
      Com_sprintf(buf, size, "%g", v.value);
      break;
    case CVAR_TYPE_VEC2:
      Com_sprintf(buf, size, "%g %g", v.vector[0], v.vector[1]);
      break;
    case CVAR_TYPE_VEC3:
      Com_sprintf(buf, size, "%g %g %g", v.vector[0], v.vector[1], v.vector[2]);
      break;
    case CVAR_TYPE_VEC4:
      Com_sprintf(buf, size, "%g %g %g %g", v.vector[0], v.vector[1], v.vector[2], v.vector[3]);
      break;
    case CVAR_TYPE_INT:
      Com_sprintf(buf, size, "%d", v.integer);
      break;
    case CVAR_TYPE_ENUM:
      if (v.integer >= 0 && v.integer < Cvar_EnumCount(var->max.enumStrings))
        Cvar_CopyText(buf, size, var->max.enumStrings[v.integer]);
      else
        Cvar_CopyText(buf, size, "Out of Range value");
      break;
    case CVAR_TYPE_STRING:
      Cvar_CopyText(buf, size, v.string ? v.string : "");
      break;
    case CVAR_TYPE_COLOR:
      Com_sprintf(buf, size, "%.3g %.3g %.3g %.3g", v.color[0] / 255.0f, v.color[1] / 255.0f, v.color[2] / 255.0f,
                  v.color[3] / 255.0f);
      break;
    default:
      buf[0] = 0;
      break;
  }
}

void Cvar_PrintFloatDomain(const cvar_record_t *var, float value) {
  Com_Printf(CON_CHANNEL_CVAR, "'%g' is not a valid value for cvar '%s'\n", value, var->name);
  Com_Printf(CON_CHANNEL_CVAR, "Domain is any float in range between '%g' and '%g'\n", var->min.value,
             var->max.value);
}

void Cvar_PrintIntDomain(const cvar_record_t *var, int value) {
  Com_Printf(CON_CHANNEL_CVAR, "'%d' is not a valid value for cvar '%s'\n", value, var->name);
  Com_Printf(CON_CHANNEL_CVAR, "  Domain is any integer in range between '%d' and '%d'\n", var->min.integer,
             var->max.integer);
}

void Cvar_PrintEnumDomain(const cvar_record_t *var, int value) {
  Com_Printf(CON_CHANNEL_CVAR, "'%d' is not a valid value for cvar '%s'\n", value, var->name);
  Com_Printf(CON_CHANNEL_CVAR, "  Domain is one of the following:\n");
  for (int i = 0; var->max.enumStrings[i]; ++i) Com_Printf(CON_CHANNEL_CVAR, "   %d: %s\n", i, var->max.enumStrings[i]);
}

// 1 when the value lies in the record's domain; prints the domain otherwise. Equality with the
// current value is tested by the caller.
int Cvar_CheckDomain(const cvar_record_t *var, const CvarValue &value) {
  switch (var->type) {
    case CVAR_TYPE_FLOAT:
      if (std::isnan(value.value)) return 0;
      if (value.value < var->min.value || value.value > var->max.value) {
        Cvar_PrintFloatDomain(var, value.value);
        return 0;
      }
      return 1;
    case CVAR_TYPE_VEC2:
    case CVAR_TYPE_VEC3:
    case CVAR_TYPE_VEC4:
      for (int i = 0; i < Cvar_VectorCount(var->type); ++i) {
        if (std::isnan(value.vector[i])) return 0;
        if (value.vector[i] < var->min.value || value.vector[i] > var->max.value) {
          Cvar_PrintFloatDomain(var, value.vector[i]);
          return 0;
        }
      }
      return 1;
    case CVAR_TYPE_INT:
      if (value.integer < var->min.integer || value.integer > var->max.integer) {
        Cvar_PrintIntDomain(var, value.integer);
        return 0;
      }
      return 1;
    case CVAR_TYPE_ENUM:
      if (!var->max.enumStrings) return 0;
      if (value.integer < 0 || value.integer >= Cvar_EnumCount(var->max.enumStrings)) {
        Cvar_PrintEnumDomain(var, value.integer);
        return 0;
      }
      return 1;
    default:
      return 1;
  }
}

// Parses text as the record's type; false leaves the value untouched.
bool Cvar_StringToValue(int type, const char *text, CvarValue *out) {
  switch (type) {
    case CVAR_TYPE_BOOL:
      if (isInteger(text, 0)) {
        out->unsignedInt = 0;
        out->enabled = static_cast<byte>(atoi(text));
        return true;
      }
      if (!Ar_stricmp(text, "true")) {
        out->unsignedInt = 0;
        out->enabled = 1;
        return true;
      }
      if (!Ar_stricmp(text, "false")) {
        out->unsignedInt = 0;
        out->enabled = 0;
        return true;
      }
      return false;
    case CVAR_TYPE_FLOAT:
      if (!isFloat(text, 0)) return false;
      out->value = static_cast<float>(atof(text));
      return true;
    case CVAR_TYPE_VEC2:
    case CVAR_TYPE_VEC3:
    case CVAR_TYPE_VEC4: {
      int count = Cvar_VectorCount(type);
      if (!isVector(text, 0, count)) return false;
      float v[4] = {0, 0, 0, 0};
      strToVect(text, v, count);
      memcpy(out->vector, v, sizeof(v));
      return true;
    }
    case CVAR_TYPE_INT:
    case CVAR_TYPE_ENUM:
      if (!isInteger(text, 0)) return false;
      out->integer = atoi(text);
      return true;
    case CVAR_TYPE_STRING:
      out->string = text;
      return true;
    case CVAR_TYPE_COLOR: {
      float v[4] = {0, 0, 0, 0};
      if (isVector(text, 0, 4))
        strToVect(text, v, 4);
      else if (isVector(text, 0, 3))
        strToVect(text, v, 3);
      else
        return false;
      for (int i = 0; i < 4; ++i) out->color[i] = Cvar_ColorByte(v[i]);
      return true;
    }
    default:
      Cvar_InvalidType();
  }
}

// True when the text parses to the value the record already holds (a string ignoring case, as a
// set compares it), so that setting it would change nothing.
bool Cvar_TextIsCurrentValue(const cvar_record_t *var, const char *text) {
  CvarValue parsed = var->current;
  if (!Cvar_StringToValue(var->type, text, &parsed)) return false;
  if (var->type == CVAR_TYPE_STRING) return var->current.string && !Ar_stricmp(text, var->current.string);
  char wanted[64];
  char held[64];
  Cvar_FormatValue(var, parsed, wanted, sizeof(wanted));
  Cvar_FormatValue(var, var->current, held, sizeof(held));
  return !strcmp(wanted, held);
}

// True when a string cvar's current and latched texts are the same and whole within the text
// of a value, so that setting the latched text again would leave them as they are.
bool Cvar_TextSurvivesLatch(const cvar_record_t *var) {
  const char *current = var->current.string;
  const char *latched = var->latched.string;
  return current && latched && var->reset.string && !strcmp(current, latched) &&
         strnlen(latched, CVAR_VALUE_TEXT_SIZE) < CVAR_VALUE_TEXT_SIZE;
}

bool Cvar_EndsWithNoCase(const char *text, const char *end) {
  size_t tl = strlen(text), el = strlen(end);
  return tl >= el && !Ar_stricmp(text + tl - el, end);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Lookup

cvar_record_t *Cvar_FindVar(const char *name) {
  if (!name) return nullptr;
  for (cvar_record_t *var = hashTable[generateHashValue(name)]; var; var = var->hashNext)
    if (!Ar_stricmp(name, var->name)) return var;
  return nullptr;
}

arboolean Cvar_IsDefined(const char *name) {
  CriticalSectionLock lock(CRITSECT_CVAR);
  return Cvar_FindVar(name) != nullptr;
}

arboolean Cvar_ValidateString(const char *text) {
  if (!text) return qfalse;
  return strpbrk(text, "\\\";") == nullptr;
}

arboolean Cvar_IsValidName(const char *text) {
  if (!text) return qfalse;
  for (const char *p = text; *p; ++p)
    if (!I_iscsym(static_cast<unsigned char>(*p))) return qfalse;
  return qtrue;
}

arboolean Cvar_IsSecretName(const char *name) {
  if (!name) return qfalse;
  for (const char *end : cvar_secretNameEnds)
    if (Cvar_EndsWithNoCase(name, end)) return qtrue;
  return qfalse;
}

arboolean Cvar_IsSecret(const cvar_record_t *var) { return var && (var->flags & CVAR_SECRET); }

// ---------------------------------------------------------------------------------------------
// Registration

cvar_record_t *Cvar_Register(const char *name, cvarType_t type, int flags, CvarValue value, CvarLimit min,
                             CvarLimit max, const char *description) {
  CriticalSectionLock lock(CRITSECT_CVAR);
  if (!name) Com_Error(ERR_FATAL, "Cvar_Register: NULL parameter");
  if (!Cvar_ValidateString(name)) Com_Error(ERR_FATAL, "Cvar_Register: invalid cvar name string: %s\n", name);
  if (type < 0 || type >= CVAR_TYPE_COUNT) Cvar_InvalidType();
  if (!Cvar_ClampToLimits(type, &value, &min, &max))
    Com_Error(ERR_FATAL, "Cvar_Register: invalid cvar value or type for: %s\n", name);

  cvar_record_t *var = Cvar_FindVar(name);
  if (!var) {
    // A full registry refuses the name instead of ending the process: `set` commands from
    // operators, scripts or plugins could otherwise fill it and take the server down.
    if (cvar_numIndexes >= MAX_CVARS) {
      Com_PrintError(CON_CHANNEL_CVAR, "MAX_CVARS: all %d cvars are in use, \"%s\" was not created\n", MAX_CVARS,
                     name);
      return nullptr;
    }
    var = &cvar_indexes[cvar_numIndexes++];
    memset(var, 0, sizeof(*var));
    Cvar_FillNew(var, name, type, flags, value, min, max, description);
    int hash = generateHashValue(var->name);
    var->next = cvar_vars;
    cvar_vars = var;
    var->hashNext = hashTable[hash];
    hashTable[hash] = var;
    return var;
  }

  if ((flags & CVAR_READONLY) || ((flags & CVAR_CHEAT) && !cheating_enabled)) {
    if (var->flags & CVAR_USERCREATED) {
      // What was typed before the owner registered it is dropped: the owner decides the value.
      // Built aside first: the caller may pass the record's own strings.
      cvar_record_t fresh{};
      Cvar_FillNew(&fresh, name, type, flags, value, min, max, description);
      fresh.next = var->next;
      fresh.hashNext = var->hashNext;
      Cvar_FreeStringValues(var);
      Cvar_FreeString(var->name);
      Cvar_FreeString(var->description);
      *var = fresh;
      return var;
    }
    if (var->type != type)
      Com_Error(ERR_FATAL,
                "Cvar_Register: Tried to reregister an already registered Cvar '%s' as a different type\n", name);
  } else if (var->type != type && !(var->flags & CVAR_USERCREATED)) {
    Com_Error(ERR_FATAL, "Cvar_Register: Tried to reregister an already registered Cvar '%s' as a different type\n",
              name);
  }

  // Re-registration: keep what is in force (a waiting latched change becomes current), take the
  // new default, domain and description.
  ++cvar_changeCount;
  const bool sameType = var->type == type && type != CVAR_TYPE_STRING;
  // A string cvar registered again with no latched change waiting keeps its text as it is, which
  // the round trip through the latched text would copy back unchanged (the game registers its
  // cvars again at every map start).
  const bool keepsText = type == CVAR_TYPE_STRING && var->type == CVAR_TYPE_STRING && Cvar_TextSurvivesLatch(var);
  CvarValue latchedValue = var->latched;
  char latchedText[CVAR_VALUE_TEXT_SIZE];
  if (!sameType && !keepsText) Cvar_FormatValue(var, var->latched, latchedText, sizeof(latchedText));

  // Copies first: the caller may pass the record's own strings. Texts that are already there
  // stay.
  const char *newReset = nullptr;
  if (type == CVAR_TYPE_STRING && !(keepsText && !strcmp(var->reset.string, value.string))) {
    newReset = Cvar_CopyString(value.string);
  }
  const char *newDesc = nullptr;
  if (!var->description || strcmp(var->description, description ? description : "") != 0) {
    newDesc = (description && description[0]) ? Cvar_CopyString(description) : nullstring;
  }

  if (var->type == CVAR_TYPE_STRING && !keepsText) Cvar_FreeStringValues(var);
  if (var->type != type) {
    // The old bits mean nothing as the new type.
    memset(&var->current, 0, sizeof(var->current));
    memset(&var->latched, 0, sizeof(var->latched));
  }
  if ((var->flags & CVAR_USERCREATED) && !(flags & CVAR_USERCREATED)) {
    var->flags &= ~CVAR_USERCREATED;
    cvar_modifiedFlags |= flags;
  }
  if (type == CVAR_TYPE_STRING) {
    if (newReset) {
      if (keepsText) Cvar_FreeString(var->reset.string);
      var->reset.string = newReset;
    }
    var->min.integer = var->max.integer = 0;
  } else {
    var->reset = value;
    switch (type) {
      case CVAR_TYPE_ENUM:
        var->min.integer = 0;
        var->max = max;
        break;
      case CVAR_TYPE_BOOL:
      case CVAR_TYPE_COLOR:
        var->min.integer = var->max.integer = 0;
        break;
      default:
        var->min = min;
        var->max = max;
        break;
    }
  }
  if (newDesc) {
    Cvar_FreeString(var->description);
    var->description = newDesc;
  }
  var->flags |= static_cast<unsigned short>(flags);
  var->type = static_cast<byte>(type);
  if (keepsText) {
    // What the forced set of the same text does to the record.
    cvar_modifiedFlags |= var->flags;
    ++cvar_changeCount;
    var->modified = 1;
  } else if (sameType) {
    // The same type takes the latched value as it is: a round trip through text would lose
    // float digits and colour steps, and an enum's text (its name) would not parse back.
    Cvar_SetVariant(var, latchedValue, qtrue);
  } else {
    // Straight to the record, not through a set by name: the old texts are freed already, and the
    // small zone's reserve, which stops sets by name, must not turn this into an empty value.
    CvarValue parsed = var->current;
    if (Cvar_StringToValue(var->type, latchedText, &parsed)) Cvar_SetVariant(var, parsed, qtrue);
  }
  if (var->type == CVAR_TYPE_STRING) {
    if (!var->current.string) var->current.string = Cvar_CopyString(nullstring);
    if (!var->latched.string) var->latched.string = Cvar_CopyString(nullstring);
  } else {
    CvarValue cur = var->current;
    if (!Cvar_ClampToLimits(var->type, &cur, &var->min, &var->max)) {
      var->current = cur;
      var->latched = cur;
    }
  }
  return var;
}

cvar_record_t *Cvar_RegisterBool(const char *name, byte value, int flags, const char *description) {
  CvarValue v{};
  v.enabled = value;
  CvarLimit none{};
  return Cvar_Register(name, CVAR_TYPE_BOOL, flags, v, none, none, description);
}

cvar_record_t *Cvar_RegisterFloat(const char *name, float value, float min, float max, int flags,
                                  const char *description) {
  CvarValue v{};
  v.value = value;
  CvarLimit lo, hi;
  lo.value = min;
  hi.value = max;
  return Cvar_Register(name, CVAR_TYPE_FLOAT, flags, v, lo, hi, description);
}

namespace {
cvar_record_t *Cvar_RegisterVector(const char *name, cvarType_t type, const float *xyzw, float min, float max,
                                   int flags, const char *description) {
  CvarValue v{};
  for (int i = 0; i < Cvar_VectorCount(type); ++i) v.vector[i] = xyzw[i];
  CvarLimit lo, hi;
  lo.value = min;
  hi.value = max;
  return Cvar_Register(name, type, flags, v, lo, hi, description);
}
}  // namespace

cvar_record_t *Cvar_RegisterVec2(const char *name, float x, float y, float min, float max, int flags,
                                 const char *description) {
  const float v[4] = {x, y, 0, 0};
  return Cvar_RegisterVector(name, CVAR_TYPE_VEC2, v, min, max, flags, description);
}

cvar_record_t *Cvar_RegisterVec3(const char *name, float x, float y, float z, float min, float max, int flags,
                                 const char *description) {
  const float v[4] = {x, y, z, 0};
  return Cvar_RegisterVector(name, CVAR_TYPE_VEC3, v, min, max, flags, description);
}

cvar_record_t *Cvar_RegisterVec4(const char *name, float x, float y, float z, float w, float min, float max,
                                 int flags, const char *description) {
  const float v[4] = {x, y, z, w};
  return Cvar_RegisterVector(name, CVAR_TYPE_VEC4, v, min, max, flags, description);
}

cvar_record_t *Cvar_RegisterInt(const char *name, int value, int min, int max, int flags, const char *description) {
  CvarValue v{};
  v.integer = value;
  CvarLimit lo, hi;
  lo.integer = min;
  hi.integer = max;
  return Cvar_Register(name, CVAR_TYPE_INT, flags, v, lo, hi, description);
}

cvar_record_t *Cvar_RegisterEnum(const char *name, const char *const *valueList, int defaultIndex, int flags,
                                 const char *description) {
  CvarValue v{};
  v.integer = defaultIndex;
  CvarLimit lo, hi;
  lo.integer = 0;
  hi.enumStrings = valueList;
  return Cvar_Register(name, CVAR_TYPE_ENUM, flags, v, lo, hi, description);
}

cvar_record_t *Cvar_RegisterString(const char *name, const char *value, int flags, const char *description) {
  CvarValue v{};
  v.string = value;
  CvarLimit none{};
  return Cvar_Register(name, CVAR_TYPE_STRING, flags, v, none, none, description);
}

cvar_record_t *Cvar_RegisterColor(const char *name, float r, float g, float b, float a, int flags,
                                  const char *description) {
  CvarValue v{};
  v.color[0] = Cvar_ColorByte(r);
  v.color[1] = Cvar_ColorByte(g);
  v.color[2] = Cvar_ColorByte(b);
  v.color[3] = Cvar_ColorByte(a);
  CvarLimit none{};
  return Cvar_Register(name, CVAR_TYPE_COLOR, flags, v, none, none, description);
}

// ---------------------------------------------------------------------------------------------
// Setting

int Cvar_SetVariant(cvar_record_t *var, CvarValue value, arboolean force) {
  if (!var) return 0;
  CriticalSectionLock lock(CRITSECT_CVAR);
  bool latch = false;
  if (!force) {
    if (var->flags & CVAR_READONLY) {
      Com_Printf(CON_CHANNEL_CVAR, "%s is read only.\n", var->name);
      return 0;
    }
    if (var->flags & CVAR_WRITEPROTECTED) {
      Com_Printf(CON_CHANNEL_CVAR, "%s is write protected.\n", var->name);
      return 0;
    }
    if ((var->flags & CVAR_CHEAT) && !(cvar_cheats && cvar_cheats->current.enabled)) {
      Com_Printf(CON_CHANNEL_CVAR, "%s is cheat protected.\n", var->name);
      return 0;
    }
    if (var->flags & CVAR_LATCHED) {
      Com_Printf(CON_CHANNEL_CVAR, "%s will be changed upon restarting.\n", var->name);
      latch = true;
    }
  }

  switch (var->type) {
    case CVAR_TYPE_BOOL: {
      byte truth = value.enabled ? 1 : 0;
      if (truth == (var->current.enabled ? 1 : 0)) return 0;
      value.unsignedInt = 0;
      value.enabled = truth;
      break;
    }
    case CVAR_TYPE_FLOAT:
      if (value.value == var->current.value) return 0;
      if (!Cvar_CheckDomain(var, value)) return -1;
      break;
    case CVAR_TYPE_VEC2:
    case CVAR_TYPE_VEC3:
    case CVAR_TYPE_VEC4:
      if (!Cvar_CheckDomain(var, value)) return -1;
      break;
    case CVAR_TYPE_INT:
    case CVAR_TYPE_ENUM:
      if (value.integer == var->current.integer) return 0;
      if (!Cvar_CheckDomain(var, value)) return -1;
      break;
    case CVAR_TYPE_STRING: {
      if (!value.string) return 0;
      if (var->current.string && !Ar_stricmp(value.string, var->current.string)) return 0;
      // Copy before freeing: the value may be one of the record's own strings.
      const char *newLatched = Cvar_CopyString(value.string);
      if (!latch) {
        const char *newCurrent = Cvar_CopyString(value.string);
        Cvar_FreeString(var->current.string);
        var->current.string = newCurrent;
      }
      Cvar_FreeString(var->latched.string);
      var->latched.string = newLatched;
      cvar_modifiedFlags |= var->flags;
      ++cvar_changeCount;
      var->modified = 1;
      return 1;
    }
    case CVAR_TYPE_COLOR:
      break;
    default:
      Cvar_InvalidType();
  }
  if (!latch) var->current = value;
  var->latched = value;
  cvar_modifiedFlags |= var->flags;
  ++cvar_changeCount;
  var->modified = 1;
  return 1;
}

int Cvar_SetBool(cvar_record_t *var, byte value) {
  CvarValue v{};
  v.enabled = value;
  return Cvar_SetVariant(var, v, qtrue);
}

int Cvar_SetInt(cvar_record_t *var, int value) {
  CvarValue v{};
  v.integer = value;
  return Cvar_SetVariant(var, v, qtrue);
}

int Cvar_SetFloat(cvar_record_t *var, float value) {
  CvarValue v{};
  v.value = value;
  return Cvar_SetVariant(var, v, qtrue);
}

int Cvar_SetEnum(cvar_record_t *var, int index) {
  CvarValue v{};
  v.integer = index;
  return Cvar_SetVariant(var, v, qtrue);
}

int Cvar_SetString(cvar_record_t *var, const char *value) {
  CvarValue v{};
  v.string = value;
  return Cvar_SetVariant(var, v, qtrue);
}

int Cvar_SetVec2(cvar_record_t *var, float x, float y) {
  CvarValue v{};
  v.vector[0] = x;
  v.vector[1] = y;
  return Cvar_SetVariant(var, v, qtrue);
}

int Cvar_SetVec3(cvar_record_t *var, float x, float y, float z) {
  CvarValue v{};
  v.vector[0] = x;
  v.vector[1] = y;
  v.vector[2] = z;
  return Cvar_SetVariant(var, v, qtrue);
}

int Cvar_SetVec4(cvar_record_t *var, float x, float y, float z, float w) {
  CvarValue v{};
  v.vector[0] = x;
  v.vector[1] = y;
  v.vector[2] = z;
  v.vector[3] = w;
  return Cvar_SetVariant(var, v, qtrue);
}

int Cvar_SetColor(cvar_record_t *var, float r, float g, float b, float a) {
  CvarValue v{};
  v.color[0] = Cvar_ColorByte(r);
  v.color[1] = Cvar_ColorByte(g);
  v.color[2] = Cvar_ColorByte(b);
  v.color[3] = Cvar_ColorByte(a);
  return Cvar_SetVariant(var, v, qtrue);
}

cvar_record_t *Cvar_Set2(const char *name, const char *value, arboolean force) {
  if (!Cvar_ValidateString(name)) {
    Com_Printf(CON_CHANNEL_CVAR, "invalid cvar name string: %s\n", name ? name : "");
    return nullptr;
  }
  if (!value) return nullptr;
  CriticalSectionLock lock(CRITSECT_CVAR);
  cvar_record_t *var = Cvar_FindVar(name);
  if (!var) {
    if (!Cvar_HasRoomToSet(name, nullptr, value)) return nullptr;
    return Cvar_RegisterString(name, value, force ? 0 : CVAR_USERCREATED, "");
  }
  if (!force) {
    // A protected cvar set to the value it holds changes nothing and has nothing to refuse: the
    // command line's set lines run again after the configuration and meet their own values.
    if ((var->flags & (CVAR_READONLY | CVAR_WRITEPROTECTED)) && Cvar_TextIsCurrentValue(var, value)) return var;
    if (var->flags & CVAR_READONLY) {
      Com_Printf(CON_CHANNEL_CVAR, "%s is read only.\n", var->name);
      return var;
    }
    if (var->flags & CVAR_WRITEPROTECTED) {
      Com_Printf(CON_CHANNEL_CVAR, "%s is write protected.\n", var->name);
      return var;
    }
  }
  CvarValue parsed = var->current;
  if (!Cvar_StringToValue(var->type, value, &parsed)) return var;
  if (!Cvar_HasRoomToSet(name, var, value)) return var;
  Cvar_SetVariant(var, parsed, force);
  return var;
}

cvar_record_t *Cvar_Set(const char *name, const char *value) { return Cvar_Set2(name, value, qtrue); }

cvar_record_t *Cvar_SetFromStringByName(const char *name, const char *value) { return Cvar_Set(name, value); }

cvar_record_t *Cvar_SetLatched(const char *name, const char *value) { return Cvar_Set2(name, value, qfalse); }

cvar_record_t *Cvar_SetAllowCheatOnly(const char *name, const char *value) {
  CriticalSectionLock lock(CRITSECT_CVAR);
  cvar_record_t *var = Cvar_FindVar(name);
  if (var && (var->flags & CVAR_CHEAT)) {
    var->flags &= ~CVAR_CHEAT;
    cvar_record_t *result = Cvar_Set2(name, value, qfalse);
    var->flags |= CVAR_CHEAT;
    return result;
  }
  return Cvar_Set2(name, value, qfalse);
}

cvar_record_t *Cvar_SetWithType(const char *name, CvarValue value, cvarType_t type, arboolean force) {
  if (!Cvar_ValidateString(name)) {
    Com_Printf(CON_CHANNEL_CVAR, "invalid cvar name string: %s\n", name ? name : "");
    return nullptr;
  }
  CriticalSectionLock lock(CRITSECT_CVAR);
  cvar_record_t *var = Cvar_FindVar(name);
  const bool sameType = var && var->type == type;
  if (type == CVAR_TYPE_STRING && value.string && !Cvar_HasRoomToSet(name, sameType ? var : nullptr, value.string)) {
    return sameType ? var : nullptr;
  }
  if (sameType) {
    Cvar_SetVariant(var, value, force);
    return var;
  }
  if (var && force && !(var->flags & CVAR_USERCREATED))
    Com_Error(ERR_FATAL, "Cvar_SetWithType: Existing Cvar %s has a different type. Old type: %d New type: %d", name,
              var->type, type);
  CvarLimit lo{}, hi{};
  if (type == CVAR_TYPE_INT) {
    lo.integer = INT32_MIN;
    hi.integer = INT32_MAX;
  } else if (type == CVAR_TYPE_FLOAT) {
    lo.value = -3.4028235e38f;
    hi.value = 3.4028235e38f;
  }
  return Cvar_Register(name, type, force ? 0 : CVAR_USERCREATED, value, lo, hi, "External Cvar");
}

cvar_record_t *Cvar_SetStringByName(const char *name, const char *value) {
  CvarValue v{};
  v.string = value;
  return Cvar_SetWithType(name, v, CVAR_TYPE_STRING, qtrue);
}

cvar_record_t *Cvar_SetFloatByName(const char *name, float value) {
  CvarValue v{};
  v.value = value;
  return Cvar_SetWithType(name, v, CVAR_TYPE_FLOAT, qtrue);
}

cvar_record_t *Cvar_SetIntByName(const char *name, int value) {
  CvarValue v{};
  v.integer = value;
  return Cvar_SetWithType(name, v, CVAR_TYPE_INT, qtrue);
}

cvar_record_t *Cvar_SetBoolByName(const char *name, byte value) {
  CvarValue v{};
  v.enabled = value;
  return Cvar_SetWithType(name, v, CVAR_TYPE_BOOL, qtrue);
}

void Cvar_ResetVar(cvar_record_t *var) {
  if (!var) return;
  CriticalSectionLock lock(CRITSECT_CVAR);
  Cvar_SetVariant(var, var->reset, qtrue);
}

void Cvar_Reset(const char *name) {
  CriticalSectionLock lock(CRITSECT_CVAR);
  Cvar_ResetVar(Cvar_FindVar(name));
}

void Cvar_SetCheatState() {
  CriticalSectionLock lock(CRITSECT_CVAR);
  for (cvar_record_t *var = cvar_vars; var; var = var->next) {
    if (!(var->flags & CVAR_CHEAT)) continue;
    // A latched cheat cvar goes through the unforced checks, so it stays put while cheats are off.
    Cvar_SetVariant(var, var->reset, (var->flags & CVAR_LATCHED) ? qfalse : qtrue);
  }
}

void Cvar_ChangeResetValue(cvar_record_t *var, CvarValue value) {
  if (!var) return;
  CriticalSectionLock lock(CRITSECT_CVAR);
  switch (var->type) {
    case CVAR_TYPE_FLOAT:
    case CVAR_TYPE_INT:
    case CVAR_TYPE_ENUM:
      if (!Cvar_CheckDomain(var, value)) return;
      var->reset = value;
      break;
    case CVAR_TYPE_VEC2:
    case CVAR_TYPE_VEC3:
    case CVAR_TYPE_VEC4:
      for (int i = 0; i < Cvar_VectorCount(var->type); ++i)
        if (!std::isnan(value.vector[i])) var->reset.vector[i] = value.vector[i];
      break;
    case CVAR_TYPE_STRING: {
      if (!value.string) return;
      if (var->reset.string && !Ar_stricmp(value.string, var->reset.string)) return;
      const char *copy = Cvar_CopyString(value.string);
      Cvar_FreeString(var->reset.string);
      var->reset.string = copy;
      break;
    }
    case CVAR_TYPE_BOOL:
    case CVAR_TYPE_COLOR:
      var->reset = value;
      break;
    default:
      Cvar_InvalidType();
  }
}

void Cvar_AddFlags(cvar_record_t *var, int flags) {
  if (!var) return;
  CriticalSectionLock lock(CRITSECT_CVAR);
  var->flags |= static_cast<unsigned short>(flags);
  ++cvar_changeCount;
}

void Cvar_ClearFlags(cvar_record_t *var, int flags) {
  if (!var) return;
  CriticalSectionLock lock(CRITSECT_CVAR);
  var->flags &= static_cast<unsigned short>(~flags);
  ++cvar_changeCount;
}

void Cvar_AddFlagsByName(const char *name, int flags) {
  CriticalSectionLock lock(CRITSECT_CVAR);
  cvar_record_t *var = Cvar_FindVar(name);
  if (!var) {
    Com_PrintError(CON_CHANNEL_CVAR, "Cvar_AddFlagsByName: Cvar %s does not exist\n", name ? name : "");
    return;
  }
  Cvar_AddFlags(var, flags);
}

void Cvar_ClearFlagsForEach(int flags) {
  CriticalSectionLock lock(CRITSECT_CVAR);
  for (cvar_record_t *var = cvar_vars; var; var = var->next) var->flags &= static_cast<unsigned short>(~flags);
  ++cvar_changeCount;
}

void Cvar_ClearModified(cvar_record_t *var) {
  if (var) var->modified = 0;
}

// ---------------------------------------------------------------------------------------------
// Reading

float Cvar_VariableValueInternal(const char *name) {
  const cvar_record_t *var = Cvar_FindVar(name);
  if (!var) return 0.0f;
  switch (var->type) {
    case CVAR_TYPE_FLOAT:
      return var->current.value;
    case CVAR_TYPE_INT:
      return static_cast<float>(var->current.integer);
    case CVAR_TYPE_STRING:
      return static_cast<float>(atof(var->current.string));
    default:
      return 0.0f;
  }
}

int Cvar_VariableIntegerValueInternal(const char *name) {
  const cvar_record_t *var = Cvar_FindVar(name);
  if (!var) return 0;
  switch (var->type) {
    case CVAR_TYPE_BOOL:
      return var->current.enabled;
    case CVAR_TYPE_FLOAT:
      return Cvar_FloatToInt(var->current.value);
    case CVAR_TYPE_INT:
      return var->current.integer;
    case CVAR_TYPE_STRING:
      return atoi(var->current.string);
    default:
      return 0;
  }
}

arboolean Cvar_VariableBooleanValueInternal(const char *name) {
  const cvar_record_t *var = Cvar_FindVar(name);
  if (!var) return qfalse;
  switch (var->type) {
    case CVAR_TYPE_BOOL:
      return var->current.enabled != 0;
    case CVAR_TYPE_FLOAT:
      return var->current.value != 0.0f;
    case CVAR_TYPE_INT:
      return var->current.integer != 0;
    case CVAR_TYPE_STRING:
      return atoi(var->current.string) != 0;
    default:
      return qfalse;
  }
}

float Cvar_VariableValue(const char *name) {
  CriticalSectionLock lock(CRITSECT_CVAR);
  return Cvar_VariableValueInternal(name);
}

int Cvar_VariableIntegerValue(const char *name) {
  CriticalSectionLock lock(CRITSECT_CVAR);
  return Cvar_VariableIntegerValueInternal(name);
}

arboolean Cvar_VariableBooleanValue(const char *name) {
  CriticalSectionLock lock(CRITSECT_CVAR);
  return Cvar_VariableBooleanValueInternal(name);
}

void Cvar_ValueToStr(const cvar_record_t *var, char *currentBuf, int currentSize, char *resetBuf, int resetSize,
                     char *latchedBuf, int latchedSize) {
  bool known = var && var->type < CVAR_TYPE_COUNT;
  char *bufs[3] = {currentBuf, resetBuf, latchedBuf};
  int sizes[3] = {currentSize, resetSize, latchedSize};
  for (int i = 0; i < 3; ++i) {
    if (!bufs[i] || sizes[i] < 1) continue;
    if (!known) {
      bufs[i][0] = 0;
      continue;
    }
    const CvarValue &v = i == 0 ? var->current : i == 1 ? var->reset : var->latched;
    Cvar_FormatValue(var, v, bufs[i], sizes[i]);
  }
}

const char *Cvar_DisplayableValueMT(const cvar_record_t *var, char *buffer, int size) {
  if (!buffer || size < 1) return buffer;
  Cvar_ValueToStr(var, buffer, size, nullptr, 0, nullptr, 0);
  return buffer;
}

const char *Cvar_DisplayableValue(const cvar_record_t *var) {
  return Cvar_DisplayableValueMT(var, cvar_displayBuffer, sizeof(cvar_displayBuffer));
}

const char *Cvar_EnumToString(const cvar_record_t *var) { return Cvar_DisplayableValue(var); }

void Cvar_VariableStringBuffer(const char *name, char *buffer, int size) {
  if (!buffer || size < 1) return;
  CriticalSectionLock lock(CRITSECT_CVAR);
  Cvar_DisplayableValueMT(Cvar_FindVar(name), buffer, size);
}

const char *Cvar_VariableString(const char *name) { return Cvar_DisplayableValue(Cvar_FindVar(name)); }

const char *Cvar_GetVariantString(const char *name) { return Cvar_VariableString(name); }

const char *Cvar_PublicValue(const cvar_record_t *var, char *buffer, int size) {
  Cvar_DisplayableValueMT(var, buffer, size);
  if (Cvar_IsSecret(var) && buffer && size > 0 && buffer[0]) Cvar_CopyText(buffer, size, CVAR_SECRET_SHOWN);
  return buffer;
}

void Cvar_ForEach(void (*callback)(cvar_record_t *var, void *context), void *context) {
  CriticalSectionLock lock(CRITSECT_CVAR);
  for (cvar_record_t *var = cvar_vars; var; var = var->next) callback(var, context);
}

void Cvar_CommandCompletion(void (*callback)(const char *name)) {
  for (cvar_record_t *var = cvar_vars; var; var = var->next)
    if (var->name) callback(var->name);
}

// Bound to no command: every cvar back to its default, and the ones typed by users forgotten.
// Their records are cleared but not handed out again (pointers to records stay valid memory).
void Cvar_Restart_f() {
  CriticalSectionLock lock(CRITSECT_CVAR);
  ++cvar_changeCount;
  cvar_record_t **prev = &cvar_vars;
  for (cvar_record_t *var = cvar_vars; var;) {
    cvar_record_t *next = var->next;
    if (var->flags & (CVAR_SCRIPTINFO | CVAR_READONLY | CVAR_WRITEPROTECTED)) {
      prev = &var->next;
    } else if (var->flags & CVAR_USERCREATED) {
      *prev = next;
      for (cvar_record_t **link = &hashTable[generateHashValue(var->name)]; *link; link = &(*link)->hashNext) {
        if (*link == var) {
          *link = var->hashNext;
          break;
        }
      }
      Cvar_FreeStringValues(var);
      Cvar_FreeString(var->name);
      Cvar_FreeString(var->description);
      memset(var, 0, sizeof(*var));
    } else {
      Cvar_ResetVar(var);
      prev = &var->next;
    }
    var = next;
  }
}
