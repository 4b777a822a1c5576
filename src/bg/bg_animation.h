// The player animation records: the parsed animation script (animations, per-move-type and
// per-event item lists, conditions and commands), the per-client animation record with its two
// lerp frames and bone controller angles, and the players' shared animation state `level_bgs`.
// Main thread only.
#pragma once

#include <cstdint>

#include "core/q_shared.h"

struct XAnimTree_s;
struct XAnimList;
struct DObj;
struct DObjModelEntry;
struct XModel;
struct entityState_s;
struct playerState_s;
struct pmove_t;
struct snd_alias_list_t;

enum {
  BG_MAX_CLIENTS = 64,
  MAX_MODEL_ANIMATIONS = 512,   // animations of the "multiplayer" tree the script can name
  MAX_ANIMSCRIPT_ITEMS_PER_MODEL = 2048,
  MAX_ANIMSCRIPT_ITEMS = 128,   // items of one list
  MAX_ANIMSCRIPT_ANIMCOMMANDS = 8,
  MAX_ANIM_CONDITIONS_PER_ITEM = 10,
  MAX_ANIM_DEFINES = 16,        // defines of one condition
  ANIM_DEFINE_STRINGS_SIZE = 10000,
  MAX_ANIM_NAME = 64,
  ANIM_TOGGLEBIT = 0x200,
  NUM_ANIM_STATES = 1,
  NUM_ANIM_CONDITIONS = 10,
  NUM_ANIM_CONDITION_BITS = 64,  // a bit-set condition holds 64 values in two words
  MAX_CLIENT_ATTACHMENTS = 6,
  NUM_CONTROL_BONES = 6,
};

enum scriptAnimMoveTypes_t {
  ANIM_MT_UNUSED,
  ANIM_MT_IDLE,
  ANIM_MT_IDLECR,
  ANIM_MT_IDLEPRONE,
  ANIM_MT_WALK,
  ANIM_MT_WALKBK,
  ANIM_MT_WALKCR,
  ANIM_MT_WALKCRBK,
  ANIM_MT_WALKPRONE,
  ANIM_MT_WALKPRONEBK,
  ANIM_MT_RUN,
  ANIM_MT_RUNBK,
  ANIM_MT_RUNCR,
  ANIM_MT_RUNCRBK,
  ANIM_MT_TURNRIGHT,
  ANIM_MT_TURNLEFT,
  ANIM_MT_TURNRIGHTCR,
  ANIM_MT_TURNLEFTCR,
  ANIM_MT_CLIMBUP,
  ANIM_MT_CLIMBDOWN,
  ANIM_MT_SPRINT,
  ANIM_MT_MANTLE_ROOT,
  ANIM_MT_MANTLE_UP_57,
  ANIM_MT_MANTLE_UP_51,
  ANIM_MT_MANTLE_UP_45,
  ANIM_MT_MANTLE_UP_39,
  ANIM_MT_MANTLE_UP_33,
  ANIM_MT_MANTLE_UP_27,
  ANIM_MT_MANTLE_UP_21,
  ANIM_MT_MANTLE_OVER_HIGH,
  ANIM_MT_MANTLE_OVER_MID,
  ANIM_MT_MANTLE_OVER_LOW,
  ANIM_MT_FLINCH_FORWARD,
  ANIM_MT_FLINCH_BACKWARD,
  ANIM_MT_FLINCH_LEFT,
  ANIM_MT_FLINCH_RIGHT,
  ANIM_MT_STUMBLE_FORWARD,
  ANIM_MT_STUMBLE_BACKWARD,
  ANIM_MT_STUMBLE_WALK_FORWARD,
  ANIM_MT_STUMBLE_WALK_BACKWARD,
  ANIM_MT_STUMBLE_CROUCH_FORWARD,
  ANIM_MT_STUMBLE_CROUCH_BACKWARD,
  ANIM_MT_STUMBLE_SPRINT_FORWARD,
  NUM_ANIM_MOVETYPES,
};

enum scriptAnimEventTypes_t {
  ANIM_ET_PAIN,
  ANIM_ET_DEATH,
  ANIM_ET_FIREWEAPON,
  ANIM_ET_JUMP,
  ANIM_ET_JUMPBK,
  ANIM_ET_LAND,
  ANIM_ET_DROPWEAPON,
  ANIM_ET_RAISEWEAPON,
  ANIM_ET_CLIMB_MOUNT,
  ANIM_ET_CLIMB_DISMOUNT,
  ANIM_ET_RELOAD,
  ANIM_ET_CROUCH_TO_PRONE,
  ANIM_ET_PRONE_TO_CROUCH,
  ANIM_ET_STAND_TO_CROUCH,
  ANIM_ET_CROUCH_TO_STAND,
  ANIM_ET_STAND_TO_PRONE,
  ANIM_ET_PRONE_TO_STAND,
  ANIM_ET_MELEEATTACK,
  ANIM_ET_KNIFE_MELEE,
  ANIM_ET_KNIFE_MELEE_CHARGE,
  ANIM_ET_SHELLSHOCK,
  NUM_ANIM_EVENTTYPES,
};

