// Info-string files, raw text files and string-table lookups, each read from the asset database
// with zone files and from loose files otherwise. The world record, the BSP operations and the
// constant configstrings live in com_world.cpp, com_bsp_lumps.cpp and com_constconfigstrings.cpp.
#include <cstring>

#include "assets/assets.h"
#include "core/arshared.h"
#include "core/com_dataloaders.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/info.h"

namespace {

// Fetches info strings, raw texts and string-table cells, with com_useFastFiles choosing between
// the asset database and loose files. Info strings must begin with an identifying prefix, which is
// stripped before the rest is validated; raw texts are returned unchecked. String tables come from
// the asset database alone and are searched row by row. Where a returned text lives depends on its
// source: inside the asset, in the caller's buffer, or in a file buffer that has to be released.
constexpr int INFO_STRING_FILE_MAX_BODY = INFO_STRING_FILE_BUFFER - 1;  // and the terminator
// String-table errors print on their own channel so that filters can single them out.
constexpr conChannel_t CON_CHANNEL_STRINGTABLE = 13;

void Com_ValidateInfoStringFile(const char *text, const char *fileName, const char *fileDesc) {
  if (!Info_Validate(text)) Com_Error(ERR_DROP, "\x15" "File [%s] is not a valid %s\n", fileName, fileDesc);
}

}  // namespace

const char *Com_LoadInfoString_FastFile(const char *fileName, const char *fileDesc, const char *identString) {
  const RawFile *rawfile = DB_FindXAssetHeaderReal(ASSET_TYPE_RAWFILE, fileName).rawfile;
  if (!rawfile || !rawfile->buffer) {
    // The lines below dereference rawfile, so they rely on this drop not returning.
    Com_Error(ERR_DROP, "\x15" "Could not load %s file [%s]\n", fileDesc, fileName);
  }
  size_t identLen = strlen(identString);
  if (strncmp(rawfile->buffer, identString, identLen) != 0) {
    Com_Error(ERR_DROP, "\x15" "File [%s] is not a %s file\n", fileName, fileDesc);
  }
  // Points into the asset just past the prefix; nothing is copied, so the size limit of loose
  // files does not apply here.
  return rawfile->buffer + identLen;
}

const char *Com_LoadInfoString_LoadObj(const char *fileName, const char *fileDesc, const char *identString,
                                       char *buffer) {
  FileHandle f;
  int fileLen = FS_FOpenFileRead(fileName, &f);
  if (!f || fileLen < 0) {
    if (f) FS_FCloseFile(f);
    Com_Error(ERR_DROP, "\x15" "Could not load %s [%s]\n", fileDesc, fileName);
  }
  // Every refusal closes the file first: a drop must not leak the handle.
  int identLen = static_cast<int>(strlen(identString));
  // The length test comes first so that the read cannot overrun the buffer, which serves here as
  // scratch space for the prefix.
  if (identLen > INFO_STRING_FILE_MAX_BODY || FS_Read(buffer, identLen, f) != identLen ||
      memcmp(buffer, identString, static_cast<size_t>(identLen)) != 0) {
    FS_FCloseFile(f);
    Com_Error(ERR_DROP, "\x15" "File [%s] is not a %s\n", fileName, fileDesc);
  }
  // Only the body has to fit: an 8200-byte file with a 12-byte prefix leaves 8188 bytes, within
  // the 8191 allowed.
  int bodyLen = fileLen - identLen;
  if (bodyLen > INFO_STRING_FILE_MAX_BODY) {
    FS_FCloseFile(f);
    Com_Error(ERR_DROP, "\x15" "File [%s] is too long of a %s to parse\n", fileName, fileDesc);
  }
  // Reading continues after the prefix and overwrites it from the start of the buffer. A short
  // read is terminated where it stopped, and a failed one gives an empty string.
  int got = FS_Read(buffer, bodyLen, f);
  buffer[got > 0 ? got : 0] = '\0';
  FS_FCloseFile(f);
  return buffer;
}

const char *Com_LoadInfoString(const char *fileName, const char *fileDesc, const char *identString, char *buffer) {
  // Only the loose-file path fills buffer, so callers must use the returned pointer.
  const char *text = com_useFastFiles->current.enabled ? Com_LoadInfoString_FastFile(fileName, fileDesc, identString)
                                                       : Com_LoadInfoString_LoadObj(fileName, fileDesc, identString, buffer);
  Com_ValidateInfoStringFile(text, fileName, fileDesc);
  return text;
}

const char *Com_LoadRawTextFile_FastFile(const char *name) {
  const RawFile *rawfile = DB_FindXAssetHeaderReal(ASSET_TYPE_RAWFILE, name).rawfile;
  return rawfile ? rawfile->buffer : nullptr;
}

const char *Com_LoadRawTextFile_LoadObj(const char *name) {
  void *buffer;
  // On failure buffer is never read, so it needs no initial value.
  if (FS_ReadFile(name, &buffer) < 0) return nullptr;
  return static_cast<const char *>(buffer);
}

const char *Com_LoadRawTextFile(const char *name) {
  return com_useFastFiles->current.enabled ? Com_LoadRawTextFile_FastFile(name) : Com_LoadRawTextFile_LoadObj(name);
}

// The switch is read again here, so it must hold the same value as when the text was loaded;
// otherwise an asset's text would be freed or a file buffer kept.
void Com_UnloadRawTextFile(const char *text) {
  // Asset texts belong to their zone.
  if (text && !com_useFastFiles->current.enabled) FS_FreeFile(const_cast<char *>(text));
}

StringTable *StringTable_GetAsset(const char *name, StringTable **out) {
  if (!com_useFastFiles->current.enabled) {
    Com_Error(ERR_DROP, "Trying to use a string table with fast file loading disabled.");
  }
  StringTable *table = DB_FindXAssetHeaderReal(ASSET_TYPE_STRINGTABLE, name).stringTable;
  if (out) *out = table;
  return table;
}

// Cells are stored row by row: with 4 columns, row 2, column 1 is values[1 + 4 * 2], index 9. A
// position outside the table and an empty cell pointer both give "".
const char *StringTable_GetColumnValueForRow(const StringTable *table, int row, int column) {
  if (!table || row < 0 || row >= table->rowCount || column < 0 || column >= table->columnCount) return "";
  const char *cell = table->values[column + table->columnCount * row];
  return cell ? cell : "";
}

const char *StringTable_Lookup(const StringTable *table, int comparisonColumn, const char *value, int valueColumn) {
  if (!table) {
    Com_PrintError(CON_CHANNEL_STRINGTABLE, "Unable to find the lookup table in the fastfile, aborting lookup\n");
    return "";
  }
  // The loop below indexes the cells directly and depends on this check. A bad valueColumn is not
  // an error; it yields "" through StringTable_GetColumnValueForRow.
  if (comparisonColumn < 0 || comparisonColumn >= table->columnCount) {
    Com_Error(ERR_DROP, "Unable to compare against column number %i - there are only %i columns", comparisonColumn,
              table->columnCount);
  }
  if (!value) return "";
  // From the last row: with duplicate keys the last one wins.
  for (int row = table->rowCount - 1; row >= 0; --row) {
    const char *cell = table->values[comparisonColumn + table->columnCount * row];
    // The first hit ends the search even when its value cell is empty; earlier rows with the same
    // key are not tried.
    if (cell && Ar_stricmp(cell, value) == 0) return StringTable_GetColumnValueForRow(table, row, valueColumn);
  }
  return "";
}
