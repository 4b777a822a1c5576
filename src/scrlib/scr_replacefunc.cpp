// Two hooks game types use to change behaviour without editing other scripts: ReplaceFunc
// redirects every run of one compiled function to another (asked on each instruction fetch), and
// OnPlayerSay registers functions that run whenever a player chats. Both are emptied at every
// game-type load.
#include "core/common.h"
#include "game/game.h"
#include "script/scr_vm.h"
#include "scrlib/scrlib.h"
#include "scrlib/scrlib_local.h"

int ReplaceFunc_HasAny;

namespace {

// 256 replaced functions; 32 chat callbacks.
constexpr int MAX_REPLACED_FUNCS = 256;
constexpr int MAX_SAY_CALLBACKS = 32;

struct replacedFunc_t {
  const char *from;
  const char *to;
};

replacedFunc_t s_rf[MAX_REPLACED_FUNCS];
int s_rfCount;
int s_sayCb[MAX_SAY_CALLBACKS];
int s_sayCbCount;

}  // namespace

void ScrExt_ReplaceFunc_Reset() {
  s_rfCount = 0;
  ReplaceFunc_HasAny = 0;
}

void ScrExt_Say_Reset() { s_sayCbCount = 0; }

const char *VMExecute_OnFetch(const char *codePos) {
  if (!ReplaceFunc_HasAny || !codePos) return nullptr;
  for (int i = 0; i < s_rfCount; ++i) {
    if (s_rf[i].from == codePos) return s_rf[i].to;
  }
  return nullptr;
}

void GScrExt_ReplaceFunc() {
  if (Scr_GetNumParam() < 2) {
    Scr_Error("ReplaceFunc: needs (origFn, newFn)");
    return;
  }
  const int fromHandle = Scr_GetFunc(0);
  const int toHandle = Scr_GetFunc(1);
  if (fromHandle < 0 || toHandle < 0 || !gScrVarPub.programStart) return;
  const char *from = gScrVarPub.programStart + fromHandle;
  const char *to = gScrVarPub.programStart + toHandle;
  if (from == to) return;
  for (int i = 0; i < s_rfCount; ++i) {
    if (s_rf[i].from == from) {
      s_rf[i].to = to;
      return;
    }
  }
  if (s_rfCount >= MAX_REPLACED_FUNCS) {
    Com_PrintWarning(CON_CHANNEL_SCRIPT_WARNING, "ReplaceFunc: map full (%d)\n", MAX_REPLACED_FUNCS);
    return;
  }
  s_rf[s_rfCount++] = {from, to};
  ReplaceFunc_HasAny = 1;
}

void GScrExt_OnPlayerSay() {
  if (Scr_GetNumParam() < 1) {
    Scr_Error("OnPlayerSay: needs one function parameter");
    return;
  }
  const int handle = Scr_GetFunc(0);
  if (!handle) {
    Scr_Error("OnPlayerSay: parameter is not a function");
    return;
  }
  if (s_sayCbCount >= MAX_SAY_CALLBACKS) {
    Com_PrintWarning(CON_CHANNEL_SCRIPT_WARNING, "OnPlayerSay: callback list full (%d)\n", MAX_SAY_CALLBACKS);
    return;
  }
  s_sayCb[s_sayCbCount++] = handle;
}

void ScrExt_DispatchPlayerSay(gentity_s *ent, int teamSay, const char *text) {
  if (!ent) return;
  const int entnum = ent->s.number;
  for (int i = 0; i < s_sayCbCount; ++i) {
    Scr_AddBool(teamSay != 0);
    Scr_AddString(text ? text : "");
    Scr_FreeThread(Scr_ExecEntThreadNum(entnum, 0, s_sayCb[i], 2));
  }
}
