// Turrets in the fixture's room with the sample gun model: spawning from map keys and scripts
// with their errors and limits, the arcs a player must stand in, taking the gun, aiming within
// its arcs, firing bullets by fire type, the loop and stop sounds, the resting pitch, leaving it
// (stance and place restored), and the slot given back when the entity goes. Also the primary
// light, the position marker and the teleport of this part of the game world.
#include <cmath>
#include <string>

#include "bg/bg_animation.h"
#include "bg/bg_pmove.h"
#include "bg/bg_weapondef.h"
#include "bg/bg_weapons.h"
#include "core/com_dataloaders.h"
#include "models/dobj.h"
#include "models/models.h"
#include "models/xanim.h"
#include "world_script_fixture.h"
#include "xanimwriter.h"
#include "xmodelwriter.h"

namespace {

constexpr int kTurretWeapon = 1;
constexpr int kRifleWeapon = 2;
constexpr int kLauncherTurret = 3;

float Word(const gentity_s *ent, int word) {
  float v;
  memcpy(&v, &ent->s.lerp.u.anonymous.data[word], sizeof(v));
  return v;
}

void SetGunAngleForTest(gentity_s *ent, float pitch, float yaw) {
  memcpy(&ent->s.lerp.u.anonymous.data[0], &pitch, sizeof(pitch));
  memcpy(&ent->s.lerp.u.anonymous.data[1], &yaw, sizeof(yaw));
}

const turretInfo_s *Slot(const gentity_s *ent) { return static_cast<const turretInfo_s *>(ent->turretRecord); }

int g_turretModel;

// A map turret's spawn with the sample gun as its model, as the map's "model" key gives it.
void SpawnWithModel(gentity_s *ent) {
  ent->model = static_cast<uint16_t>(g_turretModel);
  SP_turret(ent);
}

class TurretTest : public WorldScriptTest {
 protected:
  void SetUp() override {
    WorldScriptTest::SetUp();
    bspwriter::Map map = world_test::Room();
    // A step under the butt of a gun at the origin facing +x: the butt meets it as the barrel rises.
    map.brushes.push_back(bspwriter::Box({-30, -10, 0}, {-5, 10, 30}, {"room_wall", 0, 1}));
    LoadWorld(map);
    XAnimInit();
    DObjInit();
    Com_InitDObj();
    level_bgs.GetXModel = SV_XModelGet;
    level_bgs.CreateDObj = G_CreateDObj;
    level_bgs.GetDObj = G_GetDObj;
    level_bgs.SafeDObjFree = G_SafeServerDObjFree;
    savedAnimations_ = level_bgs.animScript.numAnimations;
    level_bgs.animScript.numAnimations = 1;  // the root only: no turret animation places the user
    outerBgs_ = bgs;
    bgs = &level_bgs;
    for (const auto &[path, bytes] : xmodelwriter::Write(xmodelwriter::TurretSample()))
      compiler_test::WriteFile(root_ + "/main/" + path, bytes);
    level.startingUp = 1;
    g_turretModel = G_ModelIndex("turret_sample");
    level.startingUp = 0;
    for (int i = 0; i < 5; ++i) saved_[i] = bg_weaponDefs[i];
    savedLast_ = bg_lastParsedWeaponIndex;
    turret_ = Def("test_turret_mp", 7, WEAPTYPE_BULLET);
    turret_.fireTime = 100;
    turret_.damage = turret_.minDamage = 40;
    turret_.leftArc = turret_.rightArc = 60;
    turret_.topArc = 30;
    turret_.bottomArc = 20;
    turret_.playerSpread = 0;
    rifle_ = Def("test_rifle_mp", 0, WEAPTYPE_BULLET);
    launcher_ = Def("test_launcher_turret_mp", 7, WEAPTYPE_PROJECTILE);
    bg_weaponDefs[kTurretWeapon] = &turret_;
    bg_weaponDefs[kRifleWeapon] = &rifle_;
    bg_weaponDefs[kLauncherTurret] = &launcher_;
    unprecached_ = turret_;
    unprecached_.internalName = "test_unprecached_turret_mp";
    bg_weaponDefs[4] = &unprecached_;  // loaded, never registered
    bg_lastParsedWeaponIndex = 4;
    for (int w = 1; w <= 3; ++w) G_RegisterWeapon(static_cast<unsigned int>(w));
    memset(g_HitLocConstNames, 0, sizeof(g_HitLocConstNames));
    for (float &m : g_fHitLocDamageMult) m = 1.0f;
    G_InitTurrets();
    // A running script system, as at a level start: the tag names the turret code looks up are
    // its constant strings.
    ASSERT_TRUE(Start("main()\n{\n}\n"));
    savedFps_ = g_framesPerSecond;
    g_framesPerSecond = 20;
  }

