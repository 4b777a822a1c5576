// The table of constant configstrings: texts the clients hold built in at fixed configstring
// numbers, read at start from a data file operators may replace, with hashed lookups by name.
#include <cstdlib>
#include <cstring>

#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/com_dataloaders.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/sys_platform.h"

// Turns a numbered text table into a fixed array of entries and answers three queries from it:
// text to table position, position to configstring number, and number to reserved or not.
// CCS_InitConstantConfigStrings finds the file and hands its text to
// CCS_LoadConstantConfigStrings, which copies it, cuts the copy into lines and lets CCS_ParseLine
// append one entry per data line. A second pass then fills in the hashes and the reserved bits.
// The entries point into the copied text, so block, entries, bits and count are reset together.
// Until a load succeeds the queries find nothing.
int constantConfigStringCount;
// One bit per configstring number, 32 to a word. The size rounds up: (2273 + 32) / 32 gives 72
// words, and the last number, 2273, is bit 1 of word 71.
unsigned int reservedConfigStrings[(CCS_LAST_NUMBER + 32) / 32];

namespace {

constexpr char CCS_FILE_NAME[] = "constant_configstrings.txt";
// The hash is folded below the largest positive int so that 0 never occurs.
constexpr uint32_t CCS_HASH_MODULUS = 2147483646u;

// The extra slot stays zeroed even when the table is full, so index 0 still marks its end; real
// entries start at number 20.
ConstantConfigStringEntry constantConfigStrings[CCS_MAX_ENTRIES + 1];
char *ccsTextBlock;  // the table file's text, cut into the entries' texts in place

// Freeing the block leaves every entry's text dangling, so the entries are zeroed in the same
// call. It may be called with nothing loaded.
void CCS_Clear() {
  if (ccsTextBlock) Z_Free(ccsTextBlock);
  ccsTextBlock = nullptr;
  memset(constantConfigStrings, 0, sizeof(constantConfigStrings));
  memset(reservedConfigStrings, 0, sizeof(reservedConfigStrings));
  constantConfigStringCount = 0;
}

char CCS_LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool CCS_IsBlank(char c) { return c == ' ' || c == '\t'; }

// One line of the table; false with the reason in error.
bool CCS_ParseLine(char *line, int lineNumber, int *lastNumber, char *error, int errorSize) {
  // Trailing blanks and the '\r' of CRLF files are cut here; end then marks the end of the text
  // for the length check below.
  char *end = line + strlen(line);
  while (end > line && (CCS_IsBlank(end[-1]) || end[-1] == '\r')) *--end = '\0';
  char *p = line;
  while (CCS_IsBlank(*p)) ++p;
  if (!*p || p[0] == '#' || (p[0] == '/' && p[1] == '/')) return true;

  if (*p < '0' || *p > '9') {
    Com_sprintf(error, errorSize, "line %d: expected a configstring number", lineNumber);
    return false;
  }
  const char *digits = p;
  long number = 0;
  while (*p >= '0' && *p <= '9') {
    // Accumulation stops once the value passes the last number, so a digit run of any length
    // cannot overflow: number never exceeds 22739. The loop still steps over the remaining digits.
    if (number <= CCS_LAST_NUMBER) number = number * 10 + (*p - '0');
    ++p;
  }
  const char *digitsEnd = p;
  // A line with only a number passes this test and is refused below as having no text; "20abc" is
  // refused here.
  if (*p && !CCS_IsBlank(*p)) {
    Com_sprintf(error, errorSize, "line %d: expected a blank and the text after the number", lineNumber);
    return false;
  }
  while (CCS_IsBlank(*p)) ++p;
  if (number < CCS_FIRST_NUMBER || number > CCS_LAST_NUMBER) {
    // Prints the digits as written, because number may have stopped accumulating early.
    Com_sprintf(error, errorSize, "line %d: configstring number %.*s is outside %d to %d", lineNumber,
                static_cast<int>(digitsEnd - digits), digits, CCS_FIRST_NUMBER, CCS_LAST_NUMBER);
    return false;
  }
  // Strictly rising numbers rule out duplicates without a search, so each reserved bit belongs to
  // one entry.
  if (number <= *lastNumber) {
    Com_sprintf(error, errorSize, "line %d: configstring number %ld does not follow %d", lineNumber, number,
                *lastNumber);
    return false;
  }
  if (!*p) {
    Com_sprintf(error, errorSize, "line %d: configstring %ld has no text", lineNumber, number);
    return false;
  }
  if (end - p > CCS_MAX_TEXT) {
    Com_sprintf(error, errorSize, "line %d: text longer than %d characters", lineNumber, CCS_MAX_TEXT);
    return false;
  }
  for (const char *c = p; *c; ++c) {
    // The unsigned cast keeps bytes above 127 from counting as negative, and so as control
    // characters, where char is signed.
    if (static_cast<unsigned char>(*c) < ' ' && *c != '\t') {
      Com_sprintf(error, errorSize, "line %d: control character in the text", lineNumber);
      return false;
    }
  }
  if (constantConfigStringCount == CCS_MAX_ENTRIES) {
    Com_sprintf(error, errorSize, "line %d: more than %d entries", lineNumber, CCS_MAX_ENTRIES);
    return false;
  }
  ConstantConfigStringEntry *entry = &constantConfigStrings[constantConfigStringCount++];
  entry->index = static_cast<int>(number);
  // Points into the table's text block rather than at a copy. The hash is still 0 here and is set
  // once the whole file has parsed.
  entry->text = p;
  *lastNumber = entry->index;
  return true;
}

// The table file: the search path first (a game folder or an archive, so a mod can carry its
// own), then the operator's OS path, then the file beside the executable. NULL when none exists.
char *CCS_ReadTableFile(int *length, char *source, int sourceSize, bool *fromSearchPath) {
  // The buffer comes from one of two readers with different release functions; fromSearchPath
  // tells the caller which one applies.
  void *buffer = nullptr;
  *fromSearchPath = true;
  if (FS_Initialized() && (*length = FS_ReadFile(CCS_FILE_NAME, &buffer)) >= 0) {
    Ar_strncpyz(source, CCS_FILE_NAME, sourceSize);
    return static_cast<char *>(buffer);
  }
  *fromSearchPath = false;
  cvar_record_t *path = Cvar_RegisterString("com_constantConfigStrings", "", 0,
                                            "OS path of the constant configstring table when no game folder holds one");
  if (path && path->current.string[0]) {
    if ((*length = FS_ReadFileOSPath(path->current.string, &buffer)) >= 0) {
      Ar_strncpyz(source, path->current.string, sourceSize);
      return static_cast<char *>(buffer);
    }
    // An unreadable operator path only warns, and the search goes on beside the executable.
    Com_PrintWarning(CON_CHANNEL_SYSTEM, "cannot read the constant configstring table %s\n", path->current.string);
  }
  char exe[MAX_OSPATH];
  if (Sys_ReadExecutablePath(exe, sizeof(exe)) > 0) {
    char *slash = strrchr(exe, '/');
    if (slash) {
      // Cuts after the slash, so "/srv/game/server" becomes "/srv/game/" and the file name can be
      // appended directly.
      slash[1] = '\0';
      char beside[MAX_OSPATH];
      Com_sprintf(beside, sizeof(beside), "%s%s", exe, CCS_FILE_NAME);
      if ((*length = FS_ReadFileOSPath(beside, &buffer)) >= 0) {
        Ar_strncpyz(source, beside, sourceSize);
        return static_cast<char *>(buffer);
      }
    }
  }
  return nullptr;
}

}  // namespace

