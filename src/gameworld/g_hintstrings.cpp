// The hint strings that use triggers and weapons show: 32 configstrings shared by both.
#include <cstring>

#include "gameworld/gameworld.h"
#include "script/scr_stringlist.h"
#include "server/server.h"
#include "server/sv_client.h"

int G_GetHintStringIndex(int *index, const char *text) {
  int empty = -1;
  for (int i = 0; i < MAX_HINT_STRINGS; ++i) {
    const char *held = SL_ConvertToString(SV_GetConfigstringConst(CS_HINT_STRINGS + i));
    if (!held || !held[0]) {
      if (empty < 0) empty = i;
    } else if (!strcmp(held, text)) {
      *index = i;
      return 1;
    }
  }
  *index = empty;
  if (empty < 0) return 0;
  SV_SetConfigstring(CS_HINT_STRINGS + empty, text);
  return 1;
}
