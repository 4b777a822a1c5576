// The command buffer and its executor, the console and server tokenizers, the command table with
// power levels and the invoker record, and the built-in commands (exec, vstr, echo, wait, cmdlist,
// AdminListCommands).
#include "core/cmd.h"

#include <cstdlib>
#include <cstring>
#include <optional>

#include "admin/admin.h"
#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/common_helpers.h"
#include "core/info.h"
#include "core/nvconfig.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/sys_thread.h"
#include "server/server.h"

namespace {

// --- command buffer ------------------------------------------------------------------------

constexpr int CMD_TEXT_STATIC_SIZE = 1024;

// The pending text is cursize bytes without a terminator, so it must be copied or printed by
// length. data points either to the static buffer or to a heap block of maxsize bytes.
struct cmd_t {
  char *data;
  int maxsize;
  int cursize;
};

char cmd_text_buf[CMD_TEXT_STATIC_SIZE];
cmd_t cmd_text = {cmd_text_buf, CMD_TEXT_STATIC_SIZE, 0};
// How many more calls of Cbuf_Execute return without running anything while text is pending.
int cmd_wait;

// Makes room for `needed` bytes; false when the heap refused.
bool Cbuf_Reserve(int needed) {
  if (needed <= cmd_text.maxsize) return true;
  char *grown;
  // The static buffer cannot be handed to realloc, so the first growth allocates a block and
  // copies the text.
  if (cmd_text.data == cmd_text_buf) {
    grown = static_cast<char *>(malloc(needed));
    if (grown) memcpy(grown, cmd_text.data, cmd_text.cursize);
  } else {
    grown = static_cast<char *>(realloc(cmd_text.data, needed));
  }
  // When realloc fails the old block is still valid, and cmd_text still points to it, so the
  // pending text survives.
  if (!grown) return false;
  cmd_text.data = grown;
  cmd_text.maxsize = needed;
  return true;
}

// --- tokenizer -------------------------------------------------------------------------------

struct CmdArgs {
  // Number of open tokenizations. Commands can run other commands, so levels stack up, and the
  // argument functions read the one at nesting - 1.
  int nesting;
  int usedTextPool;
  // Counts the words of the open levels plus one closing slot per level.
  int totalUsedArgvPool;
  int argc[MAX_TOKENIZE_STRINGS];
  // Where a level's text begins in textPool, so that closing the level can give the space back.
  int textStart[MAX_TOKENIZE_STRINGS];
  const char **argv[MAX_TOKENIZE_STRINGS];
  const char *argvPool[MAX_STRING_TOKENS];
  char textPool[MAX_TOKEN_CHARS_POOL];
};

// Console and server code tokenize into separate stacks, so opening a level in one does not change
// the arguments seen through the other.
CmdArgs tokenStrings;
CmdArgs sv_tokenStrings;

// Opens a new level and splits the text into words stored in the shared pools. Levels close in
// reverse order through Cmd_EndTokenizedStringInternal, and the word pointers hold good until
// then.
void Cmd_TokenizeStringInternal(CmdArgs *args, const char *text_in, bool ignoreQuotes) {
  if (args->nesting >= MAX_TOKENIZE_STRINGS) {
    Com_PrintError(CON_CHANNEL_SYSTEM, "Cmd_TokenizeString(): MAX_TOKENIZE_STRINGS exceeded\n");
    return;
  }
  int level = args->nesting;
  // The closing slot of the previous level must have been filled in, as the end of this function
  // does.
  if (level > 0 && !args->argv[level - 1][args->argc[level - 1]]) {
    Com_Error(ERR_FATAL, "Cmd_TokenizeString( ): Free string is a NULL pointer...");
  }
  const char **argv = args->argvPool + args->totalUsedArgvPool;
  args->argv[level] = argv;
  args->argc[level] = 0;
  args->textStart[level] = args->usedTextPool;
  args->nesting++;

  // This level's text continues where the previous level's words ended.
  char *textOut = args->textPool + args->usedTextPool;
  char *textEnd = args->textPool + MAX_TOKEN_CHARS_POOL;
  int argc = 0;
  // Read as unsigned bytes so that characters above 127 count as parts of words; as negative chars
  // they would compare below the space and separate words.
  const unsigned char *text = reinterpret_cast<const unsigned char *>(text_in ? text_in : "");

  for (;;) {
    // One pointer is held back for the closing slot written after the loop.
    if (args->totalUsedArgvPool + argc >= MAX_STRING_TOKENS - 1) {
      Com_PrintError(CON_CHANNEL_SYSTEM, "Cmd_TokenizeString(): MAX_STRING_TOKENS exceeded\n");
      break;
    }
    // Skip separators and comments.
    for (;;) {
      while (*text && *text <= ' ') ++text;
      if (!*text) break;
      if (text[0] == '/' && text[1] == '/') {
        // A "//" comment swallows the rest of the text, later lines included; Cbuf_Execute has
        // already cut its input into single lines.
        text += strlen(reinterpret_cast<const char *>(text));
        break;
      }
      if (text[0] == '/' && text[1] == '*') {
        // The '*' of the opening pair may close it too: "/*/" is a whole comment.
        ++text;
        while (*text && !(text[0] == '*' && text[1] == '/')) ++text;
        // A block comment that is not closed runs to the end of the text.
        if (!*text) break;
        text += 2;
        continue;
      }
      break;
    }
    if (!*text) break;

    char *word = textOut;
    // A quoted word may contain separators or be empty: say "a b" "" gives three words, the last
    // one empty. There is no escape for a quote inside.
    if (!ignoreQuotes && *text == '"') {
      ++text;
      while (*text && *text != '"') {
        if (textOut + 1 >= textEnd) break;
        *textOut++ = static_cast<char>(*text++);
      }
      if (*text == '"') ++text;
    } else {
      // A quote or the start of a comment ends a plain word even without a space, so ab"c d" is
      // two words, ab and c d.
      while (*text > ' ') {
        if (!ignoreQuotes && *text == '"') break;
        if (text[0] == '/' && (text[1] == '/' || text[1] == '*')) break;
        if (textOut + 1 >= textEnd) break;
        *textOut++ = static_cast<char>(*text++);
      }
    }
    *textOut++ = '\0';
    // When the pool is full the word just written is dropped entirely, by rewinding to its start,
    // so that no shortened word is passed on.
    if (textEnd - textOut <= 1) {
      Com_PrintError(CON_CHANNEL_SYSTEM, "Cmd_TokenizeString(): length of tokenize buffer exceeded\n");
      textOut = word;
      break;
    }
    argv[argc++] = word;
  }
  // The closing slot points at the first free byte of text, which makes it non-null for the check
  // made when the next level opens.
  argv[argc] = textOut;
  args->argc[level] = argc;
  // The extra one is the closing slot; closing the level subtracts the same amount.
  args->totalUsedArgvPool += argc + 1;
  args->usedTextPool = static_cast<int>(textOut - args->textPool);
}

// Releases the newest level by moving the pool counters back. The bytes stay in place until the
// next tokenization overwrites them.
void Cmd_EndTokenizedStringInternal(CmdArgs *args) {
  if (args->nesting <= 0) {
    Com_Error(ERR_FATAL, "Cmd_EndTokenizedString( ): Attempt to free more tokenized strings than tokenized");
  }
  args->nesting--;
  int level = args->nesting;
  args->totalUsedArgvPool -= args->argc[level] + 1;
  args->usedTextPool = args->textStart[level];
}

// Ends every level opened after `level`: a command that raised an error left its own open.
void Cmd_EndTokenizedStringsTo(CmdArgs *args, int level) {
  while (args->nesting > level) Cmd_EndTokenizedStringInternal(args);
}

int Cmd_ArgcInternal(const CmdArgs *args) { return args->nesting > 0 ? args->argc[args->nesting - 1] : 0; }

// An index out of range, or no open level, yields an empty string, so callers may read optional
// arguments without checking the count.
const char *Cmd_ArgvInternal(const CmdArgs *args, int arg) {
  if (args->nesting <= 0 || arg < 0 || arg >= args->argc[args->nesting - 1]) return "";
  return args->argv[args->nesting - 1][arg];
}

// Joins the words with single spaces. Quotes and the original spacing between words are not
// restored.
void Cmd_ArgsvInternal(const CmdArgs *args, int start, char *buffer, int bufferLength) {
  if (bufferLength <= 0) return;
  buffer[0] = '\0';
  int argc = Cmd_ArgcInternal(args);
  for (int i = start; i < argc; ++i) {
    Ar_strncat(buffer, bufferLength, Cmd_ArgvInternal(args, i));
    if (i != argc - 1) Ar_strncat(buffer, bufferLength, " ");
  }
}

// --- command table ---------------------------------------------------------------------------

struct commandRecord_t {
  commandRecord_t *next;
  // Points just behind the record, into the same allocation.
  const char *name;
  // Stored as it was given; 0 stands for CMD_DEFAULT_POWER and is translated by
  // Cmd_EffectivePower.
  int power;
  completionFunc_t complete;
  // May be null, in which case dispatch goes on to the cvars and the game.
  xcommand_t function;
};

commandRecord_t *cmd_functions;

struct cmdInvoker_t {
  int currentCmdPower;
  int clientnum;
  uint64_t playerid;
  // Room for 32 characters and the terminator; longer names are cut.
  char currentCmdInvoker[33];
};
cmdInvoker_t cmdInvoker;

// Registration and removal compare case exactly, so two names that differ in case can exist side
// by side.
commandRecord_t *Cmd_FindCommandExact(const char *name) {
  for (commandRecord_t *cmd = cmd_functions; cmd; cmd = cmd->next) {
    if (!strcmp(cmd->name, name)) return cmd;
  }
  return nullptr;
}

// Ignores case and returns the first hit. The list has the newest or most recently run command in
// front, which decides between names that differ in case alone.
commandRecord_t *Cmd_FindCommand(const char *name) {
  for (commandRecord_t *cmd = cmd_functions; cmd; cmd = cmd->next) {
    if (!Ar_stricmp(cmd->name, name)) return cmd;
  }
  return nullptr;
}

int Cmd_EffectivePower(const commandRecord_t *cmd) { return cmd->power == 0 ? CMD_DEFAULT_POWER : cmd->power; }

struct CommandRename {
  const char *typed;
  const char *runs;
  bool warn;
};

// Old names kept working while operators move their scripts over.
const CommandRename commandRenames[] = {
    {"authChangePassword", "changePassword", true},
    {"authSetAdmin", "AdminAddAdminWithPassword", true},
    {"authUnsetAdmin", "AdminRemoveAdmin", true},
    {"authListAdmins", "adminListAdmins", true},
    {"cmdpowerlist", "AdminListCommands", true},
    {"setCmdMinPower", "AdminChangeCommandPower", true},
    {"kickid", "kick", false},
};

// Changes the caller's copy of the command name. The tokenized words keep what was typed, so a
// handler still sees the old name in Cmd_Argv(0).
void Cmd_ApplyRenames(char *name, int size) {
  // Any name beginning with dvar is mapped to its cvar counterpart by replacing the first letter:
  // dvarlist becomes cvarlist.
  if (!Ar_stricmpn(name, "dvar", 4)) {
    name[0] = 'c';
    return;
  }
  for (const CommandRename &r : commandRenames) {
    if (!Ar_stricmp(name, r.typed)) {
      if (r.warn) {
        Com_PrintWarning(CON_CHANNEL_SYSTEM,
                         "\"%s\" is deprecated and will be removed soon. Use \"%s\" instead\n",
                         !Ar_stricmp(r.typed, "authChangePassword") ? "authchangePassword" : r.typed, r.runs);
      }
      Ar_strncpyz(name, r.runs, size);
      return;
    }
  }
}

// --- built-in commands -----------------------------------------------------------------------

void Cmd_Wait_f() {
  if (Cmd_Argc() > 1) {
    // A negative count becomes 1, while 0 or a word that is not a number gives 0 and so no wait at
    // all.
    cmd_wait = atoi(Cmd_Argv(1));
    if (cmd_wait < 0) cmd_wait = 1;
  } else {
    cmd_wait = 1;
  }
}

void Cmd_Echo_f() {
  char text[1024];
  Cmd_Args(text, sizeof(text));
  Com_Printf(CON_CHANNEL_DONT_FILTER, "%s\n", text);
}

void Cmd_Vstr_f() {
  if (Cmd_Argc() != 2) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "vstr <variablename> : execute a variable command\n");
    return;
  }
  char text[1024];
  Ar_strncpyz(text, Cvar_VariableString(Cmd_Argv(1)), sizeof(text));
  // Inserted at the front of the buffer, so the variable's commands run before whatever followed
  // the vstr.
  Cbuf_InsertText(text);
}

