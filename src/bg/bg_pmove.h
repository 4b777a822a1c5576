// The records of player movement: the input and output of one Pmove call, the per-step state, the
// movement types and flags, and the table that chooses a call's trace and event functions. The
// player state itself is defined with the network tables that carry it. Main thread.
#pragma once

#include "collision/collision.h"
#include "net/msg_delta.h"
#include "server/sv_client.h"

enum pmtype_t {
  PM_NORMAL = 0,
  PM_NORMAL_LINKED = 1,
  PM_NOCLIP = 2,
  PM_UFO = 3,
  PM_SPECTATOR = 4,
  PM_INTERMISSION = 5,
  PM_LASTSTAND = 6,
  PM_DEAD = 7,  // this and above count as dead
  PM_DEAD_LINKED = 8,
};

enum {
  PMF_PRONE = 0x1,
  PMF_DUCKED = 0x2,
  PMF_MANTLE = 0x4,
  PMF_LADDER = 0x8,
  PMF_SIGHT_AIMING = 0x10,
  PMF_BACKWARDS_RUN = 0x20,
  PMF_WALKING = 0x40,
  PMF_TIME_HARDLANDING = 0x80,
  PMF_TIME_KNOCKBACK = 0x100,
  PMF_PRONEMOVE_OVERRIDDEN = 0x200,
  PMF_RESPAWNED = 0x400,
  PMF_FROZEN = 0x800,
  PMF_PRONE_BLOCKED = 0x1000,
  PMF_LADDER_FALL = 0x2000,
  PMF_JUMP_SLOWDOWN = 0x4000,
  PMF_SPRINTING = 0x8000,
  PMF_SHELLSHOCKED = 0x10000,
  PMF_MELEE_CHARGE = 0x20000,
  PMF_NO_SPRINT = 0x40000,
  PMF_NO_JUMP = 0x80000,
  PMF_VEHICLE_ATTACHED = 0x100000,
};

enum {
  PMOVE_MAX_TOUCH_ENTS = 32,
  CONTENTS_PLAYER_BODY = 0x2000000,
  MASK_PLAYER_LIVING = 0x2810011,
  MASK_PLAYER_DEAD = 0x810011,
  PMOVE_HANDLER_CLIENT = 0,
  PMOVE_HANDLER_SERVER = 1,
};

struct pmove_t {
  playerState_s *ps;
  UserCmd cmd;
  UserCmd previousCmd;
  int traceMask;
  int touchCount;
  int touchEnts[PMOVE_MAX_TOUCH_ENTS];
  float mins[3];
  float maxs[3];
  float horizontalSpeed;
  int proneChanged;
  byte mantleBegan;
  float mantleEndOrigin[3];
  int mantleLength;
  int stepViewTime;
  float stepViewChange;
  byte handlerIndex;
};

struct pml_t {
  float forward[3];
  float right[3];
  float up[3];
  float frameSeconds;
  int frameMsec;
  int onGround;
  int groundPlaneHit;
  int nearGround;
  trace_t groundTrace;
  float startOrigin[3];
  float startVelocity[3];
};

typedef void (*pmoveTrace_t)(trace_t *results, const float *start, const float *mins, const float *maxs,
                             const float *end, int passEntityNum, int contentMask);
struct pmoveHandler_t {
  pmoveTrace_t trace;
  void (*playerEvent)(int entityNum, int eventNum);
};
extern const pmoveHandler_t pmoveHandlers[2];

void PM_trace(pmove_t *pm, trace_t *results, const float *start, const float *mins, const float *maxs,
              const float *end, int passEntityNum, int contentMask);
void PM_playerTrace(pmove_t *pm, trace_t *results, const float *start, const float *mins, const float *maxs,
                    const float *end, int passEntityNum, int contentMask);
void PM_AddTouchEnt(pmove_t *pm, int entityNum);
void PM_AddEvent(playerState_s *ps, int newEvent);
// Pushes a predictable event into the player state's four-slot ring (nothing for event 0).
void BG_AddPredictableEventToPlayerstate(int newEvent, int eventParm, playerState_s *ps);
// The client's trace of client-side prediction: on a server it fills nothing.
void CG_TraceCapsule(trace_t *results, const float *start, const float *mins, const float *maxs, const float *end,
                     int passEntityNum, int contentMask);
// The server's trace for movement (world queries).
void G_TraceCapsule(trace_t *results, const float *start, const float *mins, const float *maxs, const float *end,
                    int passEntityNum, int contentMask);
// The game's handling of a movement event of a player.
void G_PlayerEvent(int clientNum, int event);
// The perk number of a name (any case), 20 for an unknown name or null.
enum { PERK_COUNT = 20 };
int BG_GetPerkIndexForName(const char *name);
