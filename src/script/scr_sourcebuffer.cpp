// Script source buffers and code positions: reads a script file's text for the compiler, keeps a
// line-split copy of every file of the load (developer mode only) and turns a code position into
// file, line, column and source line for compile errors, run-time errors and the dumps.
// The opcode-to-source table itself is the load cycle's (scr_loadcycle.cpp). Main thread only.
#include <cstring>
#include <vector>

#include "assets/assets.h"
#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "script/scr_compiler.h"

scrParserPub_t gScrParserPub;

namespace {

// 1024: the line buffers of the printers; a longer line is cut to 1023 bytes.
constexpr int MAX_LINE_COPY = SCR_LINE_TEXT_SIZE - 1;

// Nothing restores saved games here, so the mark after a file name is always empty.
const char *const s_savegameMark = "";

// The two positions that name no code: a frozen thread and a removed one.
bool PrintSpecialCodePos(int channel, const char *codePos) {
  if (!codePos) {
    Com_Printf(channel, "<frozen thread>\n");
    return true;
  }
  if (codePos == g_EndPos) {
    Com_Printf(channel, "<removed thread>\n");
    return true;
  }
  return false;
}

bool Scr_UseFastFile() { return com_useFastFiles && com_useFastFiles->current.enabled; }

}  // namespace

char *Scr_ReadFile_FastFile(const char *filename, const char *extFilename, const char *codePos) {
  const char *text = nullptr;
  int len = -1;
  if (Scr_UseFastFile()) {
    RawFile *rawfile = DB_FindXAssetHeaderReal(ASSET_TYPE_RAWFILE, extFilename).rawfile;
    if (rawfile) {
      text = rawfile->buffer;
      len = static_cast<int>(strlen(text));
    }
  }
  Scr_AddSourceBufferInternal(extFilename, codePos, text, len, true);
  return const_cast<char *>(text);
}

namespace {

// The text of the loose file read last. A text is needed only while its file is parsed (a
// script) or read (an animation tree), and no other file is read before that ends: one buffer,
// kept from file to file, serves them all instead of temporary memory committed and released for
// each. A buffer far larger than the file at hand is given back first.
std::vector<char> g_fileText;
constexpr size_t FILE_TEXT_KEPT = 1 << 20;

// The text of a file opened for reading, len bytes, in that buffer and as a source buffer.
char *ReadOpenScriptFile(const char *extFilename, const char *codePos, FileHandle f, int len) {
  const size_t size = static_cast<size_t>(len) + 1;
  if (g_fileText.size() > FILE_TEXT_KEPT && g_fileText.size() > 4 * size) std::vector<char>().swap(g_fileText);
  if (g_fileText.size() < size) g_fileText.resize(size);
  char *text = g_fileText.data();
  FS_Read(text, len, f);
  text[len] = 0;
  FS_FCloseFile(f);
  Scr_AddSourceBufferInternal(extFilename, codePos, text, len, true);
  return text;
}

}  // namespace

char *Scr_ReadFile_LoadObj(const char *filename, const char *extFilename, const char *codePos) {
  FileHandle f;
  const int len = FS_FOpenFileByMode(extFilename, &f, FS_READ);
  if (len < 0) {
    Scr_AddSourceBufferInternal(extFilename, codePos, nullptr, -1, true);
    return nullptr;
  }
  return ReadOpenScriptFile(extFilename, codePos, f, len);
}

char *Scr_ReadFile(const char *filename, const char *extFilename, const char *codePos) {
  FileHandle f;
  // A loose or archived file found by the search path wins over a rawfile asset. It is read
  // through the handle that found it.
  const int len = FS_FOpenFileByMode(extFilename, &f, FS_READ);
  if (len >= 0 && f) return ReadOpenScriptFile(extFilename, codePos, f, len);
  return Scr_ReadFile_FastFile(filename, extFilename, codePos);
}

char *Scr_AddSourceBuffer(const char *filename, const char *extFilename, const char *codePos) {
  return Scr_ReadFile(filename, extFilename, codePos);
}

unsigned int Scr_GetSourceBuffer(const char *codePos) {
  if (!gScrParserPub.sourceBufferLookupLen) return 0;
  unsigned int bufferIndex;
  for (bufferIndex = gScrParserPub.sourceBufferLookupLen - 1; bufferIndex; --bufferIndex) {
    const char *start = gScrParserPub.sourceBufferLookup[bufferIndex].codePos;
    if (start && start <= codePos) break;
  }
  return bufferIndex;
}