  void TearDown() override {
    ReleaseEntityObjects();
    DisconnectAll();
    GScr_ReleaseTagCache();
    for (int i = 0; i < MAX_GENTITIES_GAME; ++i) {
      if (g_entities[i].r.slotInUse) G_FreeEntity(&g_entities[i]);
    }
    for (int i = 0; i < 5; ++i) bg_weaponDefs[i] = saved_[i];
    bg_lastParsedWeaponIndex = savedLast_;
    ClearRegisteredItems();
    bgs = outerBgs_;
    g_framesPerSecond = savedFps_;
    level_bgs.animScript.numAnimations = savedAnimations_;
    level_bgs.GetXModel = nullptr;
    level_bgs.CreateDObj = nullptr;
    level_bgs.GetDObj = nullptr;
    level_bgs.SafeDObjFree = nullptr;
    for (int e = 0; e < DOBJ_SERVER_MAP_SIZE; ++e) Com_SafeServerDObjFree(e);
    memset(cached_models, 0, sizeof(cached_models));
    uint16_t &modelString = sv.configstrings[CS_G_MODELS + g_turretModel];
    if (modelString) SL_RemoveRefToString(modelString);
    modelString = 0;
    if (gunnerTree_) XAnimClearTree(gunnerTree_);
    level_bgs.animScript.tree = savedTree_;
    level_bgs.animScript.animations[1].flags = 0;
    DObjShutdown();
    XAnimShutdown();
    CM_Shutdown();
    Hunk_Clear();
    WorldScriptTest::TearDown();
  }

  static WeaponDef Def(const char *name, int weaponClass, int weaponType) {
    WeaponDef def{};
    def.internalName = name;
    def.useHintString = def.dropHintString = "";
    def.weaponClass = weaponClass;
    def.weaponType = weaponType;
    for (float &m : def.locationDamageMultipliers) m = 1.0f;
    return def;
  }

  // A map turret at the point facing the yaw, with the extra keys.
  static gentity_s *MapTurret(float x, float y, float yaw, const std::string &keys = "") {
    char text[256];
    snprintf(text, sizeof(text), "\"classname\" \"misc_turret\" \"weaponinfo\" \"test_turret_mp\" \"origin\" \"%g %g 0\" "
             "\"angles\" \"0 %g 0\" %s", x, y, yaw, keys.c_str());
    return SpawnMapEntity(text, SpawnWithModel);
  }

  // A playing client standing on the floor at the point, looking along the yaw.
  gentity_s *Gunner(int n, float x, float y, float yaw) {
    gentity_s *ent = Join(n);
    gclient_s *client = ent->client;
    client->session.sessionState = SESS_STATE_PLAYING;
    ent->health = 100;
    ent->s.eType = ET_PLAYER;
    PlaceBody(ent, x, y, 0);
    client->ps.groundEntityNum = ENTITYNUM_WORLD_GAME;
    const float angles[3] = {0, yaw, 0};
    SetClientViewAngle(ent, angles);
    return ent;
  }

  void WriteClip(const std::string &name, const xanimwriter::Clip &clip) {
    compiler_test::WriteFile(root_ + "/main/xanim/" + name, xanimwriter::Write(clip));
  }