constexpr int MAX_EXEC_NAME = 64;

void Cmd_Exec_f() {
  if (Cmd_Argc() != 2) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "exec <filename> : execute a script file\n");
    return;
  }
  // File names are cut to 63 characters, extension included.
  char filename[MAX_EXEC_NAME];
  Ar_strncpyz(filename, Cmd_Argv(1), sizeof(filename));
  COM_DefaultExtension(filename, sizeof(filename), ".cfg");
  void *buffer = nullptr;
  int len = FS_ReadFile(filename, &buffer);
  if (len < 0 || !buffer) {
    Com_Printf(CON_CHANNEL_DONT_FILTER, "couldn't exec %s\n", filename);
    return;
  }
  Com_Printf(CON_CHANNEL_DONT_FILTER, "execing %s\n", filename);
  // The script goes before the pending text and runs ahead of it. Cbuf_InsertText copies it, so
  // the file buffer can be released straight away.
  Cbuf_InsertText(static_cast<const char *>(buffer));
  FS_FreeFile(buffer);
}

// Whether the current invoker may see a command in cmdlist.
bool Cmd_InvokerMayUse(const commandRecord_t *cmd) {
  // A command is visible when its power is covered by the invoker's or when this player was
  // granted it by name. Power 0 requires an invoker with exactly the default power.
  int invokerPower = Cmd_GetInvokerPower();
  if (cmd->power == 0) {
    if (invokerPower == CMD_DEFAULT_POWER) return true;
  } else if (cmd->power <= invokerPower) {
    return true;
  }
  return Auth_CanPlayerUseCommand(Cmd_GetInvokerClnum(), cmd->name) != 0;
}

