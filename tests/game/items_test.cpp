// Weapons lying in the room as items: the touch box and the pickup rule, falling and coming to
// rest, dropping (with the dropped-weapon limit), ammunition taken by walking into an item, the
// weapon swap of a used item, and the cursor hints and use buttons that point at items, triggers
// and grenades.
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "game_fixture.h"
#include "player_script_fixture.h"
#include "server/sv_snapshot.h"

namespace {

using player_test::WEAPON_ALT;
using player_test::WEAPON_FRAG;
using player_test::WEAPON_PISTOL;
using player_test::WEAPON_RIFLE;
constexpr int WEAPON_SMG = 5;  // made a third primary (its own ammunition) by the fixture below
constexpr int EV_ITEM_PICKUP = 9;
constexpr int HANDLER_USE_TRIGGER = 19;

class ItemsTest : public PlayerScriptTest {
 protected:
  void SetUp() override {
    PlayerScriptTest::SetUp();
    ASSERT_EQ(Run("main()\n{\n}\n"), "");  // the script system runs, as on a level
    for (int w = 1; w < player_test::WEAPON_COUNT; ++w) Def(w)->displayName = Def(w)->internalName;
    Def(WEAPON_SMG)->gunModel[0] = Def(WEAPON_RIFLE)->gunModel[0];
    Def(WEAPON_SMG)->maxAmmo = 100;
    player_ = Player(0);
    ps_ = &player_->client->ps;
    player_->client->session.sessionState = SESS_STATE_PLAYING;
    ps_->viewHeightCurrent = 60.0f;
    for (EntHandle &handle : level.droppedWeapons) handle.setEnt(nullptr);
    Commands(0);
  }

  void TearDown() override {
    for (EntHandle &handle : level.droppedWeapons) handle.setEnt(nullptr);
    player_->client->heldUseEntity.setEnt(nullptr);
    PlayerScriptTest::TearDown();
  }

  static WeaponDef *Def(int weapon) { return bg_weaponDefs[weapon]; }

  void Give(int weapon, int clip, int reserve) {
    G_GivePlayerWeapon(ps_, weapon, 0);
    ps_->clipAmmoCount[Def(weapon)->clipIndex] = clip;
    ps_->ammoCount[Def(weapon)->ammoIndex] = reserve;
  }

  // An item of the weapon placed at the point (outside a map spawn), resting on the floor.
  static gentity_s *ItemAt(int weapon, float x, float y, float z) {
    gentity_s *item = G_Spawn();
    const float origin[3] = {x, y, z};
    G_SetOrigin(item, origin);
    G_SpawnItem(item, BG_FindItemForWeapon(weapon, 0));
    item->s.groundEntityNum = ENTITYNUM_WORLD_GAME;
    return item;
  }

  // A usable entity of the class at the point with the map's brush model 1 (a 64-unit box).
  static gentity_s *UseTrigger(const char *classname, int hint, float x) {
    gentity_s *trigger = SpawnBrushEntity(1);
    G_SetConstString(&trigger->classname, classname);
    const float origin[3] = {x, 0, 0};
    G_SetOrigin(trigger, origin);
    trigger->r.contents = 0x200000;
    trigger->s.un2 = hint;
    trigger->s.un1 = 255;
    trigger->u.useTrigger.claimedBy = ENTITYNUM_NONE_GAME;
    trigger->handler = HANDLER_USE_TRIGGER;
    SV_LinkEntity(trigger);
    return trigger;
  }

  bool Has(int weapon) const { return BG_WeaponBitIsSet(ps_->weapons, weapon); }
  bool HasEvent(int event) const {
    for (int e : ps_->events)
      if (e == event) return true;
    return false;
  }

