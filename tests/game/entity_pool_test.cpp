// The entity pool: slots from 72 up, freed general slots reused only after 500 ms unless the pool
// is full, the listing and drop of a full pool, player clones in rotation, references other
// records keep to a freed entity; events and temporary entities; entity handles.
#include <string>

#include "bg/bg_pmove.h"
#include "tests/game/game_fixture.h"

namespace {

using game_test::GameTest;

// Level time starts at 1000, so slot 72 is freed at 1000, passed over at 1499 and taken again at
// 1500. The generation rises from 0 to 1 at the free and not at the second spawn, so a number kept
// together with its generation tells the two lives apart.
TEST_F(GameTest, AFreedSlotIsReusedOnlyAfter500MillisecondsAndComesBackCleared) {
  gentity_s *a = G_Spawn();
  EXPECT_EQ(a - g_entities, 72);
  EXPECT_EQ(ClassOf(a), "noclass");
  EXPECT_EQ(sv.num_entities, 73) << "the server is told the new count";
  // Values other than zero go in first, so that the zeros read after the free show a real
  // clearing.
  a->health = 50;
  a->s.eType = ET_SCRIPTMOVER;
  G_FreeEntity(a);
  EXPECT_EQ(a->generation, 1);
  EXPECT_EQ(a->lastEventTime, 1000) << "the free time";
  EXPECT_EQ(a->health, 0);
  EXPECT_EQ(a->s.eType, 0);
  EXPECT_EQ(a->r.slotInUse, 0);
  EXPECT_EQ(a->classname, 0);
  EXPECT_EQ(a->s.number, 72) << "a freed entity still names its own slot, never entity 0";

  level.time += 499;
  EXPECT_EQ(G_Spawn() - g_entities, 73) << "freed 499 ms ago: the pool grows instead";
  level.time += 1;
  gentity_s *again = G_Spawn();
  EXPECT_EQ(again, a) << "freed 500 ms ago";
  EXPECT_EQ(again->s.number, 72);
  EXPECT_EQ(again->generation, 1) << "a life of the slot is its number and generation";
  // Slot 72 was the sole entry, so taking it must empty both ends of the list; a tail left behind
  // would point at an entity in use.
  EXPECT_EQ(level.freeListHead, nullptr);
  EXPECT_EQ(level.freeListTail, nullptr);
}

TEST_F(GameTest, WhenTheArrayIsFullTheFreeListHeadIsTakenWhateverItsAge) {
  // Raising the count stands in for spawning every slot: the pool cannot grow, so the free list is
  // the one source left.
  level.entityCount = ENTITYNUM_WORLD_GAME;
  gentity_s *ent = &g_entities[500];
  G_InitGentity(ent);
  level.time = 5000;
  G_FreeEntity(ent);
  // Only 10 ms after the free, far below the 500 ms that a pool with room would wait for.
  level.time += 10;
  EXPECT_EQ(G_Spawn(), ent);
}

TEST_F(GameTest, AFullPoolListsEveryEntityAndDrops) {
  // The fixture zeroed the records and nothing was freed, so G_Spawn finds neither room to grow
  // nor a free list entry.
  level.entityCount = ENTITYNUM_WORLD_GAME;
  G_InitGentity(&g_entities[100]);
  g_entities[100].r.worldOrigin[0] = 12.5f;
  // The hex escape ends at the G, which is no hex digit, so the message is the byte 0x15 followed
  // by the function's name.
  const std::string message = game_test::DropMessage([] { G_Spawn(); });
  EXPECT_EQ(message, "\x15G_Spawn: no free entities");
  const std::string printed = print_capture::Take();
  // Numbers are padded to four columns, hence three spaces before 0, one before 100 and none
  // before 1021. Slot 0 was never initialised, so its class name is empty.
  EXPECT_NE(printed.find("   0: '', origin: 0.000000 0.000000 0.000000\n"), std::string::npos);
  EXPECT_NE(printed.find(" 100: 'noclass', origin: 12.500000 0.000000 0.000000\n"), std::string::npos);
  EXPECT_NE(printed.find("1021: '', origin:"), std::string::npos);
  EXPECT_EQ(printed.find("1022:"), std::string::npos) << "the world and slot 1023 are never listed";
}

// Slot 3 belongs to a client and the clone takes one of slots 64 to 71. On the free list, either
// could be handed out by G_Spawn as a general entity.
TEST_F(GameTest, ClientAndCloneSlotsNeverEnterTheFreeList) {
  G_InitGentity(&g_entities[3]);
  G_FreeEntity(&g_entities[3]);
  gentity_s *clone = G_SpawnPlayerClone();
  G_FreeEntity(clone);
  EXPECT_EQ(level.freeListHead, nullptr);
}

TEST_F(GameTest, PlayerClonesRotateThroughTheirEightSlotsTogglingTheTeleportBit) {
  for (int i = 0; i < 8; ++i) {
    gentity_s *clone = G_SpawnPlayerClone();
    EXPECT_EQ(clone - g_entities, 64 + i);
    EXPECT_EQ(clone->s.lerp.eFlags, 0x2);
    // The flags are now 0x42. On reuse 0x40 must be dropped and 0x2 toggled off, which leaves 0; a
    // fresh slot goes from 0 to 0x2 instead.
    clone->s.lerp.eFlags |= 0x40;
  }
  gentity_s *reused = G_SpawnPlayerClone();
  EXPECT_EQ(reused - g_entities, 64);
  EXPECT_EQ(reused->r.slotInUse, 1);
  EXPECT_EQ(reused->generation, 1) << "the slot in use was freed first";
  EXPECT_EQ(reused->s.lerp.eFlags, 0) << "only the teleport bit survives, toggled";
}

TEST_F(GameTest, FreeingAnEntityClearsTheGroundAndCursorHintReferencesToIt) {
  gentity_s *platform = G_Spawn();
  // No movement or hint code runs here, so the flags that mark the platform as referred to are set
  // by hand, like the references themselves.
  platform->flags = FL_GROUND_ENT | FL_CURSOR_HINT;
  gentity_s *rider = G_Spawn();
  rider->s.groundEntityNum = platform->s.number;
  gentity_s *player = &g_entities[1];
  G_InitGentity(player);
  player->client = &g_clients[1];
  g_clients[1].ps.cursorHintEntIndex = platform->s.number;
  G_FreeEntity(platform);
  EXPECT_EQ(rider->s.groundEntityNum, ENTITYNUM_NONE_GAME);
  EXPECT_EQ(g_clients[1].ps.cursorHintEntIndex, ENTITYNUM_NONE_GAME);
}

TEST_F(GameTest, FindWalksEntitiesInUseWithAMatchingStringField) {
  // G_Find takes the byte offset of the field and compares string ids; both "door" entities hold
  // the same id. The search starts after the entity passed in, or at the beginning for null, so
  // from a it skips b and reaches c.
  const int field = static_cast<int>(offsetof(gentity_s, targetname));
  gentity_s *a = G_Spawn();
  gentity_s *b = G_Spawn();
  gentity_s *c = G_Spawn();
  G_SetConstString(&a->targetname, "door");
  G_SetConstString(&c->targetname, "door");
  G_SetConstString(&b->targetname, "lamp");
  const uint16_t door = a->targetname;
  EXPECT_EQ(G_Find(nullptr, field, door), a);
  EXPECT_EQ(G_Find(a, field, door), c);
  EXPECT_EQ(G_Find(c, field, door), nullptr);
  EXPECT_EQ(G_Find(nullptr, field, 0), nullptr) << "a field of 0 never matches";
}

// ---- Events ----

TEST_F(GameTest, EventsFillAFourSlotRingOfTheEntityOrOfItsPlayerState) {
  gentity_s *ent = G_Spawn();
  // The slot is the sequence modulo 4: the fifth event is added at sequence 4 and lands in slot 0
  // with parameter 15, while slot 1 still holds event 2.
  for (int i = 1; i <= 5; ++i) G_AddEvent(ent, i, 10 + i);
  EXPECT_EQ(ent->s.eventSequence, 5);
  EXPECT_EQ(ent->s.events[0], 5) << "the fifth overwrote the first";
  EXPECT_EQ(ent->s.eventParms[0], 15);
  EXPECT_EQ(ent->s.events[1], 2);
  EXPECT_EQ(ent->lastEventTime, 1000);
  EXPECT_EQ(ent->r.lastEventTime, 1000);

  gentity_s *player = &g_entities[2];
  G_InitGentity(player);
  player->client = &g_clients[2];
  // 255 modulo 4 is 3, so the event goes to slot 3 before the counter wraps to 0.
  g_clients[2].ps.eventSequence = 255;
  G_AddEvent(player, EV_JUMP, 7);
  EXPECT_EQ(g_clients[2].ps.events[3], EV_JUMP);
  EXPECT_EQ(g_clients[2].ps.eventParms[3], 7);
  EXPECT_EQ(g_clients[2].ps.eventSequence, 0) << "the counter wraps at 256";
  EXPECT_EQ(player->s.eventSequence, 0) << "a player's events go to its player state";
}

TEST_F(GameTest, PredictableEventsReachOnlyPlayersAndEventZeroChangesNothing) {
  gentity_s *ent = G_Spawn();
  // This entity has no client, so the event is dropped and the sequence stays 0.
  G_AddPredictableEvent(ent, EV_JUMP, 1);
  EXPECT_EQ(ent->s.eventSequence, 0);
  playerState_s ps{};
  BG_AddPredictableEventToPlayerstate(0, 9, &ps);
  EXPECT_EQ(ps.eventSequence, 0);
  BG_AddPredictableEventToPlayerstate(0x1ff, 0x1234, &ps);
  EXPECT_EQ(ps.events[0], 0xff) << "low 8 bits";
  EXPECT_EQ(ps.eventParms[0], 0x34);
}

TEST_F(GameTest, ATemporaryEntityStandsAtItsTruncatedPointAndIsFreedAfter300Milliseconds) {
  const float origin[3] = {10.7f, -3.9f, 0.2f};
  // Truncation goes toward zero: -3.9 becomes -3, where rounding down would give -4.
  gentity_s *temp = G_TempEntity(origin, EV_SOUND_ALIAS);
  EXPECT_EQ(temp->s.eType, 17 + EV_SOUND_ALIAS);
  EXPECT_EQ(ClassOf(temp), "tempEntity");
  EXPECT_EQ(temp->r.worldOrigin[0], 10.0f);
  EXPECT_EQ(temp->r.worldOrigin[1], -3.0f);
  EXPECT_EQ(temp->r.worldOrigin[2], 0.0f);
  EXPECT_EQ(temp->s.lerp.pos.trBase[1], -3.0f);
  EXPECT_EQ(temp->r.isLinked, 1);
  temp->handler = 21;  // would free itself if it were ever thought
  // Long overdue at 1100, so a think, if one ran, would free the entity in the first frame of the
  // loop.
  temp->thinkTime = 1;
  for (int t : {1100, 1300}) {
    level.time = t;
    // An entity runs once per frame number, so without this step the later calls would return
    // early and prove nothing.
    ++level.frameNumber;
    G_RunFrameForEntity(temp);
    EXPECT_EQ(temp->r.slotInUse, 1) << "at " << t << " it waits out its 300 ms doing nothing";
    EXPECT_EQ(temp->thinkTime, 1);
  }
  // Created at 1000, it is still in use at exactly 300 ms; the free needs more than that.
  level.time = 1301;
  ++level.frameNumber;
  G_RunFrameForEntity(temp);
  EXPECT_EQ(temp->r.slotInUse, 0);
}

TEST_F(GameTest, AnEntityRunsOncePerFrameAndAThinkWithoutAFunctionDrops) {
  gentity_s *ent = G_Spawn();
  ent->handler = 1;  // a trigger: no think
  ent->thinkTime = 900;
  ++level.frameNumber;
  const std::string message = game_test::DropMessage([ent] { G_RunFrameForEntity(ent); });
  EXPECT_EQ(message, "NULL ent->think");
  ent->handler = 21;  // frees itself at its think
  ent->thinkTime = 1000;
  // The first run ended in a drop, yet it counts as this frame's run, so the think due at 1000
  // waits for the next frame number.
  G_RunFrameForEntity(ent);
  EXPECT_EQ(ent->r.slotInUse, 1) << "already run in this frame";
  ++level.frameNumber;
  G_RunFrameForEntity(ent);
  EXPECT_EQ(ent->r.slotInUse, 0);
}

// ---- Entity handles ----

TEST_F(GameTest, AHandleClearsWhenItsEntityIsFreedAndBindingTwiceTakesOneSlot) {
  gentity_s *ent = G_Spawn();
  EntHandle a{};
  EntHandle b{};
  a.setEnt(ent);
  // Binding to the same entity again must not take a second pool slot: a and b together use two.
  a.setEnt(ent);
  b.setEnt(ent);
  EXPECT_EQ(g_usedEntHandle, 2);
  EXPECT_TRUE(a.isDefined());
  EXPECT_EQ(a.ent(), ent);
  EXPECT_EQ(a.entnum(), 72);
  G_FreeEntity(ent);
  EXPECT_FALSE(a.isDefined());
  EXPECT_FALSE(b.isDefined());
  EXPECT_EQ(a.poolSlot, 0);
  EXPECT_EQ(g_usedEntHandle, 0);
}

TEST_F(GameTest, ARebindMovesTheHandleAndTheOtherHandlesOfTheOldEntityStay) {
  gentity_s *first = G_Spawn();
  gentity_s *second = G_Spawn();
  EntHandle moved{};
  EntHandle stays{};
  moved.setEnt(first);
  stays.setEnt(first);
  // This must take the handle off the first entity's list, or freeing that entity would clear a
  // handle that now refers to the second.
  moved.setEnt(second);
  G_FreeEntity(first);
  EXPECT_FALSE(stays.isDefined());
  EXPECT_EQ(moved.ent(), second);
  moved.setEnt(nullptr);
  EXPECT_EQ(moved.number, 0);
  EXPECT_EQ(g_usedEntHandle, 0);
}

TEST_F(GameTest, The1025thBoundHandleDropsAndShutdownListsTheBoundOnes) {
  // Static storage lets the lambda below use the array without capturing it.
  static EntHandle handles[1025];
  gentity_s *ent = G_Spawn();
  for (int i = 0; i < 1024; ++i) handles[i].setEnt(ent);
  EXPECT_EQ(g_usedEntHandle, 1024);
  EXPECT_EQ(game_test::DropMessage([ent] { handles[1024].setEnt(ent); }), "ENT_HANDLE_COUNT exceeded - increase size");
  G_FreeEntity(ent);
  EXPECT_EQ(g_usedEntHandle, 0) << "every slot came back";
  gentity_s *others[512];
  for (gentity_s *&other : others) other = G_Spawn();
  // Handles i and i + 512 share an entity, so the reused pool slots are spread over 512 short
  // lists instead of one long one.
  for (int i = 0; i < 1024; ++i) handles[i].setEnt(others[i % 512]);
  EXPECT_EQ(g_usedEntHandle, 1024) << "the freed slots serve again";
  // Empties the capture, so that the listing must stand at the very start of the text taken next.
  print_capture::Take();
  EntHandle::Shutdown();
  const std::string printed = print_capture::Take();
  EXPECT_EQ(printed.rfind("EntHandle BEGIN\n", 0), 0u) << printed.substr(0, 200);
  EXPECT_NE(printed.find("\nEntHandle END\n"), std::string::npos);
  char address[32];
  snprintf(address, sizeof(address), "%p\n", static_cast<void *>(&handles[7]));
  EXPECT_NE(printed.find(address), std::string::npos);
}

}  // namespace
