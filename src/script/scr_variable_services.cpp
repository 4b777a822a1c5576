// What the variable pool needs of neighbours not built yet: native entity fields (the game
// module's field readers and writers), the debugger hook, and the canonical names of the load
// cycle (the compiler's). Each body does the least that stays correct.
#include <cstring>

#include "core/common.h"
#include "script/scr_stringlist.h"
#include "script/scr_variable_local.h"
#include "script/scr_compile_pub.h"
#include "script/script.h"

// No script debugger exists.
void Scr_UpdateDebugger() {}

// Without the game module no class has native field readers or writers: fields read undefined
// and every write is refused, so it becomes a script field.
VariableValue GetEntityFieldValue(unsigned int classnum, int entnum, int offset) {
  VariableValue value;
  value.type = VAR_UNDEFINED;
  value.u.intValue = 0;
  return value;
}

bool SetEntityFieldValue(unsigned int classnum, int entnum, int offset, VariableValue *value) { return false; }

unsigned int SL_GetCanonicalString(const char *str) {
  int id = SL_FindString(str);
  if (id && gScrCompilePub.canonicalStrings[id]) return gScrCompilePub.canonicalStrings[id];
  id = SL_GetString_(str, 0, MT_TYPE_CLASS);
  SL_TransferRefToUser(id, SL_USER_LOAD);
  if (!gScrCompilePub.canonicalStrings[id]) gScrCompilePub.canonicalStrings[id] = ++gScrVarPub.canonicalStrCount;
  return gScrCompilePub.canonicalStrings[id];
}

void SL_ResetCanonicalStrings() {
  memset(gScrCompilePub.canonicalStrings, 0, sizeof(gScrCompilePub.canonicalStrings));
  gScrVarPub.canonicalStrCount = 0;
}
