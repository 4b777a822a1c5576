// Fuzz target of turret spawns and frames: the input is a list of operations on a level of the
// game room: map turrets spawned from entity text made of the input (arcs, damage, spread, angles,
// a weapon chosen among a turret gun, a rifle and a rocket turret), turrets spawned by a compiled
// script (spawnturret with any of those weapons, then its four arc methods with floats of the
// input), players taking a gun, aiming with any view and holding the trigger or use, and frames
// of every turret. A drop error is an accepted
// outcome. After every operation the guns' angles are finite and the slot table matches the
// entities: each slot in use belongs to exactly one turret entity and each turret holds its slot;
// after the round the script pool holds what it held before.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bg/bg_animation.h"
#include "bg/bg_weapons.h"
#include "core/common.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "script/scr_conststrings.h"
#include "server/sv_snapshot.h"
#include "../support/game_engine.h"
#include "../support/hit_body.h"
#include "../support/script_engine.h"
#include "script/scr_vm.h"
#include "script/script.h"
#include "scrlib/scrlib.h"
#include "fuzz_engine.h"

namespace {

constexpr int kPlayers = 4;

struct World {
  std::unique_ptr<hit_body::Body> body, gun;
  WeaponDef weapons[3]{};
};

const std::vector<hit_body::BoneSpec> &GunBones() {
  static const std::vector<hit_body::BoneSpec> bones = {
      {"tag_origin", -1, {0, 0, 0}, 0, {0, 0, 0}, {0, 0, 0}},
      {"tag_aim", 0, {0, 0, 44}, 0, {0, 0, 0}, {0, 0, 0}},
      {"tag_aim_animated", 1, {0, 0, 0}, 0, {0, 0, 0}, {0, 0, 0}},
      {"tag_flash", 2, {36, 0, 0}, 0, {0, 0, 0}, {0, 0, 0}},
      {"tag_butt", 2, {-16, 0, -6}, 0, {0, 0, 0}, {0, 0, 0}},
      {"tag_player", 2, {-24, 0, 14}, 0, {0, 0, 0}, {0, 0, 0}},
  };
  return bones;
}

// spawnturret and the arc methods as a level script calls them.
const char kScript[] =
    "make(w, o, r, l, t, b)\n{\n"
    "  x = spawnturret(\"misc_turret\", o, w);\n"
    "  x setrightarc(r);\n  x setleftarc(l);\n  x settoparc(t);\n  x setbottomarc(b);\n}\n";
int g_make;

// The engine's clock: a millisecond a reading, and half a second more at each round, so that the
// drop errors of one input never make an error storm with those of the inputs before it.
long long g_clockUsec = 1000000;
long long FastClock() { return g_clockUsec += 1000; }

World *Init() {
  game_engine::InitGameRoom();
  Sys_SetClockSource(FastClock);
  zarvo_test::StartScriptFolder(FuzzEngine_ScratchDir("turret"), "fuzz", kScript);
  zarvo_test::ResetScriptTables();
  Scr_SetFramesPerSecond(20);
  Scr_Settings(0, 0, 0);  // errors are neither printed nor end anything
  Scr_InitFunctions();
  Scr_InitSystem();
  GScr_LoadConsts();
  Scr_BeginLoadScripts();
  if (!Scr_LoadScript("fuzz")) std::abort();
  g_make = Scr_GetFunctionHandle("fuzz", "make");
  Scr_SetClassMap(0);
  GScr_AddFieldsForEntity();
  Scr_EndLoadScripts();
  if (!g_make) std::abort();
  fuzz_engine_detail::RemoveScratchDir();
  FuzzEngine_DropConsoleText();
  auto *w = new World;
  game_engine::StartLevel();
  DObjInit();
  Com_InitDObj();
  bgs = &level_bgs;
  if (level_bgs.animScript.numAnimations < 1) level_bgs.animScript.numAnimations = 1;
  w->body = std::make_unique<hit_body::Body>();
  w->gun = std::make_unique<hit_body::Body>(GunBones(), "turret_fuzz");
  const char *names[3] = {"fuzz_turret_mp", "fuzz_rifle_mp", "fuzz_rocket_turret_mp"};
  const int classes[3] = {7, 0, 7};
  const int types[3] = {WEAPTYPE_BULLET, WEAPTYPE_BULLET, WEAPTYPE_PROJECTILE};
  for (int i = 0; i < 3; ++i) {
    WeaponDef &d = w->weapons[i];
    d.internalName = names[i];
    d.useHintString = d.dropHintString = "";
    d.weaponClass = classes[i];
    d.weaponType = types[i];
    d.fireTime = 100;
    d.damage = d.minDamage = 1;
    d.leftArc = d.rightArc = 45;
    d.topArc = d.bottomArc = 30;
    d.animHorRotateInc = 0;
    for (float &m : d.locationDamageMultipliers) m = 1.0f;
    bg_weaponDefs[i + 1] = &d;
  }
  bg_lastParsedWeaponIndex = 3;
  g_framesPerSecond = 20;
  return w;
}

struct Reader {
  const uint8_t *p;
  size_t left;
  uint8_t Byte() {
    if (!left) return 0;
    --left;
    return *p++;
  }
  float Float() {
    float v = 0;
    uint8_t b[4] = {Byte(), Byte(), Byte(), Byte()};
    memcpy(&v, b, sizeof(v));
    return v;
  }
  // A number as a map's text would carry it: small integers mostly, sometimes any float.
  std::string Number() {
    const uint8_t kind = Byte();
    char text[64];
    if (kind & 0x80) {
      snprintf(text, sizeof(text), "%g", static_cast<double>(Float()));
    } else {
      snprintf(text, sizeof(text), "%d", static_cast<int>(static_cast<int8_t>(Byte())) * 3);
    }
    return text;
  }
};

__attribute__((no_sanitize("coverage"))) void Check() {
  int count = 0;
  const turretInfo_s *slots = G_GetTurretSlots(&count);
  int owners[32] = {};
  for (int i = 0; i < MAX_GENTITIES_GAME; ++i) {
    const gentity_s &ent = g_entities[i];
    if (!ent.turretRecord) continue;
    if (!ent.r.slotInUse || ent.s.eType != ET_MG42) __builtin_trap();
    const auto *t = static_cast<const turretInfo_s *>(ent.turretRecord);
    const long slot = t - slots;
    if (slot < 0 || slot >= count || !t->inUse) __builtin_trap();
    ++owners[slot];
    for (int word = 0; word < 3; ++word) {
      float v;
      memcpy(&v, &ent.s.lerp.u.anonymous.data[word], sizeof(v));
      if (!std::isfinite(v)) __builtin_trap();
    }
  }
  for (int s = 0; s < count; ++s) {
    if (slots[s].inUse != (owners[s] == 1 ? 1 : 0) || owners[s] > 1) __builtin_trap();
  }
}

void GiveModel(World *w, gentity_s *ent) {
  DObjModelEntry entry{&w->gun->model, 0, 0};
  Com_ServerDObjCreate(&entry, 1, nullptr, ent->s.number);
}

void MapTurret(World *w, Reader &in) {
  static const char *const weapons[3] = {"fuzz_turret_mp", "fuzz_rifle_mp", "fuzz_rocket_turret_mp"};
  std::string text = "{\n\"classname\" \"misc_turret\"\n";
  const uint8_t keys = in.Byte();
  if (!(keys & 0x40)) text += std::string("\"weaponinfo\" \"") + weapons[in.Byte() % 3] + "\"\n";
  static const char *const arcKeys[6] = {"rightarc", "leftarc", "toparc", "bottomarc", "damage", "playerSpread"};
  for (int k = 0; k < 6; ++k) {
    if (keys & (1 << k)) text += std::string("\"") + arcKeys[k] + "\" \"" + in.Number() + "\"\n";
  }
  text += "\"origin\" \"" + in.Number() + " " + in.Number() + " 0\"\n\"angles\" \"" + in.Number() + " " +
          in.Number() + " " + in.Number() + "\"\n}\n";
  G_SetEntityParsePoint(text.c_str());
  if (!G_ParseSpawnVars(&level.spawnVars)) return;
  gentity_s *ent = G_Spawn();
  for (int i = 0; i < level.spawnVars.pairCount; ++i)
    G_ParseEntityField(level.spawnVars.pairs[i][0], level.spawnVars.pairs[i][1], ent);
  const int generation = ent->generation;
  SP_turret(ent);
  level.spawnVars.complete = 0;
  if (ent->r.slotInUse && ent->generation == generation && ent->turretRecord) GiveModel(w, ent);
}

gentity_s *PickTurret(Reader &in) {
  const int start = GAME_INITIAL_ENTITIES + in.Byte() % 64;
  for (int i = start; i < level.entityCount; ++i) {
    if (g_entities[i].r.slotInUse && g_entities[i].turretRecord) return &g_entities[i];
  }
  return nullptr;
}

void Step(World *w, Reader &in) {
  switch (in.Byte() % 8) {
    case 0:
      MapTurret(w, in);
      break;
    case 1:
    case 2: {  // a script's spawnturret and arcs; a refused weapon is the script's error
      static const char *const weapons[3] = {"fuzz_turret_mp", "fuzz_rifle_mp", "fuzz_rocket_turret_mp"};
      const char *weapon = weapons[in.Byte() % 3];
      float origin[3] = {in.Float(), in.Float(), 0};
      float arcs[4];
      for (float &a : arcs) a = in.Float();
      // A script's numbers are finite: its compiler and operators make no others from text.
      for (float &v : origin) v = std::isfinite(v) ? v : 0.0f;
      for (float &a : arcs) a = std::isfinite(a) ? a : 0.0f;
      for (int i = 3; i >= 0; --i) Scr_AddFloat(arcs[i]);
      Scr_AddVector(origin);
      Scr_AddString(weapon);
      Scr_FreeThread(Scr_ExecThread(g_make, 6));
      for (int i = GAME_INITIAL_ENTITIES; i < level.entityCount; ++i) {
        gentity_s *ent = &g_entities[i];
        if (ent->r.slotInUse && ent->turretRecord && !Com_GetServerDObj(i)) GiveModel(w, ent);
      }
      break;
    }
    case 3: {  // a player takes a gun when it may
      gentity_s *ent = PickTurret(in);
      gentity_s *p = &g_entities[in.Byte() % kPlayers];
      if (ent && !p->active && G_IsTurretUsable(ent, p)) turret_use(ent, p, p);
      break;
    }
    case 4: {  // a player's view and buttons
      gclient_s *c = &g_clients[in.Byte() % kPlayers];
      c->ps.viewangles[0] = in.Float();
      c->ps.viewangles[1] = in.Float();
      c->buttons = in.Byte();
      break;
    }
    case 5: {  // a player asks to leave, or dies
      gentity_s *p = &g_entities[in.Byte() % kPlayers];
      if (in.Byte() & 1) {
        if (p->active) p->active = 2;
      } else {
        p->client->session.sessionState = SESS_STATE_DEAD;
      }
      break;
    }
    case 6: {  // a turret goes
      if (gentity_s *ent = PickTurret(in)) G_FreeEntity(ent);
      break;
    }
    default: {  // a frame of every turret
      level.time += 50;
      SV_ResetSkeletonCache();
      for (int i = GAME_INITIAL_ENTITIES; i < level.entityCount; ++i) {
        gentity_s *ent = &g_entities[i];
        if (!ent->r.slotInUse || !ent->turretRecord) continue;
        if (ent->handler == 14) turret_think_init(ent);
        turret_think(ent);
      }
      for (int i = 0; i < kPlayers; ++i) {
        const playerState_s &ps = g_clients[i].ps;
        if ((ps.eFlags & 0x300) && ps.viewlocked_entNum >= GAME_INITIAL_ENTITIES &&
            ps.viewlocked_entNum < MAX_GENTITIES_GAME && g_entities[ps.viewlocked_entNum].turretRecord)
          turret_think_client(&g_entities[ps.viewlocked_entNum]);
      }
      break;
    }
  }
}

void StartRound(World *w) {
  g_clockUsec += 500000;
  game_engine::StartLevel();
  level.maxclients = kPlayers;
  G_InitTurrets();
  for (int i = 0; i < kPlayers; ++i) {
    const float at[3] = {-100.0f + 60.0f * static_cast<float>(i), -60.0f, 0};
    hit_body::SpawnPlayer(i, at, 90.0f, &w->body->model);
    g_clients[i].ps.groundEntityNum = ENTITYNUM_WORLD_GAME;
  }
  for (int weapon = 1; weapon <= 3; ++weapon) G_RegisterWeapon(static_cast<unsigned int>(weapon));
}

// Only the slots the round used: the level hands them out from the bottom.
__attribute__((no_sanitize("coverage"))) void EndRound() {
  for (int i = level.entityCount - 1; i >= 0; --i) {
    if (g_entities[i].r.slotInUse) {
      Scr_FreeEntityNum(i, 0);
      G_FreeEntity(&g_entities[i]);
    }
    Com_SafeServerDObjFree(i);
  }
  ClearRegisteredItems();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static World *world = Init();
  const int variables = Scr_GetNumScriptVars();
  StartRound(world);
  Reader in{data, size};
  try {
    for (int steps = 0; in.left && steps < 256; ++steps) {
      Step(world, in);
      Check();
    }
  } catch (const ComErrorJump &) {
    level.spawnVars.complete = 0;
  }
  EndRound();
  if (gScrVmPub.callDepth != 0 || Scr_GetNumScriptVars() != variables) std::abort();
  return 0;
}
