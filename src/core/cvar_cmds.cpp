// The operators' hold on the cvar registry: the set/reset/toggle/list commands, a bare cvar name
// typed as a command, the serverinfo/systeminfo info strings built from cvar flags and the lines
// that carry archived cvars into the configuration file (whose header and timing are Com_'s).
#include <cstring>

#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/common_helpers.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/info.h"
#include "core/sys_platform.h"
#include "core/sys_thread.h"

namespace {

constexpr conChannel_t CON_CHANNEL_CVAR = 35;
constexpr int CVAR_SET_POWER = 98;       // set and cvarlist: what configuration users need
constexpr int CVAR_LIST_VALUE_SIZE = 1024;  // cvarlist shows at most 1023 characters of a value
// The joined value of `set` stops before the word that would take the total past this, leaving
// room in the 8192-byte buffer for the separators and the terminator.
constexpr int CVAR_SET_JOIN_LIMIT = 8189;
// "seta", blank, two quotes, newline and slack: a line longer than the value buffer is skipped.
constexpr int CVAR_LINE_OVERHEAD = 10;

// Words 2.. of the command line joined by single spaces.
void Cvar_JoinValue(char *text, int size) {
  text[0] = 0;
  int total = 0;
  int len = 0;
  for (int i = 2; i < Cmd_Argc(); ++i) {
    const char *word = Cmd_Argv(i);
    int wordLen = static_cast<int>(strlen(word));
    total += wordLen + 1;
    if (total > CVAR_SET_JOIN_LIMIT) break;
    if (i > 2) text[len++] = ' ';
    if (len + wordLen >= size) break;
    memcpy(text + len, word, static_cast<size_t>(wordLen));
    len += wordLen;
    text[len] = 0;
  }
}

// set, sets, seta and setu: the flag is added even when the set was refused, as long as the
// cvar exists.
void Cvar_SetCommand(const char *usage, int flag) {
  if (Cmd_Argc() < 3) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "%s", usage);
    return;
  }
  char text[CVAR_VALUE_TEXT_SIZE];
  Cvar_JoinValue(text, sizeof(text));
  Cvar_Set2(Cmd_Argv(1), text, qfalse);
  if (!flag) return;
  CriticalSectionLock lock(CRITSECT_CVAR);
  cvar_record_t *var = Cvar_FindVar(Cmd_Argv(1));
  if (!var) return;
  // A flag the cvar gains is a change of what is archived or announced, also when the set
  // itself created the cvar or changed nothing: `seta` of a new name must reach the config file.
  if ((var->flags & flag) != flag) cvar_modifiedFlags |= flag;
  Cvar_AddFlags(var, flag);
}

void Cvar_SetFromCvar_f() {
  if (Cmd_Argc() < 3) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "usage: setfromcvar <dest_cvar> <source_cvar>\n");
    return;
  }
  CriticalSectionLock lock(CRITSECT_CVAR);
  const cvar_record_t *source = Cvar_FindVar(Cmd_Argv(2));
  if (!source) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "cvar %s does not exist\n", Cmd_Argv(2));
    return;
  }
  char text[CVAR_VALUE_TEXT_SIZE];
  Cvar_DisplayableValueMT(source, text, sizeof(text));
  cvar_record_t *dest = Cvar_Set2(Cmd_Argv(1), text, qfalse);
  // A copy of a password is as secret as the original.
  if (dest && Cvar_IsSecret(source)) Cvar_AddFlags(dest, CVAR_SECRET);
}

void Cvar_SetToTime_f() {
  if (Cmd_Argc() != 2) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "usage: setcvartotime <variablename>\n");
    return;
  }
  char text[16];
  Com_sprintf(text, sizeof(text), "%d", static_cast<int>(Sys_Milliseconds()));
  Cvar_Set2(Cmd_Argv(1), text, qfalse);
}

void Cvar_Toggle_f() {
  if (Cmd_Argc() != 2) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "usage: toggle <variable>\n");
    return;
  }
  // Truncated to an integer: only values strictly between -1 and 1 count as off.
  float value = Cvar_VariableValue(Cmd_Argv(1));
  bool off = value > -1.0f && value < 1.0f;
  Cvar_Set2(Cmd_Argv(1), off ? "1" : "0", qfalse);
}

void Cvar_Reset_f() {
  if (Cmd_Argc() != 2) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "usage: reset <variable>\n");
    return;
  }
  Cvar_Reset(Cmd_Argv(1));
}

