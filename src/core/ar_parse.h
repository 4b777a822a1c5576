// The shared text tokenizer: nested named parse sessions with their options, tokens pulled from a
// cursor into the caller's text, CSV fields, matrices, marks, and errors that name file and line.
// Every thread has its own session stack; nothing is shared or locked. A cursor belongs to the
// thread that parses it.
#pragma once

#include "core/q_shared.h"

enum {
  MAX_PARSE_TOKEN_CHARS = 1024,  // a token holds at most 1023 characters; longer input is cut
  MAX_PARSE_SESSIONS = 16, // index 0 is "no session"; sessions nest in 1..15
  MAX_PARSE_LINE = 1024,   // Com_ParseRestOfLine's buffer
};

// Token kinds (Com_GetTokenType).
enum parseTokenType_t {
  PARSE_TOKEN_PLAIN = 0,  // space-delimited run, CSV field, or no token
  PARSE_TOKEN_NUMBER = 1,
  PARSE_TOKEN_STRING = 2,
  PARSE_TOKEN_NAME = 3,
  PARSE_TOKEN_PUNCTUATION = 5,
};

// A saved cursor position, for looking ahead and coming back.
struct com_parse_mark_t {
  int lines;
  const char *text;
  int ungetToken;
  int backup_lines;
  const char *backup_text;
};

void Com_InitParse();
void Com_InitParseInfo();  // resets every session record of the calling thread
void Com_BeginParseSession(const char *name);
void Com_EndParseSession();
// A parse session for the life of a scope: it ends however the scope is left, drop errors included.
class ParseSessionScope {
 public:
  explicit ParseSessionScope(const char *name) { Com_BeginParseSession(name); }
  ~ParseSessionScope() { Com_EndParseSession(); }
  ParseSessionScope(const ParseSessionScope &) = delete;
  ParseSessionScope &operator=(const ParseSessionScope &) = delete;
};
void Com_ResetParseSessions();

void Com_SetSpaceDelimited(int spaceDelimited);
void Com_SetKeepStringQuotes(int keepStringQuotes);
void Com_SetCSV(int csv);
void Com_SetParseNegativeNumbers(int negativeNumbers);
void Com_SetScriptErrorPrefix(const char *prefix);
void Com_SetScriptWarningPrefix(const char *prefix);
const char *Com_GetScriptErrorPrefix();
const char *Com_GetScriptWarningPrefix();
int Com_GetCurrentParseLine();
int Com_GetTokenType();
const char *Com_GetLastTokenPos();

// Tokens. The returned text lives in the current session's token buffer (1024 bytes) and is
// overwritten by the next read. *data_p is set to NULL once the text is exhausted.
char *Com_Parse(const char **data_p);
char *Com_ParseOnLine(const char **data_p);
char *Com_ParseExt(const char **data_p, int allowLineBreaks);
char *Com_ParseCSV(const char **data_p, int allowLineBreaks);
void Com_UngetToken();
int Com_MatchToken(const char **data_p, const char *match, int warningOnly);
int Com_ParseInt(const char **data_p);
float Com_ParseFloat(const char **data_p);
float Com_ParseFloatOnLine(const char **data_p);
void Com_Parse1DMatrix(const char **data_p, int x, float *m);
void Com_Parse2DMatrix(const char **data_p, int y, int x, float *m);
void Com_Parse3DMatrix(const char **data_p, int z, int y, int x, float *m);
int Com_SkipBracedSection(const char **data_p, int depth, int maxDepth);
void Com_SkipRestOfLine(const char **data_p);
const char *Com_ParseRestOfLine(const char **data_p);
int Com_GetArgCountOnLine(const char **data_p);
void Com_ParseSetMark(const char **data_p, com_parse_mark_t *mark);
void Com_ParseReturnToMark(const char **data_p, const com_parse_mark_t *mark);
int Com_Compress(char *data_p);

// Reporting: inside a session the text is "<prefix>File <name>, line <n>: <text>".
void Com_ScriptError(const char *fmt, ...) ZARVO_PRINTF(1, 2);
void Com_ScriptWarning(const char *fmt, ...) ZARVO_PRINTF(1, 2);
ZARVO_NORETURN void Com_ScriptErrorDrop(const char *fmt, ...) ZARVO_PRINTF(1, 2);
