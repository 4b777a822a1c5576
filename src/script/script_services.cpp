// What the interpreter needs of the compiler's source table, which is not built yet: a code
// position is printed as its offset in the program, as it is outside developer mode.
#include "core/common.h"
#include "script/scr_vm.h"
#include "script/script.h"

void Scr_PrintPrevCodePos(int channel, const char *codePos, unsigned int index) {
  const char *start = gScrVarPub.programStart;
  if (start && codePos && codePos - 1 >= start &&
      static_cast<unsigned int>(codePos - 1 - start) < gScrCompilePub.programLen) {
    Com_Printf(channel, "@ %d\n", static_cast<int>(codePos - start));
    return;
  }
  Com_Printf(channel, "%s\n\n", codePos ? "<not in the program>" : "<frozen thread>");
}