void Cmd_List_f() {
  const char *filter = Cmd_Argc() > 1 ? Cmd_Argv(1) : nullptr;
  int count = 0;
  for (commandRecord_t *cmd = cmd_functions; cmd; cmd = cmd->next) {
    if (filter && !Com_Filter(filter, cmd->name, qfalse)) continue;
    if (!Cmd_InvokerMayUse(cmd)) continue;
    Com_Printf(CON_CHANNEL_DONT_FILTER, "%s\n", cmd->name);
    ++count;
  }
  Com_Printf(CON_CHANNEL_DONT_FILTER, "%i commands\n", count);
}

constexpr int ADMIN_LIST_NAME_COLUMN = 24;

void Cmd_AdminListCommands_f() {
  const char *filter = Cmd_Argc() > 1 ? Cmd_Argv(1) : nullptr;
  int shown = 0;
  int hidden = 0;
  for (commandRecord_t *cmd = cmd_functions; cmd; cmd = cmd->next) {
    if (filter && !Com_Filter(filter, cmd->name, qfalse)) continue;
    if (cmd->power == 100 || cmd->power == 0) {
      ++hidden;
      continue;
    }
    char line[256];
    Ar_strncpyz(line, cmd->name, sizeof(line));
    int len = static_cast<int>(strlen(line));
    // The do loop puts at least one space before the number even when the name already fills the
    // column.
    do {
      line[len++] = ' ';
    } while (len < ADMIN_LIST_NAME_COLUMN && len < static_cast<int>(sizeof(line)) - 1);
    line[len] = '\0';
    Com_Printf(CON_CHANNEL_DONT_FILTER, "%s%d\n", line, cmd->power);
    ++shown;
  }
  Com_Printf(CON_CHANNEL_DONT_FILTER, "\n%i commands with specified power settings are shown\n", shown);
  Com_Printf(CON_CHANNEL_DONT_FILTER,
             "%i commands are hidden because the required power level for those commands is set to 100 or 0\n",
             hidden);
  Com_Printf(CON_CHANNEL_DONT_FILTER, "Type cmdlist to get a complete list of all commands\n");
}

