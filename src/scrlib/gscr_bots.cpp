// The script builtins that add and remove bots (addtestclient, removetestclient,
// removealltestclients) and the cached tag-matrix lookup the bot methods aim with.
#include <cstring>

#include "core/arshared.h"
#include "game/g_local.h"
#include "script/scr_variable.h"
#include "script/scr_vm.h"
#include "scrlib/scrlib.h"
#include "server/server.h"
#include "server/sv_bots.h"

namespace {
constexpr int BOT_NAME_CHARS = 36;  // 35 characters
constexpr int MIN_BOT_NAME_CHARS = 3;
constexpr unsigned char FIRST_PRINTABLE = 32;
}  // namespace

void GScr_SpawnBot() {
  char name[BOT_NAME_CHARS];
  const char *given = nullptr;
  if (Scr_GetNumParam() == 1) {
    int length = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(Scr_GetString(0));
         *p && length < BOT_NAME_CHARS - 1; ++p) {
      if (*p >= FIRST_PRINTABLE) name[length++] = static_cast<char>(*p);
    }
    name[length] = '\0';
    if (length < MIN_BOT_NAME_CHARS) {
      Scr_Error("AddTestClient(): Name must be atleast 3 characters long\n");
      return;
    }
    given = name;
  }
  gentity_s *ent = SV_AddBotClient(given);
  if (ent) Scr_AddEntity(ent);
}

void GScr_RemoveBot() {
  // The drop frees the bot's entity, which clears its number: the number is the entity's place.
  gentity_s *ent = SV_RemoveBot();
  if (ent) Scr_AddEntityNum(static_cast<int>(ent - g_entities), 0);
}

void GScr_RemoveAllBots() { SV_RemoveAllBots(); }

int GScr_UpdateTagInternal2(gentity_s *ent, unsigned int tagName, tagCache_t *cache, int dump) {
  const int entnum = ent->s.number;
  if (cache->entnum == entnum && cache->tagName == tagName && cache->time == level.time && cache->time != 0) return 1;
  if (!SV_DObjExists(ent)) return 0;
  vec3_t matrix[4];
  if (G_DObjGetWorldTagMatrix(ent, tagName, matrix)) {
    memcpy(cache->tagMatrix, matrix, sizeof(cache->tagMatrix));
    cache->entnum = entnum;
    cache->time = level.time;
    // The name is kept without a reference: a cache may outlive the level's string table, and a
    // hit needs the same entity at the same level time as well.
    cache->tagName = tagName;
    return 1;
  }
  if (dump) SV_DObjDumpInfo(ent);
  return 0;
}