void Cvar_List_f() {
  const char *filter = Cmd_Argc() > 1 ? Cmd_Argv(1) : nullptr;
  if (filter) Com_Printf(CON_CHANNEL_DONT_FILTER, "Displaying all cvars starting with: %s\n", filter);
  Com_Printf(CON_CHANNEL_DONT_FILTER,
             "====================================== Cvar List ======================================\n");
  int total = 0;
  {
    CriticalSectionLock lock(CRITSECT_CVAR);
    static const struct {
      int flag;
      char letter;
    } columns[] = {{CVAR_SERVERINFO, 'S'}, {CVAR_USERINFO, 'U'}, {CVAR_READONLY, 'R'}, {CVAR_WRITEPROTECTED, 'I'},
                   {CVAR_ARCHIVE, 'A'},    {CVAR_LATCHED, 'L'},  {CVAR_CHEAT, 'C'}};
    for (const cvar_record_t *var = cvar_vars; var; var = var->next) {
      ++total;
      if (filter && !Com_Filter(filter, var->name, qfalse)) continue;
      char letters[ZARVO_ARRAY_COUNT(columns) + 1];
      for (size_t i = 0; i < ZARVO_ARRAY_COUNT(columns); ++i)
        letters[i] = (var->flags & columns[i].flag) ? columns[i].letter : ' ';
      letters[ZARVO_ARRAY_COUNT(columns)] = 0;
      char value[CVAR_LIST_VALUE_SIZE];
      Cvar_PublicValue(var, value, sizeof(value));
      Com_Printf(CON_CHANNEL_DONT_FILTER, "%s %s \"%s\"\n", letters, var->name, value);
    }
  }
  Com_Printf(CON_CHANNEL_DONT_FILTER, "\n%i total cvars\n", total);
  Com_Printf(CON_CHANNEL_DONT_FILTER, "%i cvar indexes\n", cvar_numIndexes);
  Com_Printf(CON_CHANNEL_DONT_FILTER,
             "==================================== End Cvar List ====================================\n");
}

// A secret shows only that it holds something.
void Cvar_HideSecret(const cvar_record_t *var, char *text, int size) {
  if (Cvar_IsSecret(var) && text[0]) Ar_strncpyz(text, CVAR_SECRET_SHOWN, size);
}

// The info-string text of a value: a bool as the number of its byte, the rest as displayed.
void Cvar_InfoValue(const cvar_record_t *var, char *text, int size) {
  if (var->type == CVAR_TYPE_BOOL)
    Com_sprintf(text, size, "%d", var->current.enabled);
  else
    Cvar_DisplayableValueMT(var, text, size);
  Cvar_HideSecret(var, text, size);
}

// Every cvar sharing a flag with the mask, newest first, set into an emptied info string of either
// size class (the setter keeps its class's limit).
// Cvar names are unique (without regard to case), so no name meets a pair of its own.
void Cvar_BuildInfoString(int mask, char *info, void (*setValueForKey)(char *, const char *, const char *)) {
  info[0] = 0;
  CriticalSectionLock lock(CRITSECT_CVAR);
  for (const cvar_record_t *var = cvar_vars; var; var = var->next) {
    if (!(var->flags & mask)) continue;
    char value[BIG_INFO_VALUE];
    Cvar_InfoValue(var, value, sizeof(value));
    setValueForKey(info, var->name, value);
  }
}

// A line of the configuration file is run as a command when the file is executed: a name with a
// blank would set another cvar, and a quote, semicolon or line break in the value would end the
// quoted value or the line early and could run a command of its own.
bool Cvar_IsSafeConfigName(const char *name) {
  for (const char *p = name; *p; ++p)
    if (static_cast<unsigned char>(*p) <= ' ' || *p == '"' || *p == ';') return false;
  return true;
}

bool Cvar_IsSafeConfigValue(const char *value) { return strpbrk(value, "\";\n\r") == nullptr; }

}  // namespace

void Cvar_Set_f() { Cvar_SetCommand("usage: set <variable> <value>\n", 0); }
void Cvar_SetS_f() { Cvar_SetCommand("usage: sets <variable> <value>\n", CVAR_SERVERINFO); }
void Cvar_SetA_f() { Cvar_SetCommand("usage: seta <variable> <value>\n", CVAR_ARCHIVE); }
void Cvar_SetU_f() { Cvar_SetCommand("usage: setu <variable> <value>\n", CVAR_USERINFO); }

void Cvar_Init() {
  Cmd_AddPCommand("set", Cvar_Set_f, CVAR_SET_POWER);
  Cmd_AddCommand("sets", Cvar_SetS_f);
  Cmd_AddCommand("seta", Cvar_SetA_f);
  Cmd_AddCommand("setu", Cvar_SetU_f);
  Cmd_AddCommand("setfromcvar", Cvar_SetFromCvar_f);
  Cmd_AddCommand("setcvartotime", Cvar_SetToTime_f);
  Cmd_AddCommand("toggle", Cvar_Toggle_f);
  Cmd_AddCommand("reset", Cvar_Reset_f);
  Cmd_AddPCommand("cvarlist", Cvar_List_f, CVAR_SET_POWER);
  for (const char *name : {"set", "sets", "seta", "setu", "setfromcvar", "setcvartotime", "toggle", "reset"})
    Cmd_SetCommandCompletionFunc(name, Cvar_CompleteCvarName);
  cvar_cheats = Cvar_RegisterBool("cvar_cheats", 0, CVAR_WRITEPROTECTED, "Enable cheating");
  cheating_enabled = cvar_cheats->current.enabled;
}

