// Debug shapes of the game as the clients receive them: a box's 12 edges turned by its yaw, a
// circle's 16 chords in the plane its normal gives, and the durations and flags of lines and
// stars.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "game/game.h"
#include "server/sv_clients_fixture.h"

namespace {

struct Line {
  float start[3], end[3], color[4];
  int depthTest, duration;
};

Line ParseLine(const std::string &text) {
  Line l{};
  EXPECT_EQ(sscanf(text.c_str(), "M l %f %f %f;%f %f %f;%f %f %f %f;%d;%d", &l.start[0], &l.start[1], &l.start[2],
                   &l.end[0], &l.end[1], &l.end[2], &l.color[0], &l.color[1], &l.color[2], &l.color[3], &l.depthTest,
                   &l.duration),
            12)
      << text;
  return l;
}

class DebugDrawTest : public sv_clients_test::ServerClientsTest {
 protected:
  std::vector<Line> Lines() {
    std::vector<Line> out;
    for (const std::string &text : PendingTexts(cl_)) out.push_back(ParseLine(text));
    Acknowledge(cl_);
    return out;
  }
  void SetUp() override {
    ServerClientsTest::SetUp();
    cl_ = Client(0, CS_ACTIVE);
  }
  client_s *cl_ = nullptr;
  const float red_[4] = {1, 0, 0, 1};
};

TEST_F(DebugDrawTest, BoxEdgesAreTurnedByTheYawAroundTheOrigin) {
  const float origin[3] = {10, 0, 0};
  const float mins[3] = {0, 0, 0};
  const float maxs[3] = {1, 2, 3};
  G_DebugBox(origin, mins, maxs, 90.0f, red_, 1, 2);
  const std::vector<Line> lines = Lines();
  ASSERT_EQ(lines.size(), 12u);
  // Edge (3,7) is the eighth; corner 7 (maxs) lands at (8, 1, 3).
  EXPECT_NEAR(lines[7].end[0], 8.0f, 1e-4f);
  EXPECT_NEAR(lines[7].end[1], 1.0f, 1e-4f);
  EXPECT_NEAR(lines[7].end[2], 3.0f, 1e-4f);
  // Edge (0,1): corner 0 stays at the origin, corner 1 (x = 1) is turned onto the y axis.
  EXPECT_NEAR(lines[0].start[0], 10.0f, 1e-4f);
  EXPECT_NEAR(lines[0].end[0], 10.0f, 1e-4f);
  EXPECT_NEAR(lines[0].end[1], 1.0f, 1e-4f);
  for (const Line &l : lines) {
    EXPECT_EQ(l.duration, 20);
    EXPECT_EQ(l.depthTest, 1);
    EXPECT_EQ(l.color[0], 1.0f);
  }
}

TEST_F(DebugDrawTest, CircleChordsLieInThePlaneOfTheNormal) {
  const float center[3] = {5, 6, 7};
  const float up[3] = {0, 0, 5};
  G_DebugCircleEx(center, 10.0f, up, red_, 0, 1);
  std::vector<Line> lines = Lines();
  ASSERT_EQ(lines.size(), 16u);
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line &l = lines[i];
    EXPECT_NEAR(l.start[2], 7.0f, 1e-4f);
    EXPECT_NEAR(std::hypot(l.start[0] - 5.0f, l.start[1] - 6.0f), 10.0f, 1e-3f);
    // Consecutive points 22.5 degrees apart: chords of 2 r sin(11.25 degrees).
    EXPECT_NEAR(std::hypot(l.end[0] - l.start[0], l.end[1] - l.start[1]), 20.0f * std::sin(11.25f * 3.14159265f / 180.0f),
                1e-3f);
    // The last chord closes the circle.
    const Line &next = lines[(i + 1) % lines.size()];
    EXPECT_NEAR(l.end[0], next.start[0], 1e-4f);
    EXPECT_NEAR(l.end[1], next.start[1], 1e-4f);
  }
  // A flat circle lies in the same plane.
  G_DebugCircle(center, 10.0f, red_, 0, 1, 1);
  lines = Lines();
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_NEAR(lines[3].start[2], 7.0f, 1e-4f);
}

TEST_F(DebugDrawTest, LinesAndStarsCarryTheirDurationInTenths) {
  const float a[3] = {1, 2, 3};
  const float b[3] = {4, 5, 6};
  const float green[4] = {0, 1, 0, 1};
  G_DebugLineWithDuration(a, b, red_, 0, 5);
  G_DebugLine(a, b, red_, 1);
  std::vector<std::string> texts = PendingTexts(cl_);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(ParseLine(texts[0]).duration, 50);
  EXPECT_EQ(ParseLine(texts[1]).duration, 0);
  EXPECT_EQ(ParseLine(texts[1]).depthTest, 1);
  Acknowledge(cl_);
  G_DebugStarWithText(a, red_, green, "here", 0.5f);
  G_DebugStar(b, green);
  texts = PendingTexts(cl_);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0],
            "M S 1.000000 2.000000 3.000000;1.000000 0.000000 0.000000 1.000000;0.000000 1.000000 0.000000 "
            "1.000000;0.500000;0;here");
  EXPECT_EQ(texts[1].rfind("M S 4.000000 5.000000 6.000000;0.000000 1.000000 0.000000 1.000000;", 0), 0u);
  EXPECT_EQ(texts[1].substr(texts[1].size() - 12), ";1.000000;0;") << texts[1];
}

}  // namespace
