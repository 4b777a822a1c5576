// Loaders between the game's data and its users: the world record with its primary lights, small
// operations on the loaded BSP container, the constant configstring table, info-string and raw
// text files, string tables. Each picks zone files (the asset database) when useFastFiles is set
// and loose files otherwise. Main thread only.
#pragma once

#include "core/q_shared.h"

struct StringTable;

// ---- World ----

enum {
  PRIMARY_LIGHT_OMNI = 3,  // lights in every direction: no cone
};

// One primary light; zone files hold it in exactly this layout.
struct ComPrimaryLight {
  byte type;
  byte canUseShadowMap;
  byte exponent;
  byte unused;
  float color[3];
  float dir[3];
  float origin[3];
  float radius;
  float cosHalfFovOuter;
  float cosHalfFovInner;
  float cosHalfFovExpanded;  // outer cone widened by the rotation limit
  float rotationLimit;       // cosine of the allowed rotation; 1 = none
  float translationLimit;
  const char *defName;       // light definition; NULL for types 0 and 1
};
static_assert(sizeof(ComPrimaryLight) == 68, "primary light record of zone files");

struct ComWorld {
  const char *name;
  int isInUse;
  unsigned int primaryLightCount;
  ComPrimaryLight *primaryLights;
};
static_assert(sizeof(ComWorld) == 16, "world record of zone files");

extern ComWorld comWorld;

// The world of a map: the zone asset with fast files, else built on the hunk from the loaded BSP
// container (drop errors for missing or malformed light data).
ComWorld *Com_LoadWorld(const char *name);
ComWorld *Com_LoadWorld_LoadObj(const char *name);
void Com_ShutdownWorld();
// Ends the process while the world is in use; the asset database calls it before dropping it.
void Com_UnloadWorld();
arboolean Com_CanPrimaryLightAffectPoint(const ComPrimaryLight *light, const float *point);

// ---- The loaded BSP container (see collision/cm_bsp.h for loading and lump lookups) ----

// The entity text (lump 39) and its length in bytes; NULL when absent.
const char *Com_EntityString(int *outLength);
arboolean Com_BspHasLump(int lump);
void Com_UnloadBsp();
void Com_CleanupBsp();
// Rewrites the loaded container's file with one lump replaced (length > 0), added or removed
// (length 0), then releases the image and, with reload set, loads the new file.
void Com_SaveLump(int lump, const void *data, int length, arboolean reload);

// ---- Constant configstrings ----
// Configstrings whose texts the clients hold built in, at fixed numbers. The table is a data file
// that operators may replace; see data/constant_configstrings.txt for its form and where it is
// looked for.

enum {
  CCS_MAX_ENTRIES = 832,
  CCS_FIRST_NUMBER = 20,           // the first cvar configstring
  CCS_LAST_NUMBER = 2273,
  CCS_CASE_SENSITIVE_LAST = 820,   // entries up to this number match case-sensitively
  CCS_MAX_TEXT = 4095,             // the longest entry text (the weapon list is the long one)
  CCS_MAX_FILE_SIZE = 1048576,
  CCS_LONG_TEXT_HASH = 256,        // texts this long hash by length alone
};

struct ConstantConfigStringEntry {
  int index;  // configstring number; 0 ends the table
  const char *text;
  int hash;
};

extern int constantConfigStringCount;
extern unsigned int reservedConfigStrings[(CCS_LAST_NUMBER + 32) / 32];

// Loads the table (the game file "constant_configstrings.txt" through the search path, else the
// file the cvar com_constantConfigStrings names, else constant_configstrings.txt beside the
// executable), hashes it and marks its numbers reserved; returns the entry count. No file leaves
// the table empty with a warning; a malformed one is a fatal error naming the line.
int CCS_InitConstantConfigStrings();
// Parses table text into the live table. On failure the table is left empty, 0 is returned and
// error holds the reason with its line; else the entry count.
int CCS_LoadConstantConfigStrings(const char *text, int length, char *error, int errorSize);
int CCS_HashString(const char *text, arboolean lowerCase);
int CCS_GetConstConfigStringIndex(const char *name);        // table position, or -1
int CCS_GetConfigStringNumForConstIndex(int position);      // -1 for a position outside the table
int CCS_IsConfigStringIndexConstant(int number);

// ---- Files ----

enum {
  INFO_STRING_FILE_BUFFER = 8192,  // the caller's buffer; the body holds at most 8191 bytes
};

// The info string of a file that starts with identString; drop errors for a missing, foreign,
// overlong or invalid file. buffer holds INFO_STRING_FILE_BUFFER bytes.
const char *Com_LoadInfoString(const char *fileName, const char *fileDesc, const char *identString, char *buffer);
const char *Com_LoadInfoString_FastFile(const char *fileName, const char *fileDesc, const char *identString);
const char *Com_LoadInfoString_LoadObj(const char *fileName, const char *fileDesc, const char *identString,
                                       char *buffer);

// The whole text of a raw file, NULL when absent. Release it with Com_UnloadRawTextFile.
const char *Com_LoadRawTextFile(const char *name);
const char *Com_LoadRawTextFile_FastFile(const char *name);
const char *Com_LoadRawTextFile_LoadObj(const char *name);
void Com_UnloadRawTextFile(const char *text);

// ---- String tables ----

// The table asset, also stored in out (NULL when missing); without fast files a drop error.
StringTable *StringTable_GetAsset(const char *name, StringTable **out);
// The cell in valueColumn of the last row whose comparisonColumn cell equals value ignoring case;
// "" when none. A comparisonColumn outside the table is a drop error.
const char *StringTable_Lookup(const StringTable *table, int comparisonColumn, const char *value, int valueColumn);
const char *StringTable_GetColumnValueForRow(const StringTable *table, int row, int column);
