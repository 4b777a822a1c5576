// Script file loading while the script library is not built: a script name is found as
// "<name>.gsx" or "<name>.gsc", parsed and compiled once per load cycle. The pre-compile pass of
// "#if isSyscallDefined" blocks and the load report are not done yet: such a block reaches the
// scanner unchanged and fails as a bad token. The scanner's fatal faults are raised here too.
#include <cstdarg>
#include <cstdio>
#include <initializer_list>

#include "core/common.h"
#include "script/scr_compiler.h"
#include "script/scr_stringlist.h"

namespace {

// 200: the deepest chain of files that load one another.
constexpr int MAX_SCRIPT_CHAIN = 200;
constexpr int MAX_SCRIPT_NAME = 64;

int callScriptStackPtr;
PrecacheEntry s_precacheEntries[MAX_PRECACHE_ENTRIES];

struct ChainDepth {
  ChainDepth() { ++callScriptStackPtr; }
  ~ChainDepth() { --callScriptStackPtr; }
};

}  // namespace

void Scr_YYACError(const char *format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof(text), format, ap);
  va_end(ap);
  Scr_RaiseLoadError(ERR_SCRIPT, text, false);
}

unsigned int Scr_LoadScriptInternal(const char *filename, PrecacheEntry *entries, int entriesCount) {
  if (callScriptStackPtr >= MAX_SCRIPT_CHAIN) Com_Error(ERR_FATAL, "CallscriptStack overflowed");
  ChainDepth depth;
  const int canonical = Scr_CreateCanonicalFilename(filename);
  if (FindVariable(gScrCompilePub.loadedScripts, static_cast<unsigned int>(canonical))) {
    const unsigned int fileId = FindVariable(gScrCompilePub.scripts, static_cast<unsigned int>(canonical));
    SL_RemoveRefToString(canonical);
    return fileId ? FindObject(fileId) : 0;
  }
  // The load keeps the name, the key of its tables, until the cycle ends.
  SL_TransferRefToUser(canonical, SL_USER_LOAD);
  const unsigned int loadedId = GetNewVariable(gScrCompilePub.loadedScripts, static_cast<unsigned int>(canonical));
  const char *oldSourceBuf = gScrParserPub.sourceBuf;
  char extFilename[MAX_SCRIPT_NAME + 4];
  char *text = nullptr;
  for (const char *ext : {"gsx", "gsc"}) {
    snprintf(extFilename, sizeof(extFilename), "%s.%s", filename, ext);
    text = Scr_AddSourceBuffer(filename, extFilename, static_cast<const char *>(TempMalloc(0)));
    if (text) break;
  }
  if (!text) return 0;

  gScrCompilePub.precacheCount = 0;
  Scr_InitAllocNode();
  const char *oldFilename = gScrParserPub.scriptfilename;
  gScrParserPub.scriptfilename = extFilename;
  gScrCompilePub.inputText = "+";
  gScrCompilePub.queuedInputText = text;
  sval_u root;
  ScriptParse(&root, 0);
  const unsigned int filePosId = SGetObjectA(GetVariable(gScrCompilePub.scripts, static_cast<unsigned int>(canonical)));
  ScriptCompile(root, filePosId, loadedId, entries, entriesCount);
  gScrParserPub.scriptfilename = oldFilename;
  gScrParserPub.sourceBuf = oldSourceBuf;
  return filePosId;
}

unsigned int Scr_LoadScript(const char *filename) { return Scr_LoadScriptInternal(filename, s_precacheEntries, 0); }
