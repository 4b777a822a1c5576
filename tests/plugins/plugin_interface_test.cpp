// The exported interface as a plugin author sees it: the server program exports exactly the
// functions plugin_api.h declares, and the sample plugin needs nothing of the server but them.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/process.h"

namespace {

std::set<std::string> Lines(const std::string &text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.insert(line);
  return out;
}

std::set<std::string> DeclaredExports() {
  std::ifstream in(std::string(ZARVO_SOURCE_DIR) + "/src/plugins/plugin_api.h");
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  text = text.substr(text.find("PLUGIN_EXTERN_C_BEGIN"));
  std::set<std::string> names;
  const std::regex declaration(R"(\b(Plugin_[A-Za-z0-9_]+|PHandler_Error)\s*\()");
  for (std::sregex_iterator it(text.begin(), text.end(), declaration), end; it != end; ++it) names.insert((*it)[1]);
  return names;
}

TEST(PluginInterfaceTest, TheProgramExportsExactlyTheDeclaredInterface) {
  const std::set<std::string> declared = DeclaredExports();
  EXPECT_EQ(declared.size(), 185u);
  // Our own definitions in the dynamic symbol table: functions and data of the program, leaving
  // out the C++ library's template code it must share with the loaded C++ library, and the
  // libraries' variables the program reads (a program that is not position-independent holds a
  // copy of each, made at its load).
  const std::set<std::string> listed = Lines(zarvo_test::RunCommand(
      std::string("nm -D --defined-only ") + ZARVO_BINARY +
      " | awk '$2 ~ /^[TDBR]$/ {print $3}' | grep -v '^_ZN\\?St\\|^_IO_stdin_used$\\|^_fini$\\|^_init$' | sed 's/@.*//'"));
  const std::set<std::string> copied = Lines(zarvo_test::RunCommand(
      std::string("readelf -rW ") + ZARVO_BINARY + " | awk '$3 == \"R_386_COPY\" {print $5}' | sed 's/@.*//'"));
  std::set<std::string> exported;
  for (const std::string &name : listed)
    if (!copied.count(name)) exported.insert(name);
  EXPECT_EQ(exported, declared);
  // The sample plugin binds to nothing of the server outside the interface.
  const std::set<std::string> used = Lines(zarvo_test::RunCommand(
      std::string("nm -D --undefined-only ") + ZARVO_PLUGIN_DIR + "/lastingbans.so | awk '{print $2}' | grep '^Plugin_'"));
  for (const std::string &name : used) EXPECT_TRUE(declared.count(name)) << name;
  EXPECT_GE(used.size(), 25u);
}

}  // namespace
