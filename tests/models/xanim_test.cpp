// Animation trees at run time: the state pool and its limit, goal weights and their blend times,
// crossfades and restarts, the time update with looping and clamping, notetracks raised as script
// notifies (with the stepping that stops at each one), the client note list, and root motion.
#include <algorithm>
#include <random>
#include <string>

#include "models_fixture.h"
#include "script/scr_variable.h"

namespace {

using models_test::BoneSpec;

class XAnimTest : public ModelsTest {
 protected:
  XModel *Body() { return Model("body", {{"root", -1}}); }

  // A clip without bones: frames of the file, looping, rate, notes at frames.
  XAnimParts *Timed(const char *name, int frames, bool looping, int rate, std::vector<xanimwriter::Note> notes = {}) {
    xanimwriter::Clip clip;
    clip.frames = static_cast<uint16_t>(frames);
    clip.looping = looping;
    clip.frameRate = static_cast<int16_t>(rate);
    clip.notes = std::move(notes);
    return Clip(name, clip);
  }

  XAnimInfo *Info(XAnimTree *tree, unsigned int index) {
    const unsigned int i = XAnimGetInfoIndex(tree, index);
    return i ? GetAnimInfo(static_cast<int>(i)) : nullptr;
  }

  // Entity 99 runs a thread that records every "anim" notify's note.
  void ListenOnEntity() {
    Scr_ShutdownSystem();
    Scr_FreeScripts();
    Scr_InitSystem();
    ASSERT_EQ(Compile("main()\n{\n  for (;;)\n  {\n    self waittill(\"anim\", note);\n    out(note);\n  }\n}\n"), "");
    const int handle = Scr_GetFunctionHandle("test", "main");
    Scr_EndLoadScripts();
    Scr_SetClassMap(0);
    Scr_FreeThread(Scr_ExecEntThreadNum(99, 0, handle, 0));
    scrlib_test::Out().clear();
  }
  std::string Heard() {
    Scr_RunCurrentThreads();
    std::string out = scrlib_test::Out();
    scrlib_test::Out().clear();
    for (char &c : out) c = c == '\n' ? ' ' : c;
    return out;
  }
  void TearDown() override {
    if (gScrClassMap[0].id) {
      Scr_FreeEntityNum(99, 0);
      Scr_ShutdownSystem();  // the parked listener
      Scr_RemoveClassMap(0);
    }
    ModelsTest::TearDown();
  }
};

TEST_F(XAnimTest, ThePoolHandsOut4095RecordsAndThenRaisesADropError) {
  Timed("idle", 10, true, 10);
  XAnimList *list = LeafList({"idle"});
  DObj *obj = Obj({Body()}, nullptr);
  std::vector<XAnimTree *> trees;
  print_capture::Take();
  bool raised = false;
  for (int i = 0; i < 2048 && !raised; ++i) {
    trees.push_back(Tree(list));
    obj->animTree = trees.back();
    try {
      XAnimSetGoalWeight(obj, 1, 1.0f, 0.0f, 1.0f, 0, 0, 0);  // the root and the leaf
    } catch (const ComErrorJump &) {
      raised = true;
      EXPECT_EQ(trees.size(), 2048u) << "2047 trees of two records, then a root with no room for its leaf";
    }
  }
  EXPECT_TRUE(raised);
  EXPECT_EQ(FreeRecords(), 0);
  EXPECT_NE(print_capture::Take().find("exceeded maximum number of anim info"), std::string::npos);
  obj->animTree = nullptr;
}

TEST_F(XAnimTest, AGoalBlendsLinearlyAndLandsExactlyOnItsGoal) {
  Timed("idle", 10, true, 10);
  XAnimTree *tree = Tree(LeafList({"idle"}));
  DObj *obj = Obj({Body()}, tree);
  EXPECT_EQ(XAnimSetGoalWeight(obj, 1, 0.0005f, 0.2f, 1.0f, 0, 0, 0), 0);
  EXPECT_EQ(tree->rootInfo, 0) << "a goal below 0.001 creates nothing";
  XAnimSetGoalWeight(obj, 1, 1.0f, 0.2f, 1.0f, 0, 0, 0);
  XAnimInfo *info = Info(tree, 1);
  ASSERT_NE(info, nullptr);
  EXPECT_FLOAT_EQ(info->state.weight, 0.001f);
  EXPECT_FLOAT_EQ(info->state.blendTimeLeft, 0.2f);
  DObjInitServerTime(obj, 0.05f);
  EXPECT_FLOAT_EQ(info->state.weight, 0.001f + 0.999f * 0.05f / 0.2f);
  int frames = 1;
  while (info->state.blendTimeLeft != 0.0f && frames < 10) {
    DObjInitServerTime(obj, 0.05f);
    ++frames;
  }
  EXPECT_EQ(info->state.weight, 1.0f);
  EXPECT_LE(frames, 5);
  // The root is always at full weight without a blend, whatever is asked of it.
  XAnimSetGoalWeight(obj, 0, 0.3f, 0.5f, 2.0f, 0, 0, 0);
  const XAnimInfo *root = GetAnimInfo(tree->rootInfo);
  EXPECT_EQ(root->state.weight, 1.0f);
  EXPECT_EQ(root->state.goalWeight, 1.0f);
  EXPECT_EQ(root->state.rate, 1.0f);
  EXPECT_EQ(root->state.blendTimeLeft, 0.0f);
}

TEST_F(XAnimTest, TheBlendTimeOfANewGoalFollowsWhereTheWeightStands) {
  Timed("idle", 10, true, 10);
  XAnimTree *tree = Tree(LeafList({"idle"}));
  DObj *obj = Obj({Body()}, tree);
  struct Case {
    float goal;
    float expectedLeft;
  };
  // Weight 0.5 heading to 1 with 0.1 s left, a new goal with time 0.3.
  const Case cases[] = {{0.0f, 0.3f}, {1.0f, 0.15f}};
  for (const Case &c : cases) {
    XAnimSetGoalWeight(obj, 1, 1.0f, 0.0f, 1.0f, 0, 0, 0);
    XAnimInfo *info = Info(tree, 1);
    info->state.weight = 0.5f;
    info->state.blendTimeLeft = 0.1f;
    XAnimSetGoalWeight(obj, 1, c.goal, 0.3f, 1.0f, 0, 0, 0);
    EXPECT_FLOAT_EQ(info->state.blendTimeLeft, c.expectedLeft) << c.goal;
  }
}

TEST_F(XAnimTest, KnobsCrossfadeSiblingsAndKnobAllRaisesEveryAncestor) {
  Timed("a", 10, true, 10);
  Timed("b", 10, true, 10);
  XAnimList *list = XAnimCreateAnims("nested", 4, Hunk_AllocXAnimPrecache);
  XAnimBlend(list, 0, "root", 1, 1, 0);
  XAnimBlend(list, 1, "group", 2, 2, 0);
  XAnimCreate(list, 2, "a");
  XAnimCreate(list, 3, "b");
  XAnimTree *tree = Tree(list);
  DObj *obj = Obj({Body()}, tree);
  XAnimSetCompleteGoalWeight(obj, 3, 0.5f, 0.0f, 1.0f, 0, 0, 0);
  EXPECT_EQ(Info(tree, 1)->state.goalWeight, 1.0f) << "the complete setter raises the ancestors";
  // A knob with no blend time zeroes the siblings at once.
  XAnimSetGoalWeightKnob(obj, 2, 1.0f, 0.0f, 1.0f, 0, 0);
  EXPECT_EQ(Info(tree, 3)->state.weight, 0.0f);
  EXPECT_EQ(Info(tree, 3)->state.weightJustSet, 1);
  EXPECT_EQ(Info(tree, 2)->state.weight, 1.0f);
  // A root index that is no ancestor: every ancestor is set to 1 and the answer is 1.
  Info(tree, 1)->state.goalWeight = 0.0f;
  EXPECT_EQ(XAnimSetGoalWeightKnobAll(obj, 3, 77, 1.0f, 0.0f, 1.0f, 0, 0), 1);
  EXPECT_EQ(Info(tree, 1)->state.goalWeight, 1.0f);
  EXPECT_EQ(XAnimSetGoalWeightKnobAll(obj, 3, 1, 1.0f, 0.0f, 1.0f, 0, 0), 0);
}

TEST_F(XAnimTest, RestartsAndTheFreeingOfFadedRecords) {
  Timed("walk", 10, true, 10);
  XAnimTree *tree = Tree(LeafList({"walk"}));
  DObj *obj = Obj({Body()}, tree);
  XAnimSetGoalWeight(obj, 1, 1.0f, 0.0f, 1.0f, 0, 0, 0);
  const unsigned int first = XAnimGetInfoIndex(tree, 1);
  // At time 0: nothing to restart.
  XAnimSetGoalWeight(obj, 1, 1.0f, 0.2f, 1.0f, 0, 0, 1);
  EXPECT_EQ(XAnimGetInfoIndex(tree, 1), first);
  // Wrapped during the last update: nothing either.
  DObjInitServerTime(obj, 0.05f);
  XAnimSetTime(tree, 1, 0.9f);
  DObjUpdateServerInfo(obj, 0.25f, 0);
  EXPECT_NE(GetAnimInfo(static_cast<int>(first))->state.cycleCount, GetAnimInfo(static_cast<int>(first))->state.oldCycleCount);
  XAnimSetGoalWeight(obj, 1, 1.0f, 0.2f, 1.0f, 0, 0, 1);
  EXPECT_EQ(XAnimGetInfoIndex(tree, 1), first);
  // Mid-play with a blend: a fresh copy from time 0 takes over, the old record fades out.
  DObjInitServerTime(obj, 0.05f);
  XAnimSetGoalWeight(obj, 1, 1.0f, 0.2f, 1.0f, 0, 0, 1);
  const unsigned int copy = XAnimGetInfoIndex(tree, 1);
  ASSERT_NE(copy, first);
  EXPECT_EQ(GetAnimInfo(static_cast<int>(copy))->state.time, 0.0f);
  EXPECT_EQ(GetAnimInfo(static_cast<int>(first))->state.goalWeight, 0.0f);
  EXPECT_EQ(GetAnimInfo(static_cast<int>(copy))->nextSibling, first) << "the copy is placed before";
  // Once the old record has faded out, the time update frees it.
  for (int i = 0; i < 10; ++i) {
    DObjInitServerTime(obj, 0.05f);
    DObjUpdateServerInfo(obj, 0.05f, 0);
  }
  EXPECT_EQ(GetAnimInfo(static_cast<int>(copy))->nextSibling, 0);
  EXPECT_EQ(FreeRecords(), XANIM_INFO_COUNT - 1 - 2);
}

TEST_F(XAnimTest, ALoopingClipWrapsAndRaisesTheNotesOnBothSidesOfTheWrap) {
  Timed("loop", 10, true, 10, {{"b", 1}, {"mid", 5}, {"a", 9}});  // times 0.1, 0.5, 0.9 of frequency 1
  XAnimTree *tree = Tree(LeafList({"loop"}));
  DObj *obj = Obj({Body()}, tree, 99);
  ListenOnEntity();
  XAnimSetGoalWeight(obj, 1, 1.0f, 0.0f, 1.0f, Name("anim"), 0, 0);
  XAnimSetTime(tree, 1, 0.85f);
  // Each stop runs the listener, so it hears every note of the wrapping step, in order.
  DObjInitServerTime(obj, 0.3f);
  std::string heard;
  int stops = 0;
  for (; DObjUpdateServerInfo(obj, 0.3f, 1) && stops < 10; ++stops) heard += Heard();
  const XAnimInfo *info = Info(tree, 1);
  EXPECT_NEAR(info->state.time, 0.15f, 1e-5f);
  EXPECT_GE(info->state.cycleCount, 1);
  EXPECT_EQ(heard + Heard(), "a end b ");
  EXPECT_EQ(stops, 3);
  DObjInitServerTime(obj, 0.3f);
  heard.clear();
  while (DObjUpdateServerInfo(obj, 0.3f, 1)) heard += Heard();
  EXPECT_EQ(heard + Heard(), "") << "0.5 is not reached from 0.15";
}

TEST_F(XAnimTest, SteppingStopsJustPastEachNoteAndAClampedClipRaisesEndAtItsEnd) {
  Timed("fire", 11, false, 10, {{"n2", 2}, {"n6", 6}});  // notes at 0.2 and 0.6, one play per second
  XAnimTree *tree = Tree(LeafList({"fire"}));
  DObj *obj = Obj({Body()}, tree, 99);
  ListenOnEntity();
  XAnimSetGoalWeight(obj, 1, 1.0f, 0.0f, 1.0f, Name("anim"), 0, 0);
  DObjInitServerTime(obj, 0.8f);
  EXPECT_EQ(DObjUpdateServerInfo(obj, 0.8f, 1), 1);
  EXPECT_NEAR(Info(tree, 1)->state.time, 0.201f, 1e-4f);
  EXPECT_EQ(Heard(), "n2 ");
  EXPECT_EQ(DObjUpdateServerInfo(obj, 0.8f, 1), 1);
  EXPECT_NEAR(Info(tree, 1)->state.time, 0.601f, 1e-4f);
  EXPECT_EQ(Heard(), "n6 ");
  EXPECT_EQ(DObjUpdateServerInfo(obj, 0.8f, 1), 0);
  EXPECT_NEAR(Info(tree, 1)->state.time, 0.8f, 1e-5f);
  EXPECT_EQ(Heard(), "");
  // Past the end: first just below it, then exactly at it with "end", and "end" again after.
  const char *expected[] = {"", "end ", "end "};
  for (const char *e : expected) {
    DObjInitServerTime(obj, 0.8f);
    while (DObjUpdateServerInfo(obj, 0.8f, 1)) {
    }
    EXPECT_EQ(Heard(), e);
  }
  EXPECT_EQ(Info(tree, 1)->state.time, 1.0f);
  // A fading-out record raises nothing.
  XAnimSetGoalWeight(obj, 1, 0.0f, 0.5f, 1.0f, Name("anim"), 0, 0);
  DObjInitServerTime(obj, 0.1f);
  EXPECT_EQ(DObjUpdateServerInfo(obj, 0.1f, 1), 0);
  EXPECT_EQ(Heard(), "");
}

// A notify step that first looks which notes a tree asks for (and so leaves out the search for the
// next notetrack, or the notifies, where no record asks) steps, stops, raises and lists exactly as
// the step that always searches, over random trees with notify names and client note types on
// random records (the root, a blend, a sync group, a leaf or none), on objects with and without an
// entity, weights blending in and out and random rates and times.
TEST_F(XAnimTest, ANotifyStepThatLooksWhichNotesItsTreeAsksForStepsAsTheOneThatAlwaysSearches) {
  Timed("ta", 10, true, 10, {{"a1", 1}, {"a7", 7}});
  Timed("tb", 7, false, 10, {{"b3", 3}});
  Timed("tc", 12, true, 30, {{"c0", 0}, {"c11", 11}});
  Timed("td", 5, true, 10);
  Timed("te", 9, false, 20, {{"e4", 4}, {"e8", 8}});
  // 0 root {1 walk {4 ta, 5 tb}, 2 sync (looping group) {6 tc, 7 td}, 3 te}
  XAnimList *list = XAnimCreateAnims("notes", 8, Hunk_AllocXAnimPrecache);
  XAnimBlend(list, 0, "root", 1, 3, 0);
  XAnimBlend(list, 1, "walk", 4, 2, 0);
  XAnimBlend(list, 2, "sync", 6, 2, XANIM_FLAG_SYNC_LOOPING);
  XAnimCreate(list, 3, "te");
  XAnimCreate(list, 4, "ta");
  XAnimCreate(list, 5, "tb");
  XAnimCreate(list, 6, "tc");
  XAnimCreate(list, 7, "td");
  XAnimSetupSyncNodes(list);
  ListenOnEntity();
  const unsigned int anim = Name("anim");
  int stopsSeen = 0, notesSeen = 0, clientNotesSeen = 0;
  for (int round = 0; round < 400; ++round) {
    std::string transcript[2];
    for (int looked = 0; looked < 2; ++looked) {
      XAnimSetNotifyKindsLooked(looked != 0);
      std::mt19937 rng(static_cast<unsigned int>(round) * 7919u + 5u);
      std::uniform_real_distribution<float> unit(0.0f, 1.0f);
      XAnimTree *tree = Tree(list);
      const bool withEntity = round % 4 != 3;
      DObj local{};
      DObjModelEntry entry{Body(), 0, 0};
      DObj *obj = withEntity ? Obj({Body()}, tree, 99) : &local;
      if (!withEntity) DObjCreate(&entry, 1, tree, &local, 0);
      // Which records carry a name and a note type: none at all in a third of the rounds.
      const unsigned int nameAt = round % 3 == 0 ? 0u : 1u + rng() % 8u;      // 8: none
      const unsigned int clientAt = round % 5 == 0 ? 0u : 1u + rng() % 10u;  // 8 and past: none
      for (unsigned int node = 1; node <= 7; ++node) {
        const float weight = rng() % 4 ? unit(rng) : 0.0f;
        const float goalTime = rng() % 2 ? 0.0f : 0.3f * unit(rng);
        const float rate = rng() % 6 ? 0.5f + 2.0f * unit(rng) : 0.0f;
        XAnimSetGoalWeight(obj, node, weight, goalTime, rate, node == nameAt ? anim : 0u, node == clientAt ? 1u : 0u,
                           0);
        if (rng() % 2) XAnimSetTime(tree, node, rng() % 7 ? unit(rng) : 1.0f);
      }
      if (nameAt == 0 && round % 2) XAnimSetGoalWeight(obj, 0, 1.0f, 0.0f, 1.0f, anim, clientAt == 0 ? 1u : 0u, 0);
      auto hear = [&]() {
        const std::string h = Heard();
        if (looked) notesSeen += static_cast<int>(std::count(h.begin(), h.end(), ' '));
        return h;
      };
      for (int frame = 0; frame < 6; ++frame) {
        const float dtime = 0.05f + 0.3f * unit(rng);
        g_notifyListSize = 0;
        DObjInitServerTime(obj, dtime);
        int stops = 0;
        while (DObjUpdateServerInfo(obj, dtime, 1) && stops < 30) {
          ++stops;
          transcript[looked] += "|stop " + hear();
        }
        transcript[looked] += "|" + std::to_string(stops) + " " + hear();
        for (int n = 0; n < g_notifyListSize; ++n) {
          transcript[looked] += std::string(" c:") + g_notifyList[n].name + "@" + std::to_string(g_notifyList[n].frac);
        }
        if (looked) {
          stopsSeen += stops;
          clientNotesSeen += g_notifyListSize;
        }
        for (unsigned int node = 0; node <= 7; ++node) {
          const unsigned int i = XAnimGetInfoIndex(tree, node);
          if (!i) {
            transcript[looked] += " -";
            continue;
          }
          const XAnimInfo *info = GetAnimInfo(static_cast<int>(i));
          char row[160];
          snprintf(row, sizeof(row), " %u:%a/%a/%d/%d/%a/%a/%d", node, info->state.time, info->state.oldTime,
                   info->state.cycleCount, info->state.oldCycleCount, info->state.weight, info->state.blendTimeLeft,
                   info->nextNoteIndex);
          transcript[looked] += row;
        }
      }
      if (withEntity) {
        Com_SafeServerDObjFree(99);
      } else {
        DObjFree(&local);
      }
      XAnimClearTree(tree);
    }
    ASSERT_EQ(transcript[0], transcript[1]) << "round " << round;
  }
  XAnimSetNotifyKindsLooked(true);
  // The rounds reach every kind of step: stops at notes, script notes heard and client notes.
  EXPECT_GT(stopsSeen, 100);
  EXPECT_GT(clientNotesSeen, 100);
  EXPECT_GT(notesSeen, 100);
}

TEST_F(XAnimTest, TheClientNoteListKeepsItsFirst128NotesInOrder) {
  std::vector<xanimwriter::Note> notes;
  for (int i = 199; i >= 0; --i) notes.push_back({"n" + std::to_string(i), static_cast<uint16_t>(i)});
  Timed("many", 201, false, 10, notes);
  XAnimTree *tree = Tree(LeafList({"many"}));
  DObj *obj = Obj({Body()}, tree);
  XAnimSetGoalWeight(obj, 1, 1.0f, 0.0f, 1.0f, 0, 1, 0);
  DObjInitServerTime(obj, 1.0f);
  DObjUpdateServerInfo(obj, 100.0f, 1);
  EXPECT_EQ(g_notifyListSize, XANIM_CLIENT_NOTES);
  for (int i = 1; i < g_notifyListSize; ++i) EXPECT_LE(g_notifyList[i - 1].frac, g_notifyList[i].frac);
  EXPECT_EQ(g_notifyList[0].type, 1);
}

TEST_F(XAnimTest, RootMotionIsMeasuredInTheFrameOfTheStartRotation) {
  xanimwriter::Clip clip;
  clip.frames = 10;
  clip.looping = true;
  clip.rootMotion = true;
  clip.rootRot.keys = {models_test::Key(0, 0, 0.70710678f)};  // a constant quarter turn
  clip.rootTrans.mins = {0, 0, 0};
  clip.rootTrans.size = {255, 255, 255};  // one unit per key step
  for (uint16_t k = 0; k <= 10; ++k) clip.rootTrans.keys.push_back({static_cast<uint16_t>(10 * k), 0, 0});
  Clip("move", clip);
  Timed("still", 10, true, 10);
  XAnimList *list = LeafList({"move", "still"});
  float rot[2], trans[3];
  XAnimGetRelDelta(list, 1, rot, trans, 0.0f, 1.0f);
  EXPECT_NEAR(rot[0], 0.0f, 1e-4f);
  EXPECT_NEAR(rot[1], 1.0f, 1e-4f);
  EXPECT_NEAR(trans[0], 0.0f, 1e-3f);
  EXPECT_NEAR(trans[1], -100.0f, 1e-2f);
  XAnimGetRelDelta(list, 1, rot, trans, 0.9f, 0.1f);  // the wrap adds one whole cycle
  EXPECT_NEAR(trans[1], -20.0f, 1e-2f);
  XAnimGetAbsDelta(list, 1, rot, trans, 0.5f);
  EXPECT_NEAR(trans[0], 50.0f, 1e-3f);
  EXPECT_NEAR(rot[0], 0.70710678f, 1e-4f);
  // A clip without root motion answers the identity.
  XAnimGetRelDelta(list, 2, rot, trans, 0.0f, 1.0f);
  EXPECT_EQ(rot[0], 0.0f);
  EXPECT_EQ(rot[1], 1.0f);
  EXPECT_EQ(trans[0], 0.0f);
  // The tree's blend of the last step: half a play of the moving clip.
  XAnimTree *tree = Tree(list);
  DObj *obj = Obj({Body()}, tree);
  XAnimSetGoalWeight(obj, 1, 1.0f, 0.0f, 1.0f, 0, 0, 0);
  DObjInitServerTime(obj, 0.5f);
  DObjUpdateServerInfo(obj, 0.5f, 0);
  XAnimCalcDelta(obj, 1, rot, trans, false);
  EXPECT_NEAR(trans[1], -50.0f, 1e-2f);
  print_capture::Take();
  DObj none{};
  DObjDisplayAnim(&none, "hdr ");
  EXPECT_NE(print_capture::Take().find("hdr NO TREE\n"), std::string::npos);
}

}  // namespace

