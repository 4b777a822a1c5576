// Footsteps and view bob on the movement test map (concrete, surface type 6 everywhere): the bob
// cycle's pace at full speed, the step points at 64 and 192, who makes footstep events and who
// only bobs, and the restart of the cycle at a standstill.
#include <gtest/gtest.h>

#include <vector>

#include "support/pmove_map.h"

namespace {

using pmove_map::Player;

class FootstepsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pmove_map::Reload();
    cm_fuzz::QuietStdout(false);
  }
};

// Runs `steps` commands of msec along the open lane y = 250 from x = -900, recording the footstep
// events (event, parameter) pushed on the way.
std::vector<std::pair<int, int>> RunSteps(Player &p, int steps, int msec, int forward, int buttons,
                                     std::vector<int> *cycles = nullptr) {
  std::vector<std::pair<int, int>> events;
  for (int i = 0; i < steps; ++i) {
    const int from = p.ps.eventSequence;
    p.Command(msec, forward, 0, buttons);
    for (int s = from; s != p.ps.eventSequence; s = (s + 1) & 255) {
      const int e = p.ps.events[s & 3];
      if (e >= EV_FOOTSTEP_SPRINT && e <= EV_FOOTSTEP_PRONE) events.push_back({e, p.ps.eventParms[s & 3]});
    }
    if (cycles) cycles->push_back(p.ps.bobCycle);
  }
  return events;
}

TEST_F(FootstepsTest, AFullSpeedRunStepsEvery400Ms) {
  Player p(-900, 250, 0.0f);
  p.Command(50, 0, 0);
  RunSteps(p, 6, 50, 127, 0);  // up to the full 190
  ASSERT_EQ(p.ps.velocity[0], 190.0f);
  // Each 50 ms step adds 0.335 x 50 = 16.75, truncated to 16: a step point every 8 steps.
  std::vector<int> cycles;
  const int before = p.ps.bobCycle;
  const auto events = RunSteps(p, 32, 50, 127, 0, &cycles);
  for (size_t i = 0; i < cycles.size(); ++i) EXPECT_EQ(cycles[i], (before + 16 * static_cast<int>(i + 1)) & 255) << i;
  ASSERT_EQ(events.size(), 4u);
  for (const auto &e : events) EXPECT_EQ(e, std::make_pair(static_cast<int>(EV_FOOTSTEP_RUN), 6));
}

TEST_F(FootstepsTest, CrouchedAndPronePlayersOnlyBob) {
  struct Case {
    const char *what;
    int buttons;
    bool prone;
  };
  for (const Case &c : {Case{"crouched", 0x200, false}, Case{"prone", 0x100, true}}) {
    Player p(-900, 250, 0.0f);
    if (c.prone) {
      p.ps.pm_flags |= PMF_PRONE;
      p.ps.viewHeightTarget = 11;
      p.ps.viewHeightCurrent = 11.0f;
    }
    p.Command(50, 0, 0, c.buttons);
    std::vector<int> cycles;
    const auto events = RunSteps(p, 40, 50, 127, c.buttons, &cycles);
    EXPECT_TRUE(events.empty()) << c.what;
    EXPECT_NE(cycles.back(), 0) << c.what;
    EXPECT_GT(p.ps.origin[0], -880.0f) << c.what;
  }
  // A leaning runner counts as walking: it steps, with walking steps.
  Player p(-900, 250, 0.0f);
  p.Command(50, 0, 0);
  const auto events = RunSteps(p, 40, 50, 127, BUTTON_LEAN_RIGHT);
  ASSERT_FALSE(events.empty());
  for (const auto &e : events) EXPECT_EQ(e.first, EV_FOOTSTEP_WALK);
}

TEST_F(FootstepsTest, StoppingRestartsTheCycle) {
  Player p(-900, 250, 0.0f);
  p.Command(50, 0, 0);
  RunSteps(p, 10, 50, 127, 0);
  ASSERT_NE(p.ps.bobCycle, 0);
  RunSteps(p, 40, 50, 0, 0);
  EXPECT_EQ(p.ps.velocity[0], 0.0f);
  EXPECT_EQ(p.ps.bobCycle, 0);
}

TEST_F(FootstepsTest, StepPointsAndTheirEvents) {
  struct Case {
    int from, to;
    bool step;
  };
  const Case cases[] = {{60, 70, true}, {63, 64, true}, {70, 100, false}, {190, 200, true},
                        {250, 10, false}, {0, 63, false}, {100, 192, true}};
  for (const Case &c : cases) {
    Player p(-900, 250, 0.0f);
    p.Command(8, 0, 0);
    ASSERT_EQ(p.ps.groundEntityNum, ENTITYNUM_WORLD);
    pml_t pml{};
    pml.groundTrace.surfaceFlags = 6 << 20;
    const int from = p.ps.eventSequence;
    PM_FootstepEvent(&p.pm, &pml, c.from, c.to, 1);
    EXPECT_EQ(p.ps.eventSequence != from, c.step) << c.from << " " << c.to;
    // Not allowed, or on a surface that makes no steps: never an event.
    PM_FootstepEvent(&p.pm, &pml, c.from, c.to, 0);
    pml.groundTrace.surfaceFlags = (6 << 20) | SURF_NOSTEPS;
    PM_FootstepEvent(&p.pm, &pml, c.from, c.to, 1);
    EXPECT_EQ(p.ps.eventSequence, c.step ? (from + 1) & 255 : from) << c.from << " " << c.to;
  }
  // The kind follows the stance and the sprint.
  Player p(-900, 250, 0.0f);
  p.Command(8, 0, 0);
  pml_t pml{};
  pml.groundTrace.surfaceFlags = 6 << 20;
  p.ps.sprintState.lastSprintStart = 500;
  p.ps.sprintState.lastSprintEnd = 100;
  PM_FootstepEvent(&p.pm, &pml, 60, 70, 1);
  EXPECT_EQ(p.ps.events[(p.ps.eventSequence - 1) & 3], EV_FOOTSTEP_SPRINT);
  p.ps.viewHeightTarget = 11;
  PM_FootstepEvent(&p.pm, &pml, 60, 70, 1);
  EXPECT_EQ(p.ps.events[(p.ps.eventSequence - 1) & 3], EV_FOOTSTEP_PRONE);
}

}  // namespace
