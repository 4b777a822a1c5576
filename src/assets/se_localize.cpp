// Localized strings: resolving a reference in the current language (localize assets with zone
// files, string packages without), the key-name table, choosing the language at start-up,
// translating composite messages and the double-byte character decoding. Main thread only.
#include <cstring>

#include "assets/db_local.h"
#include "assets/se_local.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"

namespace {

// Turns references and composite messages into text for the current language, and splits strings
// into displayable characters. SEH_UpdateLanguageInfo has to run first: it registers loc_language,
// records which languages have assets and loads the strings, trying other languages when the
// selected one has none. Lookups then meet in SEH_Lookup, where a null result means unresolved,
// and each caller decides whether to substitute, warn or raise an error. The character decoding
// relies on g_currentAsian, which must be refreshed whenever loc_language changes. Results may
// point into shared static buffers, so callers copy what they need to keep.
constexpr int LANGUAGE_COUNT = 15;
constexpr int TRANSLATE_BUFFERS = 10;
constexpr int TRANSLATE_CHARS = 1024;
// These three control bytes split a composite message into pieces. The first two switch
// translation on or off for what follows; the third marks the next piece as an argument.
constexpr char LOC_TRANSLATE = 0x14;
constexpr char LOC_LITERAL = 0x15;
constexpr char LOC_ARGUMENT = 0x16;
constexpr int LANGUAGE_KOREAN = 8;
constexpr int LANGUAGE_TAIWANESE = 9;
constexpr int LANGUAGE_JAPANESE = 10;
constexpr int LANGUAGE_CHINESE = 11;
constexpr int LANGUAGE_THAI = 12;
// The key-name columns follow languages 0 to 3: English, French, German and Italian.
constexpr int KEY_COLUMNS = 4;

struct languageInfo_t {
  const char *name;
  int hasAssets;
};

// The position in this table is the language number, so the order must agree with the LANGUAGE_
// constants and with archived loc_language values; korean, for instance, has to stay at index 8.
languageInfo_t seh_languages[LANGUAGE_COUNT] = {
    {"english", 0}, {"french", 0},  {"german", 0},    {"italian", 0},  {"spanish", 0},
    {"british", 0}, {"russian", 0}, {"polish", 0},    {"korean", 0},   {"taiwanese", 0},
    {"japanese", 0}, {"chinese", 0}, {"thai", 0},     {"leet", 0},     {"czech", 0},
};

int g_currentAsian;
// Negative until the first key name is answered. The column picked then is kept, so a later change
// of loc_language does not alter key names.
int g_keyColumn = -1;
char g_translateBuffers[TRANSLATE_BUFFERS][TRANSLATE_CHARS];
int g_translateBufferIndex;
char g_safeTranslateBuffer[TRANSLATE_CHARS];

// References naming keyboard keys, answered by a built-in table (Latin-1 texts).
struct KeyName {
  const char *prefix;
  const char *name;
  const char *text[KEY_COLUMNS];
};
// Some literals are split after a hex escape because the escape would otherwise swallow following
// letters that are also hex digits, as the "c" after \xfc would be.
const KeyName g_keyNames[] = {
    {"KEY_", "ENTER", {"Return", "Retour", "Eingabe", "Invio"}},
    {"KEY_", "BACKSPACE", {"Delete", "Effacement", "R\xfc" "ckschritt", "Cancella"}},
    {"KEY_", "ALT", {"Option", "Alt", "Alt", "Opzione"}},
    {"KEY_", "INS", {"Help", "Aide", "Hilfe", "Aiuto"}},
    {"KEY_", "DEL", {"Fwd Del", "Suppr.", "Entf.", "Canc"}},
    {"KEY_", "F13", {"F13", "F13", "F13", "F13"}},
    {"KEY_", "F14", {"F14", "F14", "F14", "F14"}},
    {"KEY_", "F15", {"F15", "F15", "F15", "F15"}},
    {"KEY_", "KP_HOME", {"KP 7", "PN 7", "KP 7", "TN 7"}},
    {"KEY_", "KP_UPARROW", {"KP 8", "PN 8", "KP 8", "TN 8"}},
    {"KEY_", "KP_PGUP", {"KP 9", "PN 9", "KP 9", "TN 9"}},
    {"KEY_", "KP_LEFTARROW", {"KP 4", "PN 4", "KP 4", "TN 4"}},
    {"KEY_", "KP_RIGHTARROW", {"KP 6", "PN 6", "KP 6", "TN 6"}},
    {"KEY_", "KP_END", {"KP 1", "PN 1", "KP 1", "TN 1"}},
    {"KEY_", "KP_DOWNARROW", {"KP 2", "PN 2", "KP 2", "TN 2"}},
    {"KEY_", "KP_PGDN", {"KP 3", "PN 3", "KP 3", "TN 3"}},
    {"KEY_", "KP_ENTER", {"Enter", "Entr\xe9" "e PN", "ZB Enter", "TN Invio"}},
    {"KEY_", "KP_INS", {"KP 0", "PN 0", "KP 0", "TN 0"}},
    {"KEY_", "KP_DEL", {"KP .", "PN .", "ZB .", "TN ."}},
    {"KEY_", "KP_NUMLOCK", {"Clear", "Verr. num.", "L\xf6schen", "Elimina"}},
    {"EXE_", "KEYWAIT",
     {"Waiting for new key. Press ESCAPE to cancel or DELETE to clear.",
      "Attente nouvelle touche. ESC pr annuler, DELETE pr effacer.",
      "Neuer Key erforderlich. Abbruch mit ESCAPE, Neustart mit L\xd6SCHEN.",
      "In attesa di nuovo codice. Premi ESC per annullare o CANC per cancellare."}},
    {"EXE_", "KEYCHANGE",
     {"Press RETURN or CLICK to change",
      "Appuyez sur RETOUR ARRI\xc8RE ou CLIQUEZ pour modifier la Config. de l'affichage.",
      "Zum \xc4ndern der Anzeigekonfiguration ENTER dr\xfc" "cken oder KLICKEN.",
      "Premi INVIO o  FAI CLIC per modificare la configurazione dello schermo"}},
};

// A cvar that is not registered yet counts with its default.
bool CvarOn(const char *name, bool byDefault = false) {
  cvar_record_t *var = Cvar_FindVar(name);
  return var ? var->current.enabled != 0 : byDefault;
}

bool TranslateOn() { return CvarOn("loc_translate", true); }

// Before loc_language is registered this gives 0, which is English.
int CurrentLanguage() {
  cvar_record_t *var = Cvar_FindVar("loc_language");
  return var ? var->current.integer : 0;
}

// Matches the prefix and then the whole remainder, case-sensitively: "KEY_KP_HOME" passes "KEY_"
// and compares "KP_HOME", which gives "PN 7" in French. Null means the reference is no built-in
// key name.
const char *SEH_KeyNameText(const char *reference) {
  for (const KeyName &key : g_keyNames) {
    const size_t prefixLen = strlen(key.prefix);
    if (strncmp(reference, key.prefix, prefixLen) || strcmp(reference + prefixLen, key.name)) continue;
    if (g_keyColumn < 0) {
      const int language = CurrentLanguage();
      // Languages without a column of their own use the English one.
      g_keyColumn = language >= 0 && language < KEY_COLUMNS ? language : 0;
    }
    return key.text[g_keyColumn];
  }
  return nullptr;
}

// Key names are tried first, so the built-in table wins over a localize asset of the same name.
const char *SE_GetString_FastFile(const char *reference) {
  if (const char *key = SEH_KeyNameText(reference)) return key;
  LocalizeEntry *entry = DB_FindXAssetHeaderReal(ASSET_TYPE_LOCALIZE_ENTRY, reference).localize;
  return entry ? entry->value : nullptr;
}

// The reference must not be null. With translation off, or for fewer than two characters, the
// reference itself comes back and counts as resolved; null is returned only when a real lookup
// found nothing.
const char *SEH_Lookup(const char *reference) {
  if (!TranslateOn() || strlen(reference) < 2) return reference;
  cvar_record_t *fastFiles = Cvar_FindVar("useFastFiles");
  if (fastFiles && fastFiles->current.enabled) return SE_GetString_FastFile(reference);
  // The package answers a reference it does not hold with an empty text; that reference has not
  // resolved, so it is none (a free-text drop reason must not pass for a reference).
  const char *text = SE_GetString_LoadObj(reference);
  return text[0] ? text : nullptr;
}

// Returns 0 only when the language is out of range or has no assets. A failed load still returns
// 1, so the caller keeps this language and does not move on to the next. The argument serves only
// the check and the messages, which is why callers set loc_language beforehand.
int SEH_Wordix_SetLanguageStrings(int language) {
  if (language < 0 || language >= LANGUAGE_COUNT || !seh_languages[language].hasAssets) return 0;
  SEH_Init_Wordix();
  const char *error = SE_LoadLanguage(CvarOn("loc_forceEnglish"));
  if (error && !CvarOn("fs_ignoreLocalized") && CvarOn("loc_warnings")) {
    const char *name = seh_languages[language].name;
    if (CvarOn("loc_warningsAsErrors")) {
      Com_Error(ERR_LOCALIZATION_7, "Could not load localization strings for %s: %s", name, error);
    }
    Com_Printf(CON_CHANNEL_SYSTEM, "WARNING: Could not load localization strings for %s: %s\n", name, error);
  }
  return 1;
}

// The tests stop at the first mismatch, so a string ending early is not read past its terminator.
bool IsPlaceholder(const char *p) { return p[0] == '&' && p[1] == '&' && p[2] >= '0' && p[2] <= '9'; }

}  // namespace

