// The sample game folder that the build writes (sample-base/ beside the server binary), read as
// the server reads it: through its own filesystem with the folder as the base path.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "assets/db_local.h"
#include "core/ar_parse.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/sys_thread.h"
#include "support/scratch.h"

namespace sample_test {

// The lines of a text, without their line feeds.
inline std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The tokens of a text as the engine's token parser reads them (quoted text is one token).
inline std::vector<std::string> Tokens(const std::string &text) {
  std::vector<std::string> out;
  Com_BeginParseSession("sample");
  const char *p = text.c_str();
  for (const char *token = Com_Parse(&p); p && *token; token = Com_Parse(&p)) out.emplace_back(token);
  Com_EndParseSession();
  return out;
}

inline void WriteText(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The scripts a map start loads with the labels it binds in each (the script-command callback is
// optional, the rest required); war and dm are the game types that g_gametype's defaults and the
// loader's fallback name; the map's own script is optional to the loader, but the sample has one.
struct ScriptLabels {
  const char *script;
  std::vector<const char *> labels;
};
inline const std::vector<ScriptLabels> &MapStartScripts() {
  static const std::vector<ScriptLabels> scripts = {
      {"codescripts/delete", {"main"}},
      {"codescripts/struct", {"initstructs", "createstruct"}},
      {"maps/mp/gametypes/_callbacksetup",
       {"CodeCallback_StartGameType", "CodeCallback_PlayerConnect", "CodeCallback_PlayerDisconnect",
        "CodeCallback_PlayerDamage", "CodeCallback_PlayerKilled", "CodeCallback_PlayerLastStand",
        "CodeCallback_ScriptCommand"}},
      {"maps/mp/mp_sample", {"main"}},
      {"maps/mp/gametypes/war", {"main"}},
      {"maps/mp/gametypes/dm", {"main"}},
  };
  return scripts;
}

inline std::string SampleBase() { return std::filesystem::path(ZARVO_BINARY).parent_path().string() + "/sample-base"; }

// Loads one zone of the sample folder as the database thread does, with zone files on.
inline bool LoadSampleZone(const std::string &name, int flags) {
  const std::string path = SampleBase() + "/zone/" + name + ".ff";
  Sys_WakeDatabase2();
  const bool loaded = DB_LoadZoneFile(name.c_str(), flags, path.c_str(), DB_ZONE_COMMON);
  DB_PostLoadXZone();
  return loaded;
}

// The filesystem started on the sample folder with a scratch home, once per test suite.
class SampleFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Com_InitLoaderServices({.upTo = COM_LOADER_FILES});
    home_ = zarvo_test::MakeScratchFolder("zarvo-sample-XXXXXX");
    Cvar_Set("fs_basepath", SampleBase().c_str());
    Cvar_Set("fs_homepath", home_.c_str());
    FS_Startup("main");
  }
  static void TearDownTestSuite() {
    FS_Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  // The whole file as the search path finds it; `found` is false when there is none.
  static std::string Read(const std::string &path, bool *found = nullptr) {
    void *buffer = nullptr;
    int length = FS_ReadFile(path.c_str(), &buffer);
    if (found) *found = length >= 0 && buffer;
    if (length < 0 || !buffer) return "";
    std::string text(static_cast<const char *>(buffer), static_cast<size_t>(length));
    FS_FreeFile(buffer);
    return text;
  }

  static inline std::string home_;
};

}  // namespace sample_test
