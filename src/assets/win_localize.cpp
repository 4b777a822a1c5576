// The optional "localization.txt" of the working folder, read once at start-up: its first line
// names a language, the rest pairs references with texts. Main thread only.
#include <cstdio>
#include <cstring>

#include "assets/assets.h"
#include "core/ar_parse.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/filesystem.h"

namespace {

constexpr int LOCALIZATION_CHARS = 4096;
char g_localizationBuffer[LOCALIZATION_CHARS];
const char *g_languageText;
const char *g_referenceText;

}  // namespace

void Win_InitLocalization() {
  g_languageText = nullptr;
  g_referenceText = nullptr;
  FILE *f = FS_FileOpenReadText("localization.txt");
  if (!f) {
    Ar_strncpyz(g_localizationBuffer, SEH_GetLanguageName(SEH_GetCurrentLanguage()), sizeof(g_localizationBuffer));
    g_languageText = g_localizationBuffer;
    return;
  }
  // A larger file is cut: the buffer holds 4095 bytes and the terminator.
  int size = FS_FileGetFileSize(f);
  if (size > LOCALIZATION_CHARS - 1) size = LOCALIZATION_CHARS - 1;
  const int got = size > 0 ? FS_FileRead(g_localizationBuffer, size, f) : 0;
  FS_FileClose(f);
  if (got <= 0) return;
  g_localizationBuffer[got] = '\0';
  char *eol = strchr(g_localizationBuffer, '\n');
  if (!eol) return;
  *eol = '\0';
  g_languageText = g_localizationBuffer;
  g_referenceText = eol + 1;
  int language = 0;
  SEH_GetLanguageIndexForName(g_languageText, &language);
}

void Win_ShutdownLocalization() {
  g_languageText = nullptr;
  g_referenceText = nullptr;
}

const char *Win_GetLanguage() { return g_languageText; }

const char *Win_LocalizeRef(const char *reference) {
  const char *result = reference;
  if (g_referenceText) {
    Com_BeginParseSession("localization");
    const char *cursor = g_referenceText;
    for (;;) {
      char name[MAX_PARSE_TOKEN_CHARS];
      Ar_strncpyz(name, Com_Parse(&cursor), sizeof(name));
      const char *text = Com_Parse(&cursor);
      if (!text[0]) break;
      if (!strcmp(name, reference)) {
        result = va("%s", text);
        break;
      }
      if (!cursor) break;
    }
    Com_EndParseSession();
  }
  return result == reference ? va("%s", reference) : result;
}
