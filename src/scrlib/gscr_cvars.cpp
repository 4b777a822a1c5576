// Scripts and the server's configuration and commands: reading and writing cvars, publishing one
// in the server info, running console commands (queued, or at once with their output returned),
// console commands whose handling is written in script, and calls handed to plugins.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "game/g_local.h"
#include "plugins/plugins.h"
#include "script/scr_variable.h"
#include "script/scr_vm.h"
#include "scrlib/scrlib.h"
#include "scrlib/scrlib_local.h"

namespace {

constexpr int CVAR_SCRIPT_INFO = 0x100;
constexpr int CVAR_SET_BY_SCRIPT = 0x400;
constexpr int CVAR_USER_CREATED = 0x4000;
constexpr int COMMAND_CHARS = 1024;
constexpr int LIST_CHARS = 1024;
constexpr int CLIENT_SLOTS = 64;
constexpr unsigned char FIRST_KEPT_BYTE = 32;
constexpr unsigned char LAST_KEPT_BYTE = 127;

char cmd_exec_redirect_buf[COMMAND_CHARS];

bool HasArgs(unsigned int count, const char *usage) {
  if (Scr_GetNumParam() == count) return true;
  Scr_Error(usage);
  return false;
}

// The value a script gives a cvar: argument 1 as text, or, when it is a localized string, the
// message built of it and the arguments after it.
const char *CvarValueArgument() {
  if (Scr_GetNumParam() < 2) return "";
  if (Scr_GetType(1) != VAR_ISTRING) return Scr_GetString(1);
  static char message[COMMAND_CHARS];
  Scr_ConstructMessageString(1, static_cast<int>(Scr_GetNumParam()) - 1, "Dvar Value", message, sizeof(message));
  return message;
}

bool StartsWithNoCase(const char *text, const char *prefix) { return !Ar_stricmpn(text, prefix, static_cast<int>(strlen(prefix))); }

// Whether the archive name at p is one of the base archives that are not listed to scripts.
bool IsHiddenArchive(const char *p) { return StartsWithNoCase(p, "vbase_") || StartsWithNoCase(p, "divezi_"); }

// Removes from both lists (archive names and their checksums, each separated by single blanks) the
// entries whose name is a hidden base archive; the first entry is never tested. false when a
// hidden entry is the last of its list: the lists are then left unfiltered.
bool FilterArchiveLists(char *names, char *sums) {
  char *n = names;
  char *s = sums;
  while (*n && *s) {
    if (*n != ' ') {
      ++n;
      continue;
    }
    if (*s != ' ') {
      ++s;
      continue;
    }
    ++n;
    ++s;
    if (!IsHiddenArchive(n)) continue;
    char *nameEnd = strchr(n, ' ');
    char *sumEnd = strchr(s, ' ');
    if (!nameEnd || !sumEnd) return false;
    // The entry goes; the blanks around it stay.
    memmove(n, nameEnd, strlen(nameEnd) + 1);
    memmove(s, sumEnd, strlen(sumEnd) + 1);
  }
  return true;
}

// getdvar's answer for the archive lists: the names and checksums without the hidden archives.
const char *ArchiveListValue(const char *name, const char *cvarValue) {
  static char value[LIST_CHARS];
  static char names[LIST_CHARS];
  static char sums[LIST_CHARS];
  // The cvar readers share one buffer: the requested value is kept before the lists are read.
  Ar_strncpyz(value, cvarValue, sizeof(value));
  Ar_strncpyz(names, Cvar_VariableString("sv_kxdNames"), sizeof(names));
  Ar_strncpyz(sums, Cvar_VariableString("sv_kxds"), sizeof(sums));
  if (!names[0] || !FilterArchiveLists(names, sums)) return value;
  if (!Ar_stricmp(name, "sv_kxdNames")) return names;
  if (!Ar_stricmp(name, "sv_kxds")) return sums;
  return value;
}

void AppendCommand(const char *text) {
  char command[COMMAND_CHARS];
  snprintf(command, sizeof(command), "%s\n", text);
  Cbuf_AddText(command);
}

void GScr_CbufExecRedirect(const char *piece, arboolean) {
  if (!cmd_exec_redirect_buf[0]) Ar_strncpyz(cmd_exec_redirect_buf, piece, sizeof(cmd_exec_redirect_buf));
}

// Keeps the printable ASCII bytes of the first 1023 of the arguments.
void CleanCommandArguments(const char *in, char *out, int outSize) {
  int o = 0;
  for (int i = 0; in[i] && i < COMMAND_CHARS - 1 && o < outSize - 1; ++i) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    if (c >= FIRST_KEPT_BYTE && c <= LAST_KEPT_BYTE) out[o++] = static_cast<char>(c);
  }
  out[o] = 0;
}

void Scr_ScriptCommand(int invoker, const char *name, const char *arguments) {
  if (!script_CallBacks_new) {
    Scr_Error(
        "Attempt to call a script added function without a registered callback: "
        "maps/mp/gametypes/_callbacksetup::CodeCallback_ScriptCommand\n"
        "Maybe you have not used addscriptcommand() like it is supposed to use?");
    return;
  }
  Scr_AddString(arguments);
  Scr_AddString(name);
  const unsigned short thread = invoker >= 0 && invoker < CLIENT_SLOTS
                                    ? Scr_ExecEntThreadNum(invoker, 0, script_CallBacks_new, 2)
                                    : Scr_ExecThread(script_CallBacks_new, 2);
  Scr_FreeThread(thread);
}

