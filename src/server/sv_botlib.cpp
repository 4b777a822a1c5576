// The bot-library layer: what a bot library would import from the server (prints, traces, the
// map's data, memory, debug drawings, client commands) and the calls that would start, feed and
// stop it. No bot library ships with the server and nothing in the running server calls this.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "collision/collision.h"
#include "core/ar_math.h"
#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "server/server.h"
#include "server/server_local.h"
#include "server/sv_bots.h"
#include "server/sv_gamestate.h"

// Stays null until something assigns it. The SV_BotLib calls below test it before calling through
// it, so they work without a library.
botlib_export_t *botlib_export;

namespace {

// Formatting room of one bot-library message.
constexpr int BOTLIB_PRINT_CHARS = 1024;
// BotImport_PointContents asks about everything and skips no entity (numbers are never negative).
constexpr int CONTENTS_ALL = -1;
constexpr int PASS_NO_ENTITY = -1;
constexpr int DEBUGLINE_POINTS = 4;
// A line this close to vertical has no horizontal side of its own; it takes x as its side.
constexpr float DEBUGLINE_VERTICAL_DOT = 0.99f;

// A slot can be in use with no points: that is a debug line created but not shown yet. points is
// null whenever numPoints is 0.
struct bot_debugpoly_t {
  int inuse;
  int color;
  int numPoints;
  vec3_t *points;  // zone memory, numPoints long
};
// Static storage starts zeroed, so every slot begins free. Slot 0 is never handed out, because id
// 0 means failure.
bot_debugpoly_t debugpolygons[MAX_DEBUGPOLYGONS];

// Only the range is checked, not inuse, so callers also reach free slots. Ids of 0, below 0 or
// from MAX_DEBUGPOLYGONS up give null.
bot_debugpoly_t *BotDebugPolygon(int id) {
  return id > 0 && id < MAX_DEBUGPOLYGONS ? &debugpolygons[id] : nullptr;
}

// Replaces whatever the slot held with its own copy of the points. The old array is freed before
// the copy, so points must not be the slot's own array.
void BotDebugPolygonSetPoints(bot_debugpoly_t *poly, int color, int numPoints, const vec3_t *points) {
  if (poly->points) Z_Free(poly->points);
  poly->points = nullptr;
  // A null array or a negative count becomes an empty polygon instead of reaching the allocation.
  poly->numPoints = numPoints > 0 && points ? numPoints : 0;
  if (poly->numPoints) {
    poly->points = static_cast<vec3_t *>(Z_Malloc(poly->numPoints * static_cast<int>(sizeof(vec3_t))));
    memcpy(poly->points, points, sizeof(vec3_t) * static_cast<size_t>(poly->numPoints));
  }
  poly->color = color;
  // Set even without points, so that a reserved id is not handed out a second time.
  poly->inuse = 1;
}

}  // namespace

void BotImport_Print(int type, const char *fmt, ...) {
  char text[BOTLIB_PRINT_CHARS];
  va_list ap;
  va_start(ap, fmt);
  Ar_vsnprintf(text, sizeof(text), fmt, ap);
  va_end(ap);
  // Prefixes of the kinds from PRT_MESSAGE to PRT_FATAL.
  static const char *const prefixes[] = {"", "^3Warning: ", "^1Error: ", "^1Fatal: "};
  if (type == PRT_EXIT) Com_Error(ERR_DROP, "^1Exit: %s", text);
  if (type >= PRT_MESSAGE && type <= PRT_FATAL) {
    // The table is indexed by distance from PRT_MESSAGE, so its order must follow the constants.
    // The text goes in as an argument, so percent signs left in it are not read as a format again.
    Com_Printf(CON_CHANNEL_BOTLIB, "%s%s", prefixes[type - PRT_MESSAGE], text);
  } else {
    Com_Printf(CON_CHANNEL_BOTLIB, "unknown print type\n");
  }
}

void BotImport_Trace(trace_t *trace, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
                     int passent, int contentmask) {
  G_TraceCapsule(trace, start, mins, maxs, end, passent, contentmask);
}

// Here entnum is the one entity to test against, while passent in BotImport_Trace is the one to
// leave out.
void BotImport_EntityTrace(trace_t *trace, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                           const vec3_t end, int entnum, int contentmask) {
  SV_ClipToEntity(trace, start, mins, maxs, end, entnum, contentmask);
}

int BotImport_PointContents(const vec3_t point) { return SV_PointContents(point, PASS_NO_ENTITY, CONTENTS_ALL); }

