// Parsing the map's entity string into spawn-variable lists: the parse points and the block
// reader. Spawning entities from the lists is the game's level start; this file only reads text.
#include <cstring>

#include "collision/collision.h"
#include "core/ar_parse.h"
#include "core/arshared.h"
#include "core/common.h"
#include "game/game.h"

namespace {

const char *g_entityBeginParsePoint;  // where the next token starts
const char *g_entityEndParsePoint;    // after the last token read

// The next token from the parse point; null at the end of the text. A token the tokenizer had to
// cut is refused as too long for the block's buffers.
const char *G_ParseEntityToken() {
  const char *p = g_entityBeginParsePoint;
  const char *token = Com_Parse(&p);
  g_entityBeginParsePoint = p;
  if (!p) return nullptr;
  const int length = static_cast<int>(strlen(token));
  if (length >= MAX_PARSE_TOKEN_CHARS - 1) {
    const int quotes = Com_GetTokenType() == PARSE_TOKEN_STRING ? 2 : 0;
    if (p - Com_GetLastTokenPos() > length + quotes) Com_Error(ERR_DROP, "\x15G_AddSpawnVarToken: MAX_SPAWN_VARS");
  }
  g_entityEndParsePoint = p;
  return token;
}

void G_AddSpawnVarToken(spawnVarList_s *list, const char *token, const char **out) {
  const int len = static_cast<int>(strlen(token)) + 1;
  if (list->pairTextUsed + len > MAX_SPAWN_VARS_CHARS) Com_Error(ERR_DROP, "\x15G_AddSpawnVarToken: MAX_SPAWN_VARS");
  char *dest = list->pairText + list->pairTextUsed;
  memcpy(dest, token, len);
  list->pairTextUsed += len;
  *out = dest;
}

}  // namespace

void G_ResetEntityParsePoint() { G_SetEntityParsePoint(CM_EntityString()); }

void G_SetEntityParsePoint(const char *p) {
  g_entityBeginParsePoint = p;
  g_entityEndParsePoint = p;
}

const char *G_GetEntityParsePoint() { return g_entityEndParsePoint; }

int G_ParseSpawnVars(spawnVarList_s *list) {
  list->complete = 0;
  list->pairCount = 0;
  list->pairTextUsed = 0;
  const char *token = G_ParseEntityToken();
  if (!token) return 0;
  if (token[0] != '{') Com_Error(ERR_DROP, "\x15G_ParseSpawnVars: found %s when expecting {", token);
  for (;;) {
    token = G_ParseEntityToken();
    if (!token) Com_Error(ERR_DROP, "\x15G_ParseSpawnVars: EOF without closing brace");
    if (token[0] == '}') break;
    // The token buffer is overwritten by the next read: keep the key until the value is in.
    char keyText[MAX_PARSE_TOKEN_CHARS];
    Ar_strncpyz(keyText, token, sizeof(keyText));
    token = G_ParseEntityToken();
    if (!token) Com_Error(ERR_DROP, "\x15G_ParseSpawnVars: EOF without closing brace");
    if (token[0] == '}') Com_Error(ERR_DROP, "\x15G_ParseSpawnVars: closing brace without data");
    if (list->pairCount == MAX_SPAWN_VARS) Com_Error(ERR_DROP, "\x15G_ParseSpawnVars: MAX_SPAWN_VARS");
    const char *key;
    const char *value;
    G_AddSpawnVarToken(list, keyText, &key);
    G_AddSpawnVarToken(list, token, &value);
    list->pairs[list->pairCount][0] = key;
    list->pairs[list->pairCount][1] = value;
    ++list->pairCount;
  }
  list->complete = 1;
  return 1;
}

int G_SpawnString(const spawnVarList_s *list, const char *key, const char *defaultValue, const char **out) {
  for (int i = 0; i < list->pairCount; ++i) {
    if (!Ar_stricmp(key, list->pairs[i][0])) {
      *out = list->pairs[i][1];
      return 1;
    }
  }
  *out = defaultValue;
  return 0;
}