enum animBodyPart_t { ANIM_BP_UNUSED, ANIM_BP_LEGS, ANIM_BP_TORSO, ANIM_BP_BOTH, NUM_ANIM_BODYPARTS };

enum scriptAnimConditions_t {
  ANIM_COND_PLAYERANIMTYPE,
  ANIM_COND_WEAPONCLASS,
  ANIM_COND_MOUNTED,
  ANIM_COND_MOVETYPE,
  ANIM_COND_UNDERHAND,
  ANIM_COND_CROUCHING,
  ANIM_COND_FIRING,
  ANIM_COND_WEAPON_POSITION,
  ANIM_COND_STRAFING,
  ANIM_COND_PERK,
};

enum animScriptConditionKind_t { ANIM_CONDTYPE_BITFLAGS, ANIM_CONDTYPE_VALUE };

// playerAnimEntry_s flags.
enum {
  ANIMFL_BLEND = 0x1,
  ANIMFL_CLIMB_MOVES = 0x2,
  ANIMFL_TURRET = 0x4,
  ANIMFL_FIREWEAPON = 0x8,
  ANIMFL_STRAFE_LEFT = 0x10,
  ANIMFL_STRAFE_RIGHT = 0x20,
  ANIMFL_DEATH = 0x40,
  ANIMFL_LOOPING = 0x80,
  ANIMFL_KNIFE_MELEE = 0x100,
  ANIMFL_UNUSED = 0x200,
};

struct playerAnimEntry_s {
  char name[MAX_ANIM_NAME];
  int blendTime;  // -1: the default blend
  float moveSpeed;
  int duration;
  int nameHash;
  int flags;
  unsigned int moveTypes[2];
  int reloadAnim;
};

struct animScriptCondition_t {
  int index;
  unsigned int value[2];
};

struct animScriptCommand_t {
  int16_t bodyPart[2];
  int16_t animIndex[2];
  int16_t animDuration[2];
  snd_alias_list_t *soundAlias;  // the sound-alias lookup's handle, null for none
  const char *soundAliasName;    // its name, kept only beside a handle
};

struct animScriptItem_t {
  int numConditions;
  animScriptCondition_t conditions[MAX_ANIM_CONDITIONS_PER_ITEM];
  int numCommands;
  animScriptCommand_t commands[MAX_ANIMSCRIPT_ANIMCOMMANDS];
};

struct animScriptList_t {
  int numItems;
  animScriptItem_t *items[MAX_ANIMSCRIPT_ITEMS];
};

struct animStringItem_t {
  const char *string;
  int hash;
};

struct playerAnimScript_s {
  playerAnimEntry_s animations[MAX_MODEL_ANIMATIONS];
  int numAnimations;
  animScriptList_t scriptAnims[NUM_ANIM_STATES][NUM_ANIM_MOVETYPES];
  animScriptList_t scriptCannedAnims[NUM_ANIM_STATES][NUM_ANIM_MOVETYPES];
  animScriptList_t scriptStateChange[NUM_ANIM_STATES][NUM_ANIM_STATES];
  animScriptList_t scriptEvents[NUM_ANIM_EVENTTYPES];
  animScriptItem_t scriptItems[MAX_ANIMSCRIPT_ITEMS_PER_MODEL];
  int numScriptItems;
  XAnimList *tree;
  uint16_t torsoAnim;
  uint16_t legsAnim;
  uint16_t turningAnim;
  snd_alias_list_t *(*soundAlias)(const char *name);
  void (*playSoundAlias)(int clientNum, const char *name);
};

struct lerpFrame_s {
  float yaw;
  int yawSwinging;
  float pitch;
  int pitchSwinging;
  int animNumber;  // with the toggle bit
  playerAnimEntry_s *animEntry;
  int blendMsec;
  float lastPos[3];
  float speedScale;
  int lastPosTime;
};

// A player's animation record (clientinfo of the shared state).
struct clientInfo_s {
  int infoValid;
  int nextValid;
  int clientNum;
  char model[64];
  char attachedModels[MAX_CLIENT_ATTACHMENTS][64];
  char attachedTags[MAX_CLIENT_ATTACHMENTS][64];
  lerpFrame_s legs;
  lerpFrame_s torso;
  float movementDir;
  float leanf;
  float viewAngles[3];
  int torsoAnimStarted;  // cleared when a torso animation starts
  int dobjDirty;
  float controlAngles[NUM_CONTROL_BONES][3];
  float rootAngles[3];
  float controlOrigin[3];
  unsigned int clientConditions[NUM_ANIM_CONDITIONS][2];
  XAnimTree_s *pXAnimTree;
  int iDObjWeapon;
  uint8_t weaponModel;
  int stanceTransitionTime;
  int turnAnimEndTime;
  int turnAnimType;
};

