// Services over the registry: the console commands that write loaded raw files and string tables
// back to disk, the cap of the overlay zone's rank table to the ranks a mod's icon table has, and
// the adoption of weapons that only a zone carries. Main thread.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assets/db_local.h"
#include "bg/bg_weapondef.h"
#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "script/scr_stringlist.h"

namespace {

// Works on assets that zones have already put in the registry. Each dump command zeroes its
// counter, has DB_EnumXAssets hand every loaded asset of one type to a writer, and prints the
// count; both writers get their file from DEZ_OpenDumpFile, which checks the name first.
// SV_DezDeferRankTable edits a loaded table in place, so both tables must be loaded before it
// runs. BG_TryLoadFFWeaponDef copies a zone's weapon to the hunk and gives the copy its own
// script-string references.
bool registered;
// Kept at file scope because the enumeration callback gets no data pointer: the command zeroes it
// and the writer raises it.
int s_dezRawDumpCount;
int s_dezStDumpCount;
// The tables found by the last SV_DezDeferRankTable call, either of them null when its lookup
// failed.
StringTable *s_dezRankTbl;
StringTable *s_dezIconTbl;
// A table cell points here after the cap, so the text must outlive the function. Twelve bytes hold
// the longest 32-bit int, "-2147483648", with its terminator.
char capbuf[12];

// Also sizes the buffer for folder and name. The 32 extra bytes cover the folder and slash: 20 + 1
// + 511 characters and a terminator make 533 of 544.
constexpr int RAWFILE_DUMP_NAME_CHARS = 512;
constexpr int STRINGTABLE_DUMP_NAME_CHARS = 256;

// Asset names come from zone files: an absolute name or one with a ".." component would write
// outside the dump folder.
bool DEZ_IsSafeDumpName(const char *name) {
  // The cast keeps isalpha defined for bytes above 127. name[1] is read only after a letter, so an
  // empty name is never read past its terminator.
  if (name[0] == '/' || name[0] == '\\' || (isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':')) {
    return false;
  }
  // Takes the name one component at a time, with either slash as separator. "a/../b" stops at its
  // second component, while "a..b" passes because its only component is four characters long.
  for (const char *p = name; *p;) {
    const size_t len = strcspn(p, "/\\");
    if (len == 2 && p[0] == '.' && p[1] == '.') return false;
    p += len;
    // Steps over a separator but stays on the terminator, which ends the loop.
    if (*p) ++p;
  }
  return true;
}

// Opens userraw/<folder>/<name> under fs_basepath for writing, creating the folders; null when the
// name is unsafe or too long or the file cannot be made.
FILE *DEZ_OpenDumpFile(const char *folder, const char *name, int maxChars) {
  const char *base = Cvar_VariableString("fs_basepath");
  if (!base || !*base || !DEZ_IsSafeDumpName(name)) return nullptr;
  char relative[RAWFILE_DUMP_NAME_CHARS + 32];
  // snprintf returns the length it needed, so a result of the buffer size or more means the path
  // was cut short. The limit on the name alone is the caller's and can be tighter.
  if (snprintf(relative, sizeof(relative), "%s/%s", folder, name) >= static_cast<int>(sizeof(relative)) ||
      strlen(name) >= static_cast<size_t>(maxChars)) {
    return nullptr;
  }
  char path[MAX_OSPATH];
  FS_BuildOSPathForThread(base, "userraw", relative, path, 1);
  if (!path[0]) return nullptr;
  FS_CreatePath(path);
  // Binary mode writes the bytes unchanged, so the "\r\n" row ends of a table are not expanded on
  // Windows.
  return fopen(path, "wb");
}

// Raw files of length zero get no file and are not counted. Only len bytes are written, which
// leaves out the terminating zero that the zone stores after them.
void DEZ_WriteRawFile(const RawFile *rawfile) {
  if (!rawfile || !rawfile->name || !rawfile->name[0] || !rawfile->buffer || rawfile->len <= 0) return;
  FILE *f = DEZ_OpenDumpFile("dumped_rawfiles_dedi", rawfile->name, RAWFILE_DUMP_NAME_CHARS);
  if (!f) return;
  fwrite(rawfile->buffer, 1, static_cast<size_t>(rawfile->len), f);
  fclose(f);
  ++s_dezRawDumpCount;
}

// Quotes a cell only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: a"b,c becomes "a""b,c". A null cell writes nothing, so it reads back as an empty one.
void DEZ_WriteCell(FILE *f, const char *cell) {
  if (!cell) return;
  if (!strpbrk(cell, ",\"\r\n")) {
    fputs(cell, f);
    return;
  }
  fputc('"', f);
  for (const char *p = cell; *p; ++p) {
    if (*p == '"') fputc('"', f);
    fputc(*p, f);
  }
  fputc('"', f);
}

void DEZ_WriteStringTable(const StringTable *table) {
  if (!table || !table->name || !table->values || table->rowCount <= 0 || table->columnCount <= 0) return;
  FILE *f = DEZ_OpenDumpFile("dumped_stringtables_dedi", table->name, STRINGTABLE_DUMP_NAME_CHARS);
  if (!f) return;
  for (int row = 0; row < table->rowCount; ++row) {
    for (int column = 0; column < table->columnCount; ++column) {
      if (column) fputc(',', f);
      // Cells lie row by row: with 3 columns, row 2 column 1 is values[7].
      DEZ_WriteCell(f, table->values[column + table->columnCount * row]);
    }
    fputs("\r\n", f);
  }
  fclose(f);
  ++s_dezStDumpCount;
}

void DEZ_Cmd_DumpRawfiles() {
  s_dezRawDumpCount = 0;
  Com_Printf(CON_CHANNEL_SYSTEM, "----- dumping ALL loaded rawfiles -> userraw/dumped_rawfiles_dedi/ -----\n");
  // Passing qfalse leaves out overridden entries, so a name held by several zones gives one file,
  // from the entry in force.
  DB_EnumXAssets(ASSET_TYPE_RAWFILE, [](XAssetHeader header, void *) { DEZ_WriteRawFile(header.rawfile); }, nullptr,
                 qfalse);
  Com_Printf(CON_CHANNEL_SYSTEM, "----- dumped %d rawfile(s) -----\n", s_dezRawDumpCount);
}

void DEZ_Cmd_DumpStringTables() {
  s_dezStDumpCount = 0;
  Com_Printf(CON_CHANNEL_SYSTEM, "----- dumping loaded stringtables -> userraw/dumped_stringtables_dedi/ -----\n");
  DB_EnumXAssets(ASSET_TYPE_STRINGTABLE, [](XAssetHeader header, void *) { DEZ_WriteStringTable(header.stringTable); },
                 nullptr, qfalse);
  Com_Printf(CON_CHANNEL_SYSTEM, "----- dumped %d stringtable(s) -----\n", s_dezStDumpCount);
}

// An unset cvar equals no value here, so callers must treat the unset case on their own.
bool CvarIs(const char *name, const char *value) {
  const cvar_record_t *var = Cvar_FindVar(name);
  return var && !strcmp(Cvar_VariableString(name), value);
}

// Compares names without regard to case and keeps the first match. The enumeration cannot be
// stopped early, so once found is set the later callbacks do nothing. The search state travels
// through the data pointer because a lambda passed as a plain function pointer cannot capture.
StringTable *DEZ_FindTable(const char *name) {
  struct Search {
    const char *name;
    StringTable *found;
  } search = {name, nullptr};
  DB_EnumXAssets(
      ASSET_TYPE_STRINGTABLE,
      [](XAssetHeader header, void *data) {
        auto *s = static_cast<Search *>(data);
        if (!s->found && header.stringTable->name && !Ar_stricmp(header.stringTable->name, s->name)) {
          s->found = header.stringTable;
        }
      },
      &search, qfalse);
  return search.found;
}

}  // namespace

