// The entity pool (slots handed out and taken back, the free list with its 500 ms reuse rule,
// player clones in rotation), events on entities and temporary event entities, entity searches,
// the game's traces and its random numbers.
#include <cmath>
#include <cstring>

#include "bg/bg_pmove.h"
#include "collision/collision.h"
#include "core/ar_math.h"
#include "core/common.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "script/scr_conststrings.h"
#include "script/scr_stringlist.h"
#include "script/scr_vm.h"
#include "scrlib/scrlib.h"

namespace {

// An entity slot goes round a cycle: G_TakeSlot chooses it, G_PrepareSlot marks and names it, and
// G_FreeEntity releases what hangs on it, zeroes it and may append it to the free list. Slots
// leave that list at the head and join at the tail, so the head has waited longest.
// level.entityCount is the number of slots opened so far and bounds the searches, which must
// therefore skip unused slots themselves. The traces hand fixed arguments to the server's, and the
// random helpers all draw on G_rand.
const char *const NOCLASS = "noclass";

// A slot in use with its class name (the game's constant when it holds one).
void G_PrepareSlot(gentity_s *ent, int number, unsigned int classId, const char *className) {
  ent->freeListNext = nullptr;
  ent->r.slotInUse = 1;
  G_CompassSlotsChanged();
  G_SetGameConstString(&ent->classname, classId, className);
  ent->s.number = number;
  ent->lastEventTime = 0;
  ent->freeWhenEventDone = 0;
  level.entityPassKinds[number] = ENTITY_PASS_LOOK;  // its taker sets its type and flags next
}

// Puts whatever stands on the entity back to no ground, so that nothing rests on a slot about to
// be emptied and reused.
void G_ClearGroundRefs(int entnum) {
  for (int i = 0; i < level.entityCount; ++i) {
    gentity_s *other = &g_entities[i];
    if (other->r.slotInUse && other->s.groundEntityNum == entnum) other->s.groundEntityNum = ENTITYNUM_NONE_GAME;
  }
}

}  // namespace

void G_InitGentity(gentity_s *ent) {
  // The number comes from the position in the array, so ent must point into g_entities.
  G_PrepareSlot(ent, static_cast<int>(ent - g_entities), scr_const.noclass, NOCLASS);
}

namespace {

// The slot a new entity takes: the oldest freed one once its 500 ms are over (or when no other is
// left), else the next unused one.
gentity_s *G_TakeSlot() {
  gentity_s *ent = level.freeListHead;
  // Testing the head is enough, as the later entries were freed no earlier. A slot freed at 10000
  // is taken again from 10500 on; before that a fresh slot is opened, unless none is left.
  if (ent && (level.time - ent->lastEventTime >= GAME_FREE_REUSE_MSEC || level.entityCount >= ENTITYNUM_WORLD_GAME)) {
    level.freeListHead = ent->freeListNext;
    // The tail must go with the last entry: G_FreeEntity looks at it to decide whether to append
    // or to start a new list.
    if (!level.freeListHead) level.freeListTail = nullptr;
  } else {
    if (level.entityCount >= ENTITYNUM_WORLD_GAME) {
      G_PrintEntities();
      Com_Error(ERR_DROP, "\x15G_Spawn: no free entities");
    }
    ent = &g_entities[level.entityCount++];
    // The server is told the new count each time a slot is opened here.
    SV_LocateGameData(g_entities, level.entityCount, sizeof(gentity_s), g_clients, sizeof(gclient_s));
  }
  return ent;
}

}  // namespace

gentity_s *G_Spawn() {
  gentity_s *ent = G_TakeSlot();
  G_InitGentity(ent);
  return ent;
}