  gentity_s *player_ = nullptr;
  playerState_s *ps_ = nullptr;
};

TEST_F(ItemsTest, APlayerTouchesAnItemWithinItsBoxAtTheTime) {
  entityState_s item{};
  const struct {
    float dx, dy, dz;
    int touches;
  } cases[] = {{0, 0, 20, 0}, {0, 0, 18, 1}, {0, 0, -50, 1}, {0, 0, -88.5f, 0},
               {36, 0, 0, 1}, {36.5f, 0, 0, 0}, {0, -36, 0, 1}, {0, -36.5f, 0, 0}};
  for (const auto &c : cases) {
    item.lerp.pos.trType = 0;
    item.lerp.pos.trBase[0] = 100;
    item.lerp.pos.trBase[1] = 0;
    item.lerp.pos.trBase[2] = 10;
    ps_->origin[0] = 100 + c.dx;
    ps_->origin[1] = c.dy;
    ps_->origin[2] = 10 + c.dz;
    EXPECT_EQ(BG_PlayerTouchesItem(ps_, &item, level.time), c.touches) << c.dx << " " << c.dy << " " << c.dz;
  }
  // A falling item is where its trajectory puts it: moving 100 units a second along x.
  item.lerp.pos.trType = 2;
  item.lerp.pos.trTime = level.time;
  item.lerp.pos.trDelta[0] = 100;
  ps_->origin[0] = 150;
  ps_->origin[1] = 0;
  ps_->origin[2] = 10;
  EXPECT_EQ(BG_PlayerTouchesItem(ps_, &item, level.time), 0);
  EXPECT_EQ(BG_PlayerTouchesItem(ps_, &item, level.time + 500), 1);
}

TEST_F(ItemsTest, ThePickupRuleWeighsOwnershipAmmunitionDropperOffhandsAndGrenades) {
  Def(WEAPON_RIFLE)->ammoName = "rifle_ammo";
  Def(WEAPON_ALT)->ammoName = "launcher_ammo";  // the rifle's alternate mode has no room either
  Def(WEAPON_SMG)->offhandClass = 2;  // a smoke grenade for this case
  const struct {
    const char *what;
    int weapon, eType, dropper, touched, offhandSecondary, rifleReserve;
    int expected;
  } cases[] = {
      {"touching an owned rifle with room for rounds", WEAPON_RIFLE, ET_ITEM, 64, 1, 0, 100, 1},
      {"touching an owned rifle at its most rounds", WEAPON_RIFLE, ET_ITEM, 64, 1, 0, 120, 0},
      {"using an owned rifle", WEAPON_RIFLE, ET_ITEM, 64, 0, 0, 100, 0},
      {"touching the rifle one dropped", WEAPON_RIFLE, ET_ITEM, 0, 1, 0, 100, 0},
      {"using a pistol one dropped", WEAPON_PISTOL, ET_ITEM, 0, 0, 0, 100, 0},
      {"using a pistol", WEAPON_PISTOL, ET_ITEM, 64, 0, 0, 100, 1},
      {"touching a pistol without its ammunition", WEAPON_PISTOL, ET_ITEM, 64, 1, 0, 100, 0},
      {"a smoke grenade while the secondary offhand is 1", WEAPON_SMG, ET_ITEM, 64, 0, 1, 100, 0},
      {"a smoke grenade while the secondary offhand is 0", WEAPON_SMG, ET_ITEM, 64, 0, 0, 100, 1},
      {"a live frag grenade whatever one carries", WEAPON_FRAG, ET_MISSILE, 64, 1, 0, 100, 1},
  };
  Give(WEAPON_RIFLE, 30, 0);
  ps_->ammoCount[Def(WEAPON_ALT)->ammoIndex] = Def(WEAPON_ALT)->maxAmmo;
  for (const auto &c : cases) {
    entityState_s item{};
    item.index = c.weapon;
    item.eType = c.eType;
    item.clientNum = c.dropper;
    ps_->offhandSecondary = c.offhandSecondary;
    ps_->ammoCount[Def(WEAPON_RIFLE)->ammoIndex] = c.rifleReserve;
    EXPECT_EQ(BG_CanItemBeGrabbed(&item, ps_, c.touched), c.expected) << c.what;
  }
  entityState_s item{};
  item.index = WEAPON_PISTOL;
  ps_->weapFlags |= WEAPFLAG_LOWERED;
  EXPECT_EQ(BG_CanItemBeGrabbed(&item, ps_, 0), 0) << "no pickups at all";
  ps_->weapFlags = 0;
  ps_->pm_flags |= PMF_VEHICLE_ATTACHED;
  EXPECT_EQ(BG_CanItemBeGrabbed(&item, ps_, 0), 0) << "in a vehicle";
  item.index = 2048;
  item.eType = ET_ITEM;
  EXPECT_EQ(game_test::DropMessage([&] { BG_CanItemBeGrabbed(&item, ps_, 0); }),
            "\x15" "BG_CanItemBeGrabbed: index out of range (index is 2048, eType is 3)");
}

TEST_F(ItemsTest, ItemsFallToTheFloorAndRestOnTheirSide) {
  gentity_s *item = ItemAt(WEAPON_RIFLE, 0, 0, 40);
  item->s.groundEntityNum = ENTITYNUM_NONE_GAME;
  EXPECT_EQ(item->handler, 18);
  EXPECT_EQ(item->s.eType, ET_ITEM);
  EXPECT_EQ(item->s.clientNum, 64);
  EXPECT_FLOAT_EQ(item->r.worldAngles[2], 90.0f);
  int frames = 0;
  do {
    level.time += 50;
    G_RunItem(item);
  } while (++frames < 40 && item->s.lerp.pos.trType != 0);
  ASSERT_LT(frames, 40);
  EXPECT_GT(frames, 3);  // 40 units take a while to fall
  EXPECT_NEAR(item->r.worldOrigin[2], 1.0f, 0.2f);
  EXPECT_EQ(item->s.groundEntityNum, ENTITYNUM_WORLD_GAME);
  // At rest it stays where it is.
  const float z = item->r.worldOrigin[2];
  level.time += 50;
  G_RunItem(item);
  EXPECT_EQ(item->s.lerp.pos.trType, 0);
  EXPECT_FLOAT_EQ(item->r.worldOrigin[2], z);

  // A map item waits to settle, then drops straight to the floor; one inside the pillar is freed.
  level.spawnVars.complete = 1;
  gentity_s *mapItem = ItemAt(WEAPON_PISTOL, -100, 0, 120);
  gentity_s *buried = ItemAt(WEAPON_PISTOL, 112, 0, 100);
  level.spawnVars.complete = 0;
  EXPECT_EQ(mapItem->handler, 17);
  EXPECT_EQ(mapItem->thinkTime, level.time + 100);
  FinishSpawningItem(mapItem);
  EXPECT_EQ(mapItem->handler, 18);
  EXPECT_NEAR(mapItem->r.worldOrigin[2], 1.0f, 0.2f);
  EXPECT_EQ(mapItem->s.groundEntityNum, ENTITYNUM_WORLD_GAME);
  print_capture::Take();
  FinishSpawningItem(buried);
  EXPECT_FALSE(buried->r.slotInUse);
  EXPECT_NE(print_capture::Take().find("FinishSpawningItem: "), std::string::npos);
}

TEST_F(ItemsTest, ADroppedWeaponCarriesThePlayersRoundsAndTheDropperWaitsASecond) {
  const uint64_t modelWrites = SV_PlayerStateTailPartWrites(0, PS_TAIL_WEAPON_MODELS);
  Give(WEAPON_RIFLE, 20, 50);
  EXPECT_GT(SV_PlayerStateTailPartWrites(0, PS_TAIL_WEAPON_MODELS), modelWrites) << "the weapon model is reported";
  ps_->weapon = WEAPON_RIFLE;
  gentity_s *item = Drop_Weapon(player_, WEAPON_RIFLE, 0, 0);
  ASSERT_NE(item, nullptr);
  EXPECT_FALSE(Has(WEAPON_RIFLE));
  EXPECT_FALSE(Has(WEAPON_ALT));
  EXPECT_EQ(item->u.item[0].index, WEAPON_RIFLE);
  EXPECT_EQ(item->u.item[0].clipAmmoCount, 20);
  EXPECT_EQ(item->u.item[0].ammoCount, 50);
  EXPECT_EQ(item->u.item[1].index, WEAPON_ALT);
  EXPECT_EQ(item->s.clientNum, 0);
  EXPECT_EQ(item->handler, 16);
  EXPECT_EQ(item->s.lerp.pos.trType, 5);
  EXPECT_EQ(item->thinkTime, level.time + 1000);
  EXPECT_EQ(SL_ConvertToString(item->classname), std::string("weapon_sample_rifle_mp"));
  EXPECT_TRUE(level.droppedWeapons[0].isDefined());
  // Back in the player's hands only after the owner mark has gone.
  item->active = 1;
  Touch_Item(item, player_, 0);
  EXPECT_FALSE(Has(WEAPON_RIFLE));
  DroppedItemClearOwner(item);
  item->active = 1;
  Touch_Item(item, player_, 0);
  EXPECT_TRUE(Has(WEAPON_RIFLE));
  EXPECT_EQ(ps_->clipAmmoCount[Def(WEAPON_RIFLE)->clipIndex], 20);
  EXPECT_EQ(ps_->ammoCount[Def(WEAPON_RIFLE)->ammoIndex], 50);
  EXPECT_FALSE(item->r.slotInUse);

  // An empty weapon is only taken away.
  Give(WEAPON_PISTOL, 0, 0);
  EXPECT_EQ(Drop_Weapon(player_, WEAPON_PISTOL, 0, 0), nullptr);
  EXPECT_FALSE(Has(WEAPON_PISTOL));
}

TEST_F(ItemsTest, TheDroppedWeaponLimitFreesTheWeaponFarthestFromEveryPlayer) {
  Cvar_SetInt(g_maxDroppedWeapons, 2);
  gentity_s *dropper = G_Spawn();
  const auto dropAt = [dropper](float x) {
    const float origin[3] = {x, 0, 0};
    G_SetOrigin(dropper, origin);
    return Drop_Item(dropper, BG_FindItemForWeapon(WEAPON_PISTOL, 0), 0, 1);
  };
  gentity_s *nearItem = dropAt(50);
  gentity_s *farItem = dropAt(-200);
  gentity_s *third = dropAt(100);
  EXPECT_TRUE(nearItem->r.slotInUse);
  EXPECT_FALSE(farItem->r.slotInUse);
  EXPECT_EQ(level.droppedWeapons[0].ent(), nearItem);
  EXPECT_EQ(level.droppedWeapons[1].ent(), third);

  // None may go (one being picked up, one kept by its weapon): handle 0 is taken over, but the
  // weapon in the middle of its pickup is not freed under it.
  nearItem->flags |= 0x1000000;
  Def(WEAPON_PISTOL)->avoidDropCleanup = 1;
  print_capture::Take();
  gentity_s *fourth = dropAt(0);
  EXPECT_NE(print_capture::Take().find(
                "Could not find a suitable weapon entity to free out of 2 possible.  Using index zero.\n"),
            std::string::npos);
  EXPECT_TRUE(nearItem->r.slotInUse);
  EXPECT_TRUE(third->r.slotInUse);
  EXPECT_EQ(level.droppedWeapons[0].ent(), fourth);
  Cvar_SetInt(g_maxDroppedWeapons, 16);
}

TEST_F(ItemsTest, WalkingIntoAWeaponTakesItsAmmunitionThroughTheTouchOfTheFrame) {
  Give(WEAPON_RIFLE, 30, 100);
  gentity_s *item = ItemAt(WEAPON_RIFLE, 10, 0, 1);
  item->u.item[0] = {50, 10, WEAPON_RIFLE};
  SV_LinkEntity(item);
  ps_->origin[2] = 0;
  G_TouchTriggers(player_);
  EXPECT_EQ(ps_->ammoCount[Def(WEAPON_RIFLE)->ammoIndex], 120);
  EXPECT_EQ(ps_->clipAmmoCount[Def(WEAPON_RIFLE)->clipIndex], 30);
  EXPECT_TRUE(HasEvent(EV_ITEM_PICKUP));
  EXPECT_FALSE(item->r.slotInUse) << "the player owns the weapon: the item goes, rounds and all";

  // A weapon of another ammunition is not touched up; one out of reach is not touched at all.
  gentity_s *pistol = ItemAt(WEAPON_PISTOL, 10, 0, 1);
  pistol->u.item[0] = {8, 8, WEAPON_PISTOL};
  gentity_s *farRifle = ItemAt(WEAPON_RIFLE, 60, 0, 1);
  farRifle->u.item[0] = {50, 10, WEAPON_RIFLE};
  ps_->ammoCount[Def(WEAPON_RIFLE)->ammoIndex] = 0;
  G_TouchTriggers(player_);
  EXPECT_TRUE(pistol->r.slotInUse);
  EXPECT_EQ(pistol->u.item[0].ammoCount, 8);
  EXPECT_TRUE(farRifle->r.slotInUse);
  EXPECT_EQ(ps_->ammoCount[Def(WEAPON_RIFLE)->ammoIndex], 0);
}

TEST_F(ItemsTest, UsingAWeaponWithFullPrimariesSwapsItForTheCurrentOne) {
  Give(WEAPON_RIFLE, 25, 60);
  Give(WEAPON_PISTOL, 8, 24);
  ps_->weapon = WEAPON_RIFLE;
  gentity_s *item = ItemAt(WEAPON_SMG, 40, 20, 1);
  item->u.item[0] = {40, 8, WEAPON_SMG};
  const float spot[3] = {item->r.worldOrigin[0], item->r.worldOrigin[1], item->r.worldOrigin[2]};
  item->active = 1;
  Touch_Item(item, player_, 0);
  EXPECT_FALSE(item->r.slotInUse);
  EXPECT_TRUE(Has(WEAPON_SMG));
  EXPECT_FALSE(Has(WEAPON_RIFLE));
  EXPECT_EQ(ps_->clipAmmoCount[Def(WEAPON_SMG)->clipIndex], 8);
  EXPECT_EQ(ps_->ammoCount[Def(WEAPON_SMG)->ammoIndex], 40);
  EXPECT_TRUE(HasEvent(EV_ITEM_PICKUP));
  const std::vector<std::string> commands = Commands(0);
  EXPECT_NE(std::find(commands.begin(), commands.end(), "a 5"), commands.end());
  // The rifle lies where the new weapon lay, with the player's rounds.
  gentity_s *rifle = level.droppedWeapons[0].ent();
  ASSERT_TRUE(level.droppedWeapons[0].isDefined());
  EXPECT_EQ(rifle->s.index, WEAPON_RIFLE);
  EXPECT_NEAR(rifle->r.worldOrigin[0], spot[0], 0.01f);
  EXPECT_NEAR(rifle->r.worldOrigin[1], spot[1], 0.01f);
  EXPECT_NEAR(rifle->r.worldOrigin[2], spot[2], 0.2f);  // the trace stops short by its surface gap
  EXPECT_EQ(rifle->s.groundEntityNum, ENTITYNUM_WORLD_GAME);
  EXPECT_EQ(rifle->u.item[0].clipAmmoCount, 25);
  EXPECT_EQ(rifle->u.item[0].ammoCount, 60);

  // Refusals say why: an owned weapon has no room, and the current one is not a held primary.
  gentity_s *owned = ItemAt(WEAPON_PISTOL, 40, 0, 1);
  owned->active = 1;
  Touch_Item(owned, player_, 0);
  EXPECT_EQ(player_test::Visible(Commands(0).at(0)), "f \"GAME_PICKUP_CANTCARRYMOREAMMO<14>sample_pistol_mp\"");
  ps_->weapon = WEAPON_FRAG;
  G_GivePlayerWeapon(ps_, WEAPON_FRAG, 0);
  Commands(0);
  gentity_s *third = ItemAt(WEAPON_RIFLE, 40, 0, 1);
  third->active = 1;
  Touch_Item(third, player_, 0);
  EXPECT_EQ(Commands(0), std::vector<std::string>{"f \"GAME_CANT_GET_PRIMARY_WEAP_MESSAGE\""});
  EXPECT_TRUE(third->r.slotInUse);
  EXPECT_FALSE(Has(WEAPON_RIFLE));
}

TEST_F(ItemsTest, CursorHintsPreferWhatThePlayerCanTakeStandsInAndSees) {
  Give(WEAPON_PISTOL, 8, 24);
  ps_->weapon = WEAPON_PISTOL;
  gentity_s *owned = ItemAt(WEAPON_PISTOL, 50, 0, 1);
  gentity_s *smg = ItemAt(WEAPON_SMG, 80, 10, 1);
  Player_UpdateCursorHints(player_);
  EXPECT_EQ(ps_->cursorHint, WEAPON_SMG + 4) << "the owned pistol gives no hint";
  EXPECT_EQ(ps_->cursorHintEntIndex, smg->s.number);
  EXPECT_EQ(ps_->cursorHintString, -1);
  EXPECT_TRUE(smg->flags & FL_CURSOR_HINT);
  G_FreeEntity(owned);

  // Standing in a touch trigger beats looking at a weapon.
  gentity_s *trigger = UseTrigger("trigger_use_touch", 2, 0);
  Player_UpdateCursorHints(player_);
  EXPECT_EQ(ps_->cursorHint, 2);
  EXPECT_EQ(ps_->cursorHintEntIndex, trigger->s.number);
  G_FreeEntity(trigger);

  // Behind the pillar a weapon is out of sight.
  G_FreeEntity(smg);
  PlaceBody(player_, 40, 0, 0);
  ps_->cursorHintEntIndex = ENTITYNUM_NONE_GAME;
  gentity_s *hidden = ItemAt(WEAPON_SMG, 140, 0, 1);
  Player_UpdateCursorHints(player_);
  EXPECT_EQ(ps_->cursorHint, 0);
  G_FreeEntity(hidden);

  // A grenade shows its throw-back hint and fuse unless it flies too fast.
  PlaceBody(player_, 0, 0, 0);
  gentity_s *grenade = G_Spawn();
  grenade->s.eType = ET_MISSILE;
  grenade->s.index = WEAPON_FRAG;
  grenade->r.contents = 0x200000;
  const float at[3] = {50, 0, 30};
  G_SetOrigin(grenade, at);
  grenade->thinkTime = level.time + 1500;
  SV_LinkEntity(grenade);
  Player_UpdateCursorHints(player_);
  EXPECT_EQ(ps_->cursorHint, WEAPON_FRAG + 4);
  EXPECT_EQ(ps_->throwBackGrenadeTimeLeft, 1500);
  grenade->s.lerp.pos.trDelta[0] = 25;  // above bg_maxGrenadeIndicatorSpeed (20)
  Player_UpdateCursorHints(player_);
  EXPECT_EQ(ps_->cursorHint, 0);
}

// The hint search's sort, against the library's stable sort: random lists up to the search's
// 1,024 candidates, with few distinct scores so that most compare equal.
TEST(UseCandidates, SortByScoreKeepingTheOrderOfEqualScores) {
  std::mt19937 random(64);
  static gentity_s ents[1024];
  for (int count : {0, 1, 2, 3, 7, 8, 9, 31, 64, 100, 513, 1024}) {
    for (int round = 0; round < 20; ++round) {
      std::vector<useList_t> list(static_cast<size_t>(count));
      for (int i = 0; i < count; ++i) list[static_cast<size_t>(i)] = {&ents[i], static_cast<float>(random() % 6) * 0.5f};
      std::vector<useList_t> expected = list;
      std::stable_sort(expected.begin(), expected.end(),
                       [](const useList_t &a, const useList_t &b) { return a.score < b.score; });
      G_SortUseCandidates(list.data(), count);
      for (int i = 0; i < count; ++i) {
        ASSERT_EQ(list[static_cast<size_t>(i)].ent, expected[static_cast<size_t>(i)].ent) << count << " at " << i;
      }
    }
  }
}

TEST_F(ItemsTest, HoldingUseActsOnlyAfterTheHoldTimeAndReleasingTheAltUseReloads) {
  Cvar_SetInt(g_useholdtime, 500);
  Cvar_SetInt(g_useholdspawndelay, 500);
  gclient_s *client = player_->client;
  client->lastRespawnTime = level.time - 1000;
  gentity_s *item = ItemAt(WEAPON_SMG, 50, 0, 1);
  ps_->cursorHint = WEAPON_SMG + 4;
  ps_->cursorHintEntIndex = item->s.number;
  const auto command = [client](int buttons, int previous) {
    client->buttons = buttons;
    client->previousButtons = previous;
    client->buttonsThisFrame = buttons & ~previous;
  };
  command(0x20, 0);
  Player_UpdateActivate(player_);
  EXPECT_EQ(client->heldUseEntity.ent(), item);
  level.time += 400;
  command(0x20, 0x20);
  Player_UpdateActivate(player_);
  EXPECT_FALSE(Has(WEAPON_SMG)) << "held 400 of 500 ms";
  command(0, 0x20);
  Player_UpdateActivate(player_);
  EXPECT_TRUE(ps_->weapFlags & WEAPFLAG_RELOAD_REQUEST) << "a released alt use becomes a reload";

  // Held long enough it is used; within the spawn delay it is not.
  command(0x8, 0);
  Player_UpdateActivate(player_);
  level.time += 500;
  client->lastRespawnTime = level.time - 100;
  command(0x8, 0x8);
  Player_UpdateActivate(player_);
  EXPECT_FALSE(Has(WEAPON_SMG)) << "within the spawn delay";
  client->lastRespawnTime = level.time - 1000;
  command(0x8, 0x8);
  Player_UpdateActivate(player_);
  EXPECT_TRUE(Has(WEAPON_SMG));
  EXPECT_FALSE(client->heldUseEntity.isDefined());

  // With nothing to use a new alt-use press reloads; on a turret a press leaves it.
  ps_->cursorHint = 0;
  command(0x20, 0);
  Player_UpdateActivate(player_);
  EXPECT_TRUE(ps_->weapFlags & WEAPFLAG_RELOAD_REQUEST);
  player_->active = 1;
  ps_->eFlags |= EF_TURRET_STAND;
  command(0x8, 0);
  Player_UpdateActivate(player_);
  EXPECT_EQ(player_->active, 2);
  EXPECT_FALSE(ps_->weapFlags & WEAPFLAG_RELOAD_REQUEST);
  player_->active = 0;
  ps_->eFlags = 0;
}

}  // namespace

