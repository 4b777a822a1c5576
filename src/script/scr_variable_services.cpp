// What the variable pool needs of neighbours not built yet: the debugger hook and the canonical
// names of the load cycle (the compiler's). Each body does the least that stays correct. (Native
// entity fields are the game module's.)
#include <cstdint>

#include "core/common.h"
#include "script/scr_stringlist.h"
#include "script/scr_variable_local.h"
#include "script/scr_compile_pub.h"
#include "script/scr_compiler.h"
#include "script/script.h"

// No script debugger exists.
void Scr_UpdateDebugger() {}

namespace {

// By canonical id, the string id that holds it since the last reset: a reset clears the names it
// handed out, not all 65,536 entries of the map.
uint16_t g_canonicalOwners[65536];

}  // namespace

unsigned int SL_TransferToCanonicalString(unsigned int stringValue) {
  SL_TransferRefToUser(static_cast<int>(stringValue), SL_USER_LOAD);
  uint16_t &canonical = gScrCompilePub.canonicalStrings[stringValue];
  if (!canonical) {
    canonical = ++gScrVarPub.canonicalStrCount;
    g_canonicalOwners[canonical] = static_cast<uint16_t>(stringValue);
  }
  return canonical;
}

unsigned int SL_GetCanonicalString(const char *str) {
  const int id = SL_FindString(str);
  if (id && gScrCompilePub.canonicalStrings[id]) return gScrCompilePub.canonicalStrings[id];
  return SL_TransferToCanonicalString(static_cast<unsigned int>(SL_GetString_(str, 0, MT_TYPE_CLASS)));
}

void SL_ResetCanonicalStrings() {
  for (unsigned int canonical = gScrVarPub.canonicalStrCount; canonical; --canonical)
    gScrCompilePub.canonicalStrings[g_canonicalOwners[canonical]] = 0;
  gScrVarPub.canonicalStrCount = 0;
}
