// The text tokenizer of every data-file reader: per-thread session stacks, the token reader with
// its options (space-delimited runs, C-like tokens, quoted strings, CSV fields), look-ahead marks
// and the script error/warning reports that name the session's file and line.
#include "core/ar_parse.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/arshared.h"
#include "core/common.h"

namespace {

// Reports are formatted into this many bytes before they are printed or raised.
constexpr int MAX_SCRIPT_ERROR_TEXT = 32000;

// One record per nesting level. Options, line count and token buffer all live here, so a nested
// session leaves the outer one's settings alone and they are back in force as soon as it ends.
struct parseInfo_t {
  char token[MAX_PARSE_TOKEN_CHARS];
  int tokenType;
  int lines;
  byte ungetToken;
  byte spaceDelimited;
  byte keepStringQuotes;
  byte csv;
  byte negativeNumbers;
  // The prefixes and the session name are borrowed pointers, not copies: the strings must stay
  // alive for as long as the record can still be used for a report.
  const char *errorPrefix;
  const char *warningPrefix;
  // Line count and cursor as they were before the last read skipped any white space. Un-reading a
  // token means going back to this pair, so both must always be saved and restored together.
  int savedLines;
  const char *savedPosition;
  const char *name;
};

struct ParseThreadInfo {
  parseInfo_t parseInfo[MAX_PARSE_SESSIONS];
  // Index of the current record. 0 means that no session is open, yet record 0 is fully usable, so
  // text can be tokenized and options set without a session.
  int parseInfoNum;
  const char *tokenPos;      // start of the most recent token
  const char *prevTokenPos;  // start of the token before it
  // Result buffer of Com_ParseRestOfLine. It belongs to the thread, not to the session, so a call
  // made in a nested session overwrites the outer one's result.
  char line[MAX_PARSE_LINE];
};

// Defaults of a fresh session: space-delimited, quotes stripped, lines counted from 1. The strings
// are empty rather than NULL because the reports print them with %s without a check.
void Com_InitParseInfoRecord(parseInfo_t *pi) {
  pi->token[0] = '\0';
  pi->tokenType = PARSE_TOKEN_PLAIN;
  pi->lines = 1;
  pi->ungetToken = 0;
  pi->spaceDelimited = 1;
  pi->keepStringQuotes = 0;
  pi->csv = 0;
  pi->negativeNumbers = 0;
  pi->errorPrefix = "";
  pi->warningPrefix = "";
  pi->savedLines = 0;
  pi->savedPosition = nullptr;
  pi->name = "";
}

// Each thread that parses gets its own state on first use, so a loader thread can parse while
// the main thread does; threads that never parse pay nothing.
thread_local std::unique_ptr<ParseThreadInfo> g_parse;

ParseThreadInfo *Com_GetParseThreadInfo() {
  if (!g_parse) {
    g_parse = std::make_unique<ParseThreadInfo>();
    for (parseInfo_t &pi : g_parse->parseInfo) Com_InitParseInfoRecord(&pi);
    g_parse->parseInfoNum = 0;
    g_parse->tokenPos = nullptr;
    g_parse->prevTokenPos = nullptr;
    g_parse->line[0] = '\0';
  }
  return g_parse.get();
}

parseInfo_t *Com_CurrentParseInfo() {
  ParseThreadInfo *ti = Com_GetParseThreadInfo();
  return &ti->parseInfo[ti->parseInfoNum];
}

// Bytes that are negative as signed chars (0x80-0xFF) count as white space too.
inline bool Com_IsParseSpace(char c) { return static_cast<signed char>(c) <= ' '; }
inline bool Com_IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool Com_IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Each entry has exactly two characters and Com_ParseExt compares just those two, so a longer
// operator needs a change there and not only a new row.
const char *const punctuation[] = {"+=", "-=", "*=", "/=", "&=", "|=", "++",
                                   "--", "&&", "||", "<=", ">=", "==", "!="};

// Appends to the token while it has room; the excess of an overlong token is dropped.
struct TokenWriter {
  char *buf;
  int len = 0;
  void put(char c) {
    // The last byte is kept for the terminator that finish() writes, so len stops at 1023. The
    // readers still consume the dropped characters, which leaves the cursor at the real end of the
    // token.
    if (len < MAX_PARSE_TOKEN_CHARS - 1) buf[len++] = c;
  }
  void finish() { buf[len] = '\0'; }
};

// Expects *pdata on the opening quote and leaves it behind the closing one, or on the terminating
// NUL when the string is never closed. Line feeds do not end the string.
void Com_ReadQuotedString(parseInfo_t *pi, const char **pdata) {
  const char *data = *pdata + 1;  // past the opening quote
  TokenWriter w{pi->token};
  if (pi->keepStringQuotes) w.put('"');
  // A line feed is counted only when it follows a character of the string that is not an
  // escaped quote; the one right after the opening quote is not.
  bool countNextNewline = false;
  for (;;) {
    char c = *data;
    if (!c) break;
    if (c == '"') {
      ++data;
      break;
    }
    if (c == '\\' && data[1] == '"') {
      w.put('\\');
      data += 2;
      countNextNewline = false;
      continue;
    }
    if (c == '\n' && countNextNewline) pi->lines++;
    w.put(c);
    countNextNewline = true;
    ++data;
  }
  if (pi->keepStringQuotes) w.put('"');
  w.finish();
  pi->tokenType = PARSE_TOKEN_STRING;
  *pdata = data;
}

}  // namespace

