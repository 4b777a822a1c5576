// Script file loading: a script name is found as "<name>.gsx" or "<name>.gsc", passed through the
// "#if isSyscallDefined" pass, parsed and compiled once per load cycle, and recorded for the load
// report. The compiler calls back into the loader for the files a script refers to.
#include <cstring>
#include <initializer_list>

#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "script/scr_compiler.h"
#include "script/scr_compiler_local.h"
#include "script/scr_stringlist.h"
#include "scrlib/scrlib.h"
#include "scrlib/scrlib_local.h"

gscLoadRecord_t s_gscLoads[MAX_GSC_LOADS];
int s_gscLoadCount;

namespace {

// 200: the deepest chain of files that load one another.
constexpr int MAX_SCRIPT_CHAIN = 200;
constexpr int MAX_SCRIPT_NAME = 64;
constexpr int MAX_CATEGORY_NAME = 64;

char callScriptStackNames[MAX_SCRIPT_CHAIN + 1][MAX_SCRIPT_NAME];
int callScriptStackPtr;
PrecacheEntry s_precacheEntries[MAX_PRECACHE_ENTRIES];

struct ChainDepth {
  ChainDepth() { ++callScriptStackPtr; }
  ~ChainDepth() { --callScriptStackPtr; }
};

// Script names come from scripts and folder listings: like every game path they may not climb
// out of the search path or name an absolute place.
bool Scr_IsSafeScriptName(const char *name) {
  return name[0] != '/' && name[0] != '\\' && FS_IsSafeGamePath(name);
}

int Scr_GscCategory(const char *canonicalName) {
  char name[MAX_CATEGORY_NAME];
  int i = 0;
  for (; canonicalName[i] && i < MAX_CATEGORY_NAME - 1; ++i) {
    char c = canonicalName[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    name[i] = c == '\\' ? '/' : c;
  }
  name[i] = 0;
  if (strstr(name, "codescripts/")) return GSC_CAT_ENGINE;
  if (strstr(name, "common_scripts/")) return GSC_CAT_COMMON;
  if (strstr(name, "character/") || strstr(name, "mptype/")) return GSC_CAT_CHARACTER;
  if (strstr(name, "maps/mp/gametypes") || strstr(name, "maps/mp/bots") || strstr(name, "scripts/")) {
    return GSC_CAT_GAME;
  }
  if (strstr(name, "maps/mp/")) return GSC_CAT_MAP;
  return GSC_CAT_OTHER;
}

void Scr_AddGscLoad(const char *filename, unsigned int canonical) {
  char path[MAX_GSC_PATH];
  Scr_LogGscPath(path, sizeof(path), filename);
  for (int i = 0; i < s_gscLoadCount; ++i) {
    if (!Ar_stricmp(s_gscLoads[i].path, path)) return;
  }
  if (s_gscLoadCount >= MAX_GSC_LOADS) return;
  gscLoadRecord_t &rec = s_gscLoads[s_gscLoadCount++];
  Ar_strncpyz(rec.path, path, sizeof(rec.path));
  rec.category = Scr_GscCategory(SL_ConvertToString(canonical));
}

// Fatal like every compile error; the compile tests and the fuzz target catch it instead.
ZARVO_NORETURN void Scr_PreCompileError(const char *detail) {
  char text[1024];
  Com_sprintf(text, sizeof(text), "****** Script Pre-Compile Error ******\n%s", detail);
  Scr_RaiseLoadError(ERR_SCRIPT, text, false);
}

// The directive's test: true when the native exists (inverted by a leading '!').
bool Scr_EvalPreCompileTest(char *line, const char *filename) {
  char *newline = strchr(line, '\n');
  if (newline) *newline = 0;
  Cmd_TokenizeString(line);
  const char *test = Cmd_Argv(1);
  bool negate = false;
  if (test[0] == '!') {
    negate = true;
    ++test;
  }
  if (Ar_stricmp(test, "isSyscallDefined")) {
    char unknown[256];
    Ar_strncpyz(unknown, test, sizeof(unknown));
    Cmd_EndTokenizedString();
    if (newline) *newline = '\n';
    Scr_PreCompileError(va("Unknown macro function: %s \n%s", unknown, filename));
  }
  const bool defined = Scr_IsSyscallDefined(Cmd_Argv(2)) != 0;
  Cmd_EndTokenizedString();
  if (newline) *newline = '\n';
  return defined != negate;
}

}  // namespace

void Scr_ScriptPreCompile(char *text, const char *filename) {
  char *search = text;
  while (char *directive = strstr(search, "#if")) {
    if (directive != text && directive[-1] == '/') {
      search = directive + 1;
      continue;
    }
    const bool test = Scr_EvalPreCompileTest(directive, filename);
    memcpy(directive, test ? "//#" : "/*#", 3);
    char *endif = strstr(directive + 3, "#endif");
    if (!endif) {
      Scr_PreCompileError(va("Expected #endif, none found\n%s", filename));
    }
    char *elseDirective = strstr(directive + 3, "#else");
    if (elseDirective && elseDirective < endif) {
      memcpy(elseDirective, test ? "/*#el" : "#el*/", 5);
      memcpy(endif, test ? "#eif*/" : "//#eif", 6);
    } else {
      memcpy(endif, test ? "//#eif" : "#eif*/", 6);
    }
    search = endif;
  }
}

void Scr_LogGscPath(char *out, int size, const char *name) {
  if (!out || size < 1) return;
  char path[128];
  const char *game = Cvar_VariableString("fs_game");
  if (game && game[0]) {
    Com_sprintf(path, sizeof(path), "%s/%s", game, name);
  } else {
    Ar_strncpyz(path, name, sizeof(path));
  }
  int i = 0;
  for (; path[i] && i < size - 1; ++i) out[i] = path[i] == '/' ? '\\' : path[i];
  out[i] = 0;
}

unsigned int Scr_LoadScriptInternal(const char *filename, PrecacheEntry *entries, int entriesCount) {
  Ar_strncpyz(callScriptStackNames[callScriptStackPtr], filename, MAX_SCRIPT_NAME);
  if (callScriptStackPtr >= MAX_SCRIPT_CHAIN) {
    Com_Printf(CON_CHANNEL_PARSERSCRIPT, "Called too many scripts in chain\nThe scripts are:\n");
    for (int i = MAX_SCRIPT_CHAIN; i >= 0; --i) {
      Com_Printf(CON_CHANNEL_PARSERSCRIPT, "*%d: %s\n", i, callScriptStackNames[i]);
    }
    Com_Error(ERR_FATAL, "CallscriptStack overflowed");
  }
  ChainDepth depth;
  if (!Scr_IsSafeScriptName(filename)) return 0;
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
    Com_sprintf(extFilename, sizeof(extFilename), "%s.%s", filename, ext);
    text = Scr_AddSourceBuffer(filename, extFilename, static_cast<const char *>(TempMalloc(0)));
    if (text) break;
  }
  if (!text) return 0;

  Scr_ScriptPreCompile(text, extFilename);
  // A nested load runs inside the outer file's compile: its "#using_animtree" is its own.
  const int usingTreeIndex = scrCompileGlob.usingTreeIndex;
  scrCompileGlob.usingTreeIndex = 0;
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
  scrCompileGlob.usingTreeIndex = usingTreeIndex;
  Scr_AddGscLoad(filename, static_cast<unsigned int>(canonical));
  return filePosId;
}

unsigned int Scr_LoadScript(const char *filename) { return Scr_LoadScriptInternal(filename, s_precacheEntries, 0); }