  // The gunner's animation: entry 1 of a list of its own, two rows (entry 2 high, 24 up and 12
  // back; entry 3 low, on the floor and 4 back) of three poses turned right, centre and left
  // (6 to the right, none, 6 to the left). The user's animated model plays it.
  void GunnerAnimation(gentity_s *user) {
    WriteClip("void", xanimwriter::VoidClip(false));
    WriteClip("void_loop", xanimwriter::VoidClip(true));
    const char *rows[2] = {"high", "low"};
    const float rowX[2] = {-12, -4}, rowZ[2] = {24, 0};
    const char *columns[3] = {"right", "centre", "left"};
    const float columnY[3] = {-6, 0, 6};
    XAnimList *list = XAnimCreateAnims("turret_test", 10, Hunk_AllocXAnimPrecache);
    XAnimBlend(list, 0, "root", 1, 1, 0);
    XAnimBlend(list, 1, "stand", 2, 2, 0);
    for (int r = 0; r < 2; ++r) {
      XAnimBlend(list, static_cast<unsigned int>(2 + r), rows[r], static_cast<unsigned int>(4 + 3 * r), 3, 0);
      for (int c = 0; c < 3; ++c) {
        const std::string name = std::string("gunner_") + rows[r] + "_" + columns[c];
        xanimwriter::Clip pose;
        pose.frames = 10;
        pose.looping = true;
        pose.rootMotion = true;
        pose.rootTrans.constant = true;
        pose.rootTrans.value = {rowX[r], columnY[c], rowZ[r]};
        WriteClip(name, pose);
        ASSERT_NE(XAnimPrecache(name.c_str(), Hunk_AllocXAnimPrecache), nullptr);
        XAnimCreate(list, static_cast<unsigned int>(4 + 3 * r + c), name.c_str());
      }
    }
    XAnimSetupSyncNodes(list);
    gunnerTree_ = XAnimCreateTree(list, Hunk_AllocXAnimPrecache);
    DObjModelEntry model = {XModelPrecache("turret_sample", Hunk_AllocXModelPrecache, Hunk_AllocXModelPrecacheColl), 0,
                            0};
    Com_ServerDObjCreate(&model, 1, gunnerTree_, user->s.number);
    savedTree_ = level_bgs.animScript.tree;
    level_bgs.animScript.tree = list;
    level_bgs.animScript.numAnimations = 10;
    level_bgs.animScript.animations[1].flags = ANIMFL_TURRET;
    user->client->ps.legsAnim = 1 | ANIM_TOGGLEBIT;
  }

  XAnimTree *gunnerTree_ = nullptr;
  XAnimList *savedTree_ = nullptr;
  WeaponDef turret_{}, rifle_{}, launcher_{};
  WeaponDef unprecached_{};
  WeaponDef *saved_[5]{};
  int savedLast_ = 0;
  int savedAnimations_ = 0;
  int savedFps_ = 0;
  bgSharedState_s *outerBgs_ = nullptr;
};

TEST_F(TurretTest, MapKeysSetTheArcsClampedToTheirSidesAndTheWeaponGivesTheRest) {
  gentity_s *t = MapTurret(0, 0, 90, "\"rightarc\" \"30\" \"leftarc\" \"-50\" \"toparc\" \"15\" \"damage\" \"-4\"");
  ASSERT_NE(t, nullptr);
  const turretInfo_s *slot = Slot(t);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->inUse, 1);
  EXPECT_EQ(slot->flags, 3);
  EXPECT_FLOAT_EQ(slot->arcMin[1], -30.0f);
  EXPECT_FLOAT_EQ(slot->arcMax[1], 0.0f) << "a negative left arc turns nowhere";
  EXPECT_FLOAT_EQ(slot->arcMin[0], -15.0f);
  EXPECT_FLOAT_EQ(slot->arcMax[0], 20.0f) << "the weapon's bottom arc";
  EXPECT_FLOAT_EQ(slot->dropPitch, -90.0f);
  EXPECT_EQ(slot->prevStance, -1);
  EXPECT_EQ(t->dmg, 0);
  EXPECT_EQ(t->health, 100);
  EXPECT_EQ(t->s.eType, ET_MG42);
  EXPECT_EQ(t->s.weapon, kTurretWeapon);
  EXPECT_EQ(t->r.contents, 0x200004);
  EXPECT_EQ(t->handler, 14);
  EXPECT_EQ(t->thinkTime, level.time + 50);
  EXPECT_EQ(t->s.lerp.apos.trType, 3);
  EXPECT_FLOAT_EQ(t->r.maxs[2], 56.0f);
  EXPECT_TRUE(t->r.isLinked);
  // Text that is no finite number turns nowhere and faces nowhere: aims stay numbers.
  gentity_s *odd = SpawnMapEntity("\"classname\" \"misc_turret\" \"weaponinfo\" \"test_turret_mp\" \"angles\" \"nan 0 inf\" "
                                  "\"rightarc\" \"nan\" \"playerSpread\" \"nan\"",
                                  SpawnWithModel);
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(Slot(odd)->arcMin[1], 0.0f);
  EXPECT_EQ(Slot(odd)->playerSpread, 0.0f);
  EXPECT_EQ(odd->r.worldAngles[0], 0.0f);
  EXPECT_EQ(odd->r.worldAngles[2], 0.0f);
}