// Results start at 1. Long texts use only their length, so 300 characters give 300 / 4 + 1 = 76
// and many texts can collide; callers must compare the strings as well. For short ones "ab" gives
// 97 * 31 + 98 = 3105, then 3106.
int CCS_HashString(const char *text, arboolean lowerCase) {
  size_t len = strlen(text);
  if (len >= CCS_LONG_TEXT_HASH) return static_cast<int>(len / 4 + 1);
  uint32_t h = 0;
  for (const char *p = text; *p; ++p) {
    // Going through signed char makes bytes above 127 hash alike whether the platform's char is
    // signed or not.
    signed char c = static_cast<signed char>(lowerCase ? CCS_LowerAscii(*p) : *p);
    h = h * 31 + static_cast<uint32_t>(static_cast<int>(c));
  }
  return static_cast<int>(h % CCS_HASH_MODULUS) + 1;
}

int CCS_LoadConstantConfigStrings(const char *text, int length, char *error, int errorSize) {
  // The old table goes first, so a refused text does not bring it back, and text must not point
  // into the live block.
  CCS_Clear();
  error[0] = '\0';
  if (length < 0 || length > CCS_MAX_FILE_SIZE) {
    Com_sprintf(error, errorSize, "larger than %d bytes", CCS_MAX_FILE_SIZE);
    return 0;
  }
  // A zero byte would end the string searches early and silently drop the rest of the file.
  if (memchr(text, '\0', static_cast<size_t>(length))) {
    Com_sprintf(error, errorSize, "holds a zero byte");
    return 0;
  }
  ccsTextBlock = static_cast<char *>(Z_Malloc(length + 1));
  memcpy(ccsTextBlock, text, static_cast<size_t>(length));
  ccsTextBlock[length] = '\0';

  int lastNumber = 0;
  int lineNumber = 1;
  // A last line without a newline is still parsed. Blank and comment lines count too, so reported
  // numbers match the file.
  for (char *line = ccsTextBlock; line; ++lineNumber) {
    char *next = strchr(line, '\n');
    if (next) *next++ = '\0';
    if (!CCS_ParseLine(line, lineNumber, &lastNumber, error, errorSize)) {
      CCS_Clear();
      return 0;
    }
    line = next;
  }

  for (int i = 0; i < constantConfigStringCount; ++i) {
    ConstantConfigStringEntry *entry = &constantConfigStrings[i];
    // The case rule must match the one in CCS_GetConstConfigStringIndex: numbers up to 820 hash as
    // written, higher ones in lower case.
    entry->hash = CCS_HashString(entry->text, entry->index > CCS_CASE_SENSITIVE_LAST);
    reservedConfigStrings[entry->index / 32] |= 1u << (entry->index % 32);
  }
  return constantConfigStringCount;
}

