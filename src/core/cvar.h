// The cvar registry: typed, named settings with defaults, domains and flags; the console commands
// over them, the info strings built from their flags and the lines of the configuration file.
// Threads: registration, every setter, the flag operations, the resets, the by-name readers
// (Cvar_VariableValue/IntegerValue/BooleanValue/StringBuffer, Cvar_IsDefined) and Cvar_ForEach
// take lock 12 (CRITSECT_CVAR) and may be called from any thread. Cvar_FindVar, the *Internal
// readers, Cvar_VariableString, Cvar_GetVariantString, Cvar_DisplayableValue, Cvar_ValueToStr,
// Cvar_ClearModified and Cvar_CommandCompletion take no lock: main thread, or a caller that holds
// lock 12. Cvar_DisplayableValue/Cvar_VariableString share one static buffer: other threads use
// Cvar_DisplayableValueMT or Cvar_VariableStringBuffer. Reading `current` through a kept record
// pointer takes no lock. The console commands run on the main thread.
#pragma once

#include <cstddef>

#include "core/q_shared.h"

// Flag bits of cvar_record_t::flags.
enum {
  CVAR_ARCHIVE = 0x1,          // written to the configuration file; a change marks it for rewriting
  CVAR_USERINFO = 0x2,         // userinfo cvar (setu); never part of a server info string
  CVAR_SERVERINFO = 0x4,       // part of the serverinfo info string (configstring 0)
  CVAR_SYSTEMINFO = 0x8,       // part of the systeminfo info string (configstring 1)
  CVAR_WRITEPROTECTED = 0x10,  // unforced sets refused
  CVAR_LATCHED = 0x20,         // unforced sets change only the latched value
  CVAR_READONLY = 0x40,        // unforced sets refused; a user-created namesake is discarded
  CVAR_CHEAT = 0x80,           // unforced sets refused while cvar_cheats is 0
  CVAR_CONFIGSTRING = 0x100,   // sent as a key/value pair in the cvar configstrings
  CVAR_SCRIPTINFO = 0x400,     // serverinfo set by a script; cleared on every cvar at map spawn
  // 0x200 (root-path cvars of the filesystem) means nothing here.
  CVAR_GAME_1000 = 0x1000,     // carried by some game cvars; the registry gives it no meaning
  CVAR_USERCREATED = 0x4000,   // created by an unforced set before any code registered it
  // Holds a password or token: listings, the bare-name query and info strings show only whether
  // a value is set. Set by the registering code, or implied by the name (Cvar_IsSecretName).
  CVAR_SECRET = 0x8000,
};

enum cvarType_t {
  CVAR_TYPE_BOOL = 0,
  CVAR_TYPE_FLOAT = 1,
  CVAR_TYPE_VEC2 = 2,
  CVAR_TYPE_VEC3 = 3,
  CVAR_TYPE_VEC4 = 4,
  CVAR_TYPE_INT = 5,
  CVAR_TYPE_ENUM = 6,
  CVAR_TYPE_STRING = 7,
  CVAR_TYPE_COLOR = 8,
  CVAR_TYPE_COUNT = 9
};

enum {
  MAX_CVARS = 8192,            // records are a static array handed out in order, never reused
  CVAR_HASH_SIZE = 512,        // buckets of the 9-bit name hash
  CVAR_VALUE_TEXT_SIZE = 8192  // the largest text of a value the registry formats
};

// One value: 16 bytes whatever the type.
union CvarValue {
  byte enabled;        // bool: 0 or 1 in the first byte
  int integer;         // int, and the index of an enum
  unsigned int unsignedInt;
  float value;         // float
  float vector[4];     // vec2, vec3, vec4
  const char *string;  // string: owned by the record
  byte color[4];       // r, g, b, a, 0..255 each
};
static_assert(sizeof(CvarValue) == 16, "a cvar value is 16 bytes");

// A domain bound: int or float by type; for an enum, min is 0 and max is the names list.
union CvarLimit {
  int integer;
  float value;
  const char *const *enumStrings;
};
static_assert(sizeof(CvarLimit) == 4, "a cvar domain bound is 4 bytes");

