// Entities with models on the script fixture's room: the sample body "body_sample" (written as
// the sample's raw model files) given to a spawned player by "setmodel" becomes its animated model
// at the end of frame, a bullet at its head reaches the damage callback as "head" and the player
// then dies; and the entity methods for models, attachments, hidden parts, links, tags,
// visibility and contents, each with its argument checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bg/bg.h"
#include "core/cvar.h"
#include "bg/bg_pmove.h"
#include "bg/bg_weapons.h"
#include "game/bullet.h"
#include "models/models.h"
#include "script/scr_stringlist.h"
#include "scrlib/scrlib.h"
#include "server/server_local.h"
#include "server/sv_bots.h"
#include "world_script_fixture.h"
#include "xmodelwriter.h"

namespace {

class EntityModelTest : public WorldScriptTest {
 protected:
  void SetUp() override {
    WorldScriptTest::SetUp();
    LoadWorld(world_test::Room());
    Cvar_SetBool(g_smoothClients, qfalse);
    Cvar_SetInt(g_inactivity, 0);
    DObjInit();
    Com_InitDObj();
    // The shared animation code's model services, as a level start sets them.
    level_bgs.GetXModel = SV_XModelGet;
    level_bgs.CreateDObj = G_CreateDObj;
    level_bgs.GetDObj = G_GetDObj;
    level_bgs.SafeDObjFree = G_SafeServerDObjFree;
    for (const auto &[path, bytes] : xmodelwriter::Write(xmodelwriter::BodySample()))
      compiler_test::WriteFile(root_ + "/main/" + path, bytes);
    level.startingUp = 1;
    bodyIndex_ = G_ModelIndex("body_sample");
    level.startingUp = 0;
    savedDef_ = bg_weaponDefs[1];
    savedLast_ = bg_lastParsedWeaponIndex;
    rifle_ = WeaponDef{};
    rifle_.internalName = "test_rifle_mp";
    rifle_.weaponType = WEAPTYPE_BULLET;
    rifle_.damage = rifle_.minDamage = 150;
    for (float &m : rifle_.locationDamageMultipliers) m = 1.0f;
    bg_weaponDefs[1] = &rifle_;
    bg_lastParsedWeaponIndex = 1;
    memset(g_HitLocConstNames, 0, sizeof(g_HitLocConstNames));
    for (float &m : g_fHitLocDamageMult) m = 1.0f;
  }
  void TearDown() override {
    DisconnectAll();
    bg_weaponDefs[1] = savedDef_;
    bg_lastParsedWeaponIndex = savedLast_;
    memset(g_HitLocConstNames, 0, sizeof(g_HitLocConstNames));
    GScr_ReleaseTagCache();
    level_bgs.GetXModel = nullptr;
    level_bgs.CreateDObj = nullptr;
    level_bgs.GetDObj = nullptr;
    level_bgs.SafeDObjFree = nullptr;
    // The models go before the script strings are counted: the hunk gives their bone names back.
    for (int e = 0; e < DOBJ_SERVER_MAP_SIZE; ++e) Com_SafeServerDObjFree(e);
    memset(cached_models, 0, sizeof(cached_models));
    uint16_t &modelString = sv.configstrings[CS_G_MODELS + bodyIndex_];
    if (modelString) SL_RemoveRefToString(modelString);
    modelString = 0;
    CM_Shutdown();  // the clip map lives in the hunk too
    Hunk_Clear();
    DObjShutdown();
    WorldScriptTest::TearDown();
  }

  // A general entity with the body as its model, at the point.
  gentity_s *Prop(float x, float y, float z) {
    gentity_s *ent = G_Spawn();
    const float origin[3] = {x, y, z};
    G_SetOrigin(ent, origin);
    ent->model = static_cast<uint16_t>(bodyIndex_);
    G_DObjUpdate(ent);
    return ent;
  }