// Commands whose arguments from a position on are passwords (their owners register them).
struct secretCommand_t {
  // An empty name marks a free slot. Slots are filled from the front and not released.
  char name[64];
  int firstSecretArg;
};
secretCommand_t secretCommands[16];

// Returns 0 for a command without secrets, which works because position 0 is the command name
// itself.
int Cmd_FirstSecretArgument(const char *name) {
  for (const secretCommand_t &entry : secretCommands) {
    if (entry.name[0] && !Ar_stricmp(entry.name, name)) return entry.firstSecretArg;
  }
  return 0;
}

bool Cmd_WordNamesSecret(const char *word) {
  char name[256];
  Ar_strncpyz(name, word, sizeof(name));
  // The tokenizer leaves a ';' attached to the word before it, so trailing ones are removed before
  // the name is looked up.
  size_t len = strlen(name);
  while (len && name[len - 1] == ';') name[--len] = '\0';
  if (!len) return false;
  // The name alone can mark a secret, even when no such cvar exists yet; otherwise the flag of the
  // existing cvar decides.
  if (Cvar_IsSecretName(name)) return true;
  const cvar_record_t *var = Cvar_FindVar(name);
  return var && Cvar_IsSecret(var);
}

}  // namespace

// --- buffer interface ----------------------------------------------------------------------------

// Also the way back to an empty buffer: a grown one is given back and a pending "wait" forgotten.
void Cbuf_Init() {
  if (cmd_text.data != cmd_text_buf) free(cmd_text.data);
  cmd_wait = 0;
  cmd_text.data = cmd_text_buf;
  cmd_text.maxsize = CMD_TEXT_STATIC_SIZE;
  cmd_text.cursize = 0;
}

void Cbuf_AddText(const char *text) {
  // Text may be added from other threads while Cbuf_Execute scans the buffer.
  CriticalSectionLock lock(CRITSECT_CBUF);
  int len = static_cast<int>(strlen(text));
  if (!Cbuf_Reserve(cmd_text.cursize + len + 1)) {
    Com_PrintError(CON_CHANNEL_SYSTEM, "Cbuf_AddText overflowed ; realloc failed\n");
    return;
  }
  // No separator is added, so the text should end its own command: adding "echo a" and then "echo
  // b" leaves "echo aecho b".
  memcpy(cmd_text.data + cmd_text.cursize, text, len);
  cmd_text.cursize += len;
}

void Cbuf_InsertText(const char *text) {
  CriticalSectionLock lock(CRITSECT_CBUF);
  int len = static_cast<int>(strlen(text));
  if (!Cbuf_Reserve(cmd_text.cursize + len + 1)) {
    Com_PrintError(CON_CHANNEL_SYSTEM, "Cbuf_InsertText overflowed ; realloc failed\n");
    return;
  }
  // The old text moves up first, by the length of the new text plus a newline. The regions
  // overlap, hence memmove. Inserting a before a pending b gives a, newline, b.
  memmove(cmd_text.data + len + 1, cmd_text.data, cmd_text.cursize);
  memcpy(cmd_text.data, text, len);
  cmd_text.data[len] = '\n';
  cmd_text.cursize += len + 1;
}

