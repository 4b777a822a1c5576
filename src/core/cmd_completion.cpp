// Completion of a console field: the last word against the command and cvar names, or, after a
// command word, through that command's completion function. No console input path calls it yet.
// Main thread only.
#include <cctype>
#include <cstring>

#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"

namespace {

constexpr int FIELD_WORD_SIZE = 256;  // longer words than any command or cvar name are not completed

struct fieldCompletion_t {
  char prefix[FIELD_WORD_SIZE];    // the word as typed
  char shortest[FIELD_WORD_SIZE];  // what every match so far begins with, in the first match's case
  int matches;
  bool listing;  // the second pass, after several matches: print them
};

fieldCompletion_t completion;

bool Field_Matches(const char *name) {
  return !Ar_stricmpn(name, completion.prefix, static_cast<int>(strlen(completion.prefix)));
}

void Field_NoteMatch(const char *name) {
  if (!Field_Matches(name)) return;
  if (completion.matches++ == 0) {
    Ar_strncpyz(completion.shortest, name, sizeof(completion.shortest));
    return;
  }
  int i = 0;
  while (completion.shortest[i] && tolower(static_cast<unsigned char>(completion.shortest[i])) ==
                                        tolower(static_cast<unsigned char>(name[i]))) {
    ++i;
  }
  completion.shortest[i] = '\0';
}

void Field_PrintCommandMatch(const char *name) {
  if (Field_Matches(name)) Com_Printf(CON_CHANNEL_DONT_FILTER, "    %s\n", name);
}

void Field_PrintCvarMatch(const char *name) {
  if (!Field_Matches(name)) return;
  char value[1024];
  // A secret's value is never listed.
  Com_Printf(CON_CHANNEL_DONT_FILTER, "    %s = \"%s\"\n", name,
             Cvar_PublicValue(Cvar_FindVar(name), value, sizeof(value)));
}

}  // namespace

void Field_CompleteCandidate(const char *name) {
  if (!name) return;
  if (completion.listing) {
    Field_PrintCommandMatch(name);
  } else {
    Field_NoteMatch(name);
  }
}

void Field_CompleteCommand(char *field, int size) {
  if (!field || size <= 0) return;
  // Each ';' starts a new command: only the last one is completed.
  char *base = field;
  if (char *semicolon = strrchr(field, ';')) base = semicolon + 1;
  while (*base == ' ' || *base == '"') ++base;

  size_t len = strlen(base);
  char *word = base + len;
  while (word > base && static_cast<unsigned char>(word[-1]) > ' ') --word;
  if (base + len - word >= FIELD_WORD_SIZE) return;

  Cmd_TokenizeStringIgnoreQuotes(base);
  int argNum = Cmd_Argc();
  // After a blank a new word begins; an empty field completes the command word.
  if (!argNum || static_cast<unsigned char>(base[len - 1]) <= ' ') ++argNum;
  char command[FIELD_WORD_SIZE];
  Ar_strncpyz(command, Cmd_Argv(0), sizeof(command));
  Cmd_EndTokenizedString();

  completionFunc_t complete = nullptr;
  if (argNum > 1) {
    complete = Cmd_GetCompletionFunc(command);
    if (!complete) return;
  }

  memset(&completion, 0, sizeof(completion));
  Ar_strncpyz(completion.prefix, word, sizeof(completion.prefix));
  if (complete) {
    complete(base, argNum);
  } else {
    Cmd_CommandCompletion(Field_NoteMatch);
    Cvar_CommandCompletion(Field_NoteMatch);
  }
  if (!completion.matches) return;

  int wordOffset = static_cast<int>(word - field);
  if (completion.matches == 1) {
    Ar_strncpyz(word, completion.shortest, size - wordOffset);
    Ar_strncat(field, size, " ");
    return;
  }
  Com_Printf(CON_CHANNEL_DONT_FILTER, "]%s\n", field);
  Ar_strncpyz(word, completion.shortest, size - wordOffset);
  completion.listing = true;
  if (complete) {
    complete(base, argNum);
  } else {
    Cmd_CommandCompletion(Field_PrintCommandMatch);
    Cvar_CommandCompletion(Field_PrintCvarMatch);
  }
  completion.listing = false;
}
