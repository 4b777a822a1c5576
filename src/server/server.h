// The server core: start-up, the server frame, shutdown and the services the engine core calls.
// Main thread.
#pragma once

#include <cstdint>

#include "core/q_shared.h"
#include "game/game.h"
#include "net/msg_delta.h"

void SV_Init();
int SV_Frame(unsigned int usec);
// One line once start-up is over: what runs and where, or that no map runs and the maps found.
void SV_PrintStartupSummary();
void SV_Shutdown(const char *finalmsg);
void SV_SetGameShutdownError(int code, const char *message, void *returnAddress);
arboolean SV_GameCommand();
void SV_RemoteCmdInit();
void SV_ShutdownGameProgs();
// Records why the game module is shut down next, with the caller's source position.
void SV_SetGameShutdownReason(const char *reason, const char *file, int line);
// The centre of the running map, from which origins are sent relative; the origin when none runs.
void SV_GetMapCenterFromSVSHeader(vec3_t center);

// ---- Animated model instances of game entities, the model precache and hit boxes ----
// Until the instance exists (Com_GetServerDObj), the queries answer as the model services say for
// none: no bone (-1), no tree, time step result 0, "no model." from the dump with developer on.
struct DObj;
struct DObjAnimMat;
struct XAnimTree_s;
struct XModel;
struct gentity_s;
// Whether the bone (or every bone of the set) is already computed in the instance's skeleton of
// the current time stamp; without one a skeleton is made from the cache and the answer is false.
arboolean SV_DObjCreateSkelForBone(DObj *obj, int boneIndex);
arboolean SV_DObjCreateSkelForBones(DObj *obj, const int *partBits);
arboolean SV_DObjExists(const gentity_s *ent);
int SV_DObjGetBoneIndex(const gentity_s *ent, unsigned int tagName);
DObjAnimMat *SV_DObjGetMatrixArray(const gentity_s *ent);  // the caller makes sure an instance exists
int SV_DObjUpdateServerTime(gentity_s *ent, float dtime, int notify);
void SV_DObjInitServerTime(gentity_s *ent, float dtime);
XAnimTree_s *SV_DObjGetTree(const gentity_s *ent);
void SV_DObjDisplayAnim(const gentity_s *ent, const char *header);
void SV_DObjGetBounds(const gentity_s *ent, float *mins, float *maxs);  // the caller makes sure one exists
void SV_DObjDumpInfo(const gentity_s *ent);
// Hunk allocations: precached models live until the hunk is cleared.
void *SV_AllocXModelPrecache(int size);
void *SV_AllocXModelPrecacheColl(int size);
XModel *SV_XModelGet(const char *name);
// The entity's bone hit boxes as debug lines for one frame, in white; the internal form takes a
// colour, a bone selection (null: all; bone n at bit 0x80000000 >> (n & 31) of word n >> 5) and a
// duration.
void SV_XModelDebugBoxes(const gentity_s *ent);
void SV_XModelDebugBoxesInternal(const gentity_s *ent, const float *color, const int *partBits, int duration);
// The 12 edges of one bone's box (bounds: mins, maxs in the bone's frame), each corner moved by the
// bone's matrix, then the entity axis, then the entity origin.
enum { SV_BONE_BOX_EDGES = 12 };
void SV_XModelBoneBoxEdges(const DObjAnimMat *mat, const float bounds[2][3], const vec3_t axis[3],
                           const float *origin, float edges[SV_BONE_BOX_EDGES][2][3]);

// The renderer's cvars that a dedicated server still reads: registered read-only and off, as the
// server has no renderer.
void R_ReflectionProbeRegisterDvars();
void R_RegisterDvars();