namespace {

TEST_F(ItemsTest, RegisteredWeaponsArePublishedByNameAndAsAHexBitStringWithTheirHintStrings) {
  ClearRegisteredItems();
  Def(WEAPON_PISTOL)->useHintString = "PICK_UP_PISTOL";
  Def(WEAPON_SMG)->useHintString = "PICK_UP_PISTOL";
  Def(WEAPON_SMG)->dropHintString = "DROP_SMG";
  G_RegisterWeapon(WEAPON_PISTOL);
  G_RegisterWeapon(WEAPON_SMG);
  EXPECT_EQ(level.weaponsRegistered, 1);
  EXPECT_EQ(Def(WEAPON_PISTOL)->useHintStringIndex, 0);
  EXPECT_EQ(Def(WEAPON_SMG)->useHintStringIndex, 0) << "one slot per text";
  EXPECT_EQ(Def(WEAPON_SMG)->dropHintStringIndex, 1);
  EXPECT_EQ(std::string(SL_ConvertToString(sv.configstrings[278])), "DROP_SMG");
  SaveRegisteredWeapons();
  SaveRegisteredItems();
  EXPECT_EQ(level.weaponsRegistered, 0);
  EXPECT_EQ(level.itemsRegistered, 0);
  EXPECT_EQ(std::string(SL_ConvertToString(sv.configstrings[2258])), "sample_pistol_mp sample_nomodel_mp");
  // Weapon 2 is bit 2 of the first digit (with the default weapon's item, always registered, as
  // bit 0), weapon 5 bit 1 of the second.
  EXPECT_EQ(std::string(SL_ConvertToString(sv.configstrings[2314])), "52" + std::string(30, '0'));
  ClearRegisteredItems();
}

}  // namespace