int SEH_GetCurrentAsian() { return g_currentAsian; }

// Thai sets the flag too, but SEH_DecodeLetter has no pair range for it, so its bytes are decoded
// singly.
void SEH_UpdateCurrentAsian() {
  const int language = CurrentLanguage();
  g_currentAsian = language >= LANGUAGE_KOREAN && language <= LANGUAGE_THAI;
}

void SEH_SetLanguageAvailable(int language, int available) {
  if (language >= 0 && language < LANGUAGE_COUNT) seh_languages[language].hasAssets = available;
}

void SEH_UpdateLanguageInfo() {
  cvar_record_t *language = Cvar_RegisterInt("loc_language", 0, 0, LANGUAGE_COUNT - 1,
                                             CVAR_ARCHIVE | CVAR_LATCHED, "Language");
  Cvar_RegisterBool("loc_forceEnglish", 0, CVAR_ARCHIVE | CVAR_LATCHED, "Force english language");
  SEH_UpdateCurrentAsian();
  // Availability must be filled in before the first SEH_Wordix_SetLanguageStrings call, which
  // rejects languages whose hasAssets is 0.
  bool any = false;
  for (int i = 0; i < LANGUAGE_COUNT; ++i) {
    seh_languages[i].hasAssets = FS_LanguageHasAssets(i) ? 1 : 0;
    any = any || seh_languages[i].hasAssets;
  }
  if (!any) Com_Printf(CON_CHANNEL_SYSTEM, "ERROR: No languages available because no localized assets were found\n");
  if (SEH_Wordix_SetLanguageStrings(language->current.integer)) return;
  // The selected language has no assets, so the first available one in table order is taken. The
  // cvar and the Asian flag are set before each attempt so that loading runs with the candidate
  // already current.
  for (int i = 0; i < LANGUAGE_COUNT; ++i) {
    Cvar_SetInt(language, i);
    SEH_UpdateCurrentAsian();
    if (SEH_Wordix_SetLanguageStrings(i)) return;
  }
  // No language was usable; the selection ends on English even without its assets.
  Cvar_SetInt(language, 0);
  SEH_UpdateCurrentAsian();
}