void DEZ_RegisterAssetDumpCommands() {
  if (registered) return;
  registered = true;
  Cmd_AddCommand("dumpstringtables", DEZ_Cmd_DumpStringTables);
  Cmd_AddCommand("dumprawfile", DEZ_Cmd_DumpRawfiles);
}

// Ranks count from 0, so a mod with 55 icon ranks allows maxrank 54 at most: 69 is replaced by
// "54", while 54 is left alone. A second call with the same icon table therefore changes nothing.
void SV_DezDeferRankTable() {
  // Both are read by name: an unset sv_dez_tables counts as on, sv_dezDeferRankTable as off.
  if (Cvar_FindVar("sv_dez_tables") && CvarIs("sv_dez_tables", "0")) return;
  if (!CvarIs("sv_dezDeferRankTable", "1")) return;
  s_dezRankTbl = DEZ_FindTable("mp/ranktable.csv");
  s_dezIconTbl = DEZ_FindTable("mp/rankicontable.csv");
  if (!s_dezRankTbl || !s_dezIconTbl) {
    Com_Printf(CON_CHANNEL_SERVER, "[ZARVO] sv_dezDeferRankTable: rankTable=%p rankIconTable=%p -- one missing, no cap\n",
               static_cast<void *>(s_dezRankTbl), static_cast<void *>(s_dezIconTbl));
    return;
  }
  StringTable *ranks = s_dezRankTbl;
  StringTable *icons = s_dezIconTbl;
  // The cap reads column 1 of the rank table, hence at least two columns there, but only column 0
  // of the icon table.
  if (ranks->columnCount < 2 || icons->columnCount < 1 || icons->rowCount < 1 || !ranks->values || !icons->values) return;
  int iconRanks = 0;
  for (int row = 0; row < icons->rowCount; ++row) {
    const char *cell = icons->values[icons->columnCount * row];
    // Only rows whose first cell starts with a digit count as ranks, which leaves out headings and
    // empty rows.
    if (cell && cell[0] >= '0' && cell[0] <= '9') ++iconRanks;
  }
  if (iconRanks <= 0 || ranks->rowCount <= 0) return;
  for (int row = 0; row < ranks->rowCount; ++row) {
    const char *first = ranks->values[ranks->columnCount * row];
    if (!first || Ar_stricmp(first, "maxrank")) continue;
    // A reference to the cell's pointer inside the table, so assigning it changes what later
    // readers of the loaded table see.
    const char *&second = ranks->values[1 + ranks->columnCount * row];
    const int value = atoi(second ? second : "0");
    if (value < iconRanks) {
      Com_Printf(CON_CHANNEL_SERVER, "[ZARVO] sv_dezDeferRankTable: maxrank %d already <= %d icon ranks, no cap needed\n",
                 value, iconRanks);
    } else {
      snprintf(capbuf, sizeof(capbuf), "%d", iconRanks - 1);
      second = capbuf;
      Com_Printf(CON_CHANNEL_SERVER,
                 "[ZARVO] sv_dezDeferRankTable: capped dez mp/ranktable.csv maxrank %d -> %d (mod rankicontable has %d "
                 "ranks)\n",
                 value, iconRanks - 1, iconRanks);
    }
    return;
  }
}