// Resets every record but not the nesting depth: sessions that are open stay open and lose their
// names, options and line counts.
void Com_InitParseInfo() {
  ParseThreadInfo *ti = Com_GetParseThreadInfo();
  for (parseInfo_t &pi : ti->parseInfo) Com_InitParseInfoRecord(&pi);
}

void Com_InitParse() { Com_InitParseInfo(); }

void Com_BeginParseSession(const char *name) {
  ParseThreadInfo *ti = Com_GetParseThreadInfo();
  // Index 0 is never handed out, so 15 sessions can be open at once; with parseInfoNum at 15 the
  // next index would be 16, one past the array.
  if (ti->parseInfoNum + 1 >= MAX_PARSE_SESSIONS) {
    Com_Printf(CON_CHANNEL_SCRIPT, "Already parsing:\n");
    for (int i = 1; i < MAX_PARSE_SESSIONS; ++i) {
      Com_Printf(CON_CHANNEL_SCRIPT, "%i. %s\n", i, ti->parseInfo[i].name);
    }
    Com_Error(ERR_FATAL, "Com_BeginParseSession: session overflow @%s", name);
  }
  ti->parseInfoNum++;
  parseInfo_t *pi = &ti->parseInfo[ti->parseInfoNum];
  Com_InitParseInfoRecord(pi);
  pi->name = name ? name : "";
}

void Com_EndParseSession() {
  ParseThreadInfo *ti = Com_GetParseThreadInfo();
  if (ti->parseInfoNum == 0) Com_Error(ERR_FATAL, "Com_EndParseSession: session underflow");
  ti->parseInfoNum--;
}

// Only the depth is reset. Records 1 and up are initialized again when a session opens, but record
// 0 keeps the options and line count it had.
void Com_ResetParseSessions() { Com_GetParseThreadInfo()->parseInfoNum = 0; }

// The comparison with 0 matters in these setters: the field is a byte, and storing an int such as
// 256 directly would turn it into 0.
void Com_SetSpaceDelimited(int spaceDelimited) { Com_CurrentParseInfo()->spaceDelimited = spaceDelimited != 0; }
void Com_SetKeepStringQuotes(int keepStringQuotes) {
  Com_CurrentParseInfo()->keepStringQuotes = keepStringQuotes != 0;
}
void Com_SetCSV(int csv) { Com_CurrentParseInfo()->csv = csv != 0; }
void Com_SetParseNegativeNumbers(int negativeNumbers) {
  Com_CurrentParseInfo()->negativeNumbers = negativeNumbers != 0;
}
void Com_SetScriptErrorPrefix(const char *prefix) { Com_CurrentParseInfo()->errorPrefix = prefix ? prefix : ""; }
void Com_SetScriptWarningPrefix(const char *prefix) {
  Com_CurrentParseInfo()->warningPrefix = prefix ? prefix : "";
}
const char *Com_GetScriptErrorPrefix() { return Com_CurrentParseInfo()->errorPrefix; }
const char *Com_GetScriptWarningPrefix() { return Com_CurrentParseInfo()->warningPrefix; }
int Com_GetCurrentParseLine() { return Com_CurrentParseInfo()->lines; }
int Com_GetTokenType() { return Com_CurrentParseInfo()->tokenType; }
// Points into the caller's text, not into the token buffer, and is valid only while that text is.
// After Com_UngetToken it is the start of the token before the returned one.
const char *Com_GetLastTokenPos() { return Com_GetParseThreadInfo()->tokenPos; }

