// Screenshots and module lists of players. They reach the server only as files and values the
// optional anti-cheat module hands over; the server names screenshot files, announces arrivals to
// the plugins and starts the operator's program for a screenshot. It requests nothing from a
// client and writes no file itself. Main thread only.
#include "server/sv_screenshot.h"

#include <cstring>

#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "plugins/plugins.h"
#include "server/server_local.h"
#include "server/sv_client.h"
#include "server/sv_demo.h"
#include "server/sv_handles.h"

namespace {

constexpr int SCREENSHOT_MAX_NUMBER = 9999;
constexpr int SCREENSHOT_PATH_CHARS = 1024;

void PrintTargetUsage(const char *command) {
  Com_Printf(CON_CHANNEL_DONT_FILTER, "Usage: %s <user> <filename>\n", command);
  Com_Printf(CON_CHANNEL_DONT_FILTER, "Usage: %s <user>\n", command);
  Com_Printf(CON_CHANNEL_DONT_FILTER, "Usage: %s all\n", command);
  Com_Printf(CON_CHANNEL_DONT_FILTER, "Where user is one of the following: online-playername | online-playerslot\n");
  Com_Printf(CON_CHANNEL_DONT_FILTER, "online-playername can be a fraction of the playername.\n");
}

// The target of getmodules and getss: false after printing why there is none. *cl stays null for
// the target all.
bool ResolveTarget(const char *command, client_s **cl) {
  *cl = nullptr;
  // Argument 0 is the command itself, so a target is present only from a count of two upward.
  if (Cmd_Argc() < 2) {
    PrintTargetUsage(command);
    return false;
  }
  // Tested before the handle lookup, so the word "all" picks everyone even if a player has that
  // name.
  if (!Ar_stricmp(Cmd_Argv(1), "all")) return true;
  *cl = SV_GetPlayerClByHandle(Cmd_Argv(1));
  if (*cl) return true;
  Com_Printf(CON_CHANNEL_DONT_FILTER, "Error: This player is not online\n");
  return false;
}

}  // namespace

void BuildModuleRequests(client_s *cl) {
  if (cl) return;
  Com_Printf(CON_CHANNEL_DONT_FILTER, "Modules for %s requested\n", "all");
}

void SV_GetModules_f() {
  client_s *cl;
  if (ResolveTarget("getmodules", &cl)) BuildModuleRequests(cl);
}

void SV_GetSS_f() {
  client_s *cl;
  if (ResolveTarget("getss", &cl)) SV_ScreenshotClient(cl, Cmd_Argv(2));
}

void SV_ScreenshotClient(client_s *cl, const char *name) {
  // Null stands for everyone, so the state test applies to a single target only; the loop below
  // skips clients that are not active without a message.
  if (cl && cl->state != CS_ACTIVE) {
    Com_Printf(CON_CHANNEL_SERVER, "Client must be in a level to take a screenshot.\n");
    return;
  }
  char path[SCREENSHOT_NAME_CHARS];
  if (cl) {
    char given[SCREENSHOT_NAME_CHARS];
    // SV_ScreenshotBuildName rewrites the name in place, so it gets a copy of the const argument,
    // cut to 63 characters; null becomes an empty string, which selects the player name.
    Ar_strncpyz(given, name ? name : "", sizeof(given));
    SV_ScreenshotBuildName(cl, given, path);
    return;
  }
  const int slots = SV_ClientSlotCount();
  for (int i = 0; i < slots; ++i) {
    if (svs.clients[i].state != CS_ACTIVE) continue;
    // Declared inside the loop because the call fills it with the player's name; a buffer shared
    // between rounds would carry the first player's name to the others.
    char empty[SCREENSHOT_NAME_CHARS] = "";
    SV_ScreenshotBuildName(&svs.clients[i], empty, path);
  }
}

// The result is inverted: qfalse means path holds an unused name, while qtrue means every number
// was taken and path is left at the last one tried.
arboolean SV_ScreenshotBuildName(client_s *cl, char *name, char *path) {
  // The player name goes in before validation, so its characters are replaced as well.
  if (!name[0]) Ar_strncpyz(name, cl->name, SCREENSHOT_NAME_CHARS);
  ValidateFilename(name);
  char file[SCREENSHOT_NAME_CHARS];
  // Tries the numbers upward from 0 and stops at the first free path. With the name "a b" and
  // numbers 0 to 6 taken, it ends at "screenshots/a_b0007.jpg".
  for (int n = 0; n <= SCREENSHOT_MAX_NUMBER; ++n) {
    SV_SSFilename(n, name, file, sizeof(file));
    Com_sprintf(path, SCREENSHOT_NAME_CHARS, "screenshots/%s", file);
    COM_DefaultExtension(path, SCREENSHOT_NAME_CHARS, ".jpg");
    if (!FS_SV_FileExists(path)) return qfalse;
  }
  return qtrue;
}

void SV_SSFilename(int number, const char *base, char *out, int size) {
  if (number > SCREENSHOT_MAX_NUMBER) {
    Ar_strncpyz(out, "screenshot9999.jpg", size);
    return;
  }
  SV_DemoFilename(number, base, out, size);
}

char FilenameCharValidate(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  // The tests use the unsigned value because a plain char may be negative for bytes from 0x80. A
  // two-byte UTF-8 letter therefore becomes "__".
  if (u <= ' ' || u >= 0x80 || strchr(".\"*/:<>?\\|", c)) return '_';
  return c;
}

void ValidateFilename(char *text) {
  for (; *text; ++text) *text = FilenameCharValidate(*text);
}

arboolean SV_IsSafeArrivalName(const char *name) {
  // The search for ".." matches anywhere, so a harmless name such as "a..b.jpg" is refused too.
  if (!name || !name[0] || name[0] == '/' || strstr(name, "..") || strpbrk(name, "\\:\"")) return qfalse;
  for (const char *p = name; *p; ++p) {
    if (static_cast<unsigned char>(*p) < ' ') return qfalse;
  }
  return qtrue;
}

void SV_ScreenshotArrived(client_s *cl, const char *filename) {
  if (!SV_IsSafeArrivalName(filename)) {
    Com_PrintWarning(CON_CHANNEL_SERVER, "A screenshot arrived with a file name outside the home path: ignored\n");
    return;
  }
  char full[SCREENSHOT_PATH_CHARS];
  Com_sprintf(full, sizeof(full), "%s/%s", Cvar_VariableString("fs_homepath"), filename);
  // Plugins are told first and get the full path; the program started afterwards gets the name as
  // it arrived, without the home path in front.
  PHandler_Event(PLUGINS_ONSCREENSHOTARRIVED, cl, full);
  const char *program = SV_CvarString(sv_screenshotArrivedCmd);
  if (program && program[0]) SV_StartCompletedProgram(program, filename);
}

void SV_ModuleArrived(client_s *cl, int value1, int value2) {
  PHandler_Event(PLUGINS_ONMODULELOADED, cl, value1, value2);
}