// The record lookup walks down the list's chain from the root; the whole tree's depth-first search
// is the rule. Random lists with nested and synced groups, played with goals, restarts (whose copies
// stand before the records they replace), clears, time steps that free faded records and clones.
TEST_F(XAnimTest, TheWalkDownTheListsChainFindsTheRecordTheWholeTreesSearchFinds) {
  const char *const clips[] = {"ta", "tb", "tc", "td"};
  Timed("ta", 10, true, 10);
  Timed("tb", 7, false, 10);
  Timed("tc", 12, true, 30);
  Timed("td", 5, true, 10);
  std::vector<std::string> names;
  names.reserve(64 * 400);
  int deepHits = 0, copiesAfter = 0, misses = 0;
  for (int round = 0; round < 300; ++round) {
    std::mt19937 rng(static_cast<unsigned int>(round) * 104729u + 17u);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const unsigned int size = 3u + rng() % 22u;
    XAnimList *list = XAnimCreateAnims("chain", size, Hunk_AllocXAnimPrecache);
    unsigned int next = 1;
    std::vector<bool> synced(size, false);  // a synced group plays looping clips only
    for (unsigned int i = 0; i < size; ++i) {
      names.push_back("n" + std::to_string(round) + "_" + std::to_string(i));
      const bool mustGroup = next == i + 1 && next < size;
      if (next < size && (i == 0 || mustGroup || rng() % 3 == 0)) {
        const unsigned int count = std::min(1u + rng() % 4u, size - next);
        const bool sync = synced[i] || (i && rng() % 3 == 0);
        XAnimBlend(list, i, names.back().c_str(), next, count,
                   sync && !synced[i] ? static_cast<unsigned int>(XANIM_FLAG_SYNC_LOOPING) : 0u);
        for (unsigned int c = next; c < next + count; ++c) synced[c] = sync;
        next += count;
      } else {
        const unsigned int clip = rng() % 4;
        XAnimCreate(list, i, clips[synced[i] && clip == 1 ? 0 : clip]);
      }
    }
    XAnimSetupSyncNodes(list);
    XAnimTree *tree = Tree(list);
    XAnimTree *copy = Tree(list);
    DObj *obj = Obj({Body()}, tree);
    auto check = [&](const XAnimTree *t, int step) {
      for (unsigned int node = 0; node <= size + 1; ++node) {
        const unsigned int plain = XAnimGetInfoIndexSearched(t, node);
        ASSERT_EQ(XAnimGetInfoIndex(t, node), plain) << "round " << round << " step " << step << " node " << node;
        if (!plain) {
          ++misses;
          continue;
        }
        const XAnimInfo *info = GetAnimInfo(static_cast<int>(plain));
        if (info->parent && g_xAnimInfo[info->parent].parent) ++deepHits;
        if (info->nextSibling && g_xAnimInfo[info->nextSibling].animIndex == node) ++copiesAfter;
      }
    };
    for (int step = 0; step < 40; ++step) {
      const unsigned int node = rng() % size;
      const float goalTime = rng() % 3 ? 0.05f + 0.3f * unit(rng) : 0.0f;
      switch (rng() % 6) {
        case 0:
        case 1:
          XAnimSetGoalWeight(obj, node, rng() % 4 ? unit(rng) : 0.0f, goalTime, 1.0f, 0, 0, static_cast<int>(rng() % 2));
          break;
        case 2:
          XAnimSetCompleteGoalWeight(obj, node, rng() % 4 ? unit(rng) : 0.0f, goalTime, 1.0f, 0, 0,
                                     static_cast<int>(rng() % 2));
          break;
        case 3:
          XAnimClearTreeGoalWeights(tree, node, goalTime);
          break;
        case 4: {
          const float dtime = 0.02f + 0.2f * unit(rng);
          DObjInitServerTime(obj, dtime);
          DObjUpdateServerInfo(obj, dtime, 0);
          break;
        }
        default:
          if (!list->entries[node].childCount) XAnimSetTime(tree, node, unit(rng));
          if (rng() % 4 == 0) XAnimCloneAnimTree(tree, copy);
          break;
      }
      check(tree, step);
      check(copy, step);
      if (HasFatalFailure()) return;
    }
    Com_SafeServerDObjFree(100);
    XAnimClearTree(tree);
    XAnimClearTree(copy);
  }
  // The rounds reach records two groups deep, restart copies with their old record after them, and
  // lookups that find nothing.
  EXPECT_GT(deepHits, 1000);
  EXPECT_GT(copiesAfter, 100);
  EXPECT_GT(misses, 1000);
}