void Cbuf_ExecuteText(int exec_when, const char *text) {
  switch (exec_when) {
    case EXEC_NOW: {
      // The lock stays held while the commands run, and the functions called here take it again,
      // so the critical section has to let its owner enter repeatedly.
      CriticalSectionLock lock(CRITSECT_CBUF);
      if (text && text[0]) {
        if (Com_IsDeveloper()) {
          char shown[1024];
          Com_DPrintf(CON_CHANNEL_SYSTEM, "^3EXEC_NOW %s\n", Cmd_SecretFreeText(text, shown, sizeof(shown)));
        }
        // Runs at once and bypasses the buffer, so pending text stays where it is. Without a text
        // the buffer itself is run instead.
        Cmd_ExecuteString(text);
      } else {
        Cbuf_Execute();
        if (Com_IsDeveloper()) {
          char rest[1024];
          char shown[1024];
          // The buffer has no terminator, so the precision supplies its length.
          Com_sprintf(rest, sizeof(rest), "%.*s", cmd_text.cursize, cmd_text.data);
          Com_DPrintf(CON_CHANNEL_SYSTEM, "^3EXEC_NOW %s\n", Cmd_SecretFreeText(rest, shown, sizeof(shown)));
        }
      }
      break;
    }
    case EXEC_INSERT:
      // Goes ahead of the pending text and gets its own newline, unlike the append case below.
      Cbuf_InsertText(text);
      break;
    case EXEC_APPEND:
      Cbuf_AddText(text);
      break;
    default:
      Com_Error(ERR_FATAL, "Cbuf_ExecuteText: bad exec_when");
  }
}

// Takes one command at a time off the front of the buffer and runs it from a local copy, until the
// buffer is empty or a wait is in force.
void Cbuf_Execute() {
  char line[MAX_CMD_LINE];
  // Kept outside the loop so that a block comment spanning several lines stays open from one
  // extracted command to the next.
  bool inLineComment = false;
  bool inBlockComment = false;

  while (cmd_text.cursize) {
    // Tested before each command, so a wait stops the commands behind it. After wait 2 this call
    // returns at once, the next one does too, and the one after that continues.
    if (cmd_wait > 0) {
      --cmd_wait;
      return;
    }
    // Other threads may append while a command runs; the scan and the removal hold the lock.
    std::optional<CriticalSectionLock> lock(std::in_place, CRITSECT_CBUF);
    char *text = cmd_text.data;
    int quotes = 0;
    int i;
    for (i = 0; i < cmd_text.cursize; ++i) {
      char c = text[i];
      // An odd count means the scan is inside quotes, where ';' and comment marks are ordinary
      // text. A line end still closes the command there, so a missing quote spoils one line.
      if (c == '"') ++quotes;
      if (quotes & 1) {
        if ((c == '\n' || c == '\r') && !inBlockComment) {
          // A quote inside a "//" comment must not carry the comment over to the next line.
          inLineComment = false;
          break;
        }
        continue;
      }
      // Comment marks take two characters, so the last byte has no successor to look at.
      if (i < cmd_text.cursize - 1) {
        if (!inBlockComment && c == '/' && text[i + 1] == '/') {
          inLineComment = true;
        } else if (!inLineComment && c == '/' && text[i + 1] == '*') {
          inBlockComment = true;
        } else if (inBlockComment && c == '*' && text[i + 1] == '/') {
          inBlockComment = false;
          // The command ends right after the '*'; the '/' leaves with the separator.
          ++i;
          break;
        }
      }
      if (!inLineComment && !inBlockComment && c == ';') break;
      if (c == '\n' || c == '\r') {
        if (!inBlockComment) {
          inLineComment = false;
          break;
        }
      }
    }
    int cmdLen = i;
    if (cmdLen >= MAX_CMD_LINE) {
      cmdLen = MAX_CMD_LINE - 1;
      i = cmdLen;
    }
    memcpy(line, text, cmdLen);
    line[cmdLen] = '\0';
    int consumed = i + 1;  // the separator leaves with the command
    // The last command may have no separator. consumed is then one more than cursize, and
    // subtracting it would make the size negative.
    if (consumed >= cmd_text.cursize) {
      cmd_text.cursize = 0;
    } else {
      cmd_text.cursize -= consumed;
      memmove(text, text + consumed, cmd_text.cursize);
    }
    // Released before the command runs. The command is already off the buffer, so whatever it
    // inserts lands ahead of the remaining text.
    lock.reset();
    Cmd_ExecuteString(line);
  }

  CriticalSectionLock bufferLock(CRITSECT_CBUF);
  // Once the buffer has run empty, a heap block is given back and the static buffer used again. A
  // return caused by a wait does not come here.
  if (!cmd_text.cursize && cmd_text.data != cmd_text_buf) {
    free(cmd_text.data);
    cmd_text.data = cmd_text_buf;
    cmd_text.maxsize = CMD_TEXT_STATIC_SIZE;
  }
}

// --- tokenizer interface ---------------------------------------------------------------------------

void Cmd_TokenizeString(const char *text) { Cmd_TokenizeStringInternal(&tokenStrings, text, false); }
// Quotes are treated as ordinary characters here and stay in the words.
void Cmd_TokenizeStringIgnoreQuotes(const char *text) { Cmd_TokenizeStringInternal(&tokenStrings, text, true); }
void Cmd_EndTokenizedString() { Cmd_EndTokenizedStringInternal(&tokenStrings); }
int Cmd_Argc() { return Cmd_ArgcInternal(&tokenStrings); }
const char *Cmd_Argv(int arg) { return Cmd_ArgvInternal(&tokenStrings, arg); }

void Cmd_ArgvBuffer(int arg, char *buffer, int bufferLength) {
  Ar_strncpyz(buffer, Cmd_Argv(arg), bufferLength);
}

