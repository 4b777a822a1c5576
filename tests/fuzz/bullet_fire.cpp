// Fuzzes the firing of bullets: a shot with an origin, an aim, a spread and a weapon definition
// taken from the input, fired into a fixed crowd of the game room (six players and two player
// corpses, bodies of eight bone hit boxes) with a snapshot archive that rewinds the players to where
// they stood 200 ms before. Any input must end in finite results (impact events at finite points,
// healths above the floor) and with every player put back and linked where it stands.
//
// Input: 4 bytes of flags, the muzzle and the forward vector (six 32-bit floats), the spread, the
// weapon's two damage ranges (three floats), its damage and minimum damage (two 16-bit), its
// class, pellet count (low four bits), penetration type and the command's age (bytes): 48 bytes.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "../support/game_engine.h"
#include "../support/hit_body.h"
#include "bg/bg.h"
#include "bg/bg_weapons.h"
#include "core/ar_math.h"
#include "fuzz_engine.h"
#include "game/bullet.h"
#include "net/msg.h"
#include "server/sv_snapshot.h"

namespace {

constexpr int kPlayers = 6;
constexpr int kCorpses = 2;
constexpr size_t kInputSize = 48;

float g_home[kPlayers + kCorpses][3];
std::unique_ptr<hit_body::Body> g_body;

void ArchiveFrame() {
  static byte buffer[65536];
  msg_t msg;
  MSG_Init(&msg, buffer, sizeof(buffer));
  SV_ArchiveSnapshot(&msg);
  SV_StoreArchivedSnapshot(&msg);
}

bool Init() {
  game_engine::InitGameRoom();
  game_engine::StartLevel();
  Cvar_SetInt(sv_fps, 20);
  Cvar_SetBool(g_antilag, 1);
  DObjInit();
  Com_InitDObj();
  SV_InitArchivedSnapshot();
  SV_ResetSkeletonCache();
  g_body = std::make_unique<hit_body::Body>();
  for (int i = 0; i < kPlayers + kCorpses; ++i) {
    g_home[i][0] = -150.0f + 60.0f * static_cast<float>(i);
    g_home[i][1] = static_cast<float>((i % 3) * 40 - 40);
    g_home[i][2] = 0.0f;
    gentity_s *ent = hit_body::SpawnPlayer(i, g_home[i], 30.0f * static_cast<float>(i), &g_body->model);
    ent->r.broadcastUntil = 1;
    if (i >= kPlayers) {  // corpses take damage on their health
      ent->client = nullptr;
      ent->s.eType = ET_PLAYER_CORPSE;
      ent->handler = 0;
    }
  }
  // The archive: the players stood 20 units further north until 200 ms ago.
  for (int t = level.time - 500; t <= level.time; t += 50) {
    svs.time = t;
    for (int i = 0; i < kPlayers; ++i) {
      g_entities[i].s.lerp.pos.trBase[0] = g_home[i][0];
      g_entities[i].s.lerp.pos.trBase[1] = g_home[i][1] + (t < level.time - 200 ? 20.0f : 0.0f);
    }
    ArchiveFrame();
  }
  penetrationDepthTable[1][7] = 10.0f;
  penetrationDepthTable[2][7] = 20.0f;
  penetrationDepthTable[3][7] = 40.0f;
  return true;
}

template <typename T>
T Take(const uint8_t *&p) {
  T v;
  memcpy(&v, p, sizeof(v));
  p += sizeof(v);
  return v;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = Init();
  (void)ready;
  if (size < kInputSize) return 0;
  const uint8_t *p = data;
  const uint32_t flags = Take<uint32_t>(p);
  weaponParms wp{};
  for (float &c : wp.muzzlePoint) c = Take<float>(p);
  for (float &c : wp.forward) c = Take<float>(p);
  const float spread = Take<float>(p);
  WeaponDef def{};
  def.internalName = "fuzz_weapon";
  def.weaponType = WEAPTYPE_BULLET;
  def.maxDamageRange = Take<float>(p);
  def.minDamageRange = Take<float>(p);
  def.damage = Take<int16_t>(p);
  def.minDamage = Take<int16_t>(p);
  def.weaponClass = Take<uint8_t>(p) % 10;
  def.shotCount = Take<uint8_t>(p) & 15;
  def.penetrateType = Take<uint8_t>(p) % 4;
  const int age = Take<uint8_t>(p) * 4;
  def.rifleBullet = flags & 1;
  def.armorPiercing = (flags >> 1) & 1;
  Cvar_SetBool(sv_clientSideBullets, (flags >> 2) & 1);
  Cvar_SetBool(bullet_penetrationEnabled, (flags >> 3) & 1);
  g_clients[0].ps.perks = (flags >> 4) & 1 ? 0x20 : 0;
  wp.weaponDef = &def;
  // Right and up from the forward vector as the aim code makes them (whatever it holds).
  const float worldUp[3] = {0, 0, 1};
  Vec3Cross(wp.forward, worldUp, wp.right);
  Vec3Cross(wp.right, wp.forward, wp.up);
  for (int i = kPlayers; i < kPlayers + kCorpses; ++i) g_entities[i].health = 1000;
  gentity_s *attacker = &g_entities[(flags >> 5) % kPlayers];
  Bullet_Fire(attacker, spread, &wp, (flags >> 8) & 1 ? attacker : nullptr, level.time - age);

  for (int i = 0; i < kPlayers + kCorpses; ++i) {
    const gentity_s *ent = &g_entities[i];
    Check(ent->r.isLinked && memcmp(ent->r.worldOrigin, g_home[i], sizeof(g_home[i])) == 0);
    Check(ent->health >= -999);
  }
  for (int i = GAME_INITIAL_ENTITIES; i < level.entityCount; ++i) {
    gentity_s *ent = &g_entities[i];
    if (!ent->r.slotInUse) continue;
    Check(std::isfinite(ent->r.worldOrigin[0]) && std::isfinite(ent->r.worldOrigin[1]) &&
          std::isfinite(ent->r.worldOrigin[2]));
    G_FreeEntity(ent);
  }
  return 0;
}
