// The command buffer, the two tokenizers (console and server), the command table with power levels
// and the record of who invoked the running command.
// Cbuf_AddText/Cbuf_InsertText/Cbuf_ExecuteText: any thread (lock 16). Everything else: main thread.
#pragma once

#include <cstdint>

#include "core/q_shared.h"

typedef void (*xcommand_t)();
typedef void (*completionFunc_t)(const char *args, int argNum);

enum cbufExec_t { EXEC_NOW = 0, EXEC_INSERT = 1, EXEC_APPEND = 2 };

enum {
  MAX_TOKENIZE_STRINGS = 32,
  MAX_STRING_TOKENS = 1024,
  MAX_TOKEN_CHARS_POOL = 9216,
  MAX_CMD_LINE = 8192,
  CMD_DEFAULT_POWER = 100,
};

void Cbuf_Init();
void Cbuf_AddText(const char *text);
void Cbuf_InsertText(const char *text);
void Cbuf_ExecuteText(int exec_when, const char *text);
void Cbuf_Execute();

void Cmd_Init();
arboolean Cmd_AddCommand(const char *cmd_name, xcommand_t function);
arboolean Cmd_AddPCommand(const char *cmd_name, xcommand_t function, int power);
arboolean Cmd_AddHCommand(const char *cmd_name, const char *helptext, xcommand_t function, int power);
// Registration without the "already defined" warning: used by script command registration.
arboolean Cmd_AddCommandGeneric(const char *cmd_name, const char *helptext, xcommand_t function,
                                int power, arboolean warn);
arboolean Cmd_RemoveCommand(const char *cmd_name);
arboolean Cmd_SetPower(const char *cmd_name, int power);
int Cmd_GetPower(const char *cmd_name);
void Cmd_ResetPower();
void Cmd_SetCommandCompletionFunc(const char *command, completionFunc_t complete);
arboolean Cmd_InfoSetPower(const char *infostring);
void Cmd_WritePowerConfig(char *buffer, int size);

void Cmd_ExecuteString(const char *text);
void Cmd_ExecuteSingleCommand(int localClientNum, int controllerIndex, const char *text);

void Cmd_TokenizeString(const char *text);
void Cmd_TokenizeStringIgnoreQuotes(const char *text);
void Cmd_EndTokenizedString();
int Cmd_Argc();
const char *Cmd_Argv(int arg);
void Cmd_ArgvBuffer(int arg, char *buffer, int bufferLength);
void Cmd_Args(char *buffer, int bufferLength);
void Cmd_Argsv(int start, char *buffer, int bufferLength);

void SV_Cmd_TokenizeString(const char *text);
void SV_Cmd_EndTokenizedString();
int SV_Cmd_Argc();
const char *SV_Cmd_Argv(int arg);
void SV_Cmd_Argsv(int start, char *buffer, int bufferLength);

void Cmd_SetCurrentInvokerInfo(int power, int client, uint64_t playerid, const char *name);
void Cmd_ResetInvokerInfo();
int Cmd_GetInvokerPower();
int Cmd_GetInvokerClnum();
uint64_t Cmd_GetInvokerSteamID();
void Cmd_GetInvokerName(char *buffer, int size);

// Runs what follows as a remote user (client number -1) and puts the previous invoker back
// whichever way it ends.
class Cmd_InvokerScope {
 public:
  Cmd_InvokerScope(int power, uint64_t playerid, const char *name) {
    savedPower_ = Cmd_GetInvokerPower();
    savedClient_ = Cmd_GetInvokerClnum();
    savedId_ = Cmd_GetInvokerSteamID();
    Cmd_GetInvokerName(savedName_, sizeof(savedName_));
    Cmd_SetCurrentInvokerInfo(power, -1, playerid, name);
  }
  ~Cmd_InvokerScope() { Cmd_SetCurrentInvokerInfo(savedPower_, savedClient_, savedId_, savedName_); }
  Cmd_InvokerScope(const Cmd_InvokerScope &) = delete;
  Cmd_InvokerScope &operator=(const Cmd_InvokerScope &) = delete;

 private:
  int savedPower_;
  int savedClient_;
  uint64_t savedId_;
  char savedName_[33];
};

// The text to show or log for a command line: `text` itself, or in `buffer` the same words with
// the value after any secret cvar's name (a password, a token) replaced by "<set>".
// Also shown as "<set>": the words of a command registered with Cmd_SetSecretArguments from its
// argument firstSecretArg on (1 = the first argument), up to the ';' that ends it.
const char *Cmd_SecretFreeText(const char *text, char *buffer, int size);
void Cmd_SetSecretArguments(const char *cmd_name, int firstSecretArg);

// Walks every command name (cvar and command completion, cmdlist filters).
void Cmd_CommandCompletion(void (*callback)(const char *name));
completionFunc_t Cmd_GetCompletionFunc(const char *command);

// Console field completion (no input path uses it yet): completes the last word of `field`
// (`size` bytes) in place. The command word is matched against the command and cvar names
// (prefix, any case): one match is completed and followed by a blank; several extend the word
// to what they share and are listed. A later word goes to the command's completion function,
// called with the text from the command word on and the number of the word (2 for the first
// argument); it offers each name it knows with Field_CompleteCandidate, and the same rule
// applies. Only the text after the last ';' is completed.
void Field_CompleteCommand(char *field, int size);
void Field_CompleteCandidate(const char *name);
