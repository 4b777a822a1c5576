// The server's operator commands: the command table with powers, custom commands, kicks and bans,
// listings and messages, map commands. Output goes to channel 0. Main thread only.
#pragma once

#include <cstdint>

#include "core/q_shared.h"

// Adds the operator commands to the command table with their powers.
void SV_AddOperatorCommands();

// Custom commands: addCommand and the handler every custom command runs.
void Cmd_AddTranslatedCommand_f();
void Cmd_ExecuteTranslatedCommand_f();

// A table of (number, word) pairs ended by (-1, "KEYWORD_END"): the word of the first pair with
// the value, else the value as "%d".
struct wordTableEntry_t {
  int number;
  const char *word;
};
const char *find_word(const wordTableEntry_t *table, int value);
// Argument n of the server-side tokenized command, cut to size - 1 characters.
void SV_Cmd_ArgvBuffer(int n, char *buffer, int size);

// Maps.
void SV_Map_f();
void SV_MapRotate_f();
void SV_ChangeGametype_f();
void SV_MapRestart_f();
void SV_FastRestart_f();
void SV_KillServer_f();
void SV_DownloadMap_f();

// Kicks and bans.
void Cmd_KickPlayer_f();
void Cmd_BanPlayer_f();
void Cmd_TempBanPlayer_f();
void Cmd_UnbanPlayer_f();

// Listings, messages and player settings.
void SV_Status_f();
void SV_MiniStatus_f();
void SV_DumpUser_f();
void SV_ConSayChat_f();
void SV_ConSayConsole_f();
void SV_ConSayScreen_f();
void SV_ConTellChat_f();
void SV_ConTellConsole_f();
void SV_ConTellScreen_f();
void Cmd_Undercover_f();
void SV_SetPerk_f();

// In-game admin commands typed in chat (the text after the chat-command prefix): true when the
// text was taken as a command (run, or refused for lack of power), false when it is chat.
bool SV_ExecuteRemoteCmd(int clientNum, const char *text);
// The flush of the output redirection while a chat command runs: the text reaches the invoking
// player's console in chunks of at most 240 characters.
void SV_ReliableSendRedirect(const char *text, arboolean lastcall);
// Writes one line to the administrative log: time, invoker and the formatted text.
void SV_PrintAdministrativeLog(const char *fmt, ...) ZARVO_PRINTF(1, 2);