unsigned int Scr_GetPrevSourcePosOpcodeLookup(const char *codePos) {
  if (!gScrParserGlob.opcodeLookupLen) return 0;  // entry 0 then holds no records
  unsigned int low = 0;
  unsigned int high = gScrParserGlob.opcodeLookupLen - 1;
  while (low <= high) {
    const unsigned int middle = (low + high) / 2;
    if (codePos < gScrParserGlob.opcodeLookup[middle].codePos) {
      if (!middle) return 0;
      high = middle - 1;
    } else {
      low = middle + 1;
      if (low == gScrParserGlob.opcodeLookupLen || codePos < gScrParserGlob.opcodeLookup[low].codePos) return middle;
    }
  }
  return 0;
}

unsigned int Scr_GetPrevSourcePos(const char *codePos, unsigned int index) {
  const OpcodeLookup &op = gScrParserGlob.opcodeLookup[Scr_GetPrevSourcePosOpcodeLookup(codePos)];
  // An index past the opcode's records would read another opcode's: it names the last one.
  if (!op.sourcePosCount) return 0;
  if (index >= op.sourcePosCount) index = op.sourcePosCount - 1;
  return gScrParserGlob.sourcePosLookup[op.sourcePosIndex + index].sourcePos;
}

// The mode marker before a file sits at -1: a syntax error there (a file that begins with "+"
// scans as "++" with the marker) is shown at the first byte instead of far past the text.
namespace {
unsigned int TextPosition(unsigned int sourcePos) { return static_cast<int>(sourcePos) < 0 ? 0 : sourcePos; }
}  // namespace

unsigned int Scr_GetLineNumInternal(const char *buf, unsigned int sourcePos, const char **startLine, int *col) {
  sourcePos = TextPosition(sourcePos);
  *startLine = buf;
  unsigned int lineNum = 0;
  const char *end = buf + sourcePos;
  for (const char *p = buf; (p = static_cast<const char *>(memchr(p, 0, static_cast<size_t>(end - p)))); ++p) {
    *startLine = p + 1;
    ++lineNum;
  }
  *col = static_cast<int>(end - *startLine);
  return lineNum;
}

void Scr_CopyFormattedLine(char *line, const char *rawLine) {
  int len = static_cast<int>(strnlen(rawLine, MAX_LINE_COPY));
  memcpy(line, rawLine, static_cast<size_t>(len));
  char *end = line + len;
  for (char *tab = line; (tab = static_cast<char *>(memchr(tab, '\t', static_cast<size_t>(end - tab)))); ++tab) *tab = ' ';
  if (len && line[len - 1] == '\r') --len;
  line[len] = 0;
}

unsigned int Scr_GetLineInfo(const char *buf, unsigned int sourcePos, int *col, char *line) {
  if (!buf) {
    *col = 0;
    line[0] = 0;
    return 0;
  }
  const char *startLine;
  const unsigned int lineNum = Scr_GetLineNumInternal(buf, sourcePos, &startLine, col);
  Scr_CopyFormattedLine(line, startLine);
  return lineNum;
}

unsigned int Scr_GetFunctionLineNumInternal(const char *buf, unsigned int sourcePos, const char **startLine) {
  sourcePos = TextPosition(sourcePos);
  *startLine = buf;
  unsigned int functionLine = 0;
  const char *prevLine = buf;
  unsigned int lineNum = 0;
  const char *end = buf + sourcePos;
  for (const char *p = buf; (p = static_cast<const char *>(memchr(p, 0, static_cast<size_t>(end - p)))); ++p) {
    // A line that begins with "{" makes the line before it the header of the function.
    if (p[1] == '{') {
      *startLine = prevLine;
      functionLine = lineNum;
    }
    prevLine = p + 1;
    ++lineNum;
  }
  return functionLine;
}

unsigned int Scr_GetFunctionInfo(const char *buf, unsigned int sourcePos, char *line) {
  const char *startLine;
  const unsigned int lineNum = Scr_GetFunctionLineNumInternal(buf, sourcePos, &startLine);
  Scr_CopyFormattedLine(line, startLine);
  return lineNum;
}

const char *Scr_PrevCodePosFileName(const char *codePos) {
  if (!codePos) return "<frozen thread>";
  if (codePos == g_EndPos) return "<removed thread>";
  if (gScrVarPub.programStart && Scr_IsInOpcodeMemory(codePos)) {
    if (!gScrParserPub.sourceBufferLookup) return nullptr;
    return gScrParserPub.sourceBufferLookup[Scr_GetSourceBuffer(codePos - 1)].buf;
  }
  return codePos;
}

bool Scr_PrevCodePosFileNameMatches(const char *codePos, const char *fileName) {
  const char *name = Scr_PrevCodePosFileName(codePos);
  return name && Ar_stristr(name, fileName) != nullptr;
}