// Reads one field and the comma behind it. The line end is left for the next call, which either
// skips it or, with allowLineBreaks 0, answers with an empty token and an unmoved cursor.
char *Com_ParseCSV(const char **data_p, int allowLineBreaks) {
  ParseThreadInfo *ti = Com_GetParseThreadInfo();
  parseInfo_t *pi = &ti->parseInfo[ti->parseInfoNum];
  const char *data = *data_p;
  TokenWriter w{pi->token};
  pi->token[0] = '\0';
  pi->tokenType = PARSE_TOKEN_PLAIN;
  if (!data) return pi->token;

  if (allowLineBreaks) {
    while (*data == '\n' || *data == '\r') {
      if (*data == '\n') pi->lines++;
      ++data;
    }
  } else if (*data == '\n' || *data == '\r') {
    return pi->token;
  }

  ti->prevTokenPos = ti->tokenPos;
  ti->tokenPos = data;

  // Tells an empty field from the end of the text. For "a,b" the second read stops at the NUL with
  // any set and keeps the cursor there; the third finds the NUL at once and sets the cursor to
  // NULL.
  bool any = false;
  for (;;) {
    char c = *data;
    if (!c) break;
    if (c == ',') {
      ++data;
      any = true;
      break;
    }
    if (c == '\n') break;
    any = true;
    if (c == '\r') {
      ++data;
      continue;
    }
    if (c == '"') {
      ++data;
      for (;;) {
        c = *data;
        if (!c) break;
        if (c == '"') {
          // A doubled quote inside a quoted part stands for one quote character, so "a""b" in
          // quotes yields a"b. Commas and line feeds in here belong to the field.
          if (data[1] == '"') {
            w.put('"');
            data += 2;
            continue;
          }
          ++data;
          break;
        }
        if (c == '\n') pi->lines++;
        w.put(c);
        ++data;
      }
      continue;
    }
    w.put(c);
    ++data;
  }
  w.finish();
  *data_p = (!*data && !any) ? nullptr : data;
  return pi->token;
}