arboolean Cvar_Command() {
  CriticalSectionLock lock(CRITSECT_CVAR);
  cvar_record_t *var = Cvar_FindVar(Cmd_Argv(0));
  if (!var) return qfalse;
  if (Cmd_Argc() == 1) {
    static char current[CVAR_VALUE_TEXT_SIZE], reset[CVAR_VALUE_TEXT_SIZE], latched[CVAR_VALUE_TEXT_SIZE];
    Cvar_ValueToStr(var, current, sizeof(current), reset, sizeof(reset), latched, sizeof(latched));
    bool latchWaits = Ar_stricmp(current, latched) != 0;
    Cvar_HideSecret(var, current, sizeof(current));
    Cvar_HideSecret(var, reset, sizeof(reset));
    Cvar_HideSecret(var, latched, sizeof(latched));
    if (var->description)
      Com_Printf(CON_CHANNEL_CVAR, "\"%s\" is: \"%s^7\" default: \"%s^7\" info: \"%s^7\"\n", var->name, current, reset,
                 var->description);
    else
      Com_Printf(CON_CHANNEL_CVAR, "\"%s\" is: \"%s^7\" default: \"%s^7\"\n", var->name, current, reset);
    if (latchWaits) Com_Printf(CON_CHANNEL_CVAR, "latched: \"%s\"\n", latched);
    return qtrue;
  }
  Cvar_Set2(var->name, Cmd_Argv(1), qfalse);
  return qtrue;
}

// The console field completer of the command table is not there yet, and no input path completes:
// this only finds the cvar-name word it will be handed.
// The first argument of the cvar commands is a cvar name: offer every name to the field completer.
void Cvar_CompleteCvarName(const char *, int argNum) {
  if (argNum == 2) Cvar_CommandCompletion(Field_CompleteCandidate);
}

const char *Cvar_InfoString(int mask) {
  static char info[MAX_INFO_STRING];
  Cvar_BuildInfoString(mask, info, Info_SetValueForNewKey);
  return info;
}

void Cvar_InfoStringBuffer(int mask, char *buffer, int size) { Ar_strncpyz(buffer, Cvar_InfoString(mask), size); }

char *Cvar_InfoString_Big(int mask, char *buffer, int size) {
  char info[BIG_INFO_STRING];
  Cvar_BuildInfoString(mask, info, BigInfo_SetValueForNewKey);
  Ar_strncpyz(buffer, info, size);
  return buffer;
}

int Cvar_WriteConfigLine(const cvar_record_t *var, char *line, int size) {
  if (!line || size < 1) return 0;
  line[0] = 0;
  CriticalSectionLock lock(CRITSECT_CVAR);
  static char current[CVAR_VALUE_TEXT_SIZE], latched[CVAR_VALUE_TEXT_SIZE];
  Cvar_ValueToStr(var, current, sizeof(current), nullptr, 0, latched, sizeof(latched));
  // A latched change that still waits is what the next start should get.
  const char *value = latched[0] ? latched : current;
  if (strlen(var->name) + strlen(value) + CVAR_LINE_OVERHEAD > CVAR_VALUE_TEXT_SIZE) {
    Com_Printf(CON_CHANNEL_CVAR, "^3WARNING: value of variable \"%s\" too long to write to file\n", var->name);
    return 0;
  }
  if (!Cvar_IsSafeConfigName(var->name)) {
    Com_Printf(CON_CHANNEL_CVAR, "^3WARNING: name of variable \"%s\" holds a blank or control character and is not "
               "written to file\n", var->name);
    return 0;
  }
  if (!Cvar_IsSafeConfigValue(value)) {
    Com_Printf(CON_CHANNEL_CVAR,
               "^3WARNING: value of variable \"%s\" holds a quote, semicolon or line break and is not written to "
               "file\n", var->name);
    return 0;
  }
  int len = Com_sprintf(line, size, "seta %s \"%s\"\n", var->name, value);
  return len < size ? len : 0;
}

void Cvar_WriteVariables(int file) {
  CriticalSectionLock lock(CRITSECT_CVAR);
  static char line[CVAR_VALUE_TEXT_SIZE];
  for (const cvar_record_t *var = cvar_vars; var; var = var->next) {
    if (!(var->flags & CVAR_ARCHIVE)) continue;
    int len = Cvar_WriteConfigLine(var, line, sizeof(line));
    if (len > 0) FS_Write(line, len, file);
  }
}

arboolean Com_SaveDvarsToBuffer(const char *const *names, int count, char *buffer, int size) {
  if (!buffer || size < 1) return qfalse;
  buffer[0] = 0;
  CriticalSectionLock lock(CRITSECT_CVAR);
  int used = 0;
  for (int i = 0; i < count; ++i) {
    const cvar_record_t *var = Cvar_FindVar(names[i]);
    if (!var) return qfalse;
    char value[CVAR_VALUE_TEXT_SIZE];
    Cvar_DisplayableValueMT(var, value, sizeof(value));
    int needed = static_cast<int>(strlen(var->name) + strlen(value)) + 4;  // blank, two quotes, newline
    if (needed >= size - used) return qfalse;
    used += Com_sprintf(buffer + used, size - used, "%s \"%s\"\n", var->name, value);
  }
  return qtrue;
}