int CCS_InitConstantConfigStrings() {
  int length = 0;
  char source[MAX_OSPATH];
  bool fromSearchPath;
  char *text = CCS_ReadTableFile(&length, source, sizeof(source), &fromSearchPath);
  if (!text) {
    CCS_Clear();
    Com_PrintWarning(CON_CHANNEL_SYSTEM, "no constant configstring table (%s): no configstring numbers are reserved\n",
                     CCS_FILE_NAME);
    return 0;
  }
  char error[256];
  int count = CCS_LoadConstantConfigStrings(text, length, error, sizeof(error));
  // The loader works on its own copy, so the file buffer can go now, before a fatal error could
  // leave this function.
  if (fromSearchPath) {
    FS_FreeFile(text);
  } else {
    FS_FreeFileOSPath(text);
  }
  // The error text decides, not the count: a file holding only comments loads validly with 0
  // entries.
  if (error[0]) Com_Error(ERR_FATAL, "Constant configstring table %s: %s", source, error);
  Com_Printf(CON_CHANNEL_SYSTEM, "%d constant configstrings from %s\n", count, source);
  return count;
}

// Both hashes are computed up front because the table mixes case-sensitive and case-insensitive
// entries. If two entries match, the one with the lower number wins. The result is a table
// position, not a configstring number.
int CCS_GetConstConfigStringIndex(const char *name) {
  if (!name) return -1;
  int exactHash = CCS_HashString(name, qfalse);
  int lowerHash = CCS_HashString(name, qtrue);
  for (int i = 0; i < constantConfigStringCount; ++i) {
    const ConstantConfigStringEntry *entry = &constantConfigStrings[i];
    if (entry->index <= CCS_CASE_SENSITIVE_LAST) {
      if (entry->hash == exactHash && strcmp(entry->text, name) == 0) return i;
    } else if (entry->hash == lowerHash && Ar_stricmp(entry->text, name) == 0) {
      return i;
    }
  }
  return -1;
}

int CCS_GetConfigStringNumForConstIndex(int position) {
  if (position < 0 || position >= constantConfigStringCount) return -1;
  return constantConfigStrings[position].index;
}

int CCS_IsConfigStringIndexConstant(int number) {
  // The bound keeps the word index inside the bitmap. Numbers 0 to 19 pass it but are never
  // marked, since the parser refuses them.
  if (number < 0 || number > CCS_LAST_NUMBER) return 0;
  return (reservedConfigStrings[number / 32] >> (number % 32)) & 1;
}
