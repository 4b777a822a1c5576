// The configstring store: numbered texts every client mirrors, kept as script-string ids, and the
// change broadcast to clients that already hold a gamestate. Also the configstrings the server
// core fills itself (serverinfo, systeminfo, the asset list, the cvar key/value area). The
// gamestate that sends all of them at once is the gamestate writer's.
#include <cstring>

#include "assets/assets.h"
#include "core/arshared.h"
#include "core/com_dataloaders.h"
#include "core/common.h"
#include "core/cvar.h"
#include "script/script.h"
#include "server/server_local.h"
#include "server/sv_client.h"

namespace {

// A change command carries "%c %i " before the text and must stay below the 1024-byte command
// limit: 1020 leaves room for the type, two blanks and the terminator around the index digits.
constexpr int CS_COMMAND_TEXT_LIMIT = 1020;
constexpr int SYSTEMINFO_BUFFER_CHARS = 8192;
constexpr int SYSTEMINFO_SENT_LIMIT = 1024;  // the client reads no longer systeminfo
constexpr int ASSETLIST_CHARS = 1024;
constexpr int COMMON_VERSION_MAJOR = 21;  // integer part of the common version 21.2
constexpr char FS_GAME_EMPTY_PAIR[] = "\\fs_game\\\\";
constexpr int FS_GAME_EMPTY_PAIR_CHARS = 10;

struct configArea_t {
  int start;
  int count;
  int mask;
};

int SV_DecimalDigits(int value) {
  int digits = 1;
  while (value >= 10) {
    value /= 10;
    digits++;
  }
  return digits;
}

const char *SV_ConfigstringText(int index) {
  const char *text = SL_ConvertToString(sv.configstrings[index]);
  return text != nullptr ? text : "";
}

// Sends one changed configstring to every client holding a gamestate, whole or in pieces.
void SV_SendConfigstring(int index, const char *text) {
  const int digits = SV_DecimalDigits(index);
  const int limit = CS_COMMAND_TEXT_LIMIT - digits;
  const int step = limit - 1;
  const int length = static_cast<int>(std::strlen(text));
  char piece[MAX_RELIABLE_COMMAND_CHARS];

  for (int i = 0; i < SV_ClientSlotCount(); i++) {
    client_s *cl = &svs.clients[i];
    if (cl->state < CS_PRIMED) {
      continue;
    }
    if (length < limit) {
      SV_SendServerCommandNoLoss(cl, "%c %i %s", 'd', index, text);
      continue;
    }
    for (int sent = 0; sent < length; sent += step) {
      const int remaining = length - sent;
      char type = 'y';
      if (sent == 0) {
        type = 'x';
      } else if (remaining < limit) {
        type = 'z';
      }
      const int take = remaining < step ? remaining : step;
      std::memcpy(piece, text + sent, static_cast<size_t>(take));
      piece[take] = 0;
      SV_SendServerCommandNoLoss(cl, "%c %i %s", type, index, piece);
      if (type == 'z') {
        break;
      }
    }
  }
}

void SV_SetConfigCvar(cvar_record_t *var, void *context) {
  const configArea_t *area = static_cast<const configArea_t *>(context);
  if ((var->flags & area->mask) == 0) {
    return;
  }
  char value[MAX_INFO_STRING_CHARS];
  SV_SetConfigValueForKey(area->start, area->count, var->name,
                          Cvar_PublicValue(var, value, sizeof(value)));
}

ZARVO_NORETURN void SV_ConfigValueOverflow(int start, int count) {
  Com_Printf(CON_CHANNEL_SERVER, "Overflow at config string start value of %i: key values printed below\n",
             start);
  for (int i = 0; i < count; i++) {
    Com_Printf(CON_CHANNEL_SERVER, "%i: %i ( %s )\n", start + i, sv.configstrings[start + i],
               SV_ConfigstringText(start + i));
  }
  Com_Error(ERR_FATAL, "SV_SetConfigValueForKey: overflow");
}

}  // namespace

arboolean SV_ConfigstringIsEmpty(int index) {
  const unsigned id = sv.configstrings[index];
  return id == 0 || id == sv.emptyConfigString || SV_ConfigstringText(index)[0] == 0;
}

