// Delta encoding of the records that travel between snapshots: the per-field codec, the constant
// field tables (part of the wire format the game clients share), the structure-level deltas of
// entities, client states and archived entities, the player-state delta and the keyed user-command
// reader. The records themselves are defined here because their word order is fixed by the tables.
// Threads: any thread (no state besides the message and the constant tables), except where the
// delta context makes them read server or game records: then main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/q_shared.h"
#include "net/msg.h"

struct client_s;
struct UserCmd;

// ---- records ----------------------------------------------------------------------------------

struct trajectory_t {
  int trType;
  int trTime;
  int trDuration;
  float trBase[3];
  float trDelta[3];
};

// Seven words whose meaning depends on the entity type.
union LerpEntityStateTypeSpecific {
  struct {
    int data[7];
  } anonymous;
  struct {
    float leanf;
    int movementDir;
  } player;
  struct {
    int launchTime;
  } missile;
  struct {
    float lerp;
  } soundBlend;
  struct {
    float cullDist;
    int period;
  } loopFx;
  struct {
    float bodyPitch;
    float bodyRoll;
    float steerYaw;
    int materialTime;
    float gunPitch;
    float gunYaw;
    int team;
  } vehicle;
};

struct LerpEntityState {
  int eFlags;
  trajectory_t pos;
  trajectory_t apos;
  LerpEntityStateTypeSpecific u;
};

// The network state of one entity: its number and 60 words in table order.
struct entityState_s {
  int number;
  int eType;
  LerpEntityState lerp;
  int time2;
  int otherEntityNum;
  int attackerEntityNum;
  int groundEntityNum;
  int loopSound;
  int surfType;
  int index;
  int clientNum;
  int iHeadIcon;
  int iHeadIconTeam;
  int solid;
  int eventParm;
  int eventSequence;
  int events[4];
  int eventParms[4];
  int weapon;
  int weaponModel;
  int legsAnim;
  int torsoAnim;
  int un1;  // helicopters: the stage
  int un2;
  float fTorsoPitch;
  float fWaistPitch;
  int partBits[4];
};
static_assert(sizeof(entityState_s) == 244, "entity state: the number and 60 words");
static_assert(offsetof(entityState_s, time2) == 28 * 4, "entity state word order");

struct entityShared_archived_t {
  int svFlags;
  int clientMask[2];
  float absmin[3];
  float absmax[3];
};

struct archivedEntity_s {
  entityState_s s;
  entityShared_archived_t r;
};
static_assert(sizeof(archivedEntity_s) == 280, "archived entity: 70 words");

struct clientState_s {
  int clientNum;
  int team;
  int modelindex;
  int attachModelIndex[6];
  int attachTagIndex[6];
  char netname[16];
  float maxSprintTimeMultiplier;
  int rank;
  int prestige;
  int perks;
  int attachedVehEntNum;
  int attachedVehSlotIndex;
};
static_assert(sizeof(clientState_s) == 100, "client state: 25 words");

// A colour: red, green, blue, alpha in one word.
union hudelem_color_t {
  byte bytes[4];
  int32_t rgba;
};

struct hudElemState_s {
  int type;
  float x;
  float y;
  float z;
  int targetEntNum;
  float fontScale;
  int font;
  int alignOrg;
  int alignScreen;
  hudelem_color_t color;
  hudelem_color_t fromColor;
  int fadeStartTime;
  int fadeTime;
  int label;
  int width;
  int height;
  int materialIndex;
  int offscreenMaterialIdx;
  int fromWidth;
  int fromHeight;
  int scaleStartTime;
  int scaleTime;
  float fromX;
  float fromY;
  int fromAlignOrg;
  int fromAlignScreen;
  int moveStartTime;
  int moveTime;
  int time;
  int duration;
  float value;
  int text;
  float sort;
  hudelem_color_t glowColor;
  int fxBirthTime;
  int fxLetterTime;
  int fxDecayStartTime;
  int fxDecayDuration;
  int soundID;
  int flags;
};
static_assert(sizeof(hudElemState_s) == 160, "hud element: 40 words");

struct objectiveSlot_s {
  int state;
  float origin[3];
  int entNum;
  int teamNum;
  int icon;
};
static_assert(sizeof(objectiveSlot_s) == 28, "objective: 7 words");

enum {
  PS_MAX_STATS = 5,
  PS_MAX_WEAPONS = 128,
  PS_SENT_AMMO_WORDS = 64,  // ammo words above these never travel
  PS_MAX_OBJECTIVES = 16,
  PS_MAX_HUDELEMS = 31,
  PS_VIEWLOCK_NONE = 1023,
};