int BotImport_inPVS(const vec3_t p1, const vec3_t p2) { return SV_inPVSIgnorePortals(p1, p2); }

const char *BotImport_BSPEntityData() { return CM_EntityString(); }

// Null angles count as unturned, and each output may be null. The origin is always reported as
// zero.
void BotImport_BSPModelMinsMaxsOrigin(int modelnum, const vec3_t angles, vec3_t outmins, vec3_t outmaxs,
                                      vec3_t origin) {
  vec3_t mins;
  vec3_t maxs;
  CM_ModelBounds(CM_InlineModel(modelnum), mins, maxs);
  // Turned, the model may point any corner any way: the cube of its radius holds every turn.
  if (angles && (angles[0] != 0.0f || angles[1] != 0.0f || angles[2] != 0.0f)) {
    // Bounds of (-3,-4,0) to (3,4,0) give radius 5, so every axis then runs from -5 to 5, even the
    // flat z.
    const float radius = RadiusFromBounds(mins, maxs);
    for (int i = 0; i < 3; ++i) {
      mins[i] = -radius;
      maxs[i] = radius;
    }
  }
  if (outmins) memcpy(outmins, mins, sizeof(vec3_t));
  if (outmaxs) memcpy(outmaxs, maxs, sizeof(vec3_t));
  if (origin) origin[0] = origin[1] = origin[2] = 0.0f;
}

void *BotImport_GetMemory(int size) { return Z_TagMalloc(size, TAG_BOTLIB); }

void BotImport_FreeMemory(void *ptr) { Z_Free(ptr); }

// Frees everything BotImport_GetMemory handed out in one sweep; pointers from it are dead
// afterwards.
void BotImport_FreeZoneMemory() { Z_FreeTags(TAG_BOTLIB); }

// Comes from malloc, not the zone, so the tag sweep does not touch it and it must not be passed to
// BotImport_FreeMemory.
void *BotImport_HunkAlloc(int size) { return size > 0 ? malloc(static_cast<size_t>(size)) : nullptr; }

// Takes the lowest free id. A full table gives 0, which show and delete ignore, so a caller may
// pass it on unchecked.
int BotImport_DebugPolygonCreate(int color, int numPoints, const vec3_t *points) {
  for (int id = 1; id < MAX_DEBUGPOLYGONS; ++id) {
    if (debugpolygons[id].inuse) continue;
    BotDebugPolygonSetPoints(&debugpolygons[id], color, numPoints, points);
    return id;
  }
  return 0;
}

// Also claims the slot if it was free, since setting the points marks it in use.
void BotImport_DebugPolygonShow(int id, int color, int numPoints, const vec3_t *points) {
  bot_debugpoly_t *poly = BotDebugPolygon(id);
  if (poly) BotDebugPolygonSetPoints(poly, color, numPoints, points);
}

void BotImport_DebugPolygonDelete(int id) {
  bot_debugpoly_t *poly = BotDebugPolygon(id);
  if (!poly) return;
  if (poly->points) Z_Free(poly->points);
  // Clearing the whole slot frees the id for reuse and drops the stale pointer, which the next set
  // would otherwise free again.
  memset(poly, 0, sizeof(*poly));
}

// Reserves an id only; with no points, BotDrawDebugPolygons skips it until BotImport_DebugLineShow
// fills it.
int BotImport_DebugLineCreate() { return BotImport_DebugPolygonCreate(0, 0, nullptr); }

// Draws the line as a flat four-cornered strip. From (0,0,0) to (10,0,0) the side lies along y, so
// two corners sit at x 0 and two at x 10, each DEBUGLINE_HALF_WIDTH off the line.
void BotImport_DebugLineShow(int line, const vec3_t start, const vec3_t end, int color) {
  const vec3_t up = {0.0f, 0.0f, 1.0f};
  vec3_t dir = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
  Vec3Normalize(dir);
  vec3_t side = {1.0f, 0.0f, 0.0f};
  const float dot = dir[0] * up[0] + dir[1] * up[1] + dir[2] * up[2];
  // The cross product with up shrinks towards zero as the line nears vertical; at a dot of 0.99
  // its length is only about 0.14.
  if (dot < DEBUGLINE_VERTICAL_DOT && dot > -DEBUGLINE_VERTICAL_DOT) {
    Vec3Cross(dir, up, side);
    Vec3Normalize(side);
  }
  // Two corners beside each end, in order around the strip.
  const float offsets[DEBUGLINE_POINTS] = {DEBUGLINE_HALF_WIDTH, -DEBUGLINE_HALF_WIDTH, -DEBUGLINE_HALF_WIDTH,
                                           DEBUGLINE_HALF_WIDTH};
  vec3_t points[DEBUGLINE_POINTS];
  for (int p = 0; p < DEBUGLINE_POINTS; ++p) {
    const float *from = p < 2 ? start : end;
    for (int i = 0; i < 3; ++i) points[p][i] = from[i] + offsets[p] * side[i];
  }
  // The corners live on the stack, which is fine because the slot keeps a copy.
  BotImport_DebugPolygonShow(line, color, DEBUGLINE_POINTS, points);
}