// Starts at argument 1, leaving out the command name.
void Cmd_Args(char *buffer, int bufferLength) { Cmd_ArgsvInternal(&tokenStrings, 1, buffer, bufferLength); }
void Cmd_Argsv(int start, char *buffer, int bufferLength) {
  Cmd_ArgsvInternal(&tokenStrings, start, buffer, bufferLength);
}

void SV_Cmd_TokenizeString(const char *text) { Cmd_TokenizeStringInternal(&sv_tokenStrings, text, false); }
void SV_Cmd_EndTokenizedString() { Cmd_EndTokenizedStringInternal(&sv_tokenStrings); }
int SV_Cmd_Argc() { return Cmd_ArgcInternal(&sv_tokenStrings); }
const char *SV_Cmd_Argv(int arg) { return Cmd_ArgvInternal(&sv_tokenStrings, arg); }
void SV_Cmd_Argsv(int start, char *buffer, int bufferLength) {
  Cmd_ArgsvInternal(&sv_tokenStrings, start, buffer, bufferLength);
}

// --- table interface -----------------------------------------------------------------------------

arboolean Cmd_AddCommandGeneric(const char *cmd_name, const char *, xcommand_t function, int power,
                                arboolean warn) {
  // A name already taken keeps its first function and power; the second registration is refused.
  if (Cmd_FindCommandExact(cmd_name)) {
    if (warn) Com_PrintWarning(CON_CHANNEL_SYSTEM, "Cmd_AddCommand: %s already defined\n", cmd_name);
    return qfalse;
  }
  size_t nameLen = strlen(cmd_name) + 1;
  // Record and name share one allocation, so the caller's string need not outlive the call and a
  // single Z_Free releases both.
  auto *cmd = static_cast<commandRecord_t *>(S_Malloc(sizeof(commandRecord_t) + nameLen));
  char *name = reinterpret_cast<char *>(cmd + 1);
  memcpy(name, cmd_name, nameLen);
  cmd->name = name;
  cmd->power = power;
  cmd->complete = nullptr;
  cmd->function = function;
  cmd->next = cmd_functions;
  cmd_functions = cmd;
  return qtrue;
}

arboolean Cmd_AddCommand(const char *cmd_name, xcommand_t function) {
  return Cmd_AddCommandGeneric(cmd_name, nullptr, function, CMD_DEFAULT_POWER, qtrue);
}

arboolean Cmd_AddPCommand(const char *cmd_name, xcommand_t function, int power) {
  return Cmd_AddCommandGeneric(cmd_name, nullptr, function, power, qtrue);
}

arboolean Cmd_AddHCommand(const char *cmd_name, const char *helptext, xcommand_t function, int power) {
  return Cmd_AddCommandGeneric(cmd_name, helptext, function, power, qtrue);
}

arboolean Cmd_RemoveCommand(const char *cmd_name) {
  // Walks the links rather than the records, so removing the first command needs no special case.
  for (commandRecord_t **back = &cmd_functions; *back; back = &(*back)->next) {
    commandRecord_t *cmd = *back;
    if (!strcmp(cmd->name, cmd_name)) {
      *back = cmd->next;
      Z_Free(cmd);
      return qtrue;
    }
  }
  return qfalse;
}

arboolean Cmd_SetPower(const char *cmd_name, int power) {
  // ministatus must stay open to everybody: raising it is accepted and ignored.
  if (!Ar_stricmp(cmd_name, "ministatus") && power >= 2) return qtrue;
  commandRecord_t *cmd = Cmd_FindCommand(cmd_name);
  if (!cmd) return qfalse;
  cmd->power = power;
  return qtrue;
}

// Gives -1 for an unknown command, and the default power for one stored as 0.
int Cmd_GetPower(const char *cmd_name) {
  commandRecord_t *cmd = Cmd_FindCommand(cmd_name);
  return cmd ? Cmd_EffectivePower(cmd) : -1;
}

void Cmd_ResetPower() {
  // The powers given at registration are not remembered, so exec's 98 is replaced as well until
  // somebody sets it again.
  for (commandRecord_t *cmd = cmd_functions; cmd; cmd = cmd->next) cmd->power = CMD_DEFAULT_POWER;
}

// Has no effect when the command is not registered yet, so register it first.
void Cmd_SetCommandCompletionFunc(const char *command, completionFunc_t complete) {
  commandRecord_t *cmd = Cmd_FindCommand(command);
  if (cmd) cmd->complete = complete;
}

completionFunc_t Cmd_GetCompletionFunc(const char *command) {
  commandRecord_t *cmd = Cmd_FindCommand(command);
  return cmd ? cmd->complete : nullptr;
}

void Cmd_CommandCompletion(void (*callback)(const char *name)) {
  // The next link is read after the callback returns, so the callback must not remove the command
  // it was given.
  for (commandRecord_t *cmd = cmd_functions; cmd; cmd = cmd->next) callback(cmd->name);
}