void SV_SetConfigstring(int index, const char *value) {
  // Negative indexes are as bad as large ones: both would reach outside the slots.
  if (index < 0 || index >= MAX_CONFIGSTRINGS) {
    Com_Error(ERR_DROP, "SV_SetConfigstring: bad index %i\n", index);
  }
  if (value == nullptr) {
    value = "";
  }
  if (std::strcmp(value, SV_ConfigstringText(index)) == 0) {
    return;
  }
  if (sv.configstrings[index] != 0) {
    SL_RemoveRefToString(sv.configstrings[index]);
  }
  sv.configstrings[index] = static_cast<uint16_t>(index >= CS_LOWERCASE_FIRST ? SL_GetLowercaseString(value, 0)
                                                                              : SL_GetString(value, 0));
  // Outside a running map the clients get every configstring with their next gamestate.
  if (sv.state != SS_GAME && !sv.restarting) {
    return;
  }
  SV_SendConfigstring(index, SV_ConfigstringText(index));
}

void SV_GetConfigstring(int index, char *buffer, int bufferSize) {
  if (bufferSize <= 0) {
    Com_Error(ERR_DROP, "SV_GetConfigstring: bufferSize == %i", bufferSize);
  }
  if (index < 0 || index >= MAX_CONFIGSTRINGS) {
    Com_Error(ERR_DROP, "SV_GetConfigstring: bad index %i\n", index);
  }
  Ar_strncpyz(buffer, SV_ConfigstringText(index), bufferSize);
}

void SV_SetConfigValueForKey(int start, int count, const char *key, const char *value) {
  // A name of the constant configstring table owns its fixed number: its key and value go
  // there (the value count slots after it) whenever that number lies inside this area.
  const int constIndex = CCS_GetConstConfigStringIndex(key);
  if (constIndex >= 0) {
    const int number = CCS_GetConfigStringNumForConstIndex(constIndex);
    if (number >= start && number < start + count) {
      SV_SetConfigstring(number, key);
      SV_SetConfigstring(number + count, value);
      return;
    }
  }

  const int keyId = start >= CS_LOWERCASE_FIRST ? SL_FindLowercaseString(key) : SL_FindString(key);
  for (int i = 0; i < count; i++) {
    const int slot = start + i;
    const arboolean empty = SV_ConfigstringIsEmpty(slot);
    // Fixed numbers are never handed out to other names, even while their own name is unused.
    if (empty && CCS_IsConfigStringIndexConstant(slot)) {
      continue;
    }
    if (!empty && (keyId == 0 || sv.configstrings[slot] != keyId)) {
      continue;
    }
    if (empty) {
      SV_SetConfigstring(slot, key);
    }
    SV_SetConfigstring(slot + count, value);
    return;
  }
  SV_ConfigValueOverflow(start, count);
}

void SV_SetConfig(int start, int count, int flagMask) {
  configArea_t area = {start, count, flagMask};
  Cvar_ForEach(SV_SetConfigCvar, &area);
}

void SV_SetSystemInfoConfig() {
  static char info[SYSTEMINFO_BUFFER_CHARS];
  Cvar_InfoString_Big(CVAR_SYSTEMINFO, info, sizeof(info));
  // Clients keep the mod folder of the previous server unless told it is empty.
  if (Cvar_VariableString("fs_game")[0] == 0) {
    const int length = static_cast<int>(std::strlen(info));
    if (length + FS_GAME_EMPTY_PAIR_CHARS > SYSTEMINFO_SENT_LIMIT) {
      Com_Printf(CON_CHANNEL_SERVER, "Info string length exceeded\nkey: fs_game\nInfo string:\n%s\n", info);
    } else {
      Ar_strncat(info, sizeof(info), FS_GAME_EMPTY_PAIR);
    }
  }
  SV_SetConfigstring(CS_SYSTEMINFO, info);
  cvar_modifiedFlags &= ~CVAR_SYSTEMINFO;
}

void SV_SaveSystemInfo() {
  SV_SetSystemInfoConfig();
  SV_SetConfigstring(CS_SERVERINFO, Cvar_InfoString(CVAR_SERVERINFO | CVAR_SCRIPTINFO));
  cvar_modifiedFlags &= ~(CVAR_SERVERINFO | CVAR_SCRIPTINFO);
  SV_SetConfig(CS_CVAR_KEYS, CS_CVAR_COUNT, CVAR_CONFIGSTRING);
  cvar_modifiedFlags &= ~CVAR_CONFIGSTRING;
}

void SV_BuildXAssetCSString() {
  char list[ASSETLIST_CHARS];
  DB_BuildOverallocatedXAssetList(list, sizeof(list));
  const char *suffix = DB_DiscardBspWeapons() ? "nobspweapon=1 " : "";
  char text[ASSETLIST_CHARS];
  Com_sprintf(text, sizeof(text), "trq%d %s%s", COMMON_VERSION_MAJOR, list, suffix);
  SV_SetConfigstring(CS_ASSETLIST, text);
}