// The players' shared animation state as the game sets it: the parsed script, the loaded
// "multiplayer" animation list and the script handles of its nodes "torso", "legs" and "turning",
// the times of the frame, the animation-tree user (1 on the server), the model and animated-model
// callbacks, and the client infos. `bgs` points at the game's `level_bgs` while game code runs.
struct bgSharedState_s {
  playerAnimScript_s animScript;
  XAnimList *multiplayerTree;
  uint32_t torsoRoot;
  uint32_t legsRoot;
  uint32_t turningRoot;
  int time;
  int latestSnapshotTime;
  int frametime;
  int anim_user;
  XModel *(*GetXModel)(const char *name);
  void (*CreateDObj)(DObjModelEntry *models, uint16_t numModels, XAnimTree_s *tree, int entnum, int localClient,
                     clientInfo_s *ci);
  void (*AttachWeapon)(DObjModelEntry *models, uint16_t *numModels, clientInfo_s *ci);
  DObj *(*GetDObj)(int entnum, int localClient);
  void (*SafeDObjFree)(int entnum, int localClient);
  // Makes the entity's instance again in place from the same models (see DObjRemakeInPlace): false
  // when it must be freed and created. May be null.
  bool (*RemakeDObj)(const DObjModelEntry *models, uint16_t numModels, XAnimTree_s *tree, int entnum, int localClient,
                     const clientInfo_s *ci);
  void *(*AllocXAnim)(int size);
  clientInfo_s clientinfo[BG_MAX_CLIENTS];
};

extern bgSharedState_s level_bgs;
extern bgSharedState_s *bgs;

// ---- The animation script (loaded at every map start; a bad script is a drop error) ----
extern animStringItem_t animParseModesStr[];
extern animStringItem_t animStateStr[];
extern animStringItem_t animMoveTypesStr[];
extern animStringItem_t animEventTypesStr[];
extern animStringItem_t animBodyPartsStr[];
extern animStringItem_t animConditionsStr[];
extern animStringItem_t animWeaponClassStr[];
extern animStringItem_t weaponStrings[];

struct loadAnim_t {
  uint32_t anim;  // script animation handle of the "multiplayer" tree
  int nameHash;
  char name[MAX_ANIM_NAME];
};

// Loads the tree "multiplayer" and parses "mp/playeranim.script" into bgs->animScript.
void BG_LoadAnim();
void BG_AnimParseAnimScript(playerAnimScript_s *script, loadAnim_t *loadList, int *loadCount);
int BG_StringHashValue(const char *name);
int BG_IndexForString(const char *token, animStringItem_t *table, int allowFail);
int BG_AnimationIndexForString(const char *name);
// Whether a condition holds a set of values or one value.
animScriptConditionKind_t BG_ConditionKind(int condition);
// Precaches the named clip from the raw files when zone files are off, then makes it entry index.
void BG_CreateXAnim(XAnimList *anims, unsigned int index, const char *name);
ZARVO_NORETURN void BG_AnimParseError(const char *format, ...) ZARVO_PRINTF(1, 2);
// The player animation type names the conditions PLAYERANIMTYPE name.
void BG_InitWeaponString(int index, const char *name);
void BG_InitWeaponStrings();

// ---- Selection and playback into the player state's legs and torso slots ----
int BG_AnimScriptAnimation(playerState_s *ps, int state, int movetype, int force);
int BG_AnimScriptEvent(playerState_s *ps, int event, int isContinue, int force);
int BG_ExecuteCommand(playerState_s *ps, animScriptCommand_t *command, int setTimer, int isContinue, int force);
int BG_PlayAnim(playerState_s *ps, int animNum, int bodyPart, int forceDuration, int setTimer, int isContinue,
                int force);
void BG_SetConditionBit(unsigned int client, int condition, int bit);
void BG_SetConditionValue(unsigned int client, int condition, unsigned int low, unsigned int high);
void BG_AnimUpdatePlayerStateConditions(pmove_t *pm);
// The entry of an animation index (toggle bit ignored); a drop error outside the table.
playerAnimEntry_s *BG_GetAnimationForIndex(int index);

// ---- The body: model instance, leg and torso blending, turning and bone controllers ----
// What G_PlayerController hands over: a client info's controlAngles, rootAngles and
// controlOrigin, and the bone indexes of bg_controlBoneNames in the instance (254: no such bone).
struct controller_info_t {
  const float (*angles)[3];
  const float *rootAngles;
  const float *origin;
  const unsigned char *tags;
};
extern const char *const bg_controlBoneNames[NUM_CONTROL_BONES];
void BG_UpdatePlayerDObj(int localClient, DObj *dobj, entityState_s *es, clientInfo_s *ci, int attachIgnoreCollision);
void BG_PlayerAnimation(int localClient, const entityState_s *es, clientInfo_s *ci);
void BG_RunLerpFrameRate(clientInfo_s *ci, lerpFrame_s *lf, int newAnimation, const entityState_s *es);
// Tests: false makes BG_PlayerAnimation search the tree again for each animation's rate.
void BG_SetLerpInfoHints(bool on);
void BG_SwingAngles(float *angle, int *swinging, float destination, float swingTolerance, float clampTolerance,
                    float speed);
void BG_Player_DoControllersSetup(const entityState_s *es, clientInfo_s *ci, int frametime);
void BG_Player_DoControllers(const controller_info_t *info, DObj *obj, int *partBits);
void BG_LerpOffset(const float *target, float step, float *current);
