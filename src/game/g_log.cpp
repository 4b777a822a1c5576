// The game log: time-stamped game events appended to the file named by g_log in the home path's
// game folder (CR LF line ends, owner-only), every line also handed to the log redirects.
#include <cstdarg>
#include <cstring>

#include "core/arshared.h"
#include "core/common.h"
#include "core/common_helpers.h"
#include "core/logfile.h"
#include "game/g_local.h"
#include "game/game.h"
#include "server/server.h"

namespace {

// 1024: one log line; 2048: the same line with every line feed doubled into CR LF.
constexpr int LOG_LINE_SIZE = 1024;
constexpr int LOG_FILE_LINE_SIZE = 2 * LOG_LINE_SIZE;
constexpr int SERVERINFO_SIZE = 1024;

bool G_CvarEnabled(const cvar_record_t *var) { return var && var->current.enabled; }

}  // namespace

int G_LogTimeStamp(char *out, int size, int levelTime, int inSeconds) {
  if (inSeconds) return Com_sprintf(out, size, "%d ", static_cast<int>(Com_GetRealtime()));
  const int minutes = levelTime / 60000;
  const int seconds = levelTime / 1000 - minutes * 60;
  // The stamp of a level's first 1,000 minutes written digit by digit, as the formatter writes it
  // (which costs ~1,300 instructions for its 7 characters, at every kill's line).
  if (levelTime >= 0 && minutes < 1000 && size >= 8) {
    out[0] = minutes >= 100 ? static_cast<char>('0' + minutes / 100) : ' ';
    out[1] = minutes >= 10 ? static_cast<char>('0' + minutes / 10 % 10) : ' ';
    out[2] = static_cast<char>('0' + minutes % 10);
    out[3] = ':';
    out[4] = static_cast<char>('0' + seconds / 10);
    out[5] = static_cast<char>('0' + seconds % 10);
    out[6] = ' ';
    out[7] = '\0';
    return 7;
  }
  return Com_sprintf(out, size, "%3i:%i%i ", minutes, seconds / 10, seconds % 10);
}

void G_LogPrintf(const char *fmt, ...) {
  char line[LOG_LINE_SIZE];
  int length = G_LogTimeStamp(line, sizeof(line), level.time, G_CvarEnabled(g_logTimeStampInSeconds));
  if (length < 0) length = static_cast<int>(strlen(line));
  va_list args;
  va_start(args, fmt);
  Ar_vsnprintf(line + length, sizeof(line) - length, fmt, args);
  va_end(args);
  length = static_cast<int>(strlen(line));
  G_PrintRedirect(line, length);
  if (!level.gameLogHandle) return;
  char fileLine[LOG_FILE_LINE_SIZE];
  int out = 0;
  for (int i = 0; i < length; ++i) {
    if (line[i] == '\n') fileLine[out++] = '\r';
    fileLine[out++] = line[i];
  }
  Com_WriteGameLogfile(fileLine, out);
}

void G_OpenLogFile() {
  const char *name = g_log ? g_log->current.string : "";
  if (!name[0]) {
    Com_Printf(CON_CHANNEL_SERVER, "Not logging to disk.\n");
    return;
  }
  level.gameLogHandle = Com_OpenGameLogfile(name, 'a', G_CvarEnabled(g_logSync) ? qtrue : qfalse);
  if (!level.gameLogHandle) {
    Com_Printf(CON_CHANNEL_SERVER, "WARNING: Couldn't open logfile: %s\n", name);
    return;
  }
  char serverinfo[SERVERINFO_SIZE];
  SV_GetServerinfo(serverinfo, sizeof(serverinfo));
  G_LogPrintf("------------------------------------------------------------\n");
  G_LogPrintf("InitGame: %s\\g_logTimeStampInSeconds\\%d\n", serverinfo,
              G_CvarEnabled(g_logTimeStampInSeconds) ? 1 : 0);
}

void G_CloseLogFile() {
  Com_CloseGameLogfile();
  level.gameLogHandle = 0;
}