struct SprintState {
  int sprintButtonUpRequired;
  int sprintDelay;
  int lastSprintStart;
  int lastSprintEnd;
  int sprintStartMaxLength;
};

struct MantleState {
  float yaw;
  int timer;
  int transIndex;
  int flags;
};

// The player state as the game keeps it at the start of its client record and as the snapshots
// carry it (the tables send 141 of its words, and the arrays apart). Its fields are those of the
// shared game rules' player state; the two words deltaTime and killCamEntity come before the
// objectives so that the seldom-changing tail (objectives, weapon models, hud elements) is whole
// 64-byte blocks.
struct playerState_s {
  int commandTime;
  int pm_type;
  int bobCycle;
  int pm_flags;
  int weapFlags;
  int otherFlags;
  int pm_time;
  float origin[3];
  float velocity[3];
  float smoothedVelocity[2];
  int weaponTime;
  int weaponDelay;
  int grenadeTimeLeft;
  int throwBackGrenadeOwner;
  int throwBackGrenadeTimeLeft;
  int weaponRestrictKickTime;
  int foliageSoundTime;
  int gravity;
  float leanf;
  int speed;
  float delta_angles[3];
  int groundEntityNum;
  float vLadderVec[3];
  int jumpTime;
  float jumpOriginZ;
  int legsTimer;
  int legsAnim;
  int torsoTimer;
  int torsoAnim;
  int legsAnimLength;
  int torsoAnimLength;
  int damageTimer;
  int damageDuration;
  int flinchYawAnim;
  int movementDir;
  int eFlags;
  int eventSequence;
  int events[4];
  int eventParms[4];
  int eventsHandledSequence;
  int clientNum;
  int offHandIndex;
  int offhandSecondary;
  int weapon;
  int weaponstate;
  int weaponShotCount;
  float fWeaponPosFrac;
  int adsDelayTime;
  int spreadOverride;
  int spreadOverrideState;
  int viewmodelIndex;
  float viewangles[3];
  int viewHeightTarget;
  float viewHeightCurrent;
  int viewHeightLerpTime;
  int viewHeightLerpTarget;
  int viewHeightLerpDown;
  float viewAngleClampBase[2];
  float viewAngleClampRange[2];
  int damageEvent;
  int damageYaw;
  int damagePitch;
  int damageCount;
  int playerStats[PS_MAX_STATS];  // right after damageCount
  int ammoCount[PS_MAX_WEAPONS];
  int clipAmmoCount[PS_MAX_WEAPONS];  // right after ammoCount
  unsigned int weapons[4];
  unsigned int weaponold[4];
  unsigned int weaponrechamber[4];
  float proneDirection;
  float proneDirectionPitch;
  float proneTorsoPitch;
  int viewlocked;
  int viewlocked_entNum;
  int cursorHint;
  int cursorHintString;
  int cursorHintEntIndex;
  int iCompassPlayerInfo;
  int radarEnabled;
  int locationSelectionInfo;
  SprintState sprintState;
  float fTorsoPitch;
  float fWaistPitch;
  float holdBreathScale;
  int holdBreathTimer;
  float moveSpeedScaleMultiplier;
  MantleState mantleState;
  float meleeChargeYaw;
  int meleeChargeDist;
  int meleeChargeTime;
  int perks;
  int actionSlotType[4];
  int actionSlotParam[4];
  int eventCopiedSequence;
  int weapAnim;
  float aimSpreadScale;
  int shellshockIndex;
  int shellshockTime;
  int shellshockDuration;
  float dofNearStart;
  float dofNearEnd;
  float dofFarStart;
  float dofFarEnd;
  float dofNearBlur;
  float dofFarBlur;
  float dofViewmodelStart;
  float dofViewmodelEnd;
  int hudElemCounter;
  int deltaTime;
  int killCamEntity;
  objectiveSlot_s objectives[PS_MAX_OBJECTIVES];
  byte weaponModels[PS_MAX_WEAPONS];  // right after objectives
  struct {
    hudElemState_s current[PS_MAX_HUDELEMS];
    hudElemState_s archived[PS_MAX_HUDELEMS];
  } hudElems;  // the last member
};
static_assert(sizeof(playerState_s) <= 12288, "a snapshot frame gives the player state 12288 bytes");

// ---- field tables -------------------------------------------------------------------------------

enum deltaChangeHint_t {
  DELTA_HINT_ORDINARY = 0,
  DELTA_HINT_ALWAYS = 2,      // no change bit: the form always follows
  DELTA_HINT_ORIGIN_VEL = 3,  // player origin and velocity, sent under the player-state rule
};