void GScr_ScriptCommandCB() {
  if (!com_sv_running || !com_sv_running->current.enabled) return;
  char arguments[COMMAND_CHARS] = "";
  if (Cmd_Argc() > 1) Cmd_Argsv(1, arguments, sizeof(arguments));
  char cleaned[COMMAND_CHARS];
  CleanCommandArguments(arguments, cleaned, sizeof(cleaned));
  Scr_ScriptCommand(Cmd_GetInvokerClnum(), Cmd_Argv(0), cleaned);
}

}  // namespace

void GScr_GetCvar() {
  if (!HasArgs(1, "Usage: getcvar(<cvarname>)")) return;
  const char *name = Scr_GetString(0);
  const char *value = Cvar_GetVariantString(name);
  Scr_AddString(StartsWithNoCase(name, "sv_kxd") ? ArchiveListValue(name, value) : value);
}

void GScr_GetCvarInt() {
  if (!HasArgs(1, "Usage: getcvarint(<cvarname>)")) return;
  const char *name = Scr_GetString(0);
  int value = atoi(Cvar_GetVariantString(name));
  // Scripts test the pure flag as a yes or no that is never off on this server.
  if (!Ar_stricmp(name, "sv_pure") && value <= 0) value = 1;
  Scr_AddInt(value);
}

void GScr_GetCvarFloat() {
  if (!HasArgs(1, "Usage: getcvarfloat( <cvarname> )")) return;
  Scr_AddFloat(static_cast<float>(atof(Cvar_GetVariantString(Scr_GetString(0)))));
}

void GScr_SetCvar() {
  const char *name = Scr_GetString(0);
  if (!Cvar_ValidateString(name)) {
    Scr_Errorf("Cvar %s has an invalid cvar name", name);
    return;
  }
  Cvar_SetAllowCheatOnly(name, CvarValueArgument());
  // A localized value takes every argument after it as part of its message: no flag follows it.
  const bool localized = Scr_GetNumParam() > 1 && Scr_GetType(1) == VAR_ISTRING;
  if (!localized && Scr_GetNumParam() > 2 && Scr_GetInt(2)) Cvar_AddFlagsByName(name, CVAR_SET_BY_SCRIPT);
}

void GScr_MakeCvarServerInfo() {
  const char *name = Scr_GetString(0);
  if (cvar_record_t *existing = Cvar_FindVar(name)) {
    Cvar_AddFlags(existing, CVAR_SCRIPT_INFO);
    return;
  }
  Cvar_RegisterString(name, CvarValueArgument(), CVAR_USER_CREATED | CVAR_SCRIPT_INFO, "Script defined user info cvar");
}

void GScr_IsCvarDefined() {
  if (!HasArgs(1, "Usage: IsCvarDefined <cvarname>")) return;
  Scr_AddBool(Cvar_FindVar(Scr_GetString(0)) != nullptr);
}

void GScr_CbufAddText() {
  if (!HasArgs(1, "Usage: exec(<string>)\n")) return;
  AppendCommand(Scr_GetString(0));
}

void GScr_CbufAddTextEx() {
  if (!HasArgs(1, "Usage: execex(<string>)\n")) return;
  const char *text = Scr_GetString(0);
  cmd_exec_redirect_buf[0] = 0;
  // A level change runs between frames, never inside the script that asked for it.
  if (StartsWithNoCase(text, "map") || StartsWithNoCase(text, "fast_restart")) {
    AppendCommand(text);
  } else {
    char command[COMMAND_CHARS];
    snprintf(command, sizeof(command), "%s\n", text);
    static char capture[COMMAND_CHARS];
    Com_BeginRedirect(capture, sizeof(capture), GScr_CbufExecRedirect);
    Cmd_ExecuteSingleCommand(0, 0, command);
    Com_EndRedirect();
  }
  Scr_AddString(cmd_exec_redirect_buf);
}

void GScr_AddScriptCommand() {
  if (!HasArgs(2, "Usage: addScriptCommand <commandname> <default powerpoints is number between 1 and 100>")) return;
  const char *name = Scr_GetString(0);
  if (!name[0]) {
    Scr_Error("addScriptCommand: empty command");
    return;
  }
  Cmd_AddCommandGeneric(name, nullptr, GScr_ScriptCommandCB, Scr_GetInt(1), qfalse);
}

// The plugins that handle the call read the further arguments and push the result themselves;
// while no plugin is loaded nobody answers, and the script receives undefined.
void Scr_Usercall() {
  if (Scr_GetNumParam() < 1) {
    Scr_Error("Usage: usercall(<syscall_name>, ...)\n");
    return;
  }
  PHandler_Event(PLUGINS_ONSCRUSERCALLFUNCTION, Scr_GetString(0));
}

void PlayerCmd_Usercall(scr_entref_t entref) {
  if (!PlayerCmd_CheckPlayer(entref)) return;
  if (Scr_GetNumParam() < 1) {
    Scr_Error("Usage: self usercall(<syscall_name>, ...)\n");
    return;
  }
  PHandler_Event(PLUGINS_ONSCRUSERCALLMETHOD, Scr_GetString(0), static_cast<int32_t>(entref.entnum));
}