const char *Scr_PrevCodePosFunctionName(const char *codePos) {
  if (!codePos) return "<frozen thread>";
  if (codePos == g_EndPos) return "<removed thread>";
  if (!Scr_IsInOpcodeMemory(codePos) || !gScrParserPub.sourceBufferLookup) return "<unknown>";
  const SourceBufferInfo &info = gScrParserPub.sourceBufferLookup[Scr_GetSourceBuffer(codePos - 1)];
  if (!info.sourceBuf) return "<unknown>";
  const char *startLine;
  Scr_GetFunctionLineNumInternal(info.sourceBuf, Scr_GetPrevSourcePos(codePos - 1, 0), &startLine);
  return startLine;
}

void Scr_GetTextSourcePos(const char *buf, const char *codePos, char *line) {
  line[0] = 0;
  if (!gScrVarPub.scriptDeveloper || !codePos || !Scr_IsInOpcodeMemory(codePos) || !gScrParserGlob.opcodeLookup) {
    return;
  }
  const SourceBufferInfo &info = gScrParserPub.sourceBufferLookup[Scr_GetSourceBuffer(codePos - 1)];
  int col;
  Scr_GetLineInfo(info.sourceBuf, Scr_GetPrevSourcePos(codePos - 1, 0), &col, line);
}

void Scr_PrintSourcePos(int channel, const char *filename, const char *buf, unsigned int sourcePos) {
  char line[SCR_LINE_TEXT_SIZE];
  int col;
  const unsigned int lineNum = Scr_GetLineInfo(buf, sourcePos, &col, line);
  Com_Printf(channel, "(file '%s'%s, line %d)\n", filename, s_savegameMark, lineNum + 1);
  Com_Printf(channel, "%s\n", line);
  // One space per column puts the star under the offending character.
  char marker[SCR_LINE_TEXT_SIZE + 2];
  const int n = col < 0 ? 0 : col < SCR_LINE_TEXT_SIZE ? col : SCR_LINE_TEXT_SIZE;
  memset(marker, ' ', static_cast<size_t>(n));
  marker[n] = '*';
  marker[n + 1] = 0;
  Com_Printf(channel, "%s\n", marker);
}

void Scr_PrintPrevCodePos(int channel, const char *codePos, unsigned int index) {
  if (PrintSpecialCodePos(channel, codePos)) return;
  if (gScrVarPub.scriptDeveloper) {
    if (gScrVarPub.programStart && Scr_IsInOpcodeMemory(codePos) && gScrParserGlob.opcodeLookup) {
      const SourceBufferInfo &info = gScrParserPub.sourceBufferLookup[Scr_GetSourceBuffer(codePos - 1)];
      Scr_PrintSourcePos(channel, info.buf, info.sourceBuf, Scr_GetPrevSourcePos(codePos - 1, index));
      return;
    }
  } else if (Scr_IsInOpcodeMemory(codePos - 1)) {
    Com_Printf(channel, "@ %d\n", static_cast<int>(codePos - gScrVarPub.programStart));
    return;
  }
  Com_Printf(channel, "%s\n\n", codePos);
}

void Scr_PrintSourcePosSummary(int channel, const char *filename) {
  Com_Printf(channel, "%s%s\t\n", filename, s_savegameMark);
}

void Scr_PrintFunctionPosSpreadSheet(int channel, const char *filename, const char *buf, unsigned int sourcePos) {
  char line[SCR_LINE_TEXT_SIZE];
  const unsigned int lineNum = buf ? Scr_GetFunctionInfo(buf, sourcePos, line) : 0;
  if (!buf) line[0] = 0;
  Com_Printf(channel, "%s%s\t%d\t%s\n", filename, s_savegameMark, lineNum + 1, line);
}

void Scr_PrintSourcePosSpreadSheet(int channel, const char *filename, const char *buf, unsigned int sourcePos) {
  char line[SCR_LINE_TEXT_SIZE];
  int col;
  const unsigned int lineNum = Scr_GetLineInfo(buf, sourcePos, &col, line);
  Com_Printf(channel, "%s%s\t%d\t%s\t%d\n", filename, s_savegameMark, lineNum + 1, line, col);
}

void Scr_PrintPrevCodePosSpreadSheet(int channel, const char *codePos, bool summary, bool functionSummary) {
  if (PrintSpecialCodePos(channel, codePos)) return;
  if (!Scr_IsInOpcodeMemory(codePos) || !gScrParserGlob.opcodeLookup) {
    Com_Printf(channel, "%s\n", codePos);
    return;
  }
  const SourceBufferInfo &info = gScrParserPub.sourceBufferLookup[Scr_GetSourceBuffer(codePos - 1)];
  const unsigned int sourcePos = Scr_GetPrevSourcePos(codePos - 1, 0);
  if (summary) Scr_PrintSourcePosSummary(channel, info.buf);
  else if (functionSummary) Scr_PrintFunctionPosSpreadSheet(channel, info.buf, info.sourceBuf, sourcePos);
  else Scr_PrintSourcePosSpreadSheet(channel, info.buf, info.sourceBuf, sourcePos);
}