// Keeps a usable language, otherwise walks forward through the table with wrap-around. With only
// french available, 13 tries 14 and 0 and then returns 1. The result is 0 when nothing is found.
int SEH_VerifyLanguageSelection(int language) {
  if (language >= 0 && language < LANGUAGE_COUNT && seh_languages[language].hasAssets) return language;
  for (int step = 1; step < LANGUAGE_COUNT; ++step) {
    // The second modulo keeps the index non-negative for negative input: -3 with step 1 gives -2,
    // then 13.
    const int candidate = ((language + step) % LANGUAGE_COUNT + LANGUAGE_COUNT) % LANGUAGE_COUNT;
    if (seh_languages[candidate].hasAssets) return candidate;
  }
  return 0;
}

const char *SEH_Wordix_GetString(const char *reference) {
  if (!reference) return nullptr;
  return SEH_Lookup(reference);
}

// Unlike SEH_Wordix_GetString this does not return null for an unresolved reference. The fallback
// text lives in one static buffer that the next unresolved call overwrites.
const char *SEH_SafeTranslateString(const char *reference) {
  if (!TranslateOn() || strlen(reference) < 2) return reference;
  if (const char *text = SEH_Lookup(reference)) return text;
  if (!CvarOn("loc_warnings")) {
    Ar_strncpyz(g_safeTranslateBuffer, reference, sizeof(g_safeTranslateBuffer));
    return g_safeTranslateBuffer;
  }
  if (CvarOn("loc_warningsAsErrors")) Com_Error(ERR_LOCALIZATION_7, "Could not translate exe string \"%s\"", reference);
  Com_Printf(CON_CHANNEL_SYSTEM, "WARNING: Could not translate exe string \"%s\"\n", reference);
  Com_sprintf(g_safeTranslateBuffer, sizeof(g_safeTranslateBuffer), "^1UNLOCALIZED(^7%s^1)^7", reference);
  return g_safeTranslateBuffer;
}