arboolean Cmd_InfoSetPower(const char *infostring) {
  char name[40];
  // Names are cut to 39 characters before the lookup.
  Ar_strncpyz(name, Info_ValueForKey(infostring, "cmd"), sizeof(name));
  // Text that is not a number is stored as 0, which counts as the default power.
  int power = atoi(Info_ValueForKey(infostring, "power"));
  if (!Cmd_SetPower(name, power)) {
    Com_DPrintf(CON_CHANNEL_SYSTEM, "Warning: Commandname %s is not known yet\n", name);
    return qfalse;
  }
  return qtrue;
}

void Cmd_WritePowerConfig(char *buffer, int size) {
  // One record per command: appends keep the text's length rather than measuring and padding the
  // whole buffer each time.
  int length = static_cast<int>(strnlen(buffer, static_cast<size_t>(size)));
  // length is passed by address so that the appends carry the end position along from one to the
  // next.
  NV_AppendText(buffer, size, &length, "\n//Minimum power settings\n");
  for (commandRecord_t *cmd = cmd_functions; cmd; cmd = cmd->next) {
    char info[1024];
    info[0] = '\0';
    // The cmd and power keys written here are the ones Cmd_InfoSetPower reads. The raw power is
    // saved, so a 0 stays 0.
    Info_SetValueForKey(info, "type", "cmdMinPower");
    Info_SetValueForKey(info, "cmd", cmd->name);
    Info_SetValueForKey(info, "power", va("%i", cmd->power));
    NV_AppendText(buffer, size, &length, info);
    NV_AppendText(buffer, size, &length, "\\\n");
  }
}

// --- execution -------------------------------------------------------------------------------------

namespace {

// Runs the tokenized command; false when nothing took it. Leaves the tokenization open.
bool Cmd_DispatchTokenized(const char *name) {
  for (commandRecord_t **prev = &cmd_functions; *prev; prev = &(*prev)->next) {
    commandRecord_t *cmd = *prev;
    if (Ar_stricmp(name, cmd->name)) continue;
    // Move to the front: commands typed often are found first next time.
    *prev = cmd->next;
    cmd->next = cmd_functions;
    cmd_functions = cmd;
    if (cmd->function) {
      // The record is not touched after the call, so a command may remove itself.
      cmd->function();
      return true;
    }
    // A record without a function does not count as handled and falls through to the cvars.
    break;
  }
  // A command hides a cvar of the same name, and the game is asked last, if a server is running.
  if (Cvar_Command()) return true;
  return com_sv_running && com_sv_running->current.enabled && SV_GameCommand();
}

}  // namespace

void Cmd_ExecuteString(const char *text) {
  // Commands can nest, so the depth on entry is kept to know how far to unwind after an exception.
  int outerLevel = tokenStrings.nesting;
  Cmd_TokenizeString(text);
  // Blank text or a lone comment still opened a level, which has to be closed here.
  if (!Cmd_Argc()) {
    Cmd_EndTokenizedString();
    return;
  }
  char name[1024];
  Ar_strncpyz(name, Cmd_Argv(0), sizeof(name));
  Cmd_ApplyRenames(name, sizeof(name));

  bool taken;
  try {
    taken = Cmd_DispatchTokenized(name);
  } catch (...) {
    // A dropped command would otherwise keep its level for good, and 32 drops would leave every
    // later command reading stale words.
    Cmd_EndTokenizedStringsTo(&tokenStrings, outerLevel);
    throw;
  }
  // Closed after dispatch, because the handler reads its arguments from this level.
  Cmd_EndTokenizedString();
  if (taken) return;
  // Names that start with these words are dropped without the message below; the comparison covers
  // the prefix, so bindlist is included.
  if (!Ar_stricmpn(name, "bind", 4) || !Ar_stricmpn(name, "unbindall", 9) ||
      !Ar_stricmpn(name, "con_showchannel", 15)) {
    return;
  }
  Com_Printf(CON_CHANNEL_SYSTEM, "Bad command or cvar: %s\n", name);
}

void Cmd_ExecuteSingleCommand(int, int, const char *text) { Cmd_ExecuteString(text); }

void Cmd_SetSecretArguments(const char *cmd_name, int firstSecretArg) {
  for (secretCommand_t &entry : secretCommands) {
    // Registering the same command again updates its entry. Since slots fill from the front, an
    // existing entry is met before a free one.
    if (!entry.name[0] || !Ar_stricmp(entry.name, cmd_name)) {
      Ar_strncpyz(entry.name, cmd_name, sizeof(entry.name));
      entry.firstSecretArg = firstSecretArg;
      return;
    }
  }
  Com_Error(ERR_FATAL, "Cmd_SetSecretArguments: too many commands with secret arguments");
}