struct deltaField_t {
  const char *fieldName;
  int wordOffset;
  int kind;
  byte changeHint;
};

struct netFieldList_t {
  const deltaField_t *fields;
  int numFields;
};

enum {
  NET_FIELD_LISTS = 18,  // entity types 17 and above use the last list
  ENTITY_NUM_BITS = 10,
  CLIENT_NUM_BITS = 6,
  ENTITY_STATE_FIELDS = 59,
  CLIENT_STATE_FIELDS = 24,
  ARCHIVED_ENTITY_FIELDS = 69,
  HUDELEM_FIELDS = 40,
  OBJECTIVE_FIELDS = 6,
  PLAYER_STATE_FIELDS = 141,
};

extern const netFieldList_t netFieldList[NET_FIELD_LISTS];
extern const deltaField_t entityStateFields[59];
extern const deltaField_t helicopterEntityStateFields[58];
extern const deltaField_t planeStateFields[60];
extern const deltaField_t eventEntityStateFields[59];
extern const deltaField_t archivedEntityFields[ARCHIVED_ENTITY_FIELDS];
extern const deltaField_t clientStateFields[CLIENT_STATE_FIELDS];
extern const deltaField_t hudElemFields[HUDELEM_FIELDS];
extern const deltaField_t objectiveFields[OBJECTIVE_FIELDS];
extern const deltaField_t playerStateFields[PLAYER_STATE_FIELDS];

// ---- field codec ----------------------------------------------------------------------------------

// What every delta writer gets: who the output is for, and whether it goes to the server's own
// snapshot archive instead of a client.
struct deltaInfo_s {
  int clientNum;
  client_s *client;
  int unused[2];
  byte archived;
};

int MSG_ValuesAreEqual(int kind, int from, int to);
void MSG_WriteDeltaField(deltaInfo_s *info, msg_t *msg, int time, const byte *from, const byte *to,
                         const deltaField_t *field, int fieldIndex, arboolean force);
void MSG_ReadDeltaField(msg_t *msg, int time, const byte *from, byte *to, const deltaField_t *field, arboolean print,
                        arboolean zeroBase);
void MSG_WriteEFlags(int clientNum, msg_t *msg, int from, int to);
int MSG_ReadEFlags(msg_t *msg, int from);
int MSG_ReadDeltaGroundEntity(msg_t *msg);

// ---- recorded deltas ------------------------------------------------------------------------------

// A record delta written once and copied into many messages: a snapshot's entity that changed the
// same way for every viewer is encoded once per frame. The recording keeps the bit runs and byte
// runs of the delta apart, in the order they were written, because the message layer puts bits
// into an open bit byte that byte writes pass by: only a replay of the same runs gives the bytes
// the writer itself would give at any position of a message.
enum {
  DELTA_RECORDING_MAX_OPS = 320,   // runs; a row adds at most four
  DELTA_RECORDING_MAX_BITS = 1280,
  DELTA_RECORDING_MAX_BYTES = 320,
  DELTA_RECORDING_BYTE_RUN = 0x8000,  // flag of an op whose count is bytes, not bits
  DELTA_RECORDING_PHASE_BYTES = 40,   // longer deltas are replayed run by run
  DELTA_RECORDING_PHASES = 8,
};

// What a recording puts into a message whose open bit byte has a given number of free bits (0:
// none; the next bit starts a byte): the bits that fill the open byte, the bytes appended after
// the message's end, and where the bit position ends (as in a message of one open byte followed
// by the appended ones). The layout depends on nothing else, so it is made once per phase.
struct deltaPhaseLayout_t {
  int16_t size;     // appended bytes; -1: too long, replay the runs
  uint16_t endBit;
  byte openBits;
  byte data[DELTA_RECORDING_PHASE_BYTES];
};

// What a replay reads comes first: the counts, then the layouts, then the runs.
struct deltaRecording_t {
  int valid;     // 0: the delta did not fit; write it directly
  int written;   // 0: the delta writes nothing (an unchanged record that is not forced)
  int numOps;
  int numBits;
  int numBytes;
  uint32_t phaseReady;  // bit n: phase[n] is made
  deltaPhaseLayout_t phase[DELTA_RECORDING_PHASES];
  uint16_t ops[DELTA_RECORDING_MAX_OPS];
  uint32_t bits[DELTA_RECORDING_MAX_BITS / 32 + 2];  // one spare word for two-word stores
  byte bytes[DELTA_RECORDING_MAX_BYTES];
};

