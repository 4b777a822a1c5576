// The room of the world script tests with the configstring ranges the effect, sound, objective
// and query builtins write emptied before each test and let go of after it, and helpers that run
// one script body and find the event entities it left.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "server/sv_client.h"
#include "world_script_fixture.h"

class WorldBuiltinTest : public WorldScriptTest {
 protected:
  // Ranges of configstrings: ambient sound .. night vision, sound aliases, effects and effects on
  // tags, materials.
  static constexpr std::pair<int, int> kWritten[] = {{821, 826}, {1342, 1954}, {2002, 2258}};

  void SetUp() override {
    WorldScriptTest::SetUp();
    LoadWorld(world_test::Room());
    for (const auto &range : kWritten) {
      for (int i = range.first; i < range.second; ++i) sv.configstrings[i] = 0;
    }
  }

  void TearDown() override {
    level.startingUp = 0;
    for (const auto &range : kWritten) {
      for (int i = range.first; i < range.second; ++i) {
        if (sv.configstrings[i]) SL_RemoveRefToString(sv.configstrings[i]);
        sv.configstrings[i] = 0;
      }
    }
    WorldScriptTest::TearDown();
  }

  static std::string Configstring(int index) {
    char text[1024];
    SV_GetConfigstring(index, text, sizeof(text));
    return text;
  }

  // Runs the statements as the body of main(); what they printed, with the whole message of the
  // error they raised (its trailing line break dropped).
  std::string Run(const std::string &body) {
    EXPECT_TRUE(Start("main()\n{\n" + body + "}\n"));
    const std::string printed = print_capture::Take();
    std::string out = scrlib_test::Out();
    scrlib_test::Out().clear();
    const std::string head = "******* script runtime error *******\n";
    const size_t at = printed.find(head);
    if (at == std::string::npos) return out;
    const size_t start = at + head.size();
    std::string message = printed.substr(start, printed.find(": (file '", start) - start);
    if (!message.empty() && message.back() == '\n') message.pop_back();
    return out + "error: " + message + "\n";
  }

  // The event entities of the event in use, in entity order.
  static std::vector<gentity_s *> Events(int event) {
    std::vector<gentity_s *> found;
    for (int i = GAME_INITIAL_ENTITIES; i < MAX_GENTITIES_GAME; ++i) {
      if (g_entities[i].r.slotInUse && g_entities[i].s.eType == ET_EVENTS + event) found.push_back(&g_entities[i]);
    }
    return found;
  }

  static float Word(const gentity_s *ent, int word) {
    float value;
    memcpy(&value, &ent->s.lerp.u.anonymous.data[word], sizeof(value));
    return value;
  }
};
