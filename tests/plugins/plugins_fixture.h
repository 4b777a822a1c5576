// The plugin host in the test program: the engine services the loader needs, a home path whose
// plugins/ folder holds the built plugins, the host started afresh for each test, and the console
// text of each step.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "admin/sec_crypto.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "plugins/plugins_local.h"
#include "support/process.h"
#include "support/script_engine.h"

namespace plugins_test {

// Everything printed while it lives.
class Printed {
 public:
  Printed() {
    text().clear();
    Com_BeginRedirect(buffer_, sizeof(buffer_), [](const char *chunk, arboolean) { text() += chunk; });
  }
  ~Printed() { Com_EndRedirect(); }
  std::string str() {
    Com_EndRedirect();
    std::string all = text();
    text().clear();
    Com_BeginRedirect(buffer_, sizeof(buffer_), [](const char *chunk, arboolean) { text() += chunk; });
    return all;
  }

 private:
  static std::string &text() {
    static std::string t;
    return t;
  }
  char buffer_[8192];
};

inline std::string Console(const std::string &command) {
  Printed printed;
  Cmd_ExecuteString(command.c_str());
  return printed.str();
}

inline std::string Load(const std::string &name) {
  Printed printed;
  PHandler_Load(name.c_str());
  return printed.str();
}

// A variable of a loaded plugin, found in its own object.
template <typename T>
T *PluginData(int id, const char *symbol) {
  return static_cast<T *>(dlsym(pluginFunctions.slots[id].library, symbol));
}

class PluginHostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static zarvo_test::TempDir *root = nullptr;
    if (!root) {
      zarvo_test::InitScriptFileEngine();
      if (!Sec_Initialized()) Sec_Init();
      if (!com_developer) com_developer = Cvar_RegisterInt("developer", 0, 0, 2, 0, "Enable development options");
      root = new zarvo_test::TempDir();
      zarvo_test::StartScriptFolder(root->path(), "empty", "main() {}\n");
    }
    home_ = root->path();
  }

  void SetUp() override {
    for (const char *cmd : {"loadPlugin", "unloadPlugin", "plugins", "pluginInfo"}) Cmd_RemoveCommand(cmd);
    std::filesystem::remove_all(home_ + "/plugins");
    std::filesystem::create_directories(home_ + "/plugins");
    Printed quiet;
    PHandler_Init();
  }

  void TearDown() override {
    Printed quiet;
    for (int i = 0; i < MAX_PLUGINS; ++i)
      if (pluginFunctions.slots[i].loaded) PHandler_Unload(i);
  }

 public:
  static std::string ReadPath(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static std::string BuiltBytes(const std::string &built) { return ReadPath(std::string(ZARVO_PLUGIN_DIR) + "/" + built + ".so"); }

 protected:
  // Places a built plugin (or a copy under another name) in the home path's plugins folder.
  static void Install(const std::string &built, const std::string &as = "") {
    std::filesystem::copy_file(std::string(ZARVO_PLUGIN_DIR) + "/" + built + ".so",
                               home_ + "/plugins/" + (as.empty() ? built : as) + ".so",
                               std::filesystem::copy_options::overwrite_existing);
  }
  static void InstallBytes(const std::string &name, const std::string &bytes) {
    std::ofstream(home_ + "/plugins/" + name + ".so", std::ios::binary) << bytes;
  }
  static std::string ReadHome(const std::string &name) { return ReadPath(home_ + "/" + name); }

  static std::string home_;
};
inline std::string PluginHostTest::home_;

}  // namespace plugins_test
