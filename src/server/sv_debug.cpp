// Debug drawing for a server without a renderer: the game's lines, stars and 3-D texts become
// lossy "M" server commands that a client draws. The text forms are fixed by what clients parse.
#include "core/cvar.h"
#include "server/server.h"
#include "server/server_local.h"
#include "server/sv_client.h"

namespace {

// A duration of 3 goes out as 30.
constexpr int DURATION_WIRE_SCALE = 10;  // clients count durations in tenths of seconds
constexpr float DEBUG_STAR_FONT_SCALE = 1.0f;

// The addressed client when the number names a slot in use by this server; else none.
client_s *SV_DebugClient(int clientNum) {
  // The MAX_CLIENTS test caps the index whatever sv_maxclients says. Only the number is checked;
  // the connection state of the slot is not looked at.
  if (clientNum < 0 || clientNum >= sv_maxclients->current.integer || clientNum >= MAX_CLIENTS) {
    return nullptr;
  }
  return &svs.clients[clientNum];
}

// Semicolons separate the groups: start, end, colour, depth test, duration. With depthTest 1 and
// duration 2 the command ends in ";1;20". The colour must hold four floats.
void SV_SendDebugLine(client_s *cl, const float *start, const float *end, const float *color, int depthTest,
                      int duration) {
  SV_SendServerCommand(cl, "M l %f %f %f;%f %f %f;%f %f %f %f;%d;%d", start[0], start[1], start[2], end[0], end[1],
                       end[2], color[0], color[1], color[2], color[3], depthTest, duration * DURATION_WIRE_SCALE);
}

// The text is the last field, so no other field has to be found after it. A null text is sent as
// an empty string, because "%s" must not be given a null pointer.
void SV_SendDebugStar(client_s *cl, const float *point, const float *starColor, const float *textColor,
                      const char *text, float fontScale, int duration) {
  SV_SendServerCommand(cl, "M S %f %f %f;%f %f %f %f;%f %f %f %f;%f;%d;%s", point[0], point[1], point[2],
                       starColor[0], starColor[1], starColor[2], starColor[3], textColor[0], textColor[1],
                       textColor[2], textColor[3], fontScale, duration * DURATION_WIRE_SCALE,
                       text != nullptr ? text : "");
}

}  // namespace

// Four floats, because the star command sends all four components of the text colour.
const float MYNULLTEXTCOLOR[4] = {0.0f, 0.0f, 0.0f, 0.0f};

// The CL_ functions pass a null client, meaning no particular one, while the SV_ functions below
// address a single slot.
void CL_AddDebugLine(const float *start, const float *end, const float *color, int depthTest, int duration) {
  SV_SendDebugLine(nullptr, start, end, color, depthTest, duration);
}

void CL_AddDebugStarWithText(const float *point, const float *starColor, const float *textColor, const char *text,
                             float fontScale, int duration) {
  SV_SendDebugStar(nullptr, point, starColor, textColor, text, fontScale, duration);
}

void CL_AddDebugStar(const float *point, const float *color, int duration) {
  // A plain star uses the same command as one with text, with the text fields filled by neutral
  // values, so the field count stays the same.
  SV_SendDebugStar(nullptr, point, color, MYNULLTEXTCOLOR, nullptr, DEBUG_STAR_FONT_SCALE, duration);
}

// Builds its own "t" command, in the order point, colour, scale, duration, text, with the same
// handling of duration and null text as the star.
void CL_AddDebugString(const float *point, const float *color, float scale, const char *text, int duration) {
  SV_SendServerCommand(nullptr, "M t %f %f %f;%f %f %f %f;%f;%d;%s", point[0], point[1], point[2], color[0],
                       color[1], color[2], color[3], scale, duration * DURATION_WIRE_SCALE,
                       text != nullptr ? text : "");
}

void SV_AddDebugLine(int clientNum, const float *start, const float *end, const float *color, int depthTest,
                     int duration) {
  client_s *cl = SV_DebugClient(clientNum);
  // A number out of range sends nothing. Passing the null on would turn the line into one
  // addressed like those of CL_AddDebugLine.
  if (cl != nullptr) {
    SV_SendDebugLine(cl, start, end, color, depthTest, duration);
  }
}

void SV_AddDebugStarWithText(int clientNum, const float *point, const float *starColor, const float *textColor,
                             const char *text, float fontScale, int duration) {
  client_s *cl = SV_DebugClient(clientNum);
  if (cl != nullptr) {
    SV_SendDebugStar(cl, point, starColor, textColor, text, fontScale, duration);
  }
}

void SV_AddDebugStar(int clientNum, const float *point, const float *color, int duration) {
  client_s *cl = SV_DebugClient(clientNum);
  // The null check matters here for the same reason as in SV_AddDebugLine.
  if (cl != nullptr) {
    SV_SendDebugStar(cl, point, color, MYNULLTEXTCOLOR, nullptr, DEBUG_STAR_FONT_SCALE, duration);
  }
}

void CG_DebugLine(const float *start, const float *end, const float *color, int depthTest, int duration) {
  // Takes the same path as CL_AddDebugLine, so it too names no single client.
  CL_AddDebugLine(start, end, color, depthTest, duration);
}