// Debug drawing asked for by the game: turned into lossy "M" server commands that a client draws.
// The CL_ forms go to every client holding a gamestate; the SV_ forms to one client number below
// sv_maxclients (others send nothing). Durations are in tenths of seconds on the wire.
extern const float MYNULLTEXTCOLOR[4];  // text colour of a star drawn without text: all zero
void CL_AddDebugLine(const float *start, const float *end, const float *color, int depthTest, int duration);
void CL_AddDebugStarWithText(const float *point, const float *starColor, const float *textColor, const char *text,
                             float fontScale, int duration);
void CL_AddDebugStar(const float *point, const float *color, int duration);
void CL_AddDebugString(const float *point, const float *color, float scale, const char *text, int duration);
void SV_AddDebugLine(int clientNum, const float *start, const float *end, const float *color, int depthTest,
                     int duration);
void SV_AddDebugStarWithText(int clientNum, const float *point, const float *starColor, const float *textColor,
                             const char *text, float fontScale, int duration);
void SV_AddDebugStar(int clientNum, const float *point, const float *color, int duration);
void CG_DebugLine(const float *start, const float *end, const float *color, int depthTest, int duration);

// Null renderer, sound and client entry points of the shared code: neutral results.
void *Hunk_AllocXModelPrecache(int size);
void *Hunk_AllocXModelPrecacheColl(int size);
void R_ShowDirtyDiscError();
int SND_GetEntChannelCount();
const char *SND_GetEntChannelName(int index);
int Com_TryFindSoundAlias(const char *name);

// Renderer and sound hooks of the zone loader (database thread). The server has neither: image
// and vertex data are dropped, sound names become the sound assets they name.
void Load_Texture(void *imageSlot, void *loadDef);
// Stores 0 in the vertex-buffer word.
void Load_VertexBuffer(void *slot);
// Sets the loaded sound's data pointer (the slot) to null.
void Load_SetSoundData(void *dataSlot);
// A non-zero slot is a pointer to a sound-alias name in the stream; it becomes that sound asset.
void Load_SndAliasCustom(void *slot);
// Called once a pass's vertex declaration, or a shader with its program words, was read.
void Load_BuildVertexDecl(void *vertexDecl);
void Load_CreateMaterialVertexShader(void *loadDef, void *shader);
void Load_CreateMaterialPixelShader(void *loadDef, void *shader);
void Load_PicmipWater(void *water);

// Renderer and sound hooks of the asset database's loading, unloading and shutdown: each does
// nothing on this server (there is no device, no shader list, no sound buffer to keep in step).
void R_SyncRenderThread();
void R_ReleaseDXDeviceOwnership();
void R_ShutdownStreams();
void R_ClearAllStaticModelCacheRefs();
void R_UnloadWorld();
void R_DelayLoadImage(void *image);
void R_UnlockVertexBuffer(void *vertexBuffer);
void R_FreeStaticVertexBuffer(void *vertexBuffer);
void R_FinishStaticVertexBuffer(void *vertexBuffer);
void R_UnlockIndexBuffer(void *indexBuffer);
void R_FreeStaticIndexBuffer(void *indexBuffer);
void R_FinishStaticIndexBuffer(void *indexBuffer);
void R_EnumImages(void (*callback)(void *image, void *data), void *data);
void R_EnumMaterials(void (*callback)(void *material, void *data), void *data);
void R_EnumTechniqueSets(void (*callback)(void *techniqueSet, void *data), void *data);
void RB_UnbindAllImages();
void RB_ClearPixelShader();
void RB_ClearVertexShader();
void RB_ClearVertexDecl();
void Image_Release(void *image);
void Material_DirtySort();
void Material_UploadShaders();
void Material_ClearShaderUploadList();
void Material_OriginalRemapTechniqueSet(void *techniqueSet);
void Material_ReleaseTechniqueSetResources(void *techniqueSet);
void Material_OverrideTechniqueSets();
void Material_DirtyTechniqueSetOverrides();
void DB_SaveSounds();
void DB_LoadSounds();
void Sys_FastFileBlockedCallback();

// The hunk use a map is expected to need, read from hunkusage.dat at every spawn; 0 when unknown.
extern int com_expectedHunkUsage;