// Returns null whenever the zone's weapon is not to be used. An unset sv_dez_weapons counts as on,
// but sv_dezWeaponFF and useFastFiles must both exist and be on.
WeaponDef *BG_TryLoadFFWeaponDef(const char *name) {
  if (!name || !name[0]) return nullptr;
  if (Cvar_FindVar("sv_dez_weapons") && !DB_CvarOn("sv_dez_weapons")) return nullptr;
  if (!DB_CvarOn("sv_dezWeaponFF") || !DB_CvarOn("useFastFiles")) return nullptr;
  // Must come before the lookup, which would answer a missing weapon with a default stub instead
  // of null.
  if (DB_IsXAssetDefault(ASSET_TYPE_WEAPON, name)) return nullptr;
  const auto *source = static_cast<const WeaponDef *>(DB_FindXAssetHeaderReal(ASSET_TYPE_WEAPON, name).data);
  if (!source) return nullptr;
  auto *copy = static_cast<WeaponDef *>(Hunk_AllocLowInternal(sizeof(WeaponDef)));
  if (!copy) return nullptr;
  // A shallow copy: the strings and arrays it points to still lie in the zone's memory.
  memcpy(copy, source, sizeof(WeaponDef));
  // The copy holds the same script-string ids as the source, so it takes a reference of its own
  // for each. Id 0 means no string and has none to take.
  for (uint16_t id : copy->hideTags) {
    if (id) SL_AddRefToString(id);
  }
  for (int i = 0; i < WEAPON_NOTETRACK_SOUNDS; ++i) {
    if (copy->notetrackSoundMapKeys[i]) SL_AddRefToString(copy->notetrackSoundMapKeys[i]);
    if (copy->notetrackSoundMapValues[i]) SL_AddRefToString(copy->notetrackSoundMapValues[i]);
  }
  return copy;
}
