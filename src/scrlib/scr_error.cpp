// Script run-time error reports (the failing position and the chain of calling frames, then
// whatever the engine's flags make of the error), the parser's error hook, and the turning of an
// entity reference into the game entity, game client or server slot the natives work on.
#include <cstdarg>

#include "core/arshared.h"
#include "core/common.h"
#include "game/game.h"
#include "script/scr_compiler.h"
#include "script/scr_vm.h"
#include "scrlib/scrlib.h"
#include "server/server.h"
#include "server/server_local.h"

namespace {

constexpr int SCR_ERROR_TEXT_SIZE = 4096;
constexpr unsigned int ENTITY_CLASS = 0;
// The first 64 entity numbers double as client slot numbers, which is why the functions below
// index svs.clients with an entity number.
constexpr int MAX_PLAYER_SLOTS = 64;

}  // namespace

void RuntimeError_Debug(const char *msg, const char *codePos, int index) {
  Com_PrintError(CON_CHANNEL_SCRIPT_WARNING, "\n^1******* script runtime error *******\n%s: ", msg);
  Scr_PrintPrevCodePos(CON_CHANNEL_SCRIPT_WARNING, codePos, static_cast<unsigned int>(index));
  const unsigned int depth = gScrVmPub.callDepth;
  // Without this test a depth of 0 would make depth - 1 wrap around to a huge unsigned index.
  if (depth) {
    // Goes from the innermost caller outwards and leaves frame 0 for the "started from" line. With
    // a depth of 3 it prints frames 2 and 1; with a depth of 1 the loop does not run.
    for (unsigned int k = depth - 1; k >= 1; --k) {
      Com_PrintError(CON_CHANNEL_SCRIPT_WARNING, "^1called from:\n");
      Scr_PrintPrevCodePos(CON_CHANNEL_SCRIPT_WARNING, gScrVmPub.frames[k].fs.codePos,
                           gScrVmPub.frames[k].fs.localObject ? 0 : 1);
    }
    Com_PrintError(CON_CHANNEL_SCRIPT_WARNING, "^1started from:\n");
    Scr_PrintPrevCodePos(CON_CHANNEL_SCRIPT_WARNING, gScrVmPub.frames[0].fs.codePos, 1);
  }
  Com_PrintError(CON_CHANNEL_SCRIPT_WARNING, "^1************************************\n");
}

// Decides between silence, a console report and ending the game. An error that is not terminal is
// dropped outside developer mode; with a debugger active it prints one line and returns. Otherwise
// the full report is printed, and the script goes on unless errorsEndMap is set, which raises
// ERR_DISCONNECT. A terminal error raises ERR_SCRIPT in each case.
void RuntimeError(const char *codePos, unsigned int index, const char *msg, const char *dialogMessage) {
  if (!gScrVarPub.scriptDeveloper && !gScrVmPub.errorIsTerminal) return;
  int level = 0;
  if (gScrVmPub.debuggerActive) {
    Com_PrintError(CON_CHANNEL_SCRIPT_WARNING, "%s\n", msg);
    if (!gScrVmPub.errorIsTerminal) return;
    level = ERR_SCRIPT;
  } else {
    RuntimeError_Debug(msg, codePos, static_cast<int>(index));
    if (gScrVmPub.errorsEndMap) {
      level = gScrVmPub.errorIsTerminal ? ERR_SCRIPT : ERR_DISCONNECT;
    } else if (gScrVmPub.errorIsTerminal) {
      level = ERR_SCRIPT;
    } else {
      return;
    }
  }
  // Relies on Com_Error leaving this function; otherwise the call below would raise the error a
  // second time.
  if (dialogMessage) {
    Com_Error(level, "script runtime error\n(see console for details)\n%s\n%s", msg, dialogMessage);
  }
  Com_Error(level, "script runtime error\n(see console for details)\n%s", msg);
}

void Scr_YYACError(const char *format, ...) {
  char text[SCR_ERROR_TEXT_SIZE];
  va_list ap;
  va_start(ap, format);
  Ar_vsnprintf(text, sizeof(text), format, ap);
  va_end(ap);
  // The compile tests and the fuzz target catch it; otherwise it is Com_Error(ERR_SCRIPT, "%s").
  Scr_RaiseLoadError(ERR_SCRIPT, text, false);
}

void Scr_Sys_Error_Wrapper(const char *format, ...) {
  char text[SCR_ERROR_TEXT_SIZE];
  va_list ap;
  va_start(ap, format);
  Ar_vsnprintf(text, sizeof(text), format, ap);
  va_end(ap);
  // The finished text is passed as an argument and not as the format, so a percent sign in it is
  // not interpreted again.
  Com_Error(ERR_SCRIPT, "%s", text);
}

// A reference of another class is a script error, but a number out of range, or a server without
// entities, gives a plain null that the caller has to handle.
gentity_s *VM_GetGEntityForNum(scr_entref_t entnum) {
  if (entnum.classnum != ENTITY_CLASS) {
    Scr_Error("Not an entity");
    return nullptr;
  }
  if (entnum.entnum >= MAX_GENTITIES_GAME || !sv.gentities) return nullptr;
  return SV_GentityNum(entnum.entnum);
}

gentity_s *VM_GetGEntityForEntRef(scr_entref_t entref) { return VM_GetGEntityForNum(entref); }

// Lets null through, so that the two lookups below can chain onto the entity lookup without a test
// of their own.
gclient_s *VM_GetGClientForEntity(gentity_s *ent) { return ent ? ent->client : nullptr; }
gclient_s *VM_GetGClientForEntityNumber(scr_entref_t entnum) { return VM_GetGClientForEntity(VM_GetGEntityForNum(entnum)); }
gclient_s *VM_GetGClientForEntRef(scr_entref_t entref) { return VM_GetGClientForEntity(VM_GetGEntityForEntRef(entref)); }

// Goes straight to the slot and raises no script error. It does not look at whether the slot is in
// use.
client_s *VM_GetClientForEntRef(scr_entref_t entref) {
  if (entref.classnum != ENTITY_CLASS || entref.entnum >= MAX_PLAYER_SLOTS) return nullptr;
  return &svs.clients[entref.entnum];
}

const char *Scr_GetPlayername(gentity_s *gent) {
  // A missing entity becomes -1, so that one range check below covers both it and entities that
  // are not players.
  const int num = gent && sv.gentities ? SV_NumForGentity(gent) : -1;
  if (num < 0 || num >= MAX_PLAYER_SLOTS) {
    Com_PrintError(CON_CHANNEL_SCRIPT_WARNING, "Scr_GetPlayername() Bad entity\n");
    return "";
  }
  return svs.clients[num].name;
}