// The reader behind Com_Parse and Com_ParseOnLine. It knows nothing of a pending unget, which
// those two resolve before they call it.
char *Com_ParseExt(const char **data_p, int allowLineBreaks) {
  if (!data_p) Com_Error(ERR_FATAL, "Com_ParseExt: NULL data_p");
  ParseThreadInfo *ti = Com_GetParseThreadInfo();
  parseInfo_t *pi = &ti->parseInfo[ti->parseInfoNum];
  pi->token[0] = '\0';
  pi->tokenType = PARSE_TOKEN_PLAIN;
  const char *data = *data_p;
  if (!data) return pi->token;

  // Taken before white space and comments are skipped, so a re-read passes over them again and
  // counts the same line feeds once more from the old total.
  pi->savedLines = pi->lines;
  pi->savedPosition = data;

  if (pi->csv) return Com_ParseCSV(data_p, allowLineBreaks);

  for (;;) {
    int newLines = 0;
    // The NUL counts as white space in this test as well, so the loop itself has to look for the
    // end of the text.
    while (Com_IsParseSpace(*data)) {
      if (!*data) {
        *data_p = nullptr;
        return pi->token;
      }
      if (*data == '\n') newLines++;
      ++data;
    }
    // newLines covers only the current pass. A // comment leaves its line feed to the next pass
    // and so ends the line, while line feeds inside a block comment go straight to lines and do
    // not count as a break.
    if (newLines > 0 && !allowLineBreaks) {
      // The cursor stays before the line end, so every further read on this line is empty too;
      // lines counted inside a block comment on the way are given back with it.
      pi->lines = pi->savedLines;
      return pi->token;
    }
    pi->lines += newLines;

    if (data[0] == '/' && data[1] == '/') {
      while (*data && *data != '\n') ++data;
      continue;
    }
    if (data[0] == '/' && data[1] == '*') {
      data += 2;
      while (*data && !(data[0] == '*' && data[1] == '/')) {
        if (*data == '\n') pi->lines++;
        ++data;
      }
      // An unclosed comment stops at the NUL; stepping over two more characters there would leave
      // the text.
      if (*data) data += 2;
      continue;
    }
    break;
  }

  ti->prevTokenPos = ti->tokenPos;
  ti->tokenPos = data;

  char c = *data;
  // Quotes are recognized in both modes, but only at the start of a token: space-delimited, ab"c
  // d" is read as the two tokens ab"c and d".
  if (c == '"') {
    Com_ReadQuotedString(pi, &data);
    *data_p = data;
    return pi->token;
  }

  TokenWriter w{pi->token};
  if (pi->spaceDelimited) {
    while (!Com_IsParseSpace(*data)) w.put(*data++);
    w.finish();
    *data_p = data;
    return pi->token;
  }

  // With negativeNumbers set, -1.5e-3 is one number; without it the minus comes back as
  // punctuation and 1.5e-3 as the next token. A leading dot needs a digit after it, otherwise it
  // is punctuation.
  if (Com_IsDigit(c) || (c == '-' && pi->negativeNumbers && Com_IsDigit(data[1])) ||
      (c == '.' && Com_IsDigit(data[1]))) {
    w.put(*data++);
    while (Com_IsDigit(*data) || *data == '.') w.put(*data++);
    if (*data == 'e' || *data == 'E') {
      w.put(*data++);
      if (*data == '+' || *data == '-') w.put(*data++);
      while (Com_IsDigit(*data)) w.put(*data++);
    }
    pi->tokenType = PARSE_TOKEN_NUMBER;
  } else if (Com_IsLetter(c) || c == '_' || c == '\\' || c == '/') {
    // A slash or backslash is accepted only as the first character of a name, so a/b is read as
    // the two names a and /b.
    w.put(*data++);
    while (Com_IsLetter(*data) || Com_IsDigit(*data) || *data == '_') w.put(*data++);
    pi->tokenType = PARSE_TOKEN_NAME;
  } else {
    pi->tokenType = PARSE_TOKEN_PUNCTUATION;
    bool matched = false;
    for (const char *punc : punctuation) {
      // Reading data[1] is within the text because data[0] is not the NUL here. For <<= the pair
      // << is not in the table, so a single < is returned and the next read finds <=.
      if (data[0] == punc[0] && data[1] == punc[1]) {
        w.put(*data++);
        w.put(*data++);
        matched = true;
        break;
      }
    }
    if (!matched) w.put(*data++);
  }
  w.finish();
  *data_p = data;
  return pi->token;
}

// A pending unget is resolved by rewinding and reading again, so options changed in between apply
// to the token. The rewind replaces whatever cursor the caller passes in.
char *Com_Parse(const char **data_p) {
  parseInfo_t *pi = Com_CurrentParseInfo();
  if (pi->ungetToken) {
    pi->ungetToken = 0;
    *data_p = pi->savedPosition;
    pi->lines = pi->savedLines;
  }
  return Com_ParseExt(data_p, 1);
}

char *Com_ParseOnLine(const char **data_p) {
  parseInfo_t *pi = Com_CurrentParseInfo();
  if (pi->ungetToken) {
    pi->ungetToken = 0;
    // With C-like tokens the cursor already stands behind the token and the buffer still holds it,
    // so it is returned as it is, even if it came from a later line. Space-delimited text is
    // re-read and can then yield an empty token at a line end.
    if (!pi->spaceDelimited) return pi->token;
    *data_p = pi->savedPosition;
    pi->lines = pi->savedLines;
  }
  return Com_ParseExt(data_p, 0);
}

// Only sets a flag; the next Com_Parse or Com_ParseOnLine does the work. There is one level of
// undo, as only one saved position exists per session.
void Com_UngetToken() {
  ParseThreadInfo *ti = Com_GetParseThreadInfo();
  parseInfo_t *pi = &ti->parseInfo[ti->parseInfoNum];
  if (pi->ungetToken) Com_ScriptError("UngetToken called twice");
  pi->ungetToken = 1;
  // The re-read copies tokenPos into prevTokenPos, so stepping back here keeps the pair correct
  // afterwards.
  ti->tokenPos = ti->prevTokenPos;
}