// Builds the result piece by piece: cut at a control byte, translate if that mode is on, then
// either fill the next numbered placeholder in the output or append. From "&&1 killed &&2"
// followed by the arguments "Al" and "Bo" comes "Al killed Bo". The buffers rotate, so the tenth
// later call reuses this one. With errorMode 1 an unresolved piece makes the whole result null.
const char *SEH_LocalizeTextMessage(const char *message, const char *messageType, int errorMode) {
  char *out = g_translateBuffers[g_translateBufferIndex];
  g_translateBufferIndex = (g_translateBufferIndex + 1) % TRANSLATE_BUFFERS;
  memset(out, 0, TRANSLATE_CHARS);
  int outLen = 0;
  int nextPlaceholder = 1;
  int pending = 0;
  bool translate = true;
  bool argument = false;
  const char *p = message;
  for (;;) {
    char piece[TRANSLATE_CHARS];
    int len = 0;
    // A piece keeps at most 1023 characters; the rest is read past so that parsing resumes at the
    // next control byte.
    while (*p && *p != LOC_TRANSLATE && *p != LOC_LITERAL && *p != LOC_ARGUMENT) {
      if (len < TRANSLATE_CHARS - 1) piece[len++] = *p;
      ++p;
    }
    piece[len] = '\0';
    const char *text = piece;
    char unlocalized[TRANSLATE_CHARS];
    if (translate && TranslateOn() && len >= 2) {
      const char *found = SEH_Lookup(piece);
      if (!found) {
        if (errorMode == 1) return nullptr;
        if (CvarOn("loc_warnings")) {
          if (CvarOn("loc_warningsAsErrors")) {
            Com_Error(ERR_LOCALIZATION_7, "Could not translate part of %s: \"%s\"", messageType, piece);
          }
          Com_Printf(CON_CHANNEL_SYSTEM, "WARNING: Could not translate part of %s: \"%s\"\n", messageType, piece);
          Com_sprintf(unlocalized, sizeof(unlocalized), "^1UNLOCALIZED(^7%s^1)^7", piece);
          found = unlocalized;
        } else {
          found = piece;
        }
      }
      text = found;
    }
    // A private copy is needed because the piece may be cut and marked below, and text may point
    // at the stored translation.
    char work[TRANSLATE_CHARS];
    Ar_strncpyz(work, text, sizeof(work));
    int workLen = static_cast<int>(strlen(work));
    if (outLen + workLen > TRANSLATE_CHARS - 1) {
      if (CvarOn("loc_warnings") && CvarOn("loc_warningsAsErrors") && errorMode != 1) {
        Com_Error(ERR_DROP, "%s too long when translated: \"%s\"", messageType, message);
      }
      Com_Printf(CON_CHANNEL_SYSTEM, "%s too long when translated: \"%s\"\n", messageType, message);
      // The piece is cut to what still fits, so the result stays within its buffer.
      workLen = TRANSLATE_CHARS - 1 - outLen;
      work[workLen < 0 ? 0 : workLen] = '\0';
      if (workLen < 0) workLen = 0;
    }
    if (workLen >= 3) {
      for (int i = 0; i + 2 < workLen; ++i) {
        if (!IsPlaceholder(work + i)) continue;
        // Placeholders inside an argument are data, not slots. Overwriting the first '&' stops
        // later pieces from filling them; the mark becomes '%' at the end, so "&&1" in an argument
        // shows as "%&1".
        if (argument) {
          work[i] = LOC_ARGUMENT;
        } else {
          ++pending;
        }
      }
    }
    bool placed = false;
    // The first text finds an empty output and is appended with its placeholders, which later
    // pieces then fill.
    if (pending && outLen) {
      for (char *s = out; s[0] && s[1] && s[2]; ++s) {
        if (!IsPlaceholder(s)) continue;
        const int digit = s[2] - '0';
        if (!digit) {
          Com_Printf(CON_CHANNEL_SYSTEM, "%s cannot have &&0 as conversion format: \"%s\"\n", messageType, message);
          continue;
        }
        // Slots are filled by number, not by position: in "&&2 by &&1" the first argument goes to
        // the end.
        if (digit != nextPlaceholder) continue;
        const int tail = outLen - static_cast<int>(s - out) - 3;
        const int grown = outLen - 3 + workLen;
        if (grown > TRANSLATE_CHARS - 1) break;
        // The tail moves before the copy, or a piece longer than the three placeholder characters
        // would overwrite it. The extra byte carries the terminator. For "&&1 killed &&2" and "Al"
        // the tail is 11 and the new length 13.
        memmove(s + workLen, s + 3, static_cast<size_t>(tail) + 1);
        memcpy(s, work, static_cast<size_t>(workLen));
        outLen = grown;
        nextPlaceholder = digit + 1;
        --pending;
        placed = true;
        break;
      }
    }
    if (!placed && outLen + workLen <= TRANSLATE_CHARS - 1) {
      memcpy(out + outLen, work, static_cast<size_t>(workLen) + 1);
      outLen += workLen;
    }
    // Testing for the end only after placing a piece lets the last one, which has no control byte
    // behind it, be handled too.
    if (!*p) break;
    argument = false;
    if (*p == LOC_TRANSLATE || *p == LOC_LITERAL) {
      translate = *p == LOC_TRANSLATE;
      ++p;
      if (*p == LOC_ARGUMENT) {
        argument = true;
        ++p;
      }
    } else {
      // A bare argument mark leaves the translate mode as it was, so the argument is translated or
      // not like the piece before it.
      argument = true;
      ++p;
    }
  }
  for (char *s = out; *s; ++s) {
    if (*s == LOC_ARGUMENT) *s = '%';
  }
  return out;
}