// The flags record which kinds of reference may exist, so an entity that never had any costs no
// search. Must run while number and flags are still in place, before the slot is zeroed.
void G_FreeEntityRefs(gentity_s *ent) {
  const int entnum = ent->s.number;
  if (ent->flags & FL_TURRET_OWNER) {
    for (int i = 0; i < level.entityCount; ++i) {
      gentity_s *turret = &g_entities[i];
      if (turret->r.slotInUse && turret->s.eType == ET_MG42 && turret->r.ownerNum.isDefined() &&
          turret->r.ownerNum.entnum() == entnum) {
        turret->active = 0;
        break;
      }
    }
  }
  if (ent->flags & FL_GROUND_ENT) G_ClearGroundRefs(entnum);
  if (ent->flags & FL_CURSOR_HINT) {
    for (int i = 0; i < GAME_MAX_CLIENTS; ++i) {
      gentity_s *player = &g_entities[i];
      if (player->r.slotInUse && player->client && player->client->ps.cursorHintEntIndex == entnum)
        player->client->ps.cursorHintEntIndex = ENTITYNUM_NONE_GAME;
    }
  }
  if (ent->flags & FL_MISSILE_ATTRACTOR) Missile_FreeAttractorRefs(ent);
}

void G_FreeEntity(gentity_s *ent) {
  // Attachments go first, the entity's own and then its children's. The loop relies on each unlink
  // moving firstTagChild on to the next child.
  G_EntUnlink(ent);
  while (ent->firstTagChild) G_EntUnlink(ent->firstTagChild);
  SV_UnlinkEntity(ent);
  G_SafeDObjFree(ent);
  G_FreeEntityRefs(ent);
  if (ent->turretRecord) G_FreeTurret(ent);
  if (ent->vehicleRecord) G_VehFreeEntity(ent);
  if (ent->s.eType == ET_PLAYER_CORPSE) PlayerCorpse_Free(ent);
  EntHandleDissociate(ent);
  ent->r.ownerNum.setEnt(nullptr);
  ent->parent.setEnt(nullptr);
  ent->missileTarget.setEnt(nullptr);
  Scr_FreeEntity(ent);
  // Carried over the memset and raised by one, so that the slot's next occupant can be told from
  // this one.
  const int generation = ent->generation;
  const int number = static_cast<int>(ent - g_entities);
  memset(ent, 0, sizeof(*ent));
  G_CompassSlotsChanged();
  // The slot keeps its number: code that still holds the freed entity (a notify's argument, a
  // pending event) would otherwise name entity 0, a player, in its place.
  ent->s.number = number;
  level.entityPassKinds[number] = ENTITY_PASS_FREE;
  // Starts the wait before reuse that G_TakeSlot checks.
  ent->lastEventTime = level.time;
  ent->generation = generation + 1;
  // The low slots stay off the free list, so G_TakeSlot cannot hand them out again.
  if (number < GAME_INITIAL_ENTITIES) return;
  if (level.freeListTail) {
    level.freeListTail->freeListNext = ent;
  } else {
    level.freeListHead = ent;
  }
  level.freeListTail = ent;
}

void G_FreeEntityAfterEvent(gentity_s *ent) { ent->freeWhenEventDone = 1; }

void G_FreeEntityDelay(gentity_s *ent) {
  // With a deletestruct script function and scripts running, the entity is handed to a script
  // thread instead of being freed here. Callers must allow for either outcome: the slot may be
  // empty on return or still in use.
  if (!g_scr_data.deletestruct || !Scr_IsSystemActive()) {
    G_FreeEntity(ent);
    return;
  }
  Scr_FreeThread(Scr_ExecEntThreadNum(ent->s.number, 0, g_scr_data.deletestruct, 0));
}

void G_AddEvent(gentity_s *ent, int event, unsigned int eventParm) {
  if (ent->client) {
    playerState_s &ps = ent->client->ps;
    // The low two bits of the sequence choose one of four slots, so a fifth event overwrites the
    // oldest. The sequence wraps at 256, a multiple of 4, which keeps the rotation intact: 255
    // uses slot 3 and the following 0 uses slot 0.
    ps.events[ps.eventSequence & 3] = event;
    ps.eventParms[ps.eventSequence & 3] = static_cast<int>(eventParm);
    ps.eventSequence = (ps.eventSequence + 1) & 0xff;
  } else {
    entityState_s &s = ent->s;
    s.events[s.eventSequence & 3] = event;
    s.eventParms[s.eventSequence & 3] = static_cast<int>(eventParm);
    s.eventSequence = (s.eventSequence + 1) & 0xff;
  }
  ent->lastEventTime = level.time;
  ent->r.lastEventTime = level.time;
}