void BotImport_DebugLineDelete(int line) { BotImport_DebugPolygonDelete(line); }

// The callback gets the corners as one run of numPoints * 3 floats, owned by the slot and gone
// once that polygon is changed or deleted.
void BotDrawDebugPolygons(void (*drawPoly)(int color, int numPoints, const float *points)) {
  for (int id = 1; id < MAX_DEBUGPOLYGONS; ++id) {
    const bot_debugpoly_t &poly = debugpolygons[id];
    if (poly.inuse && poly.numPoints) drawPoly(poly.color, poly.numPoints, poly.points[0]);
  }
}

void BotClientCommand(int client, const char *command) {
  if (client < 0 || client >= SV_ClientSlotCount()) return;
  SV_ExecuteClientCommand(&svs.clients[client], command, 1);
}

// Gives 0 when bots are off, -1 when they are on without a library, and otherwise the library's
// own result.
int SV_BotLibSetup() {
  // Unregistered (SV_BotInitCvars never ran) it reads as off.
  if (!Cvar_VariableIntegerValue("bot_enable")) return 0;
  if (!botlib_export) {
    Com_Printf(CON_CHANNEL_BOTLIB, "^1Error: SV_BotLibSetup without SV_BotInitBotLib\n");
    return -1;
  }
  return botlib_export->BotLibSetup();
}

void SV_BotLoadMap(const char *mapname) {
  if (botlib_export) botlib_export->BotLibLoadMap(mapname);
}

// Unlike setup, this ignores bot_enable: without a library it gives -1 even when bots are off.
int SV_BotLibShutdown() { return botlib_export ? botlib_export->BotLibShutdown() : -1; }

void SV_BotInitBotLib() {}

int BotImport_AICast_VisibleFromPos(const vec3_t, int, const vec3_t, int, int) { return 0; }

int BotImport_AICast_CheckAttackAtPos(int, int, const vec3_t, int, int) { return 0; }

// Must run before SV_BotLibSetup, which otherwise finds bot_enable off.
void SV_BotInitCvars() {
  // The bot library reads these by name; without one they only hold what an operator sets.
  Cvar_RegisterBool("bot_enable", 0, 0, "Enable the bot library");
  Cvar_RegisterBool("bot_debug", 0, 0, "Bot library debugging");
  Cvar_RegisterBool("bot_reachability", 0, 0, "Show the bot library's reachabilities");
  Cvar_RegisterBool("bot_groundonly", 1, 0, "Only show ground reachabilities");
  Cvar_RegisterInt("bot_highlightarea", 0, 0, INT32_MAX, 0, "Area the bot library highlights");
  Cvar_RegisterBool("bot_testhidepos", 0, 0, "Test the bot library's hiding positions");
  // The default of 100 means ten thinks a second.
  Cvar_RegisterInt("bot_thinktime", 100, 0, INT32_MAX, 0, "Milliseconds between two bot thinks");
  Cvar_RegisterBool("bot_reloadcharacters", 0, 0, "Reload bot characters on every bot added");
  Cvar_RegisterBool("bot_testichat", 0, 0, "Test the bots' initial chats");
  Cvar_RegisterBool("bot_testrchat", 0, 0, "Test the bots' reply chats");
  Cvar_RegisterBool("bot_fastchat", 0, 0, "Bots chat without waiting");
  Cvar_RegisterBool("bot_nochat", 0, 0, "Bots never chat");
  Cvar_RegisterBool("bot_grapple", 0, 0, "Bots may use a grapple");
  Cvar_RegisterBool("bot_rocketjump", 1, 0, "Bots may jump with explosions");
  Cvar_RegisterInt("bot_miniplayers", 0, 0, MAX_CLIENTS, 0, "Fewest players the bot library keeps in a match");
}