// The token is consumed whether it matches or not. A mismatch prints an error and returns 0 if
// warningOnly is set; otherwise it raises a drop and the call does not return.
int Com_MatchToken(const char **data_p, const char *match, int warningOnly) {
  const char *token = Com_Parse(data_p);
  if (strcmp(token, match) == 0) return 1;
  if (warningOnly) {
    Com_ScriptError("MatchToken: %s != (want)%s", token, match);
    return 0;
  }
  Com_ScriptErrorDrop("MatchToken: %s != (want)%s", token, match);
}

// Text that is not a number, and the end of the text, both read as 0. With C-like tokens a
// negative value needs Com_SetParseNegativeNumbers first, or only its minus sign is read.
int Com_ParseInt(const char **data_p) { return atoi(Com_Parse(data_p)); }
float Com_ParseFloat(const char **data_p) { return static_cast<float>(atof(Com_Parse(data_p))); }
float Com_ParseFloatOnLine(const char **data_p) { return static_cast<float>(atof(Com_ParseOnLine(data_p))); }

// Needs the parentheses as tokens of their own: in space-delimited mode "(1 2)" starts with the
// token "(1" and raises a drop, while "( 1 2 )" is read.
void Com_Parse1DMatrix(const char **data_p, int x, float *m) {
  Com_MatchToken(data_p, "(", 0);
  for (int i = 0; i < x; ++i) m[i] = Com_ParseFloat(data_p);
  Com_MatchToken(data_p, ")", 0);
}

// Rows are stored one after another: with y = 2 and x = 3 the second row goes to m[3] to m[5], and
// m must hold y * x floats.
void Com_Parse2DMatrix(const char **data_p, int y, int x, float *m) {
  Com_MatchToken(data_p, "(", 0);
  for (int i = 0; i < y; ++i) Com_Parse1DMatrix(data_p, x, m + i * x);
  Com_MatchToken(data_p, ")", 0);
}

void Com_Parse3DMatrix(const char **data_p, int z, int y, int x, float *m) {
  Com_MatchToken(data_p, "(", 0);
  for (int i = 0; i < z; ++i) Com_Parse2DMatrix(data_p, y, x, m + i * x * y);
  Com_MatchToken(data_p, ")", 0);
}

// depth is the number of braces the caller has already opened: 1 after reading the "{" itself, 0
// if it is still to come. The end of the text also stops the loop, so an unclosed section cannot
// run on.
int Com_SkipBracedSection(const char **data_p, int depth, int maxDepth) {
  int reachedMax = 0;
  do {
    const char *token = Com_Parse(data_p);
    if (token[0] && !token[1]) {
      if (token[0] == '{') {
        if (depth == maxDepth)
          reachedMax = 1;
        else
          depth++;
      } else if (token[0] == '}') {
        depth--;
      }
    }
  } while (depth && *data_p);
  return reachedMax;
}

// Works on raw characters, not tokens, and stops behind the line feed. At the end of the text the
// cursor rests on the NUL, and the next token read turns it into NULL.
void Com_SkipRestOfLine(const char **data_p) {
  const char *p = *data_p;
  if (!p) return;
  parseInfo_t *pi = Com_CurrentParseInfo();
  while (*p) {
    if (*p++ == '\n') {
      pi->lines++;
      break;
    }
  }
  *data_p = p;
}

// Joins the tokens with single spaces, so comments and the original spacing are gone, and quotes
// too unless keepStringQuotes is set.
const char *Com_ParseRestOfLine(const char **data_p) {
  ParseThreadInfo *ti = Com_GetParseThreadInfo();
  ti->line[0] = '\0';
  for (;;) {
    const char *token = Com_ParseOnLine(data_p);
    if (!token[0]) break;
    if (ti->line[0]) Ar_strncat(ti->line, sizeof(ti->line), " ");
    Ar_strncat(ti->line, sizeof(ti->line), token);
  }
  return ti->line;
}

int Com_GetArgCountOnLine(const char **data_p) {
  com_parse_mark_t mark;
  Com_ParseSetMark(data_p, &mark);
  int count = 0;
  while (Com_ParseOnLine(data_p)[0]) count++;
  Com_ParseReturnToMark(data_p, &mark);
  return count;
}