void G_AddPredictableEvent(gentity_s *ent, int event, unsigned int eventParm) {
  // An entity without a client gets no event at all, unlike in G_AddEvent.
  if (ent->client) BG_AddPredictableEventToPlayerstate(event, static_cast<int>(eventParm), &ent->client->ps);
}

void G_PlaySoundAlias(gentity_s *ent, int aliasIndex) {
  // Only the low 8 bits are sent and 0 means no sound, so an index of 256 would be silent too.
  const unsigned int index = static_cast<unsigned int>(aliasIndex) & 0xff;
  if (index) G_AddEvent(ent, EV_SOUND_ALIAS, index);
}

void G_AnimScriptSound(int clientNum, const char *soundName) {
  G_PlaySoundAlias(&g_entities[clientNum], G_SoundAliasIndex(soundName));
}

gentity_s *G_TempEntity(const float *origin, int event) {
  // Named at once as what it is: a hit makes two, and each "noclass" would be given up at once.
  gentity_s *ent = G_TakeSlot();
  G_PrepareSlot(ent, static_cast<int>(ent - g_entities), scr_const.tempEntity, "tempEntity");
  // The event travels in the entity type itself, not in the event ring.
  ent->s.eType = ET_EVENTS + event;
  // Has to follow the type, which was not yet known when G_PrepareSlot set the pass kind.
  G_EntityPassRecheck(ent);
  ent->lastEventTime = level.time;
  ent->r.lastEventTime = level.time;
  ent->freeWhenEventDone = 1;
  float snapped[3];
  // Whole units toward zero, in floats: a point beyond the int range (a script's) stays defined.
  for (int i = 0; i < 3; ++i) snapped[i] = truncf(origin[i]);
  G_SetOrigin(ent, snapped);
  SV_LinkEntity(ent);
  return ent;
}

// Assigns rather than adds: server flags set earlier are lost.
void G_BroadcastEntity(gentity_s *ent) { ent->r.svFlags = SVF_BROADCAST; }

gentity_s *G_SpawnPlayerClone() {
  // Slots are used in turn whether or not they are free, so once all have been used the oldest
  // clone gives way.
  const int slot = GAME_FIRST_CORPSE + level.nextCloneSlot;
  level.nextCloneSlot = (level.nextCloneSlot + 1) % GAME_MAX_CLONES;
  gentity_s *ent = &g_entities[slot];
  // Must be read before G_FreeEntity zeroes the slot. The teleport bit is then flipped and the
  // other bits dropped, so the new clone differs from the last one in this slot and clients do not
  // interpolate between the two.
  const int keptFlags = ent->s.lerp.eFlags;
  if (ent->r.slotInUse) G_FreeEntity(ent);
  G_PrepareSlot(ent, slot, scr_const.noclass, NOCLASS);
  ent->s.lerp.eFlags = (keptFlags & EF_TELEPORT_BIT) ^ EF_TELEPORT_BIT;
  return ent;
}

// Walks through matches: null starts at the first slot, and passing the last result continues
// behind it. fieldOffset is the byte offset of a 16-bit field in gentity_s.
gentity_s *G_Find(gentity_s *from, int fieldOffset, uint16_t value) {
  const int start = from ? static_cast<int>(from - g_entities) + 1 : 0;
  for (int i = start; i < level.entityCount; ++i) {
    gentity_s *ent = &g_entities[i];
    if (!ent->r.slotInUse) continue;
    uint16_t field;
    memcpy(&field, reinterpret_cast<const byte *>(ent) + fieldOffset, sizeof(field));
    // An unset field never matches, so searching for 0 finds nothing.
    if (field && field == value) return ent;
  }
  return nullptr;
}

