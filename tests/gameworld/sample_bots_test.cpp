// The sample bots' choice of enemy, run from the sample's own script in the fixture's room (its
// pillar hides some eyes from others): over random lists, windows and kept enemies, the bot takes
// the nearest candidate in sight that is playing, on the enemy side and not itself, the earlier one
// on a tie, with the kept enemy looked at first and only while the list is longer than a tick's
// looks.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "world_script_fixture.h"

namespace {

std::string SampleBotsScript() {
  std::ifstream in(std::string(ZARVO_SOURCE_DIR) + "/tools/samplecontent/content/kx_sample/maps/mp/gametypes/_bots.gsc");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Candidate {
  float eye[3];
  bool playing;
  const char *team;
};

struct Case {
  float eye[3];
  std::vector<Candidate> list;
  int self = -1;  // the bot's own place on the list (a free-for-all), or -1
  int had = -1;   // the kept enemy: a place on the list, -2 one that is not on it, -1 none
  Candidate hadOff{};
  bool all = false;  // a free-for-all ("all"), else the enemies are "axis"
  int looks = 4;
  int start = 0;
};

float DistanceSquared(const float *a, const float *b) {
  const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
}

// What the bot must choose: the list place, -2 for the kept enemy off the list, -1 for none. The
// sight line from the bot's eye to each candidate's (sighted[i], sightedHad for the kept enemy off
// the list) comes from the script's own sight trace.
int Expected(const Case &c, const std::string &sighted, bool sightedHad) {
  int best = -1;
  float bestDistance = 0;
  const int count = static_cast<int>(c.list.size());
  auto consider = [&](int place, const Candidate &who) {
    if (!who.playing || place == c.self || (!c.all && std::string(who.team) != "axis")) return;
    if (!(place == -2 ? sightedHad : sighted[place] == '1')) return;
    const float d = DistanceSquared(c.eye, who.eye);
    if (best != -1 && !(d < bestDistance)) return;
    best = place;
    bestDistance = d;
  };
  if (count > c.looks && c.had != -1) consider(c.had, c.had == -2 ? c.hadOff : c.list[c.had]);
  const int looks = count > c.looks ? c.looks : count;
  for (int n = 0; n < looks; ++n) {
    const int i = (c.start + n) % count;
    consider(i, c.list[i]);
  }
  return best;
}

std::string Vector(const float *v) {
  char text[96];
  snprintf(text, sizeof(text), "(%.3f, %.3f, %.3f)", v[0], v[1], v[2]);
  return text;
}

std::string Struct(const std::string &name, const Candidate &c) {
  return "  " + name + " = spawnstruct();\n  " + name + ".sessionstate = \"" + (c.playing ? "playing" : "dead") +
         "\";\n  " + name + ".sessionteam = \"" + c.team + "\";\n";
}

// One case as a function of its own: builds the lists, asks the bot, prints the place it chose.
std::string CaseFunction(int n, const Case &c) {
  std::string f = "case" + std::to_string(n) + "()\n{\n  scan = [];\n  eyes = [];\n  bot = spawnstruct();\n";
  for (size_t i = 0; i < c.list.size(); ++i) {
    const std::string name = "t" + std::to_string(i);
    if (static_cast<int>(i) == c.self) {
      f += "  " + name + " = bot;\n  bot.sessionstate = \"playing\";\n  bot.sessionteam = \"axis\";\n";
    } else {
      f += Struct(name, c.list[i]);
    }
    f += "  scan[" + std::to_string(i) + "] = " + name + ";\n  eyes[" + std::to_string(i) +
         "] = " + Vector(c.list[i].eye) + ";\n";
  }
  f += "  had = undefined;\n";
  if (c.had >= 0) f += "  had = t" + std::to_string(c.had) + ";\n";
  if (c.had == -2) f += Struct("had", c.hadOff) + "  hadEye = " + Vector(c.hadOff.eye) + ";\n";
  const std::string side = c.all ? "all" : "axis";
  f += "  level.botTargets = [];\n  level.botEyes = [];\n  level.botTargets[\"" + side + "\"] = scan;\n"
       "  level.botEyes[\"" + side + "\"] = eyes;\n";
  // The kept enemy off the list stands where its origin puts its eye.
  if (c.had == -2) f += "  had.origin = hadEye - (0, 0, 60);\n";
  for (size_t i = 0; i < c.list.size(); ++i)
    f += "  t" + std::to_string(i) + ".origin = " + Vector(c.list[i].eye) + " - (0, 0, 60);\n";
  // Which eyes the bot's eye sees, for the expected choice.
  f += "  seen = \"s\";\n  for (i = 0; i < eyes.size; i++)\n  {\n    if (sighttracepassed(" + Vector(c.eye) +
       ", eyes[i], false, bot))\n      seen += \"1\";\n    else\n      seen += \"0\";\n  }\n";
  f += c.had == -2 ? "  out(seen + \" \" + sighttracepassed(" + Vector(c.eye) + ", hadEye, false, bot));\n"
                   : "  out(seen + \" 0\");\n";
  f += "  got = bot nearestEnemyInSight(" + Vector(c.eye) + ", (0, 0, 60), had, \"" + side + "\", " + std::to_string(c.looks) +
       ", " + std::to_string(c.start) + ");\n";
  f += "  place = -1;\n  if (isdefined(got) && isdefined(had) && got == had && " + std::string(c.had == -2 ? "1" : "0") +
       ")\n    place = -2;\n  for (i = 0; i < scan.size; i++)\n  {\n    if (isdefined(got) && got == scan[i])\n"
       "      place = i;\n  }\n  out(place);\n}\n";
  return f;
}

class SampleBots : public WorldScriptTest {
 protected:
  void SetUp() override {
    WorldScriptTest::SetUp();
    LoadWorld(world_test::Room());
  }
};

TEST_F(SampleBots, ABotTakesTheNearestEnemyInSightAmongItsFewAndTheOneItHad) {
  const std::string bots = SampleBotsScript();
  ASSERT_NE(bots.find("nearestEnemyInSight("), std::string::npos);
  std::mt19937 rng(64);
  auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
  // Eyes on a few spots only, so that some candidates stand at the same distance (ties).
  auto eyeAt = [&](float *v) {
    v[0] = static_cast<float>(static_cast<int>(rng() % 15) * 32 - 224);
    v[1] = static_cast<float>(static_cast<int>(rng() % 15) * 32 - 224);
    // Whole units: the script's literals hold them exactly.
    v[2] = chance(50) ? 60.0f : static_cast<float>(static_cast<int>(uniform(20, 240)));
  };
  std::vector<Case> cases;
  for (int n = 0; n < 320; ++n) {
    Case c;
    eyeAt(c.eye);
    c.all = chance(40);
    c.looks = c.all ? 8 : 4;
    const int count = static_cast<int>(rng() % 13);
    for (int i = 0; i < count; ++i) {
      Candidate t;
      eyeAt(t.eye);
      t.playing = chance(80);
      // A team's list holds that team's players only; a kept enemy may have changed teams.
      t.team = "axis";
      c.list.push_back(t);
    }
    if (c.all && count && chance(70)) c.self = static_cast<int>(rng() % count);
    // A bot never had itself as its enemy.
    if (count && chance(60)) {
      c.had = static_cast<int>(rng() % count);
      if (c.had == c.self) c.had = -1;
    } else if (chance(50)) {
      c.had = -2;
      eyeAt(c.hadOff.eye);
      c.hadOff.playing = chance(80);
      c.hadOff.team = chance(80) ? "axis" : "allies";
    }
    c.start = count > c.looks ? static_cast<int>(rng() % count) : 0;
    cases.push_back(c);
  }
  std::string script = bots + "\nmain()\n{\n";
  for (size_t n = 0; n < cases.size(); ++n) script += "  case" + std::to_string(n) + "();\n";
  script += "}\n";
  for (size_t n = 0; n < cases.size(); ++n) script += CaseFunction(static_cast<int>(n), cases[n]);
  ASSERT_TRUE(Start(script));
  const std::string output = Output();
  std::istringstream lines(output);
  int kept = 0, wrapped = 0, none = 0, hidden = 0;
  for (size_t n = 0; n < cases.size(); ++n) {
    std::string seen, line;
    ASSERT_TRUE(std::getline(lines, seen) && std::getline(lines, line)) << "case " << n << ":\n" << output;
    const Case &c = cases[n];
    ASSERT_EQ(seen.size(), c.list.size() + 3) << seen;
    const int expected = Expected(c, seen.substr(1), seen.back() == '1');
    EXPECT_EQ(line, std::to_string(expected)) << "case " << n << ": " << c.list.size() << " listed, looks "
                                              << c.looks << " from " << c.start << ", had " << c.had;
    kept += expected == c.had && c.had != -1;
    wrapped += static_cast<int>(c.list.size()) > c.looks && c.start + c.looks > static_cast<int>(c.list.size());
    none += expected == -1;
    hidden += static_cast<int>(seen.find('0', 1) < c.list.size() + 1);
  }
  // The cases reach every path: a kept enemy chosen, a window past the list's end, nobody, a
  // candidate behind the pillar.
  EXPECT_GT(hidden, 10);
  EXPECT_GT(kept, 10);
  EXPECT_GT(wrapped, 10);
  EXPECT_GT(none, 10);
}

}  // namespace