// The viewer's form of an entity: a player's blocking bits of solid cleared where players may walk
// through each other. MSG_WriteDeltaEntity applies it to its `to` itself.
void MSG_ApplyPlayerBlocking(const deltaInfo_s *info, entityState_s *to);
// The solid word of that form, leaving the state as it is.
int MSG_PlayerBlockingSolid(const deltaInfo_s *info, const entityState_s *to);
// True when the viewer's form of every player is the player's own state.
bool MSG_PlayerBlockingKeepsSolid(const deltaInfo_s *info);
// Records what MSG_WriteDeltaEntity (to already in the viewer's form) writes after the entity's
// number.
void MSG_RecordDeltaEntity(deltaRecording_t *rec, int time, const entityState_s *from, const entityState_s *to,
                           arboolean force);
// Records what MSG_WriteDeltaClient (from not null) writes after the client's number.
void MSG_RecordDeltaClient(deltaRecording_t *rec, int time, const clientState_s *from, const clientState_s *to,
                           arboolean force);
// Records what MSG_WriteDeltaArchivedEntity writes after the entity's number.
void MSG_RecordDeltaArchivedEntity(deltaRecording_t *rec, int time, const archivedEntity_s *from,
                                   const archivedEntity_s *to, int unchangedAllowed);
// Writes a valid recording of record `number` into msg: the same bytes as the delta writer. False
// (nothing written) when msg lacks the room for it with a margin: the caller then writes the delta
// itself, so that a message near its end overflows exactly as the writer would make it.
// The recording keeps the layouts it makes on the way.
bool MSG_WriteRecordedDelta(deltaInfo_s *info, msg_t *msg, deltaRecording_t *rec, int number, int indexBits,
                            arboolean leadBit);
// The runs of a valid recording written into msg at its position in one pass, as a replay through
// the bit and byte writers would write them (the delta after the record's number). The caller has
// checked the room: MSG_RecordedRunsRoom bytes at least.
enum { MSG_RECORDED_RUNS_SPARE_BYTES = 16 };
int MSG_RecordedRunsRoom(const deltaRecording_t *rec);
void MSG_WriteRecordedRuns(msg_t *msg, const deltaRecording_t *rec);

// ---- structure deltas -----------------------------------------------------------------------------

// Bits written; 0 when nothing was written.
int MSG_WriteDeltaStruct(deltaInfo_s *info, msg_t *msg, int time, const byte *from, const byte *to, arboolean force,
                         int numFields, int indexBits, const deltaField_t *fields, arboolean leadBit);
int MSG_WriteEntityDelta(deltaInfo_s *info, msg_t *msg, int time, const byte *from, const byte *to, arboolean force,
                         int numFields, int indexBits, const deltaField_t *fields);
void MSG_WriteEntityRemoval(deltaInfo_s *info, msg_t *msg, const byte *from, int indexBits, arboolean leadBit);
// to may be modified (the player-blocking bits of solid); to null writes from's removal.
int MSG_WriteDeltaEntity(deltaInfo_s *info, msg_t *msg, int time, const entityState_s *from, entityState_s *to,
                         arboolean force);
// MSG_WriteDeltaEntity for a `to` already in the viewer's form (every entity past the players is).
int MSG_WriteDeltaEntityAsIs(deltaInfo_s *info, msg_t *msg, int time, const entityState_s *from,
                             const entityState_s *to, arboolean force);
// Whether the bits MSG_WriteDeltaEntityAsIs writes for this pair depend on its `time` (a time row
// among the rows it writes). True for a table the entity writer cannot hold, which is not looked into.
bool MSG_DeltaEntityUsesTime(const entityState_s *from, const entityState_s *to);
void MSG_WriteDeltaClient(deltaInfo_s *info, msg_t *msg, int time, const clientState_s *from,
                          const clientState_s *to, arboolean force);
int MSG_WriteDeltaArchivedEntity(deltaInfo_s *info, msg_t *msg, int time, const archivedEntity_s *from,
                                 const archivedEntity_s *to, int unchangedAllowed);
// Off: every delta is written through the message layer's writers, as a message near its end is
// (for the tests, which hold the direct stores to those writers).
void MSG_SetDirectDeltaWrites(bool on);
int MSG_WriteDelta_LastChangedField(const byte *from, const byte *to, const deltaField_t *fields, int count);
// The caller has read the lead bit and the number. 1 when the record was removed (to untouched).
int MSG_ReadDeltaStruct(msg_t *msg, int time, const void *from, void *to, unsigned int number, int numFields,
                        int indexBits, const deltaField_t *fields);