TEST_F(TurretTest, SpawnErrorsDropTheMapRefuseOtherWeaponsAndTheThirtyThirdTurretFails) {
  auto dropText = [](const std::string &keys) {
    try {
      SpawnMapEntity(keys, SP_turret);
    } catch (const ComErrorJump &) {
      level.spawnVars.complete = 0;
      G_ResetEntityParsePoint();
      return std::string(com_errorMessage);
    }
    return std::string("no error");
  };
  EXPECT_NE(dropText("\"classname\" \"misc_turret\"").find("no weaponinfo specified for turret"), std::string::npos);
  EXPECT_NE(dropText("\"classname\" \"misc_turret\" \"weaponinfo\" \"nothing_mp\"")
                .find("bad weaponinfo 'nothing_mp' specified for turret"),
            std::string::npos);
  EXPECT_NE(dropText("\"classname\" \"misc_turret\" \"weaponinfo\" \"test_rifle_mp\"")
                .find("weapon 'test_rifle_mp' isn't a turret"),
            std::string::npos);
  auto slotsInUse = [] {
    int count = 0, used = 0;
    const turretInfo_s *slots = G_GetTurretSlots(&count);
    for (int i = 0; i < count; ++i) used += slots[i].inUse;
    return used;
  };
  // A projectile turret from the map goes with a message; the level goes on.
  const int used = slotsInUse();
  print_capture::Take();
  EXPECT_EQ(SpawnMapEntity("\"classname\" \"misc_turret\" \"weaponinfo\" \"test_launcher_turret_mp\"", SP_turret),
            nullptr);
  EXPECT_NE(print_capture::Take().find("turret weapon 'test_launcher_turret_mp' is not a bullet weapon"),
            std::string::npos);
  EXPECT_EQ(slotsInUse(), used) << "the refused turret holds no slot";
  // The dropped level would go with its turrets; here they are freed as its shutdown frees them.
  for (int i = GAME_INITIAL_ENTITIES; i < MAX_GENTITIES_GAME; ++i) {
    if (g_entities[i].r.slotInUse && g_entities[i].turretRecord) G_FreeEntity(&g_entities[i]);
  }
  EXPECT_EQ(slotsInUse(), 0) << "freeing gives the slots back";

  for (int i = 0; i < 32; ++i) ASSERT_NE(MapTurret(static_cast<float>(i * 4 - 100), 100, 0), nullptr) << i;
  EXPECT_NE(dropText("\"classname\" \"misc_turret\" \"weaponinfo\" \"test_turret_mp\"")
                .find("G_SpawnTurret: max number of turrets (32) exceeded"),
            std::string::npos);
}