// The saved pair goes into the mark as well, so that a Com_UngetToken state is put back with it.
// Options and the token buffer are not part of a mark, and it must be returned to in the session
// that set it.
void Com_ParseSetMark(const char **data_p, com_parse_mark_t *mark) {
  parseInfo_t *pi = Com_CurrentParseInfo();
  mark->lines = pi->lines;
  mark->text = *data_p;
  mark->ungetToken = pi->ungetToken;
  mark->backup_lines = pi->savedLines;
  mark->backup_text = pi->savedPosition;
}

void Com_ParseReturnToMark(const char **data_p, const com_parse_mark_t *mark) {
  parseInfo_t *pi = Com_CurrentParseInfo();
  pi->lines = mark->lines;
  *data_p = mark->text;
  pi->ungetToken = static_cast<byte>(mark->ungetToken);
  pi->savedLines = mark->backup_lines;
  pi->savedPosition = mark->backup_text;
}

// Strips comments in place: out never gets ahead of in, so no unread character is overwritten.
// Returns the new length without the NUL.
int Com_Compress(char *data_p) {
  if (!data_p) return 0;
  char *in = data_p;
  char *out = data_p;
  while (*in) {
    if (in[0] == '/' && in[1] == '/') {
      while (*in && *in != '\n') ++in;  // the line feed itself stays
    } else if (in[0] == '/' && in[1] == '*') {
      in += 2;
      while (*in && !(in[0] == '*' && in[1] == '/')) ++in;
      if (*in) in += 2;
    } else {
      *out++ = *in++;
    }
  }
  *out = '\0';
  return static_cast<int>(out - data_p);
}

namespace {

// Room for the session's prefix, name and line number in front of the message.
constexpr int MAX_SCRIPT_REPORT = MAX_SCRIPT_ERROR_TEXT + 1024;

enum scriptReport_t { SCRIPT_REPORT_ERROR, SCRIPT_REPORT_WARNING, SCRIPT_REPORT_DROP };

// The message, placed after "<prefix>File <name>, line <n>: " inside a session; outside one a
// drop says "Script error: " in front of it.
void Com_BuildScriptReport(char *report, scriptReport_t kind, const char *fmt, va_list ap) {
  // Together with the caller's report buffer this takes about 65 KB of stack, which matters for
  // threads created with a small one.
  char text[MAX_SCRIPT_ERROR_TEXT];
  Ar_vsnprintf(text, sizeof(text), fmt, ap);
  ParseThreadInfo *ti = Com_GetParseThreadInfo();
  if (ti->parseInfoNum) {
    const parseInfo_t *pi = &ti->parseInfo[ti->parseInfoNum];
    const char *prefix = kind == SCRIPT_REPORT_WARNING ? pi->warningPrefix : pi->errorPrefix;
    Com_sprintf(report, MAX_SCRIPT_REPORT, "%sFile %s, line %i: %s", prefix, pi->name, pi->lines, text);
  } else if (kind == SCRIPT_REPORT_DROP) {
    Com_sprintf(report, MAX_SCRIPT_REPORT, "Script error: %s", text);
  } else {
    Com_sprintf(report, MAX_SCRIPT_REPORT, "%s", text);
  }
}

}  // namespace

void Com_ScriptError(const char *fmt, ...) {
  char report[MAX_SCRIPT_REPORT];
  va_list ap;
  va_start(ap, fmt);
  Com_BuildScriptReport(report, SCRIPT_REPORT_ERROR, fmt, ap);
  va_end(ap);
  // The finished report goes through "%s" because names and messages taken from a script may
  // contain percent signs.
  Com_PrintError(CON_CHANNEL_SCRIPT, "%s", report);
}

void Com_ScriptWarning(const char *fmt, ...) {
  char report[MAX_SCRIPT_REPORT];
  va_list ap;
  va_start(ap, fmt);
  Com_BuildScriptReport(report, SCRIPT_REPORT_WARNING, fmt, ap);
  va_end(ap);
  Com_PrintWarning(CON_CHANNEL_SCRIPT, "%s", report);
}

void Com_ScriptErrorDrop(const char *fmt, ...) {
  char report[MAX_SCRIPT_REPORT];
  va_list ap;
  va_start(ap, fmt);
  Com_BuildScriptReport(report, SCRIPT_REPORT_DROP, fmt, ap);
  va_end(ap);
  Com_Error(ERR_DROP, "%s", report);
}