// Decodes one character and reports how many bytes it used. A pair becomes first * 256 + second,
// so Japanese bytes 0x81 0x41 give 0x8141, which lies in that language's punctuation range. Bytes
// that form no valid pair fall through to single-byte handling, where zero is tested apart because
// strchr would match it against the terminator.
int SEH_DecodeLetter(unsigned char first, unsigned char second, int *usedCount, int *isPunctuation) {
  *usedCount = 1;
  *isPunctuation = 0;
  if (g_currentAsian) {
    const int language = CurrentLanguage();
    const int code = first * 256 + second;
    bool pair = false;
    int punctFirst = 0;
    // The empty range from 0 to -1 means that no pair counts as punctuation unless a language sets
    // its own, as Korean does not.
    int punctLast = -1;
    switch (language) {
      case LANGUAGE_KOREAN:
        pair = first >= 0xB0 && first <= 0xC8 && second >= 0xA1 && second <= 0xFE;
        break;
      case LANGUAGE_TAIWANESE:
        pair = ((first >= 0xA1 && first <= 0xC6) || (first >= 0xC9 && first <= 0xF9)) &&
               ((second >= 0x40 && second <= 0x7E) || (second >= 0xA1 && second <= 0xFE));
        punctFirst = 0xA140;
        punctLast = 0xA153;
        break;
      case LANGUAGE_JAPANESE:
        pair = ((first >= 0x81 && first <= 0x9F) || (first >= 0xE0 && first <= 0xEF)) &&
               ((second >= 0x40 && second <= 0x7E) || (second >= 0x80 && second <= 0xFC));
        punctFirst = 0x8140;
        punctLast = 0x8151;
        break;
      case LANGUAGE_CHINESE:
        pair = first >= 0x81 && first <= 0xFE && second >= 0x41 && second <= 0xFE;
        punctFirst = 0x8141;
        punctLast = 0x814D;
        break;
      default:
        break;
    }
    if (pair) {
      *usedCount = 2;
      *isPunctuation = code >= punctFirst && code <= punctLast;
      return code;
    }
  }
  *isPunctuation = first && strchr("!,.:;?", first) != nullptr;
  return first;
}

// Advances the caller's pointer by one or two bytes. It moves even at the terminator, so callers
// must test for the end first.
int SEH_ReadCharFromString(const char **text, int *isPunctuation) {
  const auto *p = reinterpret_cast<const unsigned char *>(*text);
  int used = 1;
  // The second byte is read only when the first is not the terminator. A terminator in second
  // place is outside every pair range, so it is not consumed.
  const int code = SEH_DecodeLetter(p[0], p[0] ? p[1] : 0, &used, isPunctuation);
  *text += used;
  return code;
}

// Counts displayed characters: colour codes such as "^1" and line breaks count nothing, and a
// double-byte pair counts once, so "^1Hi\n" gives 2. Reading pairs whole also keeps a second byte
// of 0x5E from being taken for '^'.
int SEH_PrintStrlen(const char *text) {
  int count = 0;
  const char *p = text;
  while (*p) {
    if (*p == '^' && p[1] >= '0' && p[1] <= '9') {
      p += 2;
      continue;
    }
    if (*p == '\n' || *p == '\r') {
      ++p;
      continue;
    }
    int punctuation = 0;
    SEH_ReadCharFromString(&p, &punctuation);
    ++count;
  }
  return count;
}