struct cvar_record_t {
  const char *name;
  const char *description;  // the shared nullstring when missing or empty
  unsigned short flags;
  byte type;                // cvarType_t
  byte modified;            // 1 after every change; cleared by the code that watches the cvar
  CvarValue current;
  CvarValue latched;        // what takes effect at the next registration
  CvarValue reset;          // the default of the latest registration
  CvarLimit min;
  CvarLimit max;
  cvar_record_t *next;      // list of all cvars, newest first
  cvar_record_t *hashNext;  // same hash bucket, newest first
};
static_assert(offsetof(cvar_record_t, flags) == 8, "cvar record layout");
static_assert(offsetof(cvar_record_t, current) == 12, "cvar record layout");
static_assert(offsetof(cvar_record_t, min) == 60, "cvar record layout");
static_assert(offsetof(cvar_record_t, next) == 68, "cvar record layout");
static_assert(sizeof(cvar_record_t) == 76, "cvar record layout");

// The OR of the flags of every cvar changed since its users last cleared their bits.
extern int cvar_modifiedFlags;
// Counts every change of a cvar's value or flags and every cvar made or dropped, so a text built
// from cvars can tell whether it is still current. Only compared for equality; it may wrap.
extern unsigned cvar_changeCount;
extern cvar_record_t *cvar_cheats;
extern int cheating_enabled;
extern int cvar_numIndexes;
extern cvar_record_t *cvar_vars;
// Shared empty string: the description of cvars without one and the NULL string value.
extern const char nullstring[];

// Registration. A bad name, a default outside its domain or a type clash is a fatal error.
// When all MAX_CVARS records are in use a new name is refused with an error message and NULL
// is returned (existing names still re-register).
cvar_record_t *Cvar_Register(const char *name, cvarType_t type, int flags, CvarValue value, CvarLimit min,
                             CvarLimit max, const char *description);
cvar_record_t *Cvar_RegisterBool(const char *name, byte value, int flags, const char *description);
cvar_record_t *Cvar_RegisterFloat(const char *name, float value, float min, float max, int flags,
                                  const char *description);
cvar_record_t *Cvar_RegisterVec2(const char *name, float x, float y, float min, float max, int flags,
                                 const char *description);
cvar_record_t *Cvar_RegisterVec3(const char *name, float x, float y, float z, float min, float max, int flags,
                                 const char *description);
cvar_record_t *Cvar_RegisterVec4(const char *name, float x, float y, float z, float w, float min, float max,
                                 int flags, const char *description);
cvar_record_t *Cvar_RegisterInt(const char *name, int value, int min, int max, int flags, const char *description);
cvar_record_t *Cvar_RegisterEnum(const char *name, const char *const *valueList, int defaultIndex, int flags,
                                 const char *description);
cvar_record_t *Cvar_RegisterString(const char *name, const char *value, int flags, const char *description);
// r, g, b, a in 0..1, each stored as the byte (int)(255 * value).
cvar_record_t *Cvar_RegisterColor(const char *name, float r, float g, float b, float a, int flags,
                                  const char *description);

// Setting. Cvar_SetVariant returns 1 changed, 0 unchanged or refused, -1 invalid value.
int Cvar_SetVariant(cvar_record_t *var, CvarValue value, arboolean force);
// Forced typed setters for the code that owns the cvar (read-only and cheat cvars included).
int Cvar_SetBool(cvar_record_t *var, byte value);
int Cvar_SetInt(cvar_record_t *var, int value);
int Cvar_SetFloat(cvar_record_t *var, float value);
int Cvar_SetEnum(cvar_record_t *var, int index);
int Cvar_SetString(cvar_record_t *var, const char *value);
int Cvar_SetVec2(cvar_record_t *var, float x, float y);
int Cvar_SetVec3(cvar_record_t *var, float x, float y, float z);
int Cvar_SetVec4(cvar_record_t *var, float x, float y, float z, float w);
int Cvar_SetColor(cvar_record_t *var, float r, float g, float b, float a);