  // Runs the statements in main() with e the entity and f the second one.
  std::string Exec(const std::string &statements, int e, int f = 0) {
    EXPECT_TRUE(Start("main()\n{\n  e = getentbynum(" + std::to_string(e) + ");\n  f = getentbynum(" +
                      std::to_string(f) + ");\n  " + statements + "\n}\n"));
    const std::string out = Output();
    return out.empty() ? out : out.substr(0, out.size() - 1);
  }

  int bodyIndex_ = 0;
  WeaponDef rifle_{};
  WeaponDef *savedDef_ = nullptr;
  int savedLast_ = 0;
};

const char kMatchCallbacks[] =
    "CodeCallback_PlayerDamage(inflictor, attacker, damage, damageFlags, meansOfDeath, weapon, point, direction, "
    "hitLocation, timeOffset)\n{\n  out(\"damage\", hitLocation, damage);\n"
    "  self finishplayerdamage(inflictor, attacker, damage, damageFlags, meansOfDeath, weapon, point, direction, "
    "hitLocation, timeOffset);\n}\n"
    "CodeCallback_PlayerKilled(inflictor, attacker, damage, meansOfDeath, weapon, direction, hitLocation, timeOffset, "
    "deathAnimDuration)\n{\n  out(\"killed\", self getentitynumber(), attacker getentitynumber(), hitLocation);\n}\n";

TEST_F(EntityModelTest, APlayerGivenTheSampleBodyHasItsBonesIsHitInTheHeadAndDies) {
  gentity_s *victim = Join(1);
  gentity_s *shooter = Join(2);
  ASSERT_TRUE(Start(std::string("main()\n{\n  p = getentbynum(1);\n  s = getentbynum(2);\n"
                                "  p.sessionstate = \"playing\";\n  s.sessionstate = \"playing\";\n"
                                "  p.maxhealth = 100;\n  p.health = 100;\n  s.maxhealth = 100;\n  s.health = 100;\n"
                                "  p spawn((0, 0, 0), (0, 0, 0));\n  s spawn((-150, 0, 0), (0, 0, 0));\n"
                                "  p setmodel(\"body_sample\");\n  s setmodel(\"body_sample\");\n"
                                "  wait 0.05;\n  out(p gettagorigin(\"head\"));\n}\n") +
                        kMatchCallbacks,
                    "", [] {
                      g_scr_data.playerdamage = Scr_GetFunctionHandle("test", "CodeCallback_PlayerDamage");
                      g_scr_data.playerkilled = Scr_GetFunctionHandle("test", "CodeCallback_PlayerKilled");
                    }));
  EXPECT_EQ(victim->model, bodyIndex_);
  Frames(2);
  // The end of frame built the player's animated model from the body.
  const DObj *obj = Com_GetServerDObj(1);
  ASSERT_NE(obj, nullptr);
  const std::vector<std::string> names = xmodelwriter::BodySampleBones();
  ASSERT_EQ(DObjGetNumBones(obj), static_cast<int>(names.size()));
  EXPECT_EQ(names.size(), 21u);
  for (size_t b = 0; b < names.size(); ++b) {
    unsigned char index = 254;  // no guess
    EXPECT_TRUE(DObjGetBoneIndex(obj, static_cast<unsigned int>(SL_FindString(names[b].c_str())), &index))
        << names[b];
    EXPECT_EQ(index, b) << names[b];
  }
  float head[3];
  ASSERT_TRUE(G_DObjGetWorldTagPos(victim, static_cast<unsigned int>(SL_FindString("head")), head));
  EXPECT_EQ(Output(), "(" + std::to_string(static_cast<int>(head[0])) + ", " +
                          std::to_string(static_cast<int>(head[1])) + ", " +
                          std::to_string(static_cast<int>(head[2])) + ")\n")
      << "the script's tag origin is the game's";
  EXPECT_GT(head[2], 55.0f) << "the head is near the top of a 70-unit body";
  // The bots' aim finds the same head through its tag cache, and no tag the body lacks.
  tagCache_t cache{};
  const auto headTag = static_cast<unsigned int>(SL_FindString("head"));
  ASSERT_EQ(GScr_UpdateTagInternal2(victim, headTag, &cache, 0), 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(cache.tagMatrix[3][i], head[i]) << i;
  EXPECT_EQ(cache.entnum, 1);
  EXPECT_EQ(GScr_UpdateTagInternal2(victim, static_cast<unsigned int>(SL_FindString("body_sample")), &cache, 0), 0);

  // The shooter fires level with the head along +x.
  weaponParms wp{};
  wp.forward[0] = 1.0f;
  wp.right[1] = -1.0f;
  wp.up[2] = 1.0f;
  wp.muzzlePoint[0] = -150.0f;
  wp.muzzlePoint[1] = head[1];
  wp.muzzlePoint[2] = head[2];
  wp.weaponDef = &rifle_;
  shooter->client->ps.weapon = 1;
  bgSharedState_s *const outer = bgs;
  bgs = &level_bgs;  // as during the shooter's think
  Bullet_Fire(shooter, 0.0f, &wp, shooter, level.time);
  bgs = outer;
  EXPECT_EQ(Output(), "damage head 150\nkilled 1 2 head\n");
  EXPECT_EQ(victim->health, 0);
  EXPECT_EQ(victim->client->ps.pm_type, PM_DEAD);
  Frames(1);  // the death notify is heard
}

TEST_F(EntityModelTest, ModelsAndAttachments) {
  gentity_s *e = Prop(0, 0, 0);
  gentity_s *bare = G_Spawn();
  struct Case {
    const char *statements;
    const char *expected;
  } cases[] = {
      {"out(e getattachsize());", "0"},
      {"e attach(\"body_sample\", \"tag_weapon_right\", 1); e attach(\"body_sample\", \"head\");"
       " out(e getattachsize(), e getattachmodelname(1), e getattachtagname(0), e getattachignorecollision(0),"
       " e getattachignorecollision(1));",
       "2 body_sample tag_weapon_right 1 0"},
      {"e attach(\"body_sample\", \"head\");", "error: model 'body_sample' already attached to tag 'head'"},
      {"out(e getattachsize(), e getattachtagname(0));", "1 tag_weapon_right"},  // the failed attach detached it
      {"e getattachmodelname(1);", "error: bad index"},
      {"e getattachtagname(19);", "error: bad index"},
      {"e getattachignorecollision(-1);", "error: bad index"},
      {"e attach(\"not_precached\");", "error: model 'not_precached' not precached"},
      {"e detach(\"body_sample\", \"pelvis\");", "error: failed to detach model 'body_sample' from tag 'pelvis'"},
      {"e detach(\"body_sample\", \"tag_weapon_right\"); out(e getattachsize());", "0"},
      {"e attach(\"body_sample\", \"head\"); e attach(\"body_sample\", \"neck\"); e detachall();"
       " out(e getattachsize());",
       "0"},
  };
  for (const Case &c : cases) EXPECT_EQ(Exec(c.statements, e->s.number), c.expected) << c.statements;
  // Nineteen attachments fit, the twentieth fails.
  std::string nineteen;
  for (int i = 0; i < GAME_MAX_ATTACHED_MODELS; ++i) nineteen += "e attach(\"body_sample\", \"t" + std::to_string(i) + "\");";
  EXPECT_EQ(Exec(nineteen + " out(e getattachsize()); e attach(\"body_sample\", \"t19\");", e->s.number),
            "19\nerror: failed to attach model 'body_sample' to tag 't19'");
  EXPECT_EQ(Exec("e detachall();", e->s.number), "");

  // setmodel rebuilds the animated model; after start-up only precached models are taken.
  EXPECT_FALSE(SV_DObjExists(bare));
  EXPECT_EQ(Exec("e setmodel(\"body_sample\");", bare->s.number), "");
  EXPECT_TRUE(SV_DObjExists(bare));
  EXPECT_EQ(bare->s.index, bodyIndex_) << "a general entity sends its model in the index";
  EXPECT_TRUE(bare->r.isLinked);
  EXPECT_EQ(Exec("e setmodel(\"missing_model\");", bare->s.number), "error: model 'missing_model' not precached");
  bare->model = 0;
  G_DObjUpdate(bare);
  EXPECT_FALSE(SV_DObjExists(bare)) << "without a model there is no animated model";
  float mins[3], maxs[3];
  EXPECT_TRUE(G_GetModelBounds(bodyIndex_, mins, maxs));
  EXPECT_FALSE(G_GetModelBounds(0, mins, maxs));
}

// A model's parts are its bones in order; an index past the last is refused with the range.
TEST_F(EntityModelTest, PartsOfAModelAreItsBonesByIndex) {
  const std::vector<std::string> names = xmodelwriter::BodySampleBones();
  const std::string last = std::to_string(names.size() - 1);
  EXPECT_EQ(Exec("out(getnumparts(\"body_sample\"), getpartname(\"body_sample\", 0), getpartname(\"body_sample\", " +
                     last + "));",
                 0),
            std::to_string(names.size()) + " " + names.front() + " " + names.back());
  EXPECT_EQ(Exec("getpartname(\"body_sample\", " + std::to_string(names.size()) + ");", 0),
            "error: index out of range (0 - " + last + ")");
}

TEST_F(EntityModelTest, HiddenPartsTagsAndOrientation) {
  gentity_s *e = Prop(10, 20, 0);
  gentity_s *bare = G_Spawn();
  const std::vector<std::string> names = xmodelwriter::BodySampleBones();
  int headBone = 0;
  while (names[static_cast<size_t>(headBone)] != "head") ++headBone;
  EXPECT_EQ(Exec("e hidepart(\"HEAD\");", e->s.number), "");
  EXPECT_EQ(static_cast<unsigned int>(e->s.partBits[headBone >> 5]), 0x80000000u >> (headBone & 31));
  unsigned int hidden[4];
  DObjGetHidePartBits(Com_GetServerDObj(e->s.number), hidden);
  EXPECT_EQ(hidden[headBone >> 5], 0x80000000u >> (headBone & 31)) << "the model has the bits";
  EXPECT_EQ(Exec("e hidepart(\"neck\", \"body_sample\"); e showpart(\"head\");", e->s.number), "");
  EXPECT_EQ(e->s.partBits[headBone >> 5] & static_cast<int>(0x80000000u >> (headBone & 31)), 0);
  EXPECT_NE(e->s.partBits[0] | e->s.partBits[1], 0);
  EXPECT_EQ(Exec("e showallparts();", e->s.number), "");
  EXPECT_EQ(e->s.partBits[0] | e->s.partBits[1] | e->s.partBits[2] | e->s.partBits[3], 0);

  float head[3];
  ASSERT_TRUE(G_DObjGetWorldTagPos(e, static_cast<unsigned int>(SL_FindString("head")), head));
  EXPECT_GT(head[2], 55.0f);
  struct Case {
    std::string statements;
    std::string expected;
  } cases[] = {
      {"e hidepart(\"nope\");", "error: cannot find part 'nope' in entity model"},
      {"e hidepart(\"head\", \"other_model\");", "error: cannot find part 'head' in entity model 'other_model'"},
      {"f hidepart(\"head\");", "error: entity has no model"},
      {"f showallparts();", "error: entity has no model"},
      {"out(e gettagorigin(\"head\") == e gettagorigin(\"head\"), e gettagangles(\"tag_origin\") == (0, 0, 0));",
       "1 1"},
      {"e gettagorigin(\"nope\");", "error: tag 'nope' does not exist in model 'body_sample' (or any attached submodels)"},
      {"f gettagorigin(\"head\");", "error: entity has no model defined (classname 'noclass')"},
      {"out(e getorigin(), e geteye(), e localtoworldcoords((1, 2, 3)));", "(10, 20, 0) (10, 20, 40) (11, 22, 3)"},
  };
  for (const Case &c : cases) EXPECT_EQ(Exec(c.statements, e->s.number, bare->s.number), c.expected) << c.statements;
  // Within one level time a tag is looked up once: the entity moved since, the answer stays; the
  // next frame's lookup sees the move.
  EXPECT_EQ(Exec("a = e gettagorigin(\"head\"); e.origin = (50, 20, 0); out(a == e gettagorigin(\"head\"));",
                 e->s.number),
            "1");
  level.time += 50;
  EXPECT_EQ(Exec("out(abs(e gettagorigin(\"head\")[0] - 50 - " + std::to_string(head[0] - 10.0f) +
                     ") < 0.01); e.origin = (10, 20, 0);",
                 e->s.number),
            "1");
  // The tag's world position follows the entity's angles.
  e->r.worldAngles[1] = 90.0f;
  EXPECT_EQ(Exec("out(e localtoworldcoords((1, 0, 0)));", e->s.number), "(10, 21, 0)");
  float turned[3];
  ASSERT_TRUE(G_DObjGetWorldTagPos(e, static_cast<unsigned int>(SL_FindString("tag_weapon_right")), turned));
  float straight[3];
  e->r.worldAngles[1] = 0.0f;
  ASSERT_TRUE(G_DObjGetWorldTagPos(e, static_cast<unsigned int>(SL_FindString("tag_weapon_right")), straight));
  EXPECT_NEAR(turned[0] - 10.0f, -(straight[1] - 20.0f), 0.01f);
  EXPECT_NEAR(turned[1] - 20.0f, straight[0] - 10.0f, 0.01f);
  EXPECT_NEAR(turned[2], straight[2], 0.01f);
}

TEST_F(EntityModelTest, LinksToOriginsAndTags) {
  gentity_s *parent = Prop(0, 0, 0);
  gentity_s *child = Prop(50, 0, 0);
  gentity_s *bare = G_Spawn();
  struct Case {
    const char *statements;
    int self, other;
    const char *expected;
  } cases[] = {
      {"e linkto(f);", child->s.number, parent->s.number,
       "error: entity (classname: 'noclass') does not currently support linkTo"},
      {"e enablelinkto(); e enablelinkto();", child->s.number, 0, "error: entity already has linkTo enabled"},
      {"e linkto(1);", child->s.number, 0, "error: not an entity"},
      {"e linkto(spawnstruct());", child->s.number, 0, "error: not an entity"},
      {"e linkto(f, \"nope\");", child->s.number, parent->s.number,
       "error: failed to link entity since tag 'nope' does not exist in parent model 'body_sample'"},
      {"e linkto(f, \"head\");", child->s.number, bare->s.number, "error: failed to link entity since parent has no model"},
      {"e linkto(f, \"\"); e unlink();", child->s.number, parent->s.number, ""},
      {"e linkto(f); f enablelinkto(); f linkto(e);", child->s.number, parent->s.number,
       "error: failed to link entity"},
  };
  for (const Case &c : cases) {
    if (child->tagLink) G_EntUnlink(child);
    if (parent->tagLink) G_EntUnlink(parent);
    EXPECT_EQ(Exec(c.statements, c.self, c.other), c.expected) << c.statements;
  }
  // The last case: the parent refused to link to its own child.
  ASSERT_NE(child->tagLink, nullptr);
  EXPECT_EQ(parent->tagLink, nullptr);
  G_EntUnlink(child);

  // Linked to the head with an offset, the child follows the bone.
  EXPECT_EQ(Exec("e linkto(f, \"head\", (0, 0, 10), (0, 0, 0));", child->s.number, parent->s.number), "");
  ASSERT_NE(child->tagLink, nullptr);
  float head[3];
  ASSERT_TRUE(G_DObjGetWorldTagPos(parent, static_cast<unsigned int>(SL_FindString("head")), head));
  G_GeneralLink(child);
  EXPECT_NEAR(child->r.worldOrigin[2], head[2] + 10.0f, 0.01f);
  // A new model without the tag unlinks the child; the origin link stays through any model.
  parent->model = 0;
  G_DObjUpdate(parent);
  EXPECT_EQ(child->tagLink, nullptr);
  ASSERT_TRUE(G_EntLinkTo(child, parent, nullptr));
  parent->model = static_cast<uint16_t>(bodyIndex_);
  G_DObjUpdate(parent);
  ASSERT_NE(child->tagLink, nullptr);
  EXPECT_EQ(child->tagLink->boneIndex, -1);
  bare->s.eType = ET_SCRIPTMOVER;
  EXPECT_EQ(Exec("e enablelinkto();", bare->s.number),
            "error: entity (classname: 'noclass') does not currently support enableLinkTo");
}

TEST_F(EntityModelTest, VisibilityContentsDeletionAndRagdolls) {
  gentity_s *e = Prop(0, 0, 0);
  gentity_s *player = Join(5);
  const int notClient = G_Spawn()->s.number;
  struct Case {
    const char *statements;
    int other;
    const char *expected;
  } cases[] = {
      {"e hide(); e showtoplayer(f);", 5, ""},
      {"e showtoplayer(f);", notClient, "error: showToClient error"},  // the report ends at the ": "
      {"a = e setcontents(5); b = e setcontents(7); out(a, b);", 0, "0 5"},
      {"e laseron();", 0, ""},
      {"e enableaimassist();", 0, "error: Currently only supported on entities with brush models"},
      {"f delete();", 5, "error: Cannot delete a client entity"},
      {"out(e isragdoll()); e startragdoll(1); out(e isragdoll());", 0, "0\n1"},
  };
  for (const Case &c : cases) EXPECT_EQ(Exec(c.statements, e->s.number, c.other), c.expected) << c.statements;
  EXPECT_EQ(e->r.clientMask[0], ~(1 << 5)) << "only client 5 sees it";
  EXPECT_EQ(e->r.clientMask[1], -1);
  EXPECT_EQ(e->s.lerp.eFlags & 0x20, 0);
  EXPECT_EQ(e->s.lerp.eFlags & 0x4000, 0x4000);
  EXPECT_EQ(e->r.contents, 7);
  EXPECT_EQ(e->s.lerp.pos.trType, 9);
  EXPECT_EQ(Exec("e show(); e laseroff();", e->s.number), "");
  EXPECT_EQ(e->r.clientMask[0] | e->r.clientMask[1] | (e->s.lerp.eFlags & 0x4020), 0);
  EXPECT_EQ(player->client, &g_clients[5]);
  // A brush entity is an aim-assist target while enabled.
  gentity_s *brush = SpawnBrushEntity(1);
  EXPECT_EQ(Exec("e enableaimassist();", brush->s.number), "");
  EXPECT_EQ(brush->s.lerp.eFlags & 0x800, 0x800);
  EXPECT_EQ(Exec("e disableaimassist();", brush->s.number), "");
  EXPECT_EQ(brush->s.lerp.eFlags & 0x800, 0);
  // An entity cannot delete itself from its own think; delete frees the entity and its model.
  const int number = e->s.number;
  level.runningEntity = number;
  EXPECT_EQ(Exec("e delete();", number), "error: Cannot delete entity during its think");
  level.runningEntity = -1;
  EXPECT_TRUE(g_entities[number].r.slotInUse);
  EXPECT_EQ(Exec("e delete(); out(isdefined(e));", number), "0");
  EXPECT_FALSE(g_entities[number].r.slotInUse);
  EXPECT_EQ(Com_GetServerDObj(number), nullptr);
  // The "death" notify reaches a thread waiting on the entity while it still lives.
  const int watched = Prop(0, 0, 0)->s.number;
  ASSERT_TRUE(Start("main()\n{\n  e = getentbynum(" + std::to_string(watched) +
                    ");\n  level thread watch(e);\n  e thread watchSelf();\n  e delete();\n  out(\"deleted\");\n}\n"
                    "watch(e)\n{\n  e waittill(\"death\");\n  out(\"death heard\");\n}\n"
                    "watchSelf()\n{\n  self waittill(\"death\");\n  out(\"its own thread heard\");\n}\n"));
  Frames(1);
  const std::string heard = Output();
  EXPECT_NE(heard.find("death heard\n"), std::string::npos) << heard;
  EXPECT_NE(heard.find("its own thread heard\n"), std::string::npos) << heard;
  EXPECT_NE(heard.find("deleted\n"), std::string::npos) << heard;
  EXPECT_FALSE(g_entities[watched].r.slotInUse);
}

// spawnplane spawns a class as spawn does, then makes it a plane of its owner: the vehicle team
// carries the owner's team and client number; a class that cannot be spawned leaves nothing.
TEST_F(EntityModelTest, PlanesAreSpawnedForAPlayerWithItsTeamAndNumber) {
  gentity_s *owner = Join(5);
  owner->client->session.netClientState.team = TEAM_ALLIES;
  const int notClient = G_Spawn()->s.number;
  const std::string number =
      Exec("p = spawnplane(e, \"script_model\", (1, 2, 3), 4); out(p getentitynumber());", 5);
  const gentity_s &plane = g_entities[std::stoi(number)];
  ASSERT_TRUE(plane.r.slotInUse) << number;
  EXPECT_EQ(plane.s.eType, ET_PLANE);
  EXPECT_EQ(plane.s.lerp.u.vehicle.team, TEAM_ALLIES + 4 * 5);
  EXPECT_EQ(plane.classname, SL_FindString("script_model"));
  EXPECT_EQ(plane.spawnflags, 4);
  EXPECT_EQ(plane.r.worldOrigin[2], 3.0f);
  Frames(2);  // a plane runs with the level's frames and stays
  EXPECT_TRUE(plane.r.slotInUse);
  EXPECT_EQ(plane.s.lerp.u.vehicle.team, TEAM_ALLIES + 4 * 5);
  struct Case {
    const char *statements;
    int owner;
    const char *expected;
  } cases[] = {
      {"out(spawnplane(e, \"script_origin\", (0, 0, 0)).spawnflags);", 5, "0"},
      {"spawnplane(e, \"script_model\", (0, 0, 0));", notClient, "error: Owner entity is not a player"},
      {"spawnplane(e, \"no_such_class\", (0, 0, 0));", 5, "error: unable to spawn \"no_such_class\" entity"},
  };
  for (const Case &c : cases) EXPECT_EQ(Exec(c.statements, c.owner), c.expected) << c.statements;
  // Nothing is left of the class that could not be spawned.
  for (int i = 0; i < MAX_GENTITIES_GAME; ++i) {
    EXPECT_FALSE(g_entities[i].r.slotInUse && g_entities[i].classname == SL_FindString("no_such_class")) << i;
  }
}

// A bot aims at a tag of a player's animated body: the pelvis by default, another tag when named,
// within one frame from its eye 60 above its origin; a tag the body lacks is the script's error.
TEST_F(EntityModelTest, ABotTurnsToATagOfAnAnimatedPlayer) {
  gentity_s *target = Join(1);
  Join(2);
  ASSERT_TRUE(Start("main()\n{\n  p = getentbynum(1);\n  s = getentbynum(2);\n"
                    "  p.sessionstate = \"playing\";\n  s.sessionstate = \"playing\";\n"
                    "  p spawn((0, 0, 0), (0, 0, 0));\n  s spawn((-150, 0, 0), (0, 0, 0));\n"
                    "  p setmodel(\"body_sample\");\n  wait 0.05;\n  level notify(\"posed\");\n}\n"));
  Frames(2);
  for (const char *tag : {"pelvis", "head"}) {
    float at[3];
    ASSERT_TRUE(G_DObjGetWorldTagPos(target, static_cast<unsigned int>(SL_FindString(tag)), at)) << tag;
    const std::string call = std::string("e botlookatplayer(f") + (strcmp(tag, "pelvis") ? ", \"head\"" : "") + ");";
    EXPECT_EQ(Exec(call, 2, 1), "") << tag;
    const botMovementInfo_t &bot = g_botai[2];
    EXPECT_EQ(bot.lookFrames, 1) << tag;
    EXPECT_EQ(bot.yawStep, 0) << tag;
    // From the eye at 60 to the tag 150 ahead: a positive pitch looks down.
    const float pitch = std::atan2(60.0f - at[2], 150.0f) * 180.0f / static_cast<float>(M_PI);
    EXPECT_NEAR(bot.pitchStep, pitch / 360.0f * 65535.0f, 2.0f) << tag << " at " << at[2];
  }
  EXPECT_EQ(Exec("e botlookatplayer(f, \"nope\");", 2, 1),
            "error: tag 'nope' does not exist in model 'body_sample' (or any attached submodels)");
}

// A bot aims at the last row of the tag's world matrix (moved on by the target's velocity, twice
// for a leading target), bit for bit, however the target stands and turns, rolled or not.
TEST_F(EntityModelTest, ABotAimsAtTheLastRowOfTheTagsWorldMatrixForEveryTurnOfItsTarget) {
  gentity_s *target = Join(1);
  gentity_s *bot = Join(2);
  ASSERT_TRUE(Start("main()\n{\n  p = getentbynum(1);\n  s = getentbynum(2);\n"
                    "  p.sessionstate = \"playing\";\n  s.sessionstate = \"playing\";\n"
                    "  p spawn((0, 0, 0), (0, 0, 0));\n  s spawn((-150, 0, 0), (0, 0, 0));\n"
                    "  p setmodel(\"body_sample\");\n  wait 0.05;\n  level notify(\"posed\");\n}\n"));
  Frames(2);
  uint32_t seed = 12345;
  const auto next = [&seed](float lo, float hi) {
    seed = seed * 1664525u + 1013904223u;
    return lo + (hi - lo) * static_cast<float>(seed >> 8) / 16777216.0f;
  };
  // Bots steer at the server's frame rate (at least 1).
  const float fps = static_cast<float>(std::max(Cvar_VariableIntegerValue("sv_fps"), 1));
  constexpr int leadTwice = 0x8000;  // the movement flags that make a bot lead twice as far
  for (int n = 0; n < 300; ++n) {
    const bool head = n % 2;
    for (int i = 0; i < 3; ++i) {
      target->r.worldAngles[i] = n % 7 == 0 ? 0.0f : next(-720.0f, 720.0f);
      target->r.worldOrigin[i] = next(-3000.0f, 3000.0f);
      target->client->ps.velocity[i] = n % 5 == 0 ? 0.0f : next(-400.0f, 400.0f);
    }
    target->client->ps.pm_flags = n % 3 == 0 ? leadTwice : 0;
    vec3_t matrix[4];
    const unsigned int tag = static_cast<unsigned int>(SL_FindString(head ? "head" : "pelvis"));
    ASSERT_TRUE(G_DObjGetWorldTagMatrix(target, tag, matrix));
    float point[3];
    const float lead = target->client->ps.pm_flags == leadTwice ? 2.0f : 1.0f;
    for (int i = 0; i < 3; ++i) point[i] = matrix[3][i] + target->client->ps.velocity[i] * lead / fps;
    const botMovementInfo_t before = g_botai[2];
    Bot_CalculateRotationForOrigin(bot, point, 1.0f / fps);
    const botMovementInfo_t expected = g_botai[2];
    g_botai[2] = before;
    ASSERT_EQ(Exec(head ? "e botlookatplayer(f, \"head\");" : "e botlookatplayer(f);", 2, 1), "") << n;
    EXPECT_EQ(g_botai[2].lookFrames, expected.lookFrames) << n;
    EXPECT_EQ(g_botai[2].pitchStep, expected.pitchStep) << n << " at " << point[0] << " " << point[1] << " " << point[2];
    EXPECT_EQ(g_botai[2].yawStep, expected.yawStep) << n;
  }
}

}  // namespace