void MSG_ReadDeltaFields(msg_t *msg, int time, const byte *from, byte *to, int numFields, const deltaField_t *fields);
int MSG_ReadLastChangedField(msg_t *msg, int numFields);
int MSG_ReadDeltaClient(msg_t *msg, int time, const clientState_s *from, clientState_s *to, unsigned int number);
int MSG_ReadDeltaArchivedEntity(msg_t *msg, int time, const archivedEntity_s *from, archivedEntity_s *to,
                                unsigned int number);
// A client's reader of an entity delta (the table follows the eType read first); the server writes
// these but never reads them. 1 when the entity was removed.
int MSG_ReadDeltaEntity(msg_t *msg, int time, const entityState_s *from, entityState_s *to, unsigned int number);
// The bit length of a table's row count: the width of its last-changed count.
int MSG_LastChangedFieldBits(int numFields);

// ---- player state ---------------------------------------------------------------------------------

void MSG_WriteDeltaPlayerstate(deltaInfo_s *info, msg_t *msg, int time, const playerState_s *from,
                               const playerState_s *to);
// Where the player state's arrays after the ammo in clips begin: the objectives, the weapon models
// and the two hud-element arrays (10 KB of the 12), which seldom change.
constexpr int PS_TAIL_OFFSET = offsetof(playerState_s, objectives);
constexpr int PS_TAIL_BYTES = static_cast<int>(sizeof(playerState_s)) - PS_TAIL_OFFSET;
// The same bytes as MSG_WriteDeltaPlayerstate, for a caller that knows (tailsEqual) that from and to
// hold the same bytes from PS_TAIL_OFFSET on: those arrays are then not compared.
void MSG_WriteDeltaPlayerstateKnown(deltaInfo_s *info, msg_t *msg, int time, const playerState_s *from,
                                    const playerState_s *to, arboolean tailsEqual);
// The parts of that tail, each written on its own.
enum psTailPart_t {
  PS_TAIL_OBJECTIVES = 1,
  PS_TAIL_WEAPON_MODELS = 2,
  PS_TAIL_HUD_ELEMS = 4,  // both arrays
  PS_TAIL_ALL = 7,
};
constexpr int PS_TAIL_PARTS = 3;
// The same again for a caller that knows which parts of the tail (sameParts, PS_TAIL_* bits) from
// and to hold alike: only the others are compared.
void MSG_WriteDeltaPlayerstateParts(deltaInfo_s *info, msg_t *msg, int time, const playerState_s *from,
                                    const playerState_s *to, int sameParts);
int MSG_ShouldSendPSField(deltaInfo_s *info, arboolean sendOriginAndVel, const playerState_s *to,
                          const playerState_s *from, const deltaField_t *field);
void MSG_WriteDeltaObjective(deltaInfo_s *info, msg_t *msg, int time, const objectiveSlot_s *from,
                             const objectiveSlot_s *to);
void MSG_WriteDeltaHudElems(deltaInfo_s *info, msg_t *msg, int time, const hudElemState_s *from,
                            const hudElemState_s *to, int count);
void MSG_ReadDeltaPlayerstate(int ignored, msg_t *msg, int time, const playerState_s *from, playerState_s *to,
                              arboolean zeroBaseOrigin);
void MSG_ReadDeltaObjectiveFields(msg_t *msg, int time, const objectiveSlot_s *from, objectiveSlot_s *to);
void MSG_ReadDeltaHudElems(msg_t *msg, int time, const hudElemState_s *from, hudElemState_s *to, int count);
arboolean MSG_WithinAllowedPredictionError(float distance);

// ---- user commands --------------------------------------------------------------------------------

enum {
  MAX_PACKET_USERCMDS = 32,
  UCMD_ENCODING_HP16 = 0,     // high precision: 16 bits of forward and right move
  UCMD_ENCODING_LEGACY4 = 1,  // stock clients: 4 direction bits
};

void MSG_SetDefaultUserCmd(const playerState_s *ps, UserCmd *cmd);
void MSG_ReadDeltaUsercmdKey(msg_t *msg, int key, const UserCmd *from, UserCmd *to);
int MSG_ReadKey(msg_t *msg, int key, int bits);
int MSG_ReadDeltaKey(msg_t *msg, int key, int oldV, int bits);
int MSG_ReadDeltaKeyShort(msg_t *msg, int key, int oldV);
int MSG_ReadDeltaKeyByte(msg_t *msg, int key, int oldV);
void MSG_ReadForwardRightMove(msg_t *msg, const UserCmd *from, UserCmd *to, int key);

// Where the movement pair's encoding comes from: the slot being read (server core).
int Zarvo_ContentSV_GetUcmdReadEncoding();