// Set by name from text; an unknown name creates a string cvar. Returns the record or NULL.
cvar_record_t *Cvar_Set2(const char *name, const char *value, arboolean force);
cvar_record_t *Cvar_Set(const char *name, const char *value);
cvar_record_t *Cvar_SetFromStringByName(const char *name, const char *value);
cvar_record_t *Cvar_SetLatched(const char *name, const char *value);
cvar_record_t *Cvar_SetAllowCheatOnly(const char *name, const char *value);
cvar_record_t *Cvar_SetWithType(const char *name, CvarValue value, cvarType_t type, arboolean force);
cvar_record_t *Cvar_SetStringByName(const char *name, const char *value);
cvar_record_t *Cvar_SetFloatByName(const char *name, float value);
cvar_record_t *Cvar_SetIntByName(const char *name, int value);
cvar_record_t *Cvar_SetBoolByName(const char *name, byte value);
void Cvar_ResetVar(cvar_record_t *var);
void Cvar_Reset(const char *name);
void Cvar_SetCheatState();
void Cvar_ChangeResetValue(cvar_record_t *var, CvarValue value);

void Cvar_AddFlags(cvar_record_t *var, int flags);
void Cvar_ClearFlags(cvar_record_t *var, int flags);
void Cvar_AddFlagsByName(const char *name, int flags);
void Cvar_ClearFlagsForEach(int flags);
void Cvar_ClearModified(cvar_record_t *var);

// Lookup (case-insensitive) and reading.
cvar_record_t *Cvar_FindVar(const char *name);
arboolean Cvar_IsDefined(const char *name);
float Cvar_VariableValue(const char *name);
int Cvar_VariableIntegerValue(const char *name);
arboolean Cvar_VariableBooleanValue(const char *name);
float Cvar_VariableValueInternal(const char *name);
int Cvar_VariableIntegerValueInternal(const char *name);
arboolean Cvar_VariableBooleanValueInternal(const char *name);
const char *Cvar_DisplayableValue(const cvar_record_t *var);
const char *Cvar_DisplayableValueMT(const cvar_record_t *var, char *buffer, int size);
void Cvar_VariableStringBuffer(const char *name, char *buffer, int size);
const char *Cvar_VariableString(const char *name);
const char *Cvar_GetVariantString(const char *name);
const char *Cvar_EnumToString(const cvar_record_t *var);
void Cvar_ValueToStr(const cvar_record_t *var, char *currentBuf, int currentSize, char *resetBuf, int resetSize,
                     char *latchedBuf, int latchedSize);
void Cvar_ForEach(void (*callback)(cvar_record_t *var, void *context), void *context);
arboolean Cvar_ValidateString(const char *text);
arboolean Cvar_IsValidName(const char *text);
void Cvar_CommandCompletion(void (*callback)(const char *name));
void Cvar_CompleteCvarName(const char *args, int argNum);

// Secrets (passwords, tokens): what may be shown of them anywhere text leaves the registry.
arboolean Cvar_IsSecretName(const char *name);
arboolean Cvar_IsSecret(const cvar_record_t *var);
// The current value's text for listings, queries, logs, info strings and configstrings: a secret
// shows only CVAR_SECRET_SHOWN when it is not empty.
const char *Cvar_PublicValue(const cvar_record_t *var, char *buffer, int size);
#define CVAR_SECRET_SHOWN "<set>"

// Commands, info strings and configuration lines.
void Cvar_Init();
// The handlers of set, sets, seta and setu on the current tokenized line; the command line's
// start-up pass calls set and seta before the command table holds them.
void Cvar_Set_f();
void Cvar_SetS_f();
void Cvar_SetA_f();
void Cvar_SetU_f();
arboolean Cvar_Command();
void Cvar_Restart_f();
const char *Cvar_InfoString(int mask);
void Cvar_InfoStringBuffer(int mask, char *buffer, int size);
char *Cvar_InfoString_Big(int mask, char *buffer, int size);
// The configuration line "seta name \"value\"\n" of one cvar (its waiting latched value when there
// is one); its length, or 0 with a warning when the value is too long or holds a quote, semicolon
// or line break that would let the line run a command when the file is executed.
int Cvar_WriteConfigLine(const cvar_record_t *var, char *line, int size);
// Writes the line of every archived cvar, newest first, to an open file handle.
void Cvar_WriteVariables(int file);
arboolean Com_SaveDvarsToBuffer(const char *const *names, int count, char *buffer, int size);