TEST_F(TurretTest, ScriptsSpawnTurretsSetArcsAndGetTheirErrors) {
  ASSERT_TRUE(Start(
      "main()\n{\n  t = spawnturret(\"misc_turret\", (10, 20, 0), \"test_turret_mp\");\n"
      "  out(t.classname, t.origin, t getentitynumber() > 71);\n"
      "  t setrightarc(-20);\n  t setleftarc(45);\n  t settoparc(10);\n  t setbottomarc(5);\n"
      "  thread bad();\n}\n"
      "bad()\n{\n  spawnturret(\"misc_turret\", (0, 0, 0), \"test_launcher_turret_mp\");\n}\n"));
  const std::string out = Output();
  EXPECT_NE(out.find("misc_turret (10, 20, 0) 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("is not a bullet weapon"), std::string::npos) << out;
  gentity_s *t = nullptr;
  for (int i = GAME_INITIAL_ENTITIES; i < MAX_GENTITIES_GAME; ++i) {
    if (g_entities[i].r.slotInUse && g_entities[i].turretRecord) {
      EXPECT_EQ(t, nullptr) << "the refused turret left no entity";
      t = &g_entities[i];
    }
  }
  ASSERT_NE(t, nullptr);
  const turretInfo_s *slot = Slot(t);
  EXPECT_FLOAT_EQ(slot->arcMin[1], 0.0f) << "setrightarc -20 stores 0";
  EXPECT_FLOAT_EQ(slot->arcMax[1], 45.0f);
  EXPECT_FLOAT_EQ(slot->arcMin[0], -10.0f);
  EXPECT_FLOAT_EQ(slot->arcMax[0], 5.0f);
  // After the level's start a turret's weapon must have been precached.
  ASSERT_TRUE(Start("main()\n{\n  spawnturret(\"misc_turret\", (0, 0, 0), \"test_unprecached_turret_mp\");\n}\n"));
  EXPECT_NE(Output().find("turret 'test_unprecached_turret_mp' not precached"), std::string::npos);
  // From a script the arcs are the weapon's: spawn keys belong to map entities only.
  ASSERT_TRUE(Start("main()\n{\n  t = spawnturret(\"misc_turret\", (0, 0, 0), \"test_turret_mp\");\n"
                    "  out(t.classname);\n}\n"));
  EXPECT_EQ(Output(), "misc_turret\n");
}

struct UsableCase {
  float px, py;  // the player's place; the turret stands at the origin facing +x
  int grenade;
  bool inAir;
  int usable;
};

TEST_F(TurretTest, APlayerMustStandBehindTheGunWithinItsYawArcOnTheGroundWithoutAGrenade) {
  // rightarc 30, leftarc 50: the arc's middle is 10 degrees left of the facing, 40 to each side.
  gentity_s *t = MapTurret(0, 0, 0, "\"rightarc\" \"30\" \"leftarc\" \"50\"");
  ASSERT_NE(t, nullptr);
  gentity_s *p = Gunner(1, -50, 0, 0);
  const float d = 50.0f;
  auto at = [d](float degrees) {
    const float r = degrees / 57.29577951f;
    return std::pair<float, float>{-d * std::cos(r), -d * std::sin(r)};
  };
  const UsableCase cases[] = {
      {at(10).first, at(10).second, 0, false, 1},   // straight behind the arc's middle
      {at(49).first, at(49).second, 0, false, 1},   // 39 degrees off it
      {at(51).first, at(51).second, 0, false, 0},   // 41 degrees off it
      {at(-29).first, at(-29).second, 0, false, 1},
      {at(-31).first, at(-31).second, 0, false, 0},
      {50, 0, 0, false, 0},                         // in front of the gun
      {-50, 0, 800, false, 0},                      // holding a cooked grenade
      {-50, 0, 0, true, 0},                         // in the air
  };
  for (const UsableCase &c : cases) {
    PlaceBody(p, c.px, c.py, 0);
    p->client->ps.grenadeTimeLeft = c.grenade;
    p->client->ps.groundEntityNum = c.inAir ? ENTITYNUM_NONE_GAME : ENTITYNUM_WORLD_GAME;
    EXPECT_EQ(G_IsTurretUsable(t, p), c.usable) << c.px << " " << c.py;
  }
  PlaceBody(p, -50, 0, 0);
  p->client->ps.grenadeTimeLeft = 0;
  p->client->ps.groundEntityNum = ENTITYNUM_WORLD_GAME;
  t->active = 1;
  EXPECT_EQ(G_IsTurretUsable(t, p), 0) << "a manned turret";
}

TEST_F(TurretTest, TakingTheGunLocksTheViewAimsWithinTheArcsAndLeavingRestoresStanceAndPlace) {
  gentity_s *t = MapTurret(0, 0, 90);
  ASSERT_NE(t, nullptr);
  gentity_s *p = Gunner(1, 0, -50, 170);  // 80 degrees left of the gun's facing
  playerState_s *ps = &p->client->ps;
  ps->pm_flags |= PMF_DUCKED;
  ps->viewangles[0] = -45;  // above the top arc of 30
  turret_use(t, p, p);
  const turretInfo_s *slot = Slot(t);
  EXPECT_EQ(p->active, 1);
  EXPECT_EQ(t->active, 1);
  EXPECT_EQ(t->r.ownerNum.ent(), p);
  EXPECT_EQ(ps->viewlocked, 1);
  EXPECT_EQ(ps->viewlocked_entNum, t->s.number);
  EXPECT_EQ(slot->prevStance, 1);
  EXPECT_EQ(ps->eFlags & 0x300, 0x300) << "a standing turret sets both stance bits";
  EXPECT_EQ(t->s.otherEntityNum, 1);
  EXPECT_EQ(p->flags & FL_TURRET_OWNER, FL_TURRET_OWNER);
  EXPECT_FLOAT_EQ(Word(t, 0), -30.0f) << "pitch held at the top arc";
  EXPECT_FLOAT_EQ(Word(t, 1), 60.0f) << "yaw held at the left arc";
  EXPECT_FLOAT_EQ(ps->viewAngleClampRange[1], 60.0f);
  EXPECT_FLOAT_EQ(ps->viewAngleClampBase[1], 90.0f);
  EXPECT_FLOAT_EQ(ps->viewAngleClampRange[0], 25.0f);
  EXPECT_FLOAT_EQ(ps->viewAngleClampBase[0], 355.0f);
  EXPECT_EQ(G_IsTurretUsable(t, Gunner(2, 0, -50, 90)), 0) << "taken";

  // The next end of frame consumes the mount mark, toggling the turret's bit once.
  const int before = t->s.lerp.eFlags;
  ps->viewangles[1] = 80;
  turret_think_client(t);
  EXPECT_EQ((t->s.lerp.eFlags ^ before) & 0x2, 0x2);
  EXPECT_FLOAT_EQ(Word(t, 1), -10.0f);
  turret_think_client(t);
  EXPECT_EQ((t->s.lerp.eFlags ^ before) & 0x2, 0x2) << "toggled once per mounting";

  // Use again asks to leave: the next frame puts the player back 1 unit above where it mounted.
  PlaceBody(p, 0, -40, 0);
  p->active = 2;
  turret_think_client(t);
  EXPECT_EQ(p->active, 0);
  EXPECT_EQ(t->active, 0);
  EXPECT_FALSE(t->r.ownerNum.isDefined());
  EXPECT_EQ(ps->viewlocked, 0);
  EXPECT_EQ(ps->viewlocked_entNum, ENTITYNUM_NONE_GAME);
  EXPECT_EQ(ps->eFlags & 0x300, 0);
  EXPECT_EQ(ps->pm_flags & (PMF_PRONE | PMF_DUCKED), PMF_DUCKED) << "crouched again";
  EXPECT_EQ(ps->viewHeightTarget, 40);
  EXPECT_FLOAT_EQ(ps->origin[1], -50.0f);
  EXPECT_FLOAT_EQ(ps->origin[2], 1.0f);
  EXPECT_EQ(slot->prevStance, -1);
  EXPECT_EQ(G_IsTurretUsable(t, p), 1);
}

TEST_F(TurretTest, TheTurretAnimationHoldsTheUserWhereItsRowsForHisHeightStandHim) {
  // The gun at (0, 150) facing +x: its "tag_weapon" 32 behind it, so a pose's x adds to -32.
  gentity_s *t = MapTurret(0, 150, 0);
  gentity_s *p = Gunner(1, -50, 150, 0);
  GunnerAnimation(p);
  turret_.animHorRotateInc = 10;
  struct Case {
    float height;  // where the user stands, above the gun's foot
    float x, y;    // where he is held
    float z;       // set down on the floor when it is at most 60 below him
  };
  const Case cases[] = {
      // On the floor: the low row alone; the turn halfway between the centre and left poses
      // (three columns: 1.5 with the gun straight ahead).
      {0, -36, 153, 0},
      // Half way up to the high row: half of each row's pose.
      {12, -40, 153, 0},
      {18, -42, 153, 0},
      // Above every row: the highest alone.
      {40, -44, 153, 0},
      {59, -44, 153, 0},
      {61, -44, 153, 61},
  };
  for (const Case &c : cases) {
    playerState_s *ps = &p->client->ps;
    ps->origin[0] = -50;
    ps->origin[1] = 150;
    ps->origin[2] = c.height;
    Vec3Copy(ps->origin, p->r.worldOrigin);
    turret_use(t, p, p);
    turret_think_client(t);
    EXPECT_NEAR(ps->origin[0], c.x, 1e-3f) << c.height;
    EXPECT_NEAR(ps->origin[1], c.y, 1e-3f) << c.height;
    EXPECT_NEAR(ps->origin[2], c.z, 0.25f) << c.height;
    EXPECT_NEAR(p->r.worldOrigin[0], c.x, 1e-3f) << c.height;
    p->active = 2;
    turret_think_client(t);
  }
  // An animation without rows, or a row without poses, ends the map.
  turret_use(t, p, p);
  level_bgs.animScript.animations[4].flags = ANIMFL_TURRET;
  p->client->ps.legsAnim = 4;
  EXPECT_THROW(turret_think_client(t), ComErrorJump);
  EXPECT_NE(std::string(com_errorMessage).find("Player anim 'gunner_high_right' has no children"), std::string::npos)
      << com_errorMessage;
  level_bgs.animScript.animations[4].flags = 0;
}

TEST_F(TurretTest, DeathLastStandAndFreeingTakeTheUserOffAndFreeingGivesTheSlotBack) {
  gentity_s *t = MapTurret(0, 0, 0);
  gentity_s *p = Gunner(1, -50, 0, 0);
  turret_use(t, p, p);
  p->client->session.sessionState = SESS_STATE_DEAD;
  turret_think_client(t);
  EXPECT_EQ(t->active, 0);
  EXPECT_EQ(p->client->ps.viewlocked, 0);
  p->client->session.sessionState = SESS_STATE_PLAYING;
  turret_use(t, p, p);
  p->client->ps.pm_type = PM_LASTSTAND;
  turret_think_client(t);
  EXPECT_EQ(t->active, 0);
  p->client->ps.pm_type = PM_NORMAL;
  turret_use(t, p, p);
  const turretInfo_s *slot = Slot(t);
  G_FreeEntity(t);
  EXPECT_EQ(slot->inUse, 0);
  EXPECT_EQ(p->active, 0);
  EXPECT_EQ(p->client->ps.eFlags & 0x300, 0);
}

TEST_F(TurretTest, BulletsLeaveTheMuzzleAlongTheViewAndSingleShotsNeedAFreshPress) {
  // Along y = 150, clear of the room's pillar.
  gentity_s *t = MapTurret(0, 150, 0);
  gentity_s *p = Gunner(1, -50, 150, 0);
  // A target standing in the line of fire: a plain entity with a body's box that takes damage.
  gentity_s *target = G_Spawn();
  PlaceBody(target, 200, 150, 0);
  target->damageable = 1;
  turret_use(t, p, p);
  turretInfo_s *slot = const_cast<turretInfo_s *>(Slot(t));
  slot->loopFireSound = 5;
  slot->stopFireSound = 6;
  struct Step {
    int buttons;
    int shot;  // 1 when this frame fires
  };
  auto run = [&](int fireType, const std::vector<Step> &steps) {
    turret_.fireType = fireType;
    slot->fireTime = 0;
    slot->triggerDown = 0;
    int frame = 0;
    for (const Step &step : steps) {
      target->health = 1000;
      p->client->buttons = step.buttons;
      const int events = t->s.eventSequence;
      turret_think_client(t);
      EXPECT_EQ(1000 - target->health, step.shot ? 40 : 0) << "fire type " << fireType << " frame " << frame;
      EXPECT_EQ(t->s.eventSequence - events, step.shot) << frame;
      EXPECT_EQ(p->client->ps.viewlocked, step.shot ? 2 : 1) << frame;
      EXPECT_EQ(t->s.lerp.eFlags & 0x40, step.shot ? 0x40 : 0) << frame;
      ++frame;
    }
  };
  // Fire time 100 counted down by frames of 50: a shot every other frame while held.
  run(0, {{1, 1}, {1, 0}, {1, 1}, {0, 0}, {1, 1}});
  EXPECT_EQ(t->s.events[(t->s.eventSequence - 1) & 3], 38) << "EV_FIRE_WEAPON_MG42";
  EXPECT_EQ(t->s.eventParms[(t->s.eventSequence - 1) & 3], 1) << "the shooter";
  // A single-shot gun fires once per press.
  run(1, {{1, 1}, {1, 0}, {1, 0}, {1, 0}, {0, 0}, {1, 1}});

  // The loop sound plays for three fire times after the last shot (less 50 in that frame), then the
  // stop sound once.
  p->client->buttons = 0;
  EXPECT_EQ(slot->fireSoundTimer, 250);
  EXPECT_EQ(t->s.loopSound, 5);
  for (int i = 0; i < 4; ++i) {
    turret_think_client(t);
    EXPECT_EQ(t->s.loopSound, 5) << i;
  }
  const int events = t->s.eventSequence;
  turret_think_client(t);
  EXPECT_EQ(t->s.loopSound, 0);
  ASSERT_EQ(t->s.eventSequence - events, 1);
  EXPECT_EQ(t->s.events[events & 3], EV_SOUND_ALIAS);
  EXPECT_EQ(t->s.eventParms[events & 3], 6);
  turret_think_client(t);
  EXPECT_EQ(t->s.eventSequence - events, 1) << "the stop sound plays once";
}

TEST_F(TurretTest, TheUnmannedBarrelSinksToWhereTheButtMeetsTheStepTenDegreesAThink) {
  gentity_s *t = MapTurret(0, 0, 0);
  ASSERT_NE(t, nullptr);
  turret_think_init(t);
  EXPECT_EQ(t->handler, 15);
  EXPECT_FLOAT_EQ(Slot(t)->dropPitch, -36.0f) << "the first pitch in steps of 3 whose butt reaches the step";
  SetGunAngleForTest(t, 5.0f, 25.0f);
  turret_think(t);
  EXPECT_FLOAT_EQ(Word(t, 0), -5.0f);
  EXPECT_FLOAT_EQ(Word(t, 1), 15.0f);
  for (int i = 0; i < 5; ++i) turret_think(t);
  EXPECT_FLOAT_EQ(Word(t, 0), -36.0f);
  EXPECT_FLOAT_EQ(Word(t, 1), 0.0f);
  // In the open nothing stops the butt: the resting pitch stays -90.
  gentity_s *open = MapTurret(-150, -150, 45);
  turret_think_init(open);
  EXPECT_FLOAT_EQ(Slot(open)->dropPitch, -90.0f);
}

TEST_F(TurretTest, LightsCarryTheirPrimaryLightAndOutOfRangeNumbersAreRefused) {
  ComPrimaryLight lights[3]{};
  lights[2].exponent = 7;
  lights[2].color[0] = 0.5f;
  lights[2].color[1] = 0.25f;
  lights[2].radius = 300;
  lights[2].cosHalfFovOuter = 0.5f;
  lights[2].cosHalfFovInner = 0.75f;
  lights[2].dir[0] = 0;
  lights[2].dir[2] = -1;  // pointing down
  lights[2].origin[0] = 10;
  lights[2].origin[2] = 200;
  const ComWorld saved = comWorld;
  comWorld.primaryLights = lights;
  comWorld.primaryLightCount = 3;
  gentity_s *light = SpawnMapEntity("\"classname\" \"light\" \"pl#\" \"2\"", SP_light);
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->s.eType, ET_PRIMARY_LIGHT);
  EXPECT_EQ(light->s.index, 2);
  unsigned char bytes[4];
  memcpy(bytes, &light->s.lerp.u.anonymous.data[0], 4);
  EXPECT_EQ(bytes[0], 255);
  EXPECT_EQ(bytes[1], 128);
  EXPECT_EQ(bytes[2], 0);
  EXPECT_EQ(bytes[3], 7);
  EXPECT_FLOAT_EQ(Word(light, 1), 0.5f);
  EXPECT_FLOAT_EQ(Word(light, 2), 300.0f);
  EXPECT_FLOAT_EQ(Word(light, 3), 0.5f);
  EXPECT_FLOAT_EQ(Word(light, 4), 0.75f);
  EXPECT_FLOAT_EQ(light->r.worldAngles[0], 270.0f) << "facing up, against the light's direction";
  EXPECT_FLOAT_EQ(light->r.worldOrigin[2], 200.0f);
  EXPECT_FLOAT_EQ(light->r.mins[0], -300.0f);
  EXPECT_EQ(light->handler, 20);
  print_capture::Take();
  for (const char *number : {"3", "-1", "99999999"}) {
    EXPECT_EQ(SpawnMapEntity(std::string("\"classname\" \"light\" \"pl#\" \"") + number + "\"", SP_light), nullptr)
        << number;
    EXPECT_NE(print_capture::Take().find("gets no light"), std::string::npos) << number;
  }
  EXPECT_EQ(SpawnMapEntity("\"classname\" \"light\"", SP_light), nullptr) << "no number: gone without a word";
  EXPECT_EQ(print_capture::Take().find("gets no light"), std::string::npos);
  comWorld = saved;

  gentity_s *marker = SpawnMapEntity("\"classname\" \"info_notnull\" \"origin\" \"1 2 3\"", SP_info_notnull);
  ASSERT_NE(marker, nullptr);
  EXPECT_EQ(marker->s.lerp.pos.trType, 0);
  EXPECT_FLOAT_EQ(marker->s.lerp.pos.trBase[2], 3.0f);
}

TEST_F(TurretTest, TeleportedPlayersStandOneUnitAboveTheOriginWithTheBodyUpright) {
  gentity_s *p = Gunner(1, 0, 0, 0);
  const int flags = p->client->ps.eFlags;
  const float origin[3] = {40, 50, 60};
  const float angles[3] = {30, 90, 0};
  TeleportPlayer(p, origin, angles);
  EXPECT_FLOAT_EQ(p->client->ps.origin[2], 61.0f);
  EXPECT_FLOAT_EQ(p->r.worldOrigin[2], 61.0f);
  EXPECT_EQ((p->client->ps.eFlags ^ flags) & 0x2, 0x2);
  EXPECT_FLOAT_EQ(p->client->ps.viewangles[0], 30.0f) << "the view keeps its pitch";
  EXPECT_FLOAT_EQ(p->r.worldAngles[0], 0.0f) << "the body does not";
  EXPECT_FLOAT_EQ(p->r.worldAngles[1], 90.0f);
  EXPECT_TRUE(p->r.isLinked);
}

}  // namespace
