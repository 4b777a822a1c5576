// Private to localization: the string package (loose ".str" files) that answers references when
// zone files are off, and the language availability the start-up selection fills. Main thread.
#pragma once

// Loads every package file below "localizedstrings"; null on success, else the error text.
const char *SE_LoadLanguage(int forceEnglish);
// Loads one package file (a path of the search path); null on success, else the error text.
const char *SE_Load(const char *path, int forceEnglish);
// The text of a reference (upper-cased, cut at 255 bytes); the empty text when there is none.
const char *SE_GetString_LoadObj(const char *reference);
void SE_Init();
void SE_ShutDown();
void SE_NewLanguage();
int SEH_GetCurrentAsian();
// Sets the double-byte flag from loc_language.
void SEH_UpdateCurrentAsian();
void SEH_SetLanguageAvailable(int language, int available);