void G_PrintEntities() {
  for (int i = 0; i < level.entityCount; ++i) {
    const gentity_s *ent = &g_entities[i];
    const char *classname = ent->classname ? SL_ConvertToString(ent->classname) : "";
    Com_Printf(GAME_PRINT_CHANNEL, "%4i: '%s', origin: %f %f %f\n", i, classname, ent->r.worldOrigin[0],
               ent->r.worldOrigin[1], ent->r.worldOrigin[2]);
  }
}

// ---- Traces ----

namespace {
const float ZERO_BOX[3] = {0.0f, 0.0f, 0.0f};
constexpr int NO_SECOND_ENTITY = ENTITYNUM_NONE_GAME;
}  // namespace

void G_SightTrace(int *hitNum, const float *start, const float *end, int passEntityNum, int contentmask) {
  SV_SightTrace(hitNum, start, ZERO_BOX, ZERO_BOX, end, passEntityNum, NO_SECOND_ENTITY, contentmask);
}

void G_LocationalTrace(trace_t *results, const float *start, const float *end, int passEntityNum, int contentmask,
                       const unsigned char *priorityMap) {
  IgnoreEntParams ignore;
  SV_SetupIgnoreEntParams(&ignore, passEntityNum);
  SV_Trace(results, start, ZERO_BOX, ZERO_BOX, end, &ignore, contentmask, 1, priorityMap, 1);
}

void G_LocationalTraceAllowChildren(trace_t *results, const float *start, const float *end, int passEntityNum,
                                    int contentmask, const unsigned char *priorityMap) {
  IgnoreEntParams ignore;
  SV_SetupIgnoreEntParams(&ignore, passEntityNum);
  // Must follow the setup call, which fills in the structure. With it cleared, children of the
  // passed entity can be hit.
  ignore.ignoreChildren = 0;
  SV_Trace(results, start, ZERO_BOX, ZERO_BOX, end, &ignore, contentmask, 1, priorityMap, 1);
}

int G_LocationalTracePassed(const float *start, const float *end, int passEntityNum, int passEntityNum2,
                            int contentmask, const unsigned char *priorityMap) {
  return SV_TracePassed(start, ZERO_BOX, ZERO_BOX, end, passEntityNum, passEntityNum2, contentmask, 1, priorityMap,
                        1);
}

int G_TraceCapsuleComplete(const float *start, const float *mins, const float *maxs, const float *end,
                           int passEntityNum, int contentmask) {
  // A plain trace, neither locational nor with a priority map; a nonzero result means that the way
  // is clear.
  return SV_TracePassed(start, mins, maxs, end, passEntityNum, NO_SECOND_ENTITY, contentmask, 0, nullptr, 0);
}

// ---- Random numbers: the shared generator, seeded at game start ----

namespace {
constexpr int RAND_RANGE = 32768;
constexpr float RAND_SCALE = 1.0f / 32768.0f;
}  // namespace

int G_rand() { return ms_rand(); }

// The product is taken in 64 bits: a range wider than 65536 would overflow 32 bits.
int G_irand(int min, int max) {
  // min can come up but max cannot: for 0 to 10 the highest draw, 32767, gives 327670 / 32768, cut
  // to 9. Equal bounds return min.
  return min + static_cast<int>(static_cast<int64_t>(G_rand()) * (max - min) / RAND_RANGE);
}

float G_flrand(float min, float max) { return min + static_cast<float>(G_rand()) * (max - min) * RAND_SCALE; }

float G_random() { return static_cast<float>(G_rand()) / static_cast<float>(RAND_RANGE); }

// Runs from -1 to just below 1: a draw of 0 gives -1 and 16384 gives 0.
float G_crandom() { return 2.0f * static_cast<float>(G_rand()) / static_cast<float>(RAND_RANGE) - 1.0f; }

void StuckInClient(gentity_s *) {}