// Entry of every datagram the network layer receives (after the plugins had their look).
struct net_address_t;
struct msg_t;
void SV_PacketEvent(net_address_t *from, msg_t *msg);

// The server's record of one game entity: its baseline and where it is linked in the world (the
// PVS clusters, and the sector of the collision model's entity tree with the box it was linked with).
enum {
  MAX_ENT_CLUSTERS = 16,  // PVS clusters stored per server entity
};
struct svEntity_s {
  entityState_s baseline;  // what a client is assumed to have before any delta
  uint16_t worldSector;    // sector of the entity tree holding it, 0 = not in the tree
  uint16_t nextEntityInWorldSector;  // next entity number + 1 of the same sector, 0 = the end
  int numClusters;         // PVS clusters stored below, 0..16
  int clusternums[MAX_ENT_CLUSTERS];
  int lastCluster;         // the last cluster when there were more than 16; 0 when not
  int linkcontents;        // clip-model contents at the last link
  float linkmin[2];        // x and y of the box it was last linked with
  float linkmax[2];
  float absmin[2];         // x and y of the entity's absolute box at that link: the sector walks
  float absmax[2];         // pass by entities beside a path without reading the game's record
};

// ---- Services the game module calls (main thread) ----
struct gentity_s;
struct gclient_s;
struct svEntity_s;
struct UserCmd;

// Whether players block each other in games without teams (g_FFAPlayerCanBlock), and team mates
// (g_friendlyPlayerCanBlock): the game's clipping rules and the entity-delta writer read them.
int SV_FFAPlayerCanBlock();
int SV_FriendlyPlayerCanBlock();
// Entity and client numbering; SV_GentityNum and SV_GameClientNum check no range.
// The game's entity array and record size as SV_LocateGameData last stated them (the running map's
// own two fields, seen through these names): the world, bots and snapshots number entities
// thousands of times a frame, so the numbering is inline.
extern gentity_s *const &sv_gentities;
extern const int32_t &sv_gentitySize;
inline gentity_s *SV_GentityNum(int num) {
  return reinterpret_cast<gentity_s *>(reinterpret_cast<byte *>(sv_gentities) + sv_gentitySize * num);
}
int SV_NumForGentity(const gentity_s *ent);
gclient_s *SV_GameClientNum(int num);
// A null entity or a number above 1023 is a drop error.
svEntity_s *SV_SvEntityForGentity(const gentity_s *gEnt);
gentity_s *SV_GEntityForSvEntity(const svEntity_s *svEnt);
svEntity_s *SV_SvEntityForNum(int num);
int SV_NumForSvEntity(const svEntity_s *svEnt);

// Client services: n -1 sends to all; other numbers outside 0..sv_maxclients-1 are ignored by the
// senders and droppers and answered with "", 0 or null by the readers.
void SV_GameSendServerCommand(int clientNum, int noLoss, const char *text);
void SV_GameDropClient(int clientNum, const char *reason);
void SV_GetUsercmd(int clientNum, UserCmd *cmd);
int SV_GetClientPing(int clientNum);
const char *SV_GetGuid(int clientNum);
uint64_t SV_GetPlayerXuid(int clientNum);
const char *SV_GetPlayerName(int clientNum);
const char *SV_GetPlayerClan(int clientNum);
void SV_GameSetUndercoverState(int clientNum, int state);
int SV_GameGetMaxClients();
// A bad index or buffer size is a drop error.
void SV_GetUserinfo(int index, char *buffer, int bufferSize);
void SV_SetUserinfo(int index, const char *val);
int SV_GetAssignedTeam();
void SV_SetAssignedTeam();
void SV_MatchEnd();
// The voice relay's services the game's voice filter calls (listener first where two clients are
// named); the packet is the relay's own record.
struct VoicePacket_t;
int SV_ClientHasClientMuted(int listener, int talker);
int SV_ClientWantsVoiceData(int clientNum);
void SV_QueueVoicePacket(int talker, int listener, VoicePacket_t *packet);