// Returns the original text when nothing was masked and the buffer otherwise, so callers must use
// the return value. The size must be at least 1, and the text is tokenized on a level of its own
// that is closed again at the end.
const char *Cmd_SecretFreeText(const char *text, char *buffer, int size) {
  Cmd_TokenizeString(text);
  bool masked = false;
  buffer[0] = '\0';
  // The text is built at its end, as appending each piece would build it: cut where the buffer
  // is full. Pieces are copied by length, not measured or formatted each time: an rcon line can
  // hold hundreds of words.
  size_t used = 0;
  auto append = [&](const char *piece, size_t length) {
    // used stays at or below size - 1, so this cannot wrap; a full buffer leaves a room of 0 and
    // later pieces vanish.
    const size_t room = static_cast<size_t>(size) - 1 - used;
    if (length > room) length = room;
    memcpy(buffer + used, piece, length);
    used += length;
    buffer[used] = '\0';
  };
  auto appendText = [&](const char *piece) { append(piece, strlen(piece)); };
  // A segment as "%.*s" would give it into a command-line buffer (a longer one is cut with the
  // formatter's warning).
  auto segmentText = [](const char *segment, int length, char *out) -> const char * {
    if (length < MAX_CMD_LINE) {
      memcpy(out, segment, static_cast<size_t>(length));
      out[length] = '\0';
    } else {
      Com_sprintf(out, MAX_CMD_LINE, "%.*s", length, segment);
    }
    return out;
  };
  // Where the words of the running command begin to be secret (0: none), and the position of the
  // current word in it. A ';' inside or after a word starts the next command.
  int secretFrom = 0;
  int position = 0;
  bool commandStarts = true;
  for (int i = 0; i < Cmd_Argc(); ++i) {
    if (i) append(" ", 1);
    const char *word = Cmd_Argv(i);
    // A command that names its secret arguments is masked by them alone (its name may look like a
    // secret cvar's, "ChangePassword").
    if (i > 0 && Cmd_WordNamesSecret(Cmd_Argv(i - 1)) && !Cmd_FirstSecretArgument(Cmd_Argv(i - 1))) {
      // The word after a secret name is taken as its value: in set X abc, with X secret, abc is
      // replaced.
      appendText(CVAR_SECRET_SHOWN);
      masked = true;
      ++position;
      // The ';' at the end belongs to the command line, not to the value, so it is shown and the
      // next word starts a command.
      commandStarts = word[0] && word[strlen(word) - 1] == ';';
      if (commandStarts) append(";", 1);
      continue;
    }
    // Tokenizing removed the quotes; a word that contains a space gets them back so that it still
    // reads as one argument.
    const bool quoted = strchr(word, ' ') != nullptr;
    if (quoted) append("\"", 1);
    for (const char *segment = word;;) {
      // The tokenizer does not split at ';', so a word such as a;b ends one command and starts
      // another. Each segment is judged separately.
      const char *end = strchr(segment, ';');
      const int length = end ? static_cast<int>(end - segment) : static_cast<int>(strlen(segment));
      if (commandStarts) {
        char name[MAX_CMD_LINE];
        secretFrom = Cmd_FirstSecretArgument(segmentText(segment, length, name));
        position = 0;
        commandStarts = false;
      } else {
        ++position;
      }
      // With a first secret argument of 2, cmd a b c shows cmd and a, then a mask for each of b
      // and c. Empty segments are left as they are.
      if (secretFrom > 0 && position >= secretFrom && length > 0) {
        appendText(CVAR_SECRET_SHOWN);
        masked = true;
      } else {
        char piece[MAX_CMD_LINE];
        appendText(segmentText(segment, length, piece));
      }
      if (!end) break;
      append(";", 1);
      commandStarts = true;
      segment = end + 1;
      // The word ended with its ';', so the next word is the one that starts a command.
      if (!*segment) break;
    }
    if (quoted) append("\"", 1);
  }
  Cmd_EndTokenizedString();
  return masked ? buffer : text;
}

// --- invoker -----------------------------------------------------------------------------------------

void Cmd_SetCurrentInvokerInfo(int power, int client, uint64_t playerid, const char *name) {
  cmdInvoker.currentCmdPower = power;
  cmdInvoker.clientnum = client;
  cmdInvoker.playerid = playerid;
  // A single record is shared by whatever runs next, so whoever sets it for a player should reset
  // it afterwards.
  Ar_strncpyz(cmdInvoker.currentCmdInvoker, name ? name : "NoName", sizeof(cmdInvoker.currentCmdInvoker));
}

// Client -1 stands for no player.
void Cmd_ResetInvokerInfo() { Cmd_SetCurrentInvokerInfo(CMD_DEFAULT_POWER, -1, 0, "System/Rcon"); }
int Cmd_GetInvokerPower() { return cmdInvoker.currentCmdPower; }
int Cmd_GetInvokerClnum() { return cmdInvoker.clientnum; }
uint64_t Cmd_GetInvokerSteamID() { return cmdInvoker.playerid; }
void Cmd_GetInvokerName(char *buffer, int size) { Ar_strncpyz(buffer, cmdInvoker.currentCmdInvoker, size); }

void Cmd_Init() {
  Cmd_AddPCommand("cmdlist", Cmd_List_f, 1);
  Cmd_AddPCommand("AdminListCommands", Cmd_AdminListCommands_f, 95);
  Cmd_AddPCommand("exec", Cmd_Exec_f, 98);
  Cmd_AddCommand("vstr", Cmd_Vstr_f);
  Cmd_AddCommand("echo", Cmd_Echo_f);
  Cmd_AddCommand("wait", Cmd_Wait_f);
  // The zero-filled static record would name client 0 as the invoker, so it is set before a
  // command can run.
  Cmd_ResetInvokerInfo();
}
