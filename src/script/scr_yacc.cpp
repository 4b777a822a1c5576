// The front end of the script compiler: the scanner and the parser of one script file, which turn
// its text into the parse tree. The parser is a hand-written recursive descent over the language's
// grammar: every construct reports a syntax error at the first token that no rule continues, with
// the position a table-driven LALR(1) parser of the same grammar would report. The dangling "else"
// binds to the nearest "if". Main thread only.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "script/scr_compiler.h"
#include "script/scr_memorytree.h"
#include "script/scr_stringlist.h"

namespace {

// 16384: the input buffer; the text of one token must fit in it. 8192: the largest read.
constexpr int SCANNER_BUFFER_SIZE = 16384;
constexpr int SCANNER_READ_SIZE = 8192;
// 8191: the longest string literal body, counted before escapes, so it fits the work buffer.
constexpr int MAX_STRING_BODY = 8191;
constexpr int STRING_WORK_SIZE = 8192;

enum TokenKind {
  TOK_EOF,
  TOK_ERROR,
  TOK_NAME,
  TOK_FILEPATH,
  TOK_STRING,
  TOK_ISTRING,
  TOK_INTEGER,
  TOK_FLOAT,
  // punctuation and operators
  TOK_LBRACE,
  TOK_RBRACE,
  TOK_LPAREN,
  TOK_RPAREN,
  TOK_LBRACKET,
  TOK_RBRACKET,
  TOK_COMMA,
  TOK_DOT,
  TOK_SEMICOLON,
  TOK_COLON,
  TOK_QUESTION,
  TOK_ASSIGN,
  TOK_NOT,
  TOK_TILDE,
  TOK_PLUS,
  TOK_MINUS,
  TOK_STAR,
  TOK_SLASH,
  TOK_PERCENT,
  TOK_AMP,
  TOK_CARET,
  TOK_LESS,
  TOK_GREATER,
  TOK_BAR,
  TOK_OROR,
  TOK_ANDAND,
  TOK_EQ,
  TOK_NE,
  TOK_LE,
  TOK_GE,
  TOK_SHL,
  TOK_SHR,
  TOK_INC,
  TOK_DEC,
  TOK_OR_ASSIGN,
  TOK_XOR_ASSIGN,
  TOK_AND_ASSIGN,
  TOK_SHL_ASSIGN,
  TOK_SHR_ASSIGN,
  TOK_PLUS_ASSIGN,
  TOK_MINUS_ASSIGN,
  TOK_MUL_ASSIGN,
  TOK_DIV_ASSIGN,
  TOK_MOD_ASSIGN,
  TOK_DOUBLE_COLON,
  TOK_DEVBEGIN,  // "/#"
  TOK_DEVEND,    // "#/"
  TOK_DOLLAR,
  TOK_SIZE,  // ".size"
  TOK_INCLUDE,
  TOK_USING_ANIMTREE,
  TOK_ANIMTREE,
  // keywords
  TOK_RETURN,
  TOK_WAIT,
  TOK_THREAD,
  TOK_UNDEFINED,
  TOK_SELF,
  TOK_LEVEL,
  TOK_GAME,
  TOK_ANIM,
  TOK_IF,
  TOK_ELSE,
  TOK_WHILE,
  TOK_FOR,
  TOK_WAITTILL,
  TOK_WAITTILLMATCH,
  TOK_WAITTILLFRAMEEND,
  TOK_NOTIFY,
  TOK_SWITCH,
  TOK_CASE,
  TOK_DEFAULT,
  TOK_BREAK,
  TOK_CONTINUE,
  TOK_ENDON,
  TOK_FALSE,
  TOK_TRUE,
  TOK_BREAKPOINT,
  TOK_PROF_BEGIN,
  TOK_PROF_END,
  TOK_BREAKON,
};

constexpr int MAX_KEYWORD_LENGTH = 16;  // "waittillframeend"

struct Keyword {
  const char *text;
  TokenKind kind;
};

// By length, so a name is compared only with the keywords of its own length.
const Keyword s_keywords2[] = {{"if", TOK_IF}};
const Keyword s_keywords3[] = {{"for", TOK_FOR}};
const Keyword s_keywords4[] = {{"wait", TOK_WAIT}, {"self", TOK_SELF}, {"game", TOK_GAME}, {"anim", TOK_ANIM},
                               {"else", TOK_ELSE}, {"case", TOK_CASE}, {"true", TOK_TRUE}};
const Keyword s_keywords5[] = {{"level", TOK_LEVEL}, {"while", TOK_WHILE}, {"break", TOK_BREAK},
                               {"endon", TOK_ENDON}, {"false", TOK_FALSE}};
const Keyword s_keywords6[] = {{"return", TOK_RETURN}, {"thread", TOK_THREAD}, {"notify", TOK_NOTIFY},
                               {"switch", TOK_SWITCH}};
const Keyword s_keywords7[] = {{"default", TOK_DEFAULT}, {"breakon", TOK_BREAKON}};
const Keyword s_keywords8[] = {{"waittill", TOK_WAITTILL}, {"continue", TOK_CONTINUE}, {"prof_end", TOK_PROF_END}};
const Keyword s_keywords9[] = {{"undefined", TOK_UNDEFINED}};
const Keyword s_keywords10[] = {{"breakpoint", TOK_BREAKPOINT}, {"prof_begin", TOK_PROF_BEGIN}};
const Keyword s_keywords13[] = {{"waittillmatch", TOK_WAITTILLMATCH}};
const Keyword s_keywords16[] = {{"waittillframeend", TOK_WAITTILLFRAMEEND}};

struct KeywordGroup {
  const Keyword *first;
  int count;
};

template <int N>
constexpr KeywordGroup Group(const Keyword (&k)[N]) {
  return {k, N};
}

const KeywordGroup s_keywordsByLength[MAX_KEYWORD_LENGTH + 1] = {
    {},          {},          Group(s_keywords2), Group(s_keywords3),  Group(s_keywords4), Group(s_keywords5),
    Group(s_keywords6), Group(s_keywords7), Group(s_keywords8), Group(s_keywords9), Group(s_keywords10), {},
    {},          Group(s_keywords13), {},          {},          Group(s_keywords16)};

// The keyword the text of length n spells, or TOK_NAME.
TokenKind KeywordKind(const char *text, int n) {
  if (n > MAX_KEYWORD_LENGTH) return TOK_NAME;
  const KeywordGroup &g = s_keywordsByLength[n];
  for (int i = 0; i < g.count; ++i) {
    if (g.first[i].text[0] == text[0] && !memcmp(text, g.first[i].text, static_cast<size_t>(n))) return g.first[i].kind;
  }
  return TOK_NAME;
}

struct Token {
  TokenKind kind;
  bool upper;  // a name or path with an upper-case letter: its lower-case form is another string
  sval_u value;
  int pos;
};

// ---- Scanner state ----
// The bytes read and not yet consumed, then a zero byte: the input never holds one (it ends at
// its first), so a loop over a class of bytes stops at the end of what is buffered without a
// bounds check.
char ch_buf[SCANNER_BUFFER_SIZE + 1];
int s_bufStart;  // first byte not yet consumed
int s_bufEnd;
bool s_inputEnded;
int g_out_pos;  // offset of the next byte: -1 is the mode marker, 0 the file's first byte
int g_sourcePos;
int g_parse_user;
int g_dummyVal;
sval_u yaccResult;

// Up to three tokens of lookahead: the grammar needs one, and two further ones decide between
// the forms that share a prefix ("[[", a name before "(" or "::"). A ring of four: taking the
// next token moves no other.
Token s_ahead[4];
unsigned int s_aheadFirst;
int s_aheadCount;

// Character classes: bit 0 starts a name, bit 1 continues one, bit 2 is a digit, bit 3 is white
// space.
constexpr unsigned char CC_NAME_START = 1;
constexpr unsigned char CC_NAME = 2;
constexpr unsigned char CC_DIGIT = 4;
constexpr unsigned char CC_BLANK = 8;

struct CharClasses {
  unsigned char c[256];
  constexpr CharClasses() : c() {
    for (int i = 'a'; i <= 'z'; ++i) c[i] = CC_NAME_START | CC_NAME;
    for (int i = 'A'; i <= 'Z'; ++i) c[i] = CC_NAME_START | CC_NAME;
    c[static_cast<unsigned char>('_')] = CC_NAME_START | CC_NAME;
    for (int i = '0'; i <= '9'; ++i) c[i] = CC_NAME | CC_DIGIT;
    c[static_cast<unsigned char>('\n')] = CC_BLANK;
    c[static_cast<unsigned char>(' ')] = CC_BLANK;
    c[static_cast<unsigned char>('\t')] = CC_BLANK;
    c[static_cast<unsigned char>('\r')] = CC_BLANK;
  }
};
constexpr CharClasses s_class;

// c is a byte or -1 (end of input), which is in no class.
inline bool IsClass(int c, unsigned char cls) { return c >= 0 && (s_class.c[c] & cls); }
inline bool IsNameStart(int c) { return IsClass(c, CC_NAME_START); }
inline bool IsDigit(int c) { return IsClass(c, CC_DIGIT); }

// Names seen in this parse, so that a name met again takes its reference without a search of the
// string table. Only names that are their own lower-case form, in a parse whose names are not
// lowered for an owner, are kept: the parse never gives their first reference back, so their ids
// stay valid until the next parse (a name that is lowered loses its reference). Entries of earlier
// parses are told apart by the generation.
constexpr unsigned int NAME_CACHE_SIZE = 4096;  // a power of two
constexpr int NAME_CACHE_PROBES = 8;

struct NameCacheEntry {
  unsigned int generation;
  unsigned int hash;
  int len;
  int id;
  const char *text;
};

NameCacheEntry s_nameCache[NAME_CACHE_SIZE];
unsigned int s_nameCacheGeneration;

void NameCache_Reset() {
  if (++s_nameCacheGeneration == 0) {
    memset(s_nameCache, 0, sizeof(s_nameCache));
    s_nameCacheGeneration = 1;
  }
}

// The id of the name text (n bytes, followed by a terminator) with one more reference for the
// caller.
int InternName(const char *text, int n, unsigned int hash, bool upper) {
  if (!upper && !g_parse_user) {
    unsigned int slot = hash & (NAME_CACHE_SIZE - 1);
    for (int probe = 0; probe < NAME_CACHE_PROBES; ++probe, slot = (slot + 1) & (NAME_CACHE_SIZE - 1)) {
      NameCacheEntry &e = s_nameCache[slot];
      if (e.generation != s_nameCacheGeneration) {
        const int id = SL_GetStringOfSize(text, 0, n + 1, MT_TYPE_SCRIPT_PARSE);
        e.generation = s_nameCacheGeneration;
        e.hash = hash;
        e.len = n;
        e.id = id;
        e.text = SL_ConvertToString(id);
        return id;
      }
      if (e.hash == hash && e.len == n && !memcmp(e.text, text, static_cast<size_t>(n))) {
        SL_AddRefToString(e.id);
        return e.id;
      }
    }
  }
  return SL_GetStringOfSize(text, 0, n + 1, MT_TYPE_SCRIPT_PARSE);
}

// Reads until the buffer holds a full read's worth or the input ends; false when nothing more
// came. The input comes in blocks: the bytes, and so every token and position, are those a
// line-at-a-time reader gives.
bool Scanner_Fill() {
  if (s_inputEnded) return false;
  const int kept = s_bufEnd - s_bufStart;
  if (s_bufStart > 0) {
    memmove(ch_buf, ch_buf + s_bufStart, static_cast<size_t>(kept));
    s_bufStart = 0;
    s_bufEnd = kept;
  }
  if (SCANNER_BUFFER_SIZE - s_bufEnd <= 0) Scr_YYACError("%s\n", "fatal error - scanner input buffer overflow");
  bool got = false;
  for (;;) {
    int room = SCANNER_BUFFER_SIZE - s_bufEnd;
    if (room <= 0) break;
    if (room > SCANNER_READ_SIZE) room = SCANNER_READ_SIZE;
    const int n = Scr_ScanFileBlock(ch_buf + s_bufEnd, room);
    if (n <= 0) {
      s_inputEnded = true;
      break;
    }
    s_bufEnd += n;
    got = true;
    if (s_bufEnd - s_bufStart >= SCANNER_READ_SIZE) break;
  }
  ch_buf[s_bufEnd] = 0;
  return got;
}

int PeekRefill(int i) {
  while (s_bufStart + i >= s_bufEnd) {
    if (!Scanner_Fill()) return -1;
  }
  return static_cast<unsigned char>(ch_buf[s_bufStart + i]);
}

// The byte i places after the next unconsumed one, or -1 at end of input.
inline int Peek(int i) {
  if (s_bufStart + i < s_bufEnd) return static_cast<unsigned char>(ch_buf[s_bufStart + i]);
  return PeekRefill(i);
}

inline void Consume(int n) {
  s_bufStart += n;
  g_out_pos += n;
}

// The buffered bytes from offset i on, up to the zero byte after them.
inline const unsigned char *Buffered(int i) { return reinterpret_cast<const unsigned char *>(ch_buf + s_bufStart + i); }

// After a run of bytes of the class stopped at offset i: true when the input goes on with one of
// them (the run stopped at the end of what was buffered, and more came).
inline bool RunGoesOn(const unsigned char *stop, int i, unsigned char cls) {
  return !*stop && IsClass(PeekRefill(i), cls);
}

// Length of a name starting at offset i (0 when none starts there); adds its bytes to the hash
// and notes an upper-case letter.
inline int NameLength(int i, unsigned int *hash, bool *upper) {
  if (!IsNameStart(Peek(i))) return 0;
  int n = 0;
  unsigned int h = *hash;
  bool up = *upper;
  const unsigned char *p;
  do {
    p = Buffered(i + n);
    for (; s_class.c[*p] & CC_NAME; ++p, ++n) {
      h = h * 31 + *p;
      up |= static_cast<unsigned int>(*p - 'A') < 26u;
    }
  } while (RunGoesOn(p, i + n, CC_NAME));
  *hash = h;
  *upper = up;
  return n;
}

// Length of an exponent "E[+-]digits" at offset i, 0 when none.
int ExponentLength(int i) {
  if (Peek(i) != 'E') return 0;
  int n = 1;
  if (Peek(i + n) == '+' || Peek(i + n) == '-') ++n;
  if (!IsDigit(Peek(i + n))) return 0;
  while (IsDigit(Peek(i + n))) ++n;
  return n;
}

// Length of a string literal starting with the quote at offset i; 0 when the quotes do not
// close on the line.
int StringLength(int i) {
  int n = 1;
  for (;;) {
    const int c = Peek(i + n);
    if (c < 0 || c == '\n') return 0;
    if (c == '"') return n + 1;
    if (c == '\\') {
      const int e = Peek(i + n + 1);
      if (e < 0 || e == '\n') return 0;
      n += 2;
      continue;
    }
    ++n;
  }
}

inline Token MakeToken(TokenKind kind, int pos) {
  Token t;
  t.kind = kind;
  t.upper = false;
  t.value.intValue = 0;
  t.pos = pos;
  return t;
}

// A string literal (and a localized one, whose "&" comes first): escapes processed, interned.
Token ScanString(TokenKind kind, int prefix, int len, int pos) {
  const int bodyStart = prefix + 1;
  const int bodyLen = len - prefix - 2;
  if (bodyLen > MAX_STRING_BODY) {
    // The report shows what follows the opening quote; CompileError cuts it to its own size.
    char shown[SCANNER_BUFFER_SIZE + 1];
    const int shownLen = len - bodyStart;
    memcpy(shown, ch_buf + s_bufStart + bodyStart, static_cast<size_t>(shownLen));
    shown[shownLen] = 0;
    g_sourcePos = pos;
    CompileError(pos, "max string length exceeded: \"%s\"", shown);
    Consume(len);
    return MakeToken(TOK_ERROR, pos);
  }
  char work[STRING_WORK_SIZE];
  int out = 0;
  const char *body = ch_buf + s_bufStart + bodyStart;
  for (int i = 0; i < bodyLen; ++i) {
    char c = body[i];
    if (c == '\\') {
      c = body[++i];
      if (c == 'n') c = '\n';
      else if (c == 't') c = '\t';
      else if (c == 'r') c = '\r';
    }
    work[out++] = c;
  }
  work[out] = 0;
  Consume(len);
  Token t = MakeToken(kind, pos);
  t.value.stringValue = static_cast<unsigned int>(SL_GetString_(work, g_parse_user, MT_TYPE_SCRIPT_PARSE));
  return t;
}

// Digits as a signed 32-bit decimal: too large a number stays at the largest, as "%d" reads it.
int DecimalValue(const char *text, int n) {
  long long v = 0;
  for (int i = 0; i < n; ++i) {
    v = v * 10 + (text[i] - '0');
    if (v > 2147483647LL) return 2147483647;
  }
  return static_cast<int>(v);
}

Token ScanNumber(int pos) {
  int n = 0;
  while (IsDigit(Peek(n))) ++n;
  bool isFloat = false;
  if (Peek(n) == '.' && IsDigit(Peek(n + 1))) {
    n += 1;
    while (IsDigit(Peek(n))) ++n;
    isFloat = true;
    n += ExponentLength(n);
  } else if (n > 0) {
    const int e = ExponentLength(n);
    if (e) {
      n += e;
      isFloat = true;
    }
  }
  const char *text = ch_buf + s_bufStart;
  Token t = MakeToken(isFloat ? TOK_FLOAT : TOK_INTEGER, pos);
  if (isFloat) {
    // strtof reads as "%f" does; the copy ends the text where the token does.
    char copy[SCANNER_BUFFER_SIZE + 1];
    memcpy(copy, text, static_cast<size_t>(n));
    copy[n] = 0;
    t.value.floatValue = strtof(copy, nullptr);
  } else {
    t.value.intValue = DecimalValue(text, n);
  }
  Consume(n);
  return t;
}

Token ScanName(int pos) {
  unsigned int hash = 0;
  bool upper = false;
  int n = NameLength(0, &hash, &upper);
  // Two or more names joined by single backslashes make a file path.
  bool isPath = false;
  while (Peek(n) == '\\') {
    unsigned int pathHash = hash * 31 + '\\';
    const int more = NameLength(n + 1, &pathHash, &upper);
    if (!more) break;
    hash = pathHash;
    n += 1 + more;
    isPath = true;
  }
  char *text = ch_buf + s_bufStart;
  if (!isPath) {
    const TokenKind keyword = KeywordKind(text, n);
    if (keyword != TOK_NAME) {
      Consume(n);
      return MakeToken(keyword, pos);
    }
  }
  Token t = MakeToken(isPath ? TOK_FILEPATH : TOK_NAME, pos);
  t.upper = upper;
  // The name is interned in place: the byte after it is the terminator for the moment.
  const char after = text[n];
  text[n] = 0;
  const int id = InternName(text, n, hash, upper);
  text[n] = after;
  t.value.stringValue = static_cast<unsigned int>(id);
  Consume(n);
  return t;
}

// Consumes the input up to the next byte c: true when it is next, false when the input ended
// first.
bool SkipBufferedUpTo(char c) {
  for (;;) {
    const unsigned char *p = Buffered(0);
    const int buffered = s_bufEnd - s_bufStart;
    const void *found = memchr(p, c, static_cast<size_t>(buffered));
    if (found) {
      Consume(static_cast<int>(static_cast<const unsigned char *>(found) - p));
      return true;
    }
    Consume(buffered);
    if (Peek(0) < 0) return false;
  }
}

// Skips white space and comments; false at end of input.
bool SkipBlanks() {
  for (;;) {
    const unsigned char *p = Buffered(0);
    const unsigned char *q = p;
    while (s_class.c[*q] & CC_BLANK) ++q;
    Consume(static_cast<int>(q - p));
    const int c = Peek(0);
    if (c < 0) return false;
    if (IsClass(c, CC_BLANK)) continue;
    if (c != '/') return true;
    const int d = Peek(1);
    if (d == '/') {
      // Up to the line's end, a buffer's worth at a time, so a long comment never has to fit.
      Consume(2);
      SkipBufferedUpTo('\n');
      continue;
    }
    if (d == '*') {
      // Comment state: every byte up to "*/" is skipped; end of input ends it quietly.
      Consume(2);
      while (SkipBufferedUpTo('*')) {
        if (Peek(1) == '/') {
          Consume(2);
          break;
        }
        Consume(1);
      }
      continue;
    }
    return true;
  }
}

// Punctuation of one or two characters: the one-character kind, and the kind when the next
// byte is second (or TOK_EOF when no two-character form starts with the first).
inline Token Punct(int pos, TokenKind one, int second, TokenKind two) {
  if (two != TOK_EOF && Peek(1) == second) {
    Consume(2);
    return MakeToken(two, pos);
  }
  Consume(1);
  return MakeToken(one, pos);
}

Token BadToken(int c, int pos) {
  const char bad[2] = {static_cast<char>(c), 0};
  g_sourcePos = pos;
  CompileError(pos, "bad token '%s'", bad);
  Consume(1);
  return MakeToken(TOK_ERROR, pos);
}

bool MatchesText(const char *text) {
  int i = 0;
  for (; text[i]; ++i) {
    if (Peek(i) != static_cast<unsigned char>(text[i])) return false;
  }
  return true;
}

Token ScanToken() {
  if (!SkipBlanks()) return MakeToken(TOK_EOF, g_out_pos);
  const int pos = g_out_pos;
  const int c = Peek(0);
  if (IsNameStart(c)) return ScanName(pos);
  if (IsDigit(c)) return ScanNumber(pos);
  switch (c) {
    case '"': {
      const int len = StringLength(0);
      if (len) return ScanString(TOK_STRING, 0, len, pos);
      return BadToken(c, pos);
    }
    case '&': {
      if (Peek(1) == '"') {
        const int len = StringLength(1);
        if (len) return ScanString(TOK_ISTRING, 1, len + 1, pos);
      }
      if (Peek(1) == '=') return Punct(pos, TOK_AMP, '=', TOK_AND_ASSIGN);
      return Punct(pos, TOK_AMP, '&', TOK_ANDAND);
    }
    case '.':
      if (IsDigit(Peek(1))) return ScanNumber(pos);
      if (MatchesText(".size")) {
        Consume(5);
        return MakeToken(TOK_SIZE, pos);
      }
      return Punct(pos, TOK_DOT, 0, TOK_EOF);
    case '{': return Punct(pos, TOK_LBRACE, 0, TOK_EOF);
    case '}': return Punct(pos, TOK_RBRACE, 0, TOK_EOF);
    case '(': return Punct(pos, TOK_LPAREN, 0, TOK_EOF);
    case ')': return Punct(pos, TOK_RPAREN, 0, TOK_EOF);
    case '[': return Punct(pos, TOK_LBRACKET, 0, TOK_EOF);
    case ']': return Punct(pos, TOK_RBRACKET, 0, TOK_EOF);
    case ',': return Punct(pos, TOK_COMMA, 0, TOK_EOF);
    case ';': return Punct(pos, TOK_SEMICOLON, 0, TOK_EOF);
    case '?': return Punct(pos, TOK_QUESTION, 0, TOK_EOF);
    case '~': return Punct(pos, TOK_TILDE, 0, TOK_EOF);
    case '$': return Punct(pos, TOK_DOLLAR, 0, TOK_EOF);
    case ':': return Punct(pos, TOK_COLON, ':', TOK_DOUBLE_COLON);
    case '=': return Punct(pos, TOK_ASSIGN, '=', TOK_EQ);
    case '!': return Punct(pos, TOK_NOT, '=', TOK_NE);
    case '*': return Punct(pos, TOK_STAR, '=', TOK_MUL_ASSIGN);
    case '%': return Punct(pos, TOK_PERCENT, '=', TOK_MOD_ASSIGN);
    case '^': return Punct(pos, TOK_CARET, '=', TOK_XOR_ASSIGN);
    case '+':
      if (Peek(1) == '+') return Punct(pos, TOK_PLUS, '+', TOK_INC);
      return Punct(pos, TOK_PLUS, '=', TOK_PLUS_ASSIGN);
    case '-':
      if (Peek(1) == '-') return Punct(pos, TOK_MINUS, '-', TOK_DEC);
      return Punct(pos, TOK_MINUS, '=', TOK_MINUS_ASSIGN);
    case '/':
      if (Peek(1) == '#') return Punct(pos, TOK_SLASH, '#', TOK_DEVBEGIN);
      return Punct(pos, TOK_SLASH, '=', TOK_DIV_ASSIGN);
    case '|':
      if (Peek(1) == '|') return Punct(pos, TOK_BAR, '|', TOK_OROR);
      return Punct(pos, TOK_BAR, '=', TOK_OR_ASSIGN);
    case '<':
    case '>': {
      const bool less = c == '<';
      if (Peek(1) == c) {
        if (Peek(2) == '=') {
          Consume(3);
          return MakeToken(less ? TOK_SHL_ASSIGN : TOK_SHR_ASSIGN, pos);
        }
        Consume(2);
        return MakeToken(less ? TOK_SHL : TOK_SHR, pos);
      }
      return Punct(pos, less ? TOK_LESS : TOK_GREATER, '=', less ? TOK_LE : TOK_GE);
    }
    case '#': {
      static const struct {
        const char *text;
        TokenKind kind;
      } directives[] = {
          {"#using_animtree", TOK_USING_ANIMTREE}, {"#animtree", TOK_ANIMTREE}, {"#include", TOK_INCLUDE}};
      for (const auto &d : directives) {
        if (MatchesText(d.text)) {
          Consume(static_cast<int>(strlen(d.text)));
          return MakeToken(d.kind, pos);
        }
      }
      if (Peek(1) == '/') {
        Consume(2);
        return MakeToken(TOK_DEVEND, pos);
      }
      return BadToken(c, pos);
    }
    default:
      return BadToken(c, pos);
  }
}

// ---- Parser ----

// The parse was abandoned: a syntax error was reported (and the reporter returned).
struct ParseAbandoned {};


// Scans tokens into the lookahead until it holds token k.
[[gnu::noinline]] void ScanAhead(int k) {
  while (s_aheadCount <= k) {
    s_ahead[(s_aheadFirst + static_cast<unsigned int>(s_aheadCount)) & 3] = ScanToken();
    ++s_aheadCount;
  }
}

inline const Token &Look(int k = 0) {
  if (s_aheadCount <= k) ScanAhead(k);
  return s_ahead[(s_aheadFirst + static_cast<unsigned int>(k)) & 3];
}

inline Token Next() {
  const Token t = Look();
  ++s_aheadFirst;
  --s_aheadCount;
  return t;
}

[[noreturn]] void SyntaxError() {
  const Token &t = Look();
  g_sourcePos = t.pos;
  if (t.kind == TOK_EOF) CompileError(t.pos, "unexpected end of file found");
  else if (t.kind != TOK_ERROR) CompileError(t.pos, "bad syntax");
  throw ParseAbandoned();
}

// A table-driven parser keeps what is open on a stack of at most 10000 entries and reports a
// deeper nesting as a syntax error at the lookahead; this parser's stack is the machine's, so the
// nesting of primitives, prefix operators and statements is bounded the same way.
constexpr int MAX_NESTING = 2000;
int s_nesting;
bool s_stackOverflow;

struct NestingDepth {
  NestingDepth() {
    if (++s_nesting > MAX_NESTING) {
      --s_nesting;
      s_stackOverflow = true;
      SyntaxError();
    }
  }
  ~NestingDepth() { --s_nesting; }
};

Token Expect(TokenKind kind) {
  if (Look().kind != kind) SyntaxError();
  return Next();
}

sval_u W(int v) {
  sval_u s;
  s.intValue = v;
  return s;
}

// The lower-case form of a name or path token.
sval_u Lower(const Token &t) {
  // A name already in lower case is its own lower-case form (the caller's reference stays).
  if (!g_parse_user && !t.upper) return t.value;
  sval_u s;
  s.stringValue = static_cast<unsigned int>(
      SL_ConvertToLowercase(static_cast<int>(t.value.stringValue), g_parse_user, MT_TYPE_SCRIPT_PARSE));
  return s;
}

sval_u EmptyNode() { return node0(NODE_EMPTY); }

// A parsed symbol: its value and its position.
struct Sym {
  sval_u v;
  int pos;
};

bool StartsExpression(TokenKind k) {
  switch (k) {
    case TOK_LPAREN: case TOK_INTEGER: case TOK_FLOAT: case TOK_MINUS: case TOK_STRING: case TOK_ISTRING:
    case TOK_NAME: case TOK_FILEPATH: case TOK_DOUBLE_COLON: case TOK_LBRACKET: case TOK_PERCENT:
    case TOK_DOLLAR: case TOK_UNDEFINED: case TOK_SELF: case TOK_LEVEL: case TOK_GAME: case TOK_ANIM:
    case TOK_FALSE: case TOK_TRUE: case TOK_ANIMTREE: case TOK_THREAD: case TOK_NOT: case TOK_TILDE:
      return true;
    default:
      return false;
  }
}

bool StartsPrimitive(TokenKind k) { return StartsExpression(k) && k != TOK_NOT && k != TOK_TILDE; }

Sym ParseExpression();

// optional_arguments: a prepended list of {expression, position} items, last argument first.
sval_u ParseOptionalArguments() {
  if (!StartsExpression(Look().kind)) return EmptyNode();
  Sym e = ParseExpression();
  sval_u list = prepend_node(node2_(e.v, node_pos(e.pos)), EmptyNode());
  while (Look().kind == TOK_COMMA) {
    Next();
    e = ParseExpression();
    list = prepend_node(node2_(e.v, node_pos(e.pos)), list);
  }
  return list;
}

// path "::" name after the path token.
Sym ParseFarName(const Token &path) {
  const Token colons = Expect(TOK_DOUBLE_COLON);
  const Token name = Expect(TOK_NAME);
  sval_u lowerPath = Lower(path);
  ++gScrCompilePub.precacheCount;  // a cross-file reference
  Sym s;
  s.v = node3(NODE_FAR_FUNCTION, lowerPath, Lower(name), node_pos(path.pos));
  // As a call's callee the name sits at the path; as a value it is placed at the "::".
  s.pos = Look().kind == TOK_LPAREN ? path.pos : colons.pos;
  return s;
}

// callee: function_name or "[[" expression "]]"; at a name or path, or at "[[".
Sym ParseCallee() {
  const Token t = Look();
  Sym s;
  if (t.kind == TOK_LBRACKET) {
    Next();
    Expect(TOK_LBRACKET);
    Sym e = ParseExpression();
    Expect(TOK_RBRACKET);
    Expect(TOK_RBRACKET);
    s.v = node2(NODE_FUNCTION_POINTER, e.v, node_pos(e.pos));
    s.pos = t.pos;
    return s;
  }
  Sym name;
  if (t.kind == TOK_NAME && Look(1).kind == TOK_DOUBLE_COLON) {
    Next();
    name = ParseFarName(t);
    name.pos = t.pos;
  } else if (t.kind == TOK_FILEPATH) {
    Next();
    name = ParseFarName(t);
    name.pos = t.pos;
  } else {
    const Token n = Expect(TOK_NAME);
    name.v = node2(NODE_LOCAL_FUNCTION, Lower(n), node_pos(n.pos));
    name.pos = n.pos;
  }
  s.v = node2(NODE_FUNCTION, name.v, node_pos(name.pos));
  s.pos = name.pos;
  return s;
}

// call_target: callee, or "thread" callee.
Sym ParseCallTarget() {
  Sym s;
  if (Look().kind == TOK_THREAD) {
    const Token th = Next();
    Sym callee = ParseCallee();
    s.v = node3(NODE_THREAD_CALL, callee.v, node_pos(th.pos), node_pos(callee.pos));
    s.pos = callee.pos;
    return s;
  }
  Sym callee = ParseCallee();
  s.v = node2(NODE_PLAIN_CALL, callee.v, node_pos(callee.pos));
  s.pos = callee.pos;
  return s;
}

// A primitive, or a call whose use (value or statement) the caller decides.
struct Prim {
  Sym s;
  bool isCall;
};

Sym AsPrimitive(const Prim &p) {
  if (!p.isCall) return p.s;
  Sym s;
  s.v = node1(NODE_CALL_VALUE, p.s.v);
  s.pos = p.s.pos;
  return s;
}

Sym MakeVariable(sval_u lvalue, int pos) {
  Sym s;
  s.v = node2(NODE_VARIABLE, lvalue, node_pos(pos));
  s.pos = pos;
  return s;
}

// A method call target may follow a primitive: a name, a path, "thread" or "[[".
bool StartsMethodTarget() {
  const TokenKind k = Look().kind;
  if (k == TOK_NAME || k == TOK_FILEPATH || k == TOK_THREAD) return true;
  return k == TOK_LBRACKET && Look(1).kind == TOK_LBRACKET && Look(2).kind != TOK_RBRACKET;
}

// The node of a keyword that is a primitive on its own.
int KeywordNode(TokenKind k) {
  switch (k) {
    case TOK_UNDEFINED: return NODE_UNDEFINED;
    case TOK_SELF: return NODE_SELF;
    case TOK_LEVEL: return NODE_LEVEL;
    case TOK_GAME: return NODE_GAME;
    case TOK_ANIM: return NODE_ANIM;
    case TOK_FALSE: return NODE_FALSE;
    case TOK_TRUE: return NODE_TRUE;
    default: return NODE_ANIMTREE;
  }
}

Prim ParsePrimitive() {
  NestingDepth depth;
  const Token t = Look();
  Prim p;
  p.isCall = false;
  p.s.pos = t.pos;
  switch (t.kind) {
    case TOK_LPAREN: {
      Next();
      sval_u list = ParseOptionalArguments();
      Expect(TOK_RPAREN);
      p.s.v = node2(NODE_EXPRESSION_LIST, list, node_pos(t.pos));
      break;
    }
    case TOK_INTEGER:
    case TOK_FLOAT:
    case TOK_STRING:
    case TOK_ISTRING: {
      Next();
      const int kind = t.kind == TOK_INTEGER ? NODE_INTEGER
                       : t.kind == TOK_FLOAT ? NODE_FLOAT
                       : t.kind == TOK_STRING ? NODE_STRING
                                              : NODE_LOCALIZED_STRING;
      p.s.v = node2(kind, t.value, node_pos(t.pos));
      break;
    }
    case TOK_MINUS: {
      Next();
      const Token n = Look();
      if (n.kind == TOK_INTEGER) p.s.v = node2(NODE_NEG_INTEGER, n.value, node_pos(t.pos));
      else if (n.kind == TOK_FLOAT) p.s.v = node2(NODE_NEG_FLOAT, n.value, node_pos(t.pos));
      else SyntaxError();
      Next();
      break;
    }
    case TOK_UNDEFINED:
    case TOK_SELF:
    case TOK_LEVEL:
    case TOK_GAME:
    case TOK_ANIM:
    case TOK_FALSE:
    case TOK_TRUE:
    case TOK_ANIMTREE:
      Next();
      p.s.v = node1(KeywordNode(t.kind), node_pos(t.pos));
      break;
    case TOK_PERCENT: {
      Next();
      const Token n = Expect(TOK_NAME);
      p.s.v = node2(NODE_ANIMATION, Lower(n), node_pos(n.pos));
      break;
    }
    case TOK_DOLLAR: {
      Next();
      const Token n = Expect(TOK_NAME);
      p.s = MakeVariable(node2(NODE_DEBUGGER_VARIABLE, Lower(n), node_pos(t.pos)), t.pos);
      break;
    }
    case TOK_DOUBLE_COLON: {
      Next();
      const Token n = Expect(TOK_NAME);
      sval_u ref = node2(NODE_LOCAL_FUNCTION, Lower(n), node_pos(t.pos));
      p.s.v = node2(NODE_FUNCTION, ref, node_pos(t.pos));
      break;
    }
    case TOK_LBRACKET:
      if (Look(1).kind == TOK_RBRACKET) {
        Next();
        Next();
        p.s.v = node1(NODE_EMPTY_ARRAY, node_pos(t.pos));
        break;
      }
      if (Look(1).kind != TOK_LBRACKET) {
        Next();
        SyntaxError();
      }
      [[fallthrough]];
    case TOK_THREAD: {
      Sym target = ParseCallTarget();
      const Token paren = Expect(TOK_LPAREN);
      sval_u args = ParseOptionalArguments();
      Expect(TOK_RPAREN);
      p.s.v = node3(NODE_CALL, target.v, args, node_pos(paren.pos));
      p.s.pos = paren.pos;
      p.isCall = true;
      break;
    }
    case TOK_NAME:
    case TOK_FILEPATH: {
      const TokenKind after = Look(1).kind;
      if (t.kind == TOK_NAME && after == TOK_LPAREN) {
        Sym target = ParseCallTarget();
        const Token paren = Expect(TOK_LPAREN);
        sval_u args = ParseOptionalArguments();
        Expect(TOK_RPAREN);
        p.s.v = node3(NODE_CALL, target.v, args, node_pos(paren.pos));
        p.s.pos = paren.pos;
        p.isCall = true;
        break;
      }
      if (after == TOK_DOUBLE_COLON || t.kind == TOK_FILEPATH) {
        Next();
        Sym name = ParseFarName(t);
        if (Look().kind == TOK_LPAREN) {
          Sym callee;
          callee.v = node2(NODE_FUNCTION, name.v, node_pos(t.pos));
          Sym target;
          target.v = node2(NODE_PLAIN_CALL, callee.v, node_pos(t.pos));
          const Token paren = Next();
          sval_u args = ParseOptionalArguments();
          Expect(TOK_RPAREN);
          p.s.v = node3(NODE_CALL, target.v, args, node_pos(paren.pos));
          p.s.pos = paren.pos;
          p.isCall = true;
        } else {
          p.s.v = node2(NODE_FUNCTION, name.v, node_pos(name.pos));
          p.s.pos = name.pos;
        }
        break;
      }
      Next();
      p.s = MakeVariable(node2(NODE_LOCAL_VARIABLE, Lower(t), node_pos(t.pos)), t.pos);
      break;
    }
    default:
      SyntaxError();
  }

  // Postfix forms: fields, elements, sizes, breakon and method calls.
  for (;;) {
    const Token n = Look();
    if (n.kind == TOK_DOT) {
      Sym obj = AsPrimitive(p);
      Next();
      const Token f = Look();
      if (f.kind == TOK_NAME) {
        Next();
        p.s = MakeVariable(node3(NODE_FIELD, obj.v, Lower(f), node_pos(obj.pos)), f.pos);
      } else if (f.kind == TOK_SELF) {
        Next();
        p.s = MakeVariable(node2(NODE_SELF_FIELD, obj.v, node_pos(obj.pos)), f.pos);
      } else {
        SyntaxError();
      }
      p.isCall = false;
    } else if (n.kind == TOK_SIZE) {
      Sym obj = AsPrimitive(p);
      Next();
      p.s.v = node2(NODE_SIZE, obj.v, node_pos(obj.pos));
      p.s.pos = n.pos;
      p.isCall = false;
    } else if (n.kind == TOK_BREAKON) {
      Sym obj = AsPrimitive(p);
      Next();
      Expect(TOK_LPAREN);
      Sym e = ParseExpression();
      Expect(TOK_RPAREN);
      p.s.v = node3(NODE_BREAKON, obj.v, e.v, node_pos(n.pos));
      p.s.pos = obj.pos;
      p.isCall = false;
    } else if (StartsMethodTarget()) {
      Sym obj = AsPrimitive(p);
      Sym target = ParseCallTarget();
      const Token paren = Expect(TOK_LPAREN);
      sval_u args = ParseOptionalArguments();
      Expect(TOK_RPAREN);
      p.s.v = node5(NODE_METHOD_CALL, obj.v, target.v, args, node_pos(obj.pos), node_pos(paren.pos));
      p.s.pos = paren.pos;
      p.isCall = true;
    } else if (n.kind == TOK_LBRACKET) {
      Sym arr = AsPrimitive(p);
      Next();
      Sym index = ParseExpression();
      Expect(TOK_RBRACKET);
      p.s = MakeVariable(node4(NODE_ARRAY_ELEMENT, arr.v, index.v, node_pos(arr.pos), node_pos(index.pos)), n.pos);
      p.isCall = false;
    } else {
      return p;
    }
  }
}

// Binary operators by precedence level (1 lowest); 0 for a token that is none.
int BinaryLevel(TokenKind k, int *op) {
  switch (k) {
    case TOK_OROR: *op = 0; return 1;
    case TOK_ANDAND: *op = 0; return 2;
    case TOK_BAR: *op = 102; return 3;
    case TOK_CARET: *op = 103; return 4;
    case TOK_AMP: *op = 104; return 5;
    case TOK_EQ: *op = 105; return 6;
    case TOK_NE: *op = 106; return 6;
    case TOK_LESS: *op = 107; return 7;
    case TOK_GREATER: *op = 108; return 7;
    case TOK_LE: *op = 109; return 7;
    case TOK_GE: *op = 110; return 7;
    case TOK_SHL: *op = 111; return 8;
    case TOK_SHR: *op = 112; return 8;
    case TOK_PLUS: *op = 113; return 9;
    case TOK_MINUS: *op = 114; return 9;
    case TOK_STAR: *op = 115; return 10;
    case TOK_SLASH: *op = 116; return 10;
    case TOK_PERCENT: *op = 117; return 10;
    default: return 0;
  }
}

// The prefix operators bind tighter than every infix one: their operand is a prefix expression
// or a primitive.
Sym ParseUnary() {
  NestingDepth depth;
  const Token t = Look();
  Sym s;
  if (t.kind == TOK_NOT || t.kind == TOK_TILDE) {
    Next();
    Sym operand = ParseUnary();
    s.v = node2(t.kind == TOK_NOT ? NODE_NOT : NODE_BITWISE_NOT, operand.v, node_pos(operand.pos));
    s.pos = t.pos;
    return s;
  }
  Sym prim = AsPrimitive(ParsePrimitive());
  s.v = node2(NODE_PRIMITIVE_EXPR, prim.v, node_pos(prim.pos));
  s.pos = prim.pos;
  return s;
}

// Every level is left-associative.
Sym ParseBinary(int minLevel) {
  Sym left = ParseUnary();
  for (;;) {
    int op = 0;
    const TokenKind k = Look().kind;
    const int level = BinaryLevel(k, &op);
    if (!level || level < minLevel) return left;
    const Token opTok = Next();
    Sym right = ParseBinary(level + 1);
    Sym s;
    if (k == TOK_OROR || k == TOK_ANDAND) {
      s.v = node5(k == TOK_OROR ? NODE_OR : NODE_AND, left.v, right.v, node_pos(left.pos), node_pos(right.pos),
                  node_pos(opTok.pos));
    } else {
      s.v = node4(NODE_BINARY, left.v, right.v, node1_(op), node_pos(opTok.pos));
    }
    s.pos = opTok.pos;
    left = s;
  }
}

Sym ParseExpression() { return ParseBinary(1); }

int CompoundOperator(TokenKind k) {
  switch (k) {
    case TOK_OR_ASSIGN: return 102;
    case TOK_XOR_ASSIGN: return 103;
    case TOK_AND_ASSIGN: return 104;
    case TOK_SHL_ASSIGN: return 111;
    case TOK_SHR_ASSIGN: return 112;
    case TOK_PLUS_ASSIGN: return 113;
    case TOK_MINUS_ASSIGN: return 114;
    case TOK_MUL_ASSIGN: return 115;
    case TOK_DIV_ASSIGN: return 116;
    case TOK_MOD_ASSIGN: return 117;
    default: return 0;
  }
}

// "(" event [, item]... ")" after waittill (the items are names), waittillmatch (expressions,
// appended) and notify (expressions, prepended: the last one first).
sval_u ParseEventList(TokenKind keyword) {
  Expect(TOK_LPAREN);
  const bool prepended = keyword == TOK_NOTIFY;
  sval_u list = prepended ? EmptyNode() : linked_list_end(EmptyNode());
  bool first = true;
  do {
    if (!first) Next();
    sval_u item;
    if (!first && keyword == TOK_WAITTILL) {
      const Token name = Expect(TOK_NAME);
      item = node2_(Lower(name), node_pos(name.pos));
    } else {
      Sym e = ParseExpression();
      item = node2_(e.v, node_pos(e.pos));
    }
    list = prepended ? prepend_node(item, list) : append_node(list, item);
    first = false;
  } while (Look().kind == TOK_COMMA);
  Expect(TOK_RPAREN);
  return list;
}

// call_or_simple_statement: the statement forms that a ";" ends (or, as a for step, a ")").
Sym ParseCallOrSimpleStatement() {
  const Token t = Look();
  Sym s;
  s.pos = t.pos;
  switch (t.kind) {
    case TOK_RETURN:
      Next();
      if (StartsExpression(Look().kind)) {
        Sym e = ParseExpression();
        s.v = node2(NODE_RETURN, e.v, node_pos(t.pos));
      } else {
        s.v = node1(NODE_RETURN_NOTHING, node_pos(t.pos));
      }
      return s;
    case TOK_WAIT: {
      Next();
      Sym e = ParseExpression();
      s.v = node3(NODE_WAIT, e.v, node_pos(e.pos), node_pos(t.pos));
      return s;
    }
    case TOK_WAITTILLFRAMEEND:
    case TOK_BREAK:
    case TOK_CONTINUE:
    case TOK_BREAKPOINT: {
      Next();
      const int kind = t.kind == TOK_WAITTILLFRAMEEND ? NODE_WAITTILLFRAMEEND
                       : t.kind == TOK_BREAK          ? NODE_BREAK
                       : t.kind == TOK_CONTINUE       ? NODE_CONTINUE
                                                      : NODE_BREAKPOINT;
      s.v = node1(kind, node_pos(t.pos));
      return s;
    }
    case TOK_PROF_BEGIN:
    case TOK_PROF_END: {
      Next();
      Expect(TOK_LPAREN);
      const Token str = Expect(TOK_STRING);
      Expect(TOK_RPAREN);
      s.v = node2(t.kind == TOK_PROF_BEGIN ? NODE_PROF_BEGIN : NODE_PROF_END, str.value, node_pos(t.pos));
      return s;
    }
    default:
      break;
  }

  Prim p = ParsePrimitive();
  const Token n = Look();
  if (p.isCall && (n.kind == TOK_SEMICOLON || n.kind == TOK_RPAREN)) {
    s.v = node1(NODE_CALL_STATEMENT, p.s.v);
    s.pos = p.s.pos;
    return s;
  }
  Sym prim = AsPrimitive(p);
  s.pos = prim.pos;
  const int compound = CompoundOperator(n.kind);
  if (n.kind == TOK_ASSIGN || n.kind == TOK_INC || n.kind == TOK_DEC || compound) {
    if (prim.v.node[0].type != NODE_VARIABLE) SyntaxError();
    sval_u lvalue = prim.v.node[1];
    Next();
    if (n.kind == TOK_ASSIGN) {
      Sym e = ParseExpression();
      s.v = node4(NODE_ASSIGN, lvalue, e.v, node_pos(n.pos), node_pos(e.pos));
    } else if (n.kind == TOK_INC || n.kind == TOK_DEC) {
      s.v = node2(n.kind == TOK_INC ? NODE_INCREMENT : NODE_DECREMENT, lvalue, node_pos(prim.pos));
    } else {
      Sym e = ParseExpression();
      s.v = node4(NODE_COMPOUND_ASSIGN, lvalue, e.v, node1_(compound), node_pos(n.pos));
    }
    return s;
  }
  if (n.kind == TOK_WAITTILL || n.kind == TOK_WAITTILLMATCH || n.kind == TOK_NOTIFY) {
    Next();
    const int kind = n.kind == TOK_WAITTILL ? NODE_WAITTILL : n.kind == TOK_WAITTILLMATCH ? NODE_WAITTILLMATCH : NODE_NOTIFY;
    s.v = node4(kind, prim.v, ParseEventList(n.kind), node_pos(prim.pos), node_pos(n.pos));
    return s;
  }
  if (n.kind == TOK_ENDON) {
    Next();
    Expect(TOK_LPAREN);
    Sym e = ParseExpression();
    Expect(TOK_RPAREN);
    s.v = node4(NODE_ENDON, prim.v, e.v, node_pos(prim.pos), node_pos(e.pos));
    return s;
  }
  SyntaxError();
}

bool StartsListStatement(TokenKind k) {
  switch (k) {
    case TOK_SEMICOLON: case TOK_CASE: case TOK_DEFAULT: case TOK_LBRACE: case TOK_IF: case TOK_WHILE:
    case TOK_FOR: case TOK_SWITCH: case TOK_DEVBEGIN: case TOK_RETURN: case TOK_WAIT:
    case TOK_WAITTILLFRAMEEND: case TOK_BREAK: case TOK_CONTINUE: case TOK_BREAKPOINT: case TOK_PROF_BEGIN:
    case TOK_PROF_END:
      return true;
    default:
      return StartsPrimitive(k);
  }
}

Sym ParseListStatement();

// statement_list: an appended list, ended by the first token no statement starts with.
sval_u ParseStatementList() {
  sval_u list = linked_list_end(EmptyNode());
  while (StartsListStatement(Look().kind)) list = append_node(list, ParseListStatement().v);
  return list;
}

Sym ParseStatement() {
  NestingDepth depth;
  const Token t = Look();
  Sym s;
  s.pos = t.pos;
  switch (t.kind) {
    case TOK_LBRACE: {
      Next();
      sval_u list = ParseStatementList();
      const Token close = Expect(TOK_RBRACE);
      s.v = node3(NODE_BLOCK, list, node_pos(t.pos), node_pos(close.pos));
      return s;
    }
    case TOK_IF: {
      Next();
      Expect(TOK_LPAREN);
      Sym cond = ParseExpression();
      Expect(TOK_RPAREN);
      Sym then = ParseStatement();
      if (Look().kind == TOK_ELSE) {
        const Token elseTok = Next();
        Sym otherwise = ParseStatement();
        s.v = node7(NODE_IF_ELSE, cond.v, then.v, otherwise.v, node_pos(cond.pos), node_pos(elseTok.pos), W(0),
                    W(0));
      } else {
        s.v = node4(NODE_IF, cond.v, then.v, node_pos(cond.pos), W(0));
      }
      return s;
    }
    case TOK_WHILE: {
      Next();
      Expect(TOK_LPAREN);
      Sym cond = ParseExpression();
      Expect(TOK_RPAREN);
      Sym body = ParseStatement();
      s.v = node5(NODE_WHILE, cond.v, body.v, node_pos(cond.pos), node_pos(t.pos), W(0));
      return s;
    }
    case TOK_FOR: {
      Next();
      Expect(TOK_LPAREN);
      Sym init = ParseListStatement();
      Sym cond;
      if (StartsExpression(Look().kind)) {
        Sym e = ParseExpression();
        cond.v = node1(NODE_EXPRESSION, e.v);
        cond.pos = e.pos;
      } else {
        // An absent condition takes the position of what was reduced before it: the first part.
        cond.v = EmptyNode();
        cond.pos = init.pos;
      }
      Expect(TOK_SEMICOLON);
      Sym step;
      if (Look().kind == TOK_RPAREN) step.v = EmptyNode();
      else step = ParseCallOrSimpleStatement();
      Expect(TOK_RPAREN);
      Sym body = ParseStatement();
      s.v = node8(NODE_FOR, init.v, cond.v, step.v, body.v, node_pos(cond.pos), node_pos(t.pos), W(0), W(0));
      return s;
    }
    case TOK_SWITCH: {
      Next();
      Expect(TOK_LPAREN);
      Sym e = ParseExpression();
      Expect(TOK_RPAREN);
      Expect(TOK_LBRACE);
      sval_u list = ParseStatementList();
      Expect(TOK_RBRACE);
      s.v = node3(NODE_SWITCH, e.v, list, node_pos(e.pos));
      return s;
    }
    case TOK_DEVBEGIN: {
      Next();
      sval_u list = ParseStatementList();
      Expect(TOK_DEVEND);
      s.v = node3(NODE_DEVELOPER_BLOCK, list, node_pos(t.pos), W(0));
      return s;
    }
    default: {
      s = ParseCallOrSimpleStatement();
      Expect(TOK_SEMICOLON);
      return s;
    }
  }
}

Sym ParseListStatement() {
  const Token t = Look();
  Sym s;
  s.pos = t.pos;
  if (t.kind == TOK_SEMICOLON) {
    Next();
    s.v = EmptyNode();
    return s;
  }
  if (t.kind == TOK_CASE) {
    Next();
    Sym value = AsPrimitive(ParsePrimitive());
    Expect(TOK_COLON);
    s.v = node3(NODE_CASE, value.v, node_pos(t.pos), W(0));
    return s;
  }
  if (t.kind == TOK_DEFAULT) {
    Next();
    Expect(TOK_COLON);
    s.v = node2(NODE_DEFAULT, node_pos(t.pos), W(0));
    return s;
  }
  return ParseStatement();
}

sval_u ParseDefinition() {
  const Token t = Next();
  if (t.kind == TOK_DEVBEGIN) return node1(NODE_BEGIN_DEVELOPER, node_pos(t.pos));
  if (t.kind == TOK_DEVEND) return node1(NODE_END_DEVELOPER, node_pos(t.pos));
  if (t.kind == TOK_USING_ANIMTREE) {
    Expect(TOK_LPAREN);
    const Token str = Expect(TOK_STRING);
    Expect(TOK_RPAREN);
    Expect(TOK_SEMICOLON);
    return node3(NODE_USING_ANIMTREE, str.value, node_pos(t.pos), node_pos(str.pos));
  }
  // A function: name "(" parameters ")" "{" statements "}".
  sval_u name = Lower(t);
  Expect(TOK_LPAREN);
  sval_u params = linked_list_end(EmptyNode());
  if (Look().kind == TOK_NAME) {
    for (;;) {
      const Token p = Expect(TOK_NAME);
      params = append_node(params, node2_(Lower(p), node_pos(p.pos)));
      if (Look().kind != TOK_COMMA) break;
      Next();
    }
  }
  Expect(TOK_RPAREN);
  Expect(TOK_LBRACE);
  sval_u body = ParseStatementList();
  const Token close = Expect(TOK_RBRACE);
  return node6(NODE_FUNCTION_DEF, name, params, body, node_pos(t.pos), node_pos(close.pos), W(0));
}

// root: "+" include_list definition_list, followed by the end of input.
sval_u ParseRoot() {
  Expect(TOK_PLUS);
  sval_u includes = linked_list_end(EmptyNode());
  while (Look().kind == TOK_INCLUDE) {
    const Token inc = Next();
    const Token path = Look();
    if (path.kind != TOK_NAME && path.kind != TOK_FILEPATH) SyntaxError();
    Next();
    sval_u lowerPath = Lower(path);
    ++gScrCompilePub.precacheCount;
    Expect(TOK_SEMICOLON);
    includes = append_node(includes, node2(NODE_INCLUDE, lowerPath, node_pos(inc.pos)));
  }
  sval_u definitions = linked_list_end(EmptyNode());
  for (;;) {
    const TokenKind k = Look().kind;
    if (k != TOK_NAME && k != TOK_USING_ANIMTREE && k != TOK_DEVBEGIN && k != TOK_DEVEND) break;
    definitions = append_node(definitions, ParseDefinition());
  }
  if (Look().kind != TOK_EOF) SyntaxError();
  return node2_(includes, definitions);
}

}  // namespace

int yyparse() {
  s_aheadCount = 0;
  s_aheadFirst = 0;
  s_nesting = 0;
  s_stackOverflow = false;
  try {
    yaccResult = ParseRoot();
  } catch (const ParseAbandoned &) {
    return s_stackOverflow ? 2 : 1;
  }
  return 0;
}

void ScriptParse(sval_u *parseData, byte user) {
  g_out_pos = -1;
  g_sourcePos = 0;
  g_parse_user = user;
  g_dummyVal = 0;
  s_bufStart = 0;
  s_bufEnd = 0;
  ch_buf[0] = 0;
  s_inputEnded = false;
  NameCache_Reset();
  yyparse();  // what it returns is not examined: an abandoned parse keeps the previous tree
  *parseData = yaccResult;
}