// Server state and configstrings the game sets.
void SV_GetServerinfo(char *buffer, int bufferSize);
unsigned int SV_GetConfigstringConst(int index);
void SV_SetGameEndTime(int gameEndTime);
void SV_SetMapCenter(const vec3_t center);
arboolean SV_Loaded();
// Whether the map's BSP file exists; names that are not plain words are refused.
arboolean SV_MapExists(const char *name);

// The tail of a live player state (its objectives, weapon models and hud elements) is compared
// with its latest build only after a write: every writer of those arrays in a client's state calls
// SV_PlayerStateTailWritten with the parts it wrote (PS_TAIL_* bits; a state that is no live
// client's is ignored); locating the game's clients counts as a write to all of them.
struct playerState_s;
void SV_PlayerStateTailWritten(const playerState_s *ps, int parts = PS_TAIL_ALL);
void SV_AllPlayerStateTailsWritten();
// The count of writes reported for one part (a PS_TAIL_* bit) of a live client's state, never
// reset; false for a state whose writes are not counted (no live client's).
bool SV_PlayerStateTailPartWritesOf(const playerState_s *ps, int part, uint64_t *writes);

// World queries with server-side data.
arboolean SV_SetBrushModel(gentity_s *ent);
arboolean SV_EntityContact(const vec3_t mins, const vec3_t maxs, const gentity_s *ent);
arboolean SV_inSnapshot(const vec3_t origin, int entnum);
// The same with the visibility row of origin's cluster looked up once by the caller (SV_SnapshotPVS),
// for a search that tests many entities from one place.
const byte *SV_SnapshotPVS(const vec3_t origin);
arboolean SV_inSnapshotFrom(const vec3_t origin, const byte *pvs, int entnum);
// SV_inSnapshotFrom with the level's fog distance (G_GetFogOpaqueDistSqrd, SV_NO_FOG for none)
// read once by the caller too, and the row kept in pvs once looked up (null: not yet): inline,
// since the compass asks it of many players from one place for every player every frame.
constexpr float SV_NO_FOG = 3.4028235e38f;
extern svEntity_s *const sv_svEntities;
bool SV_SightBeyondFog(const gentity_s *ent, const vec3_t origin, float fog);
[[gnu::always_inline]] inline bool SV_SightHolds(const vec3_t origin, const byte *&pvs, float fog, int entnum) {
  const gentity_s *ent = SV_GentityNum(entnum);
  if (!ent->r.isLinked) return false;
  if (ent->r.broadcastUntil) return true;
  if (ent->r.svFlags & SVF_NOCLIENT) return false;
  if (ent->r.svFlags & (SVF_BROADCAST | SVF_BROADCAST2)) return true;
  const unsigned int number = static_cast<unsigned int>(ent->s.number);
  const svEntity_s *svEnt = number < MAX_GENTITIES_GAME ? &sv_svEntities[number] : SV_SvEntityForGentity(ent);
  if (!svEnt->numClusters) return false;
  if (!pvs) pvs = SV_SnapshotPVS(origin);
  const byte *row = pvs;
  const auto seen = [row](int cluster) { return (row[cluster >> 3] & (1 << (cluster & 7))) != 0; };
  bool visible = false;
  for (int i = 0; i < svEnt->numClusters && !visible; ++i) visible = seen(svEnt->clusternums[i]);
  if (!visible) {
    if (!svEnt->lastCluster) return false;
    for (int c = svEnt->clusternums[svEnt->numClusters - 1]; c <= svEnt->lastCluster && !visible; ++c) visible = seen(c);
    if (!visible) return false;
  }
  return fog == SV_NO_FOG || !SV_SightBeyondFog(ent, origin, fog);
}
arboolean SV_inPVSIgnorePortals(const vec3_t p1, const vec3_t p2);
