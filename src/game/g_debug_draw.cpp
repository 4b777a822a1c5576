// Debug shapes for developers: lines, stars, boxes and circles, each broken into lines or stars
// that every client receives as a debug-draw command and draws for the given time.
#include <cmath>

#include "core/ar_math.h"
#include "game/game.h"
#include "server/server.h"

namespace {
constexpr float PI = 3.14159265358979323846f;
constexpr int CIRCLE_SEGMENTS = 16;
constexpr int BOX_CORNERS = 8;
// Corner pairs of the 12 box edges; corner i takes maxs on axis j when bit j of i is set.
constexpr int BOX_EDGES[12][2] = {{0, 1}, {0, 2}, {0, 4}, {1, 3}, {1, 5}, {2, 3},
                                  {2, 6}, {3, 7}, {4, 5}, {4, 6}, {5, 7}, {6, 7}};
// The eye of the first client: the player state's origin raised by its current view height.
constexpr int FIRST_CLIENT = 0;
}  // namespace

void G_DebugLine(const float *start, const float *end, const float *color, int depthTest) {
  CL_AddDebugLine(start, end, color, depthTest, 0);
}

void G_DebugLineWithDuration(const float *start, const float *end, const float *color, int depthTest, int duration) {
  CL_AddDebugLine(start, end, color, depthTest, duration);
}

void G_DebugStar(const float *point, const float *color) { CL_AddDebugStar(point, color, 0); }

void G_DebugStarWithText(const float *point, const float *starColor, const float *textColor, const char *text,
                         float fontsize) {
  CL_AddDebugStarWithText(point, starColor, textColor, text, fontsize, 0);
}

void G_DebugBox(const float *origin, const float *mins, const float *maxs, float yaw, const float *color, int depthTest,
                int duration) {
  const float angle = yaw * PI / 180.0f;
  const float c = cosf(angle);
  const float s = sinf(angle);
  float corners[BOX_CORNERS][3];
  for (int i = 0; i < BOX_CORNERS; ++i) {
    float v[3];
    for (int j = 0; j < 3; ++j) v[j] = (i & (1 << j)) ? maxs[j] : mins[j];
    corners[i][0] = v[0] * c - v[1] * s + origin[0];
    corners[i][1] = v[0] * s + v[1] * c + origin[1];
    corners[i][2] = v[2] + origin[2];
  }
  for (const auto &edge : BOX_EDGES) CL_AddDebugLine(corners[edge[0]], corners[edge[1]], color, depthTest, duration);
}

void G_DebugCircleEx(const float *center, float radius, const float *dir, const float *color, int depthTest,
                     int duration) {
  float normal[3];
  float p[3];
  float q[3];
  Vec3NormalizeTo(dir, normal);
  PerpendicularVector(normal, p);
  Vec3Cross(normal, p, q);
  float points[CIRCLE_SEGMENTS][3];
  for (int i = 0; i < CIRCLE_SEGMENTS; ++i) {
    const float angle = static_cast<float>(i) * PI / 8.0f;
    const float sinR = radius * sinf(angle);
    const float cosR = radius * cosf(angle);
    for (int j = 0; j < 3; ++j) points[i][j] = center[j] + sinR * q[j] + cosR * p[j];
  }
  for (int i = 0; i < CIRCLE_SEGMENTS; ++i)
    CL_AddDebugLine(points[i], points[(i + 1) % CIRCLE_SEGMENTS], color, depthTest, duration);
}

void G_DebugCircle(const float *center, float radius, const float *color, int depthTest, int onGround, int duration) {
  float dir[3] = {0.0f, 0.0f, 1.0f};
  if (!onGround) {
    const auto *ps = static_cast<const playerState_s *>(G_GetPlayerState(FIRST_CLIENT));
    dir[0] = center[0] - ps->origin[0];
    dir[1] = center[1] - ps->origin[1];
    dir[2] = center[2] - (ps->origin[2] + ps->viewHeightCurrent);
  }
  G_DebugCircleEx(center, radius, dir, color, depthTest, duration);
}
