// The effect, sound and radius-damage builtins in the room: the event entities they leave (event,
// parameter, angles and data words, who sees them), the effect entities they spawn, the
// configstrings and reliable commands clients read, and the damage a radius deals through the
// game's damage callback.
#include <cmath>
#include <memory>
#include <string>

#include "bg/bg_weapondef.h"
#include "bg/bg_weapons.h"
#include "core/ar_math.h"
#include "core/cvar.h"
#include "support/hit_body.h"
#include "world_builtin_fixture.h"

namespace {

// The event numbers are written out here, and each test hands one to Events to pick out the
// entities a builtin left. If a number stops matching what the builtin stores, the search comes
// back empty and the size checks fail before any field is read.
constexpr int EV_SOUND_ALIAS_AS_MASTER = 4;
constexpr int EV_GRENADE_EXPLODE = 45;
constexpr int EV_PLAY_FX = 55;
constexpr int EV_PLAY_FX_ON_TAG = 56;
constexpr int EV_PHYS_EXPLOSION_SPHERE = 57;
constexpr int EV_PHYS_EXPLOSION_CYLINDER = 58;
constexpr int EV_PHYS_EXPLOSION_JOLT = 59;
constexpr int EV_PHYS_JITTER = 60;
constexpr int EV_EARTHQUAKE = 61;
// Bit of r.svFlags tested on effect entities and sound events. The tests mask with it, so other
// flags may be set as well.
constexpr int kBroadcast = 0x08;

// Adds helpers only, with no set-up of its own, so RadiusDamageTest can build on it and reuse
// them.
class EffectsTest : public WorldBuiltinTest {
 protected:
  // Angles are compared as plain numbers without wrapping. An expected value must therefore use
  // the form the builtin stores: straight up is pitch 270, not -90, while a roll may be negative,
  // as in -45.
  void ExpectAngles(const gentity_s *ent, float pitch, float yaw, float roll) {
    EXPECT_NEAR(ent->s.lerp.apos.trBase[0], pitch, 0.01f);
    EXPECT_NEAR(ent->s.lerp.apos.trBase[1], yaw, 0.01f);
    EXPECT_NEAR(ent->s.lerp.apos.trBase[2], roll, 0.01f);
  }
  // The entity a script returned, printed by its number.
  static gentity_s *Printed(const std::string &out) { return &g_entities[std::stoi(out)]; }
};

// Each case runs one call and checks the single event it leaves. The third case gives a forward of
// length 2 and expects the same yaw of 90 as the unit vector, so length does not matter. In the
// last, up (0, 1, 1) leans equally towards y and z, which gives a roll of 45 degrees in size.
TEST_F(EffectsTest, PlayFxPointsItsEventByTheGivenDirections) {
  struct Case {
    const char *args;
    float pitch, yaw, roll;
  } cases[] = {
      {"300, (10.6, 20, 30)", 270, 0, 0},  // no direction: straight up
      {"300, (10.6, 20, 30), (0, 1, 0)", 0, 90, 0},
      {"300, (10.6, 20, 30), (0, 2, 0), (0, 0, 5)", 0, 90, 0},
      {"300, (10.6, 20, 30), (1, 0, 0), (0, 1, 1)", 0, 0, -45},  // up made perpendicular to forward
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Run("  playfx(" + std::string(c.args) + ");\n"), "") << c.args;
    const std::vector<gentity_s *> events = Events(EV_PLAY_FX);
    ASSERT_EQ(events.size(), 1u) << c.args;
    // 300 is 256 + 44, so the event carries 44.
    EXPECT_EQ(events[0]->s.eventParm, 300 & 0xff) << "the id's low 8 bits";
    // The x of 10.6 arrives as 10: the event's origin drops the fraction, where rounding would
    // give 11.
    EXPECT_FLOAT_EQ(events[0]->r.worldOrigin[0], 10.0f);
    ExpectAngles(events[0], c.pitch, c.yaw, c.roll);
    // The event would otherwise still be found in the next round, where exactly one is expected.
    G_FreeEntity(events[0]);
  }
}

TEST_F(EffectsTest, EffectDirectionAndCountErrorsNameTheCallerAndTheEffect) {
  // The flag is raised just for the load. The effect gets id 1, which is why the cases below play
  // effect 1 and expect its name, impacts/flesh, in their messages.
  level.startingUp = 1;
  EXPECT_EQ(Run("  out(loadfx(\"impacts/flesh\"));\n"), "1\n");
  level.startingUp = 0;
  // Opposite vectors count as parallel whatever their length, as (0, 0, 1) with (0, 0, -3) shows.
  // A repeat of 0.0004 seconds is 0.4 ms, which rounds to 0 and is refused, while 0.0005 is
  // accepted in the next test.
  struct Case {
    const char *statement;
    const char *error;
  } cases[] = {
      {"playfx(1);", "Incorrect number of parameters"},
      {"playfx(1, (0, 0, 0), (0, 0, 0));", "playFx called with (0 0 0) forward direction (effect = impacts/flesh)"},
      {"playfx(1, (0, 0, 0), (1, 0, 0), (0, 0, 0));", "playFx called with (0 0 0) up direction (effect = impacts/flesh)"},
      {"playfx(1, (0, 0, 0), (0, 0, 1), (0, 0, 1));",
       "forward and up vectors are the same direction or exact opposite directions"},
      {"playfx(1, (0, 0, 0), (0, 0, 1), (0, 0, -3));",
       "forward and up vectors are the same direction or exact opposite directions"},
      {"spawnfx(1, (0, 0, 0), (0, 0, 0));", "spawnFx called with (0 0 0) forward direction (effect = impacts/flesh)"},
      {"spawnfx(1, (0, 0, 0), (1, 0, 0), (0, 0, 1), 1);", "Incorrect number of parameters"},
      {"playloopedfx(1, 1, (0, 0, 0), 0, (1, 0, 0), (0, 0, 0));",
       "playLoopedFx called with (0 0 0) up direction (effect = impacts/flesh)"},
      {"playloopedfx(1, 0.0004, (0, 0, 0));",
       "playLoopedFx called with repeat < 0.001 seconds (effect = impacts/flesh)"},
      {"playloopedfx(1, 1);", "Incorrect number of parameters"},
      {"triggerfx();", "Incorrect number of parameters"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Run("  " + std::string(c.statement) + "\n"), "error: " + std::string(c.error) + "\n") << c.statement;
  }
  // A brush entity is in use but was not made by spawnfx, so triggerfx has to refuse it by its
  // kind and not because the entity is missing.
  const std::string plain = std::to_string(SpawnBrushEntity(1)->s.number);
  EXPECT_EQ(Run("  triggerfx(getentbynum(" + plain + "));\n"), "error: entity wasn't created with 'newFx'\n");
  EXPECT_TRUE(Events(EV_PLAY_FX).empty()) << "a failed call leaves no event";
  // Walks the entity slots up to, but not including, the world's. An ET_FX entity found here would
  // mean that spawnfx had spawned before it finished checking its directions and parameter count.
  for (int i = GAME_INITIAL_ENTITIES; i < ENTITYNUM_WORLD_GAME; ++i) {
    EXPECT_FALSE(g_entities[i].r.slotInUse && g_entities[i].s.eType == ET_FX) << "nor an effect entity";
  }
}

TEST_F(EffectsTest, EffectEntitiesAreBroadcastAndTriggeredAtTheirStartTime) {
  // Set before the script runs, because triggerfx without a start time copies this value into
  // time2.
  level.time = 4000;
  const std::string fx = Run("  out(spawnfx(261, (1, 2, 3), (1, 0, 0)) getentitynumber());\n");
  // Printed turns the script's output into an entity pointer. std::stoi stops at the newline after
  // the number, but throws if the script printed an error message instead.
  gentity_s *ent = Printed(fx);
  EXPECT_EQ(ent->s.eType, ET_FX);
  EXPECT_NE(ent->r.svFlags & kBroadcast, 0);
  // 261 is 256 + 5, so the entity keeps 5, the low byte, as playfx does in its event parameter.
  EXPECT_EQ(ent->s.un1, 261 & 0xff);
  EXPECT_FLOAT_EQ(ent->r.worldOrigin[2], 3.0f);
  EXPECT_TRUE(ent->r.isLinked);
  ExpectAngles(ent, 0, 0, 0);
  const std::string num = std::to_string(ent->s.number);
  EXPECT_EQ(Run("  triggerfx(getentbynum(" + num + "));\n"), "");
  EXPECT_EQ(ent->s.time2, 4000) << "the level time when no start is given";
  EXPECT_EQ(Run("  triggerfx(getentbynum(" + num + "), 2.0004);\n"), "");
  // 2.0004 seconds is 2000.4 ms, stored as 2000. The start is an absolute level time, not an
  // offset from now, and one earlier than the current 4000 is accepted as it is.
  EXPECT_EQ(ent->s.time2, 2000);

  // Looped effects: the period rounds to whole milliseconds, the cull distance is optional.
  struct Case {
    const char *args;
    int period;
    float cullDist, pitch;
  } cases[] = {{"5, 0.0005, (0, 0, 0)", 1, 0.0f, 270.0f},
               {"5, 2.5, (0, 0, 0), 900", 2500, 900.0f, 270.0f},
               {"5, 1, (0, 0, 0), 10, (0, 0, -1)", 1000, 10.0f, 90.0f}};
  for (const Case &c : cases) {
    gentity_s *looped = Printed(Run("  out(playloopedfx(" + std::string(c.args) + ") getentitynumber());\n"));
    EXPECT_EQ(looped->s.eType, ET_LOOP_FX) << c.args;
    EXPECT_NE(looped->r.svFlags & kBroadcast, 0);
    EXPECT_EQ(looped->s.un1, 5);
    EXPECT_EQ(looped->s.lerp.u.loopFx.period, c.period) << c.args;
    EXPECT_FLOAT_EQ(looped->s.lerp.u.loopFx.cullDist, c.cullDist) << c.args;
    EXPECT_NEAR(looped->s.lerp.apos.trBase[0], c.pitch, 0.01f) << c.args;
    // A looped effect has the type ET_LOOP_FX, not ET_FX, so triggerfx rejects it just as it
    // rejects a brush entity.
    EXPECT_EQ(Run("  triggerfx(getentbynum(" + std::to_string(looped->s.number) + "));\n"),
              "error: entity wasn't created with 'newFx'\n");
  }
}

TEST_F(EffectsTest, EffectsOnTagsShareOneConfigstringPerEffectAndTag) {
  DObjInit();
  Com_InitDObj();
  {
    // Lives in an inner block so that it is destroyed at the closing brace, before DObjShutdown
    // runs. The clean-up that needs the model has to stay inside the block.
    hit_body::Body body;
    const float here[3] = {0, 0, 0};
    gentity_s *player = hit_body::SpawnPlayer(2, here, 0.0f, &body.model);
    // These run before the player is given a model index, which is what lets the last case reach
    // the error about a missing model. The ids 0 and 100 are refused, while 3 gets past the id
    // check.
    struct Case {
      const char *statement;
      const char *error;
    } cases[] = {
        {"playfxontag(100, getentbynum(2), \"head\");", "effect id 100 is invalid"},
        {"playfxontag(0, getentbynum(2), \"head\");", "effect id 0 is invalid"},
        {"playfxontag(3, getentbynum(2));", "Incorrect number of parameters"},
        {"playfxontag(3, getentbynum(2), \"head\");", "cannot play fx on entity with no model"},
    };
    for (const Case &c : cases) {
      EXPECT_EQ(Run("  " + std::string(c.statement) + "\n"), "error: " + std::string(c.error) + "\n") << c.statement;
    }
    // Model index 1 takes its name from configstring 831. The message about the missing tag prints
    // that name, so the string has to be set before the call.
    SV_SetConfigstring(831, "body_test");
    player->model = 1;
    // The escapes leave a backslash and a quote in the script source, which puts a real quote
    // character into the tag name.
    EXPECT_EQ(Run("  playfxontag(3, getentbynum(2), \"no\\\"pe\");\n"), "error: cannot use \" characters in tag names\n");
    EXPECT_EQ(Run("  playfxontag(3, getentbynum(2), \"tag_flash\");\n"),
              "error: tag 'tag_flash' does not exist on entity with model 'body_test'\n");
    EXPECT_EQ(player->client->ps.eventSequence, 0) << "no event after an error";
    // "Head" and "head" must end up as one entry, since the tag's case is folded. Effect 12 on the
    // same tag needs an entry of its own.
    EXPECT_EQ(Run("  playfxontag(3, getentbynum(2), \"Head\");\n  playfxontag(3, getentbynum(2), \"head\");\n"
                  "  playfxontag(12, getentbynum(2), \"head\");\n"),
              "");
    // The text is the effect id in two digits followed by the tag name. The event parameter is the
    // entry's index counted from 1698, so 1 means configstring 1699 and 2 means 1700. Slot 1701
    // staying empty proves that the repeated call added nothing.
    EXPECT_EQ(Configstring(1699), "03head");
    EXPECT_EQ(Configstring(1700), "12head");
    EXPECT_EQ(Configstring(1701), "");
    const playerState_s &ps = player->client->ps;  // a player's events go with its player state
    ASSERT_EQ(ps.eventSequence, 3);
    EXPECT_EQ(ps.events[0], EV_PLAY_FX_ON_TAG);
    // The first two calls share parameter 1 because they share the configstring, and effect 12
    // gets 2.
    EXPECT_EQ(ps.eventParms[0], 1);
    EXPECT_EQ(ps.eventParms[1], 1);
    EXPECT_EQ(ps.eventParms[2], 2);
    // Undone by hand while body still exists: the model index is cleared, then entity 2's DObj is
    // released, then the entity itself. The configstring's string reference is dropped and its
    // slot zeroed, so that no stale string id stays behind for later tests.
    player->model = 0;
    Com_SafeServerDObjFree(2);
    G_FreeEntity(player);
    SL_RemoveRefToString(sv.configstrings[831]);
    sv.configstrings[831] = 0;
  }
  DObjShutdown();
}

TEST_F(EffectsTest, PhysicsEventsCarryTheirRadiiAndForces) {
  // Word 0 is the inner radius and the words after it hold the force, the jolt vector or the
  // jitter limits. The outer radius travels in the event parameter, which is 200 throughout. An
  // inner radius equal to the outer one and a negative force are both accepted.
  struct Case {
    const char *statement;
    int event;
    float words[4];
  } cases[] = {
      {"physicsexplosionsphere((1, 2, 3), 200, 200, 5.5);", EV_PHYS_EXPLOSION_SPHERE, {200, 5.5f, 0, 0}},
      {"physicsexplosioncylinder((1, 2, 3), 200, 50, -2);", EV_PHYS_EXPLOSION_CYLINDER, {50, -2, 0, 0}},
      {"physicsjolt((1, 2, 3), 200, 0, (1, -2, 3));", EV_PHYS_EXPLOSION_JOLT, {0, 1, -2, 3}},
      {"physicsjolt((1, 2, 3), 200, 0, (0, 0, 0));", EV_PHYS_EXPLOSION_JOLT, {0, 1.1754944e-38f, 0, 0}},
      {"physicsjitter((1, 2, 3), 200, 10, 0.5, 0.75);", EV_PHYS_JITTER, {10, 0.5f, 0.75f, 0}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Run("  " + std::string(c.statement) + "\n"), "") << c.statement;
    const std::vector<gentity_s *> events = Events(c.event);
    ASSERT_EQ(events.size(), 1u) << c.statement;
    EXPECT_EQ(events[0]->s.eventParm, 200) << c.statement;
    // EXPECT_FLOAT_EQ allows a few units in the last place, which still tells the zero jolt's
    // replacement from a true 0: its x becomes 1.1754944e-38, the smallest normal float.
    for (int w = 0; w < 4; ++w) EXPECT_FLOAT_EQ(Word(events[0], w), c.words[w]) << c.statement << " word " << w;
    G_FreeEntity(events[0]);
  }
  // The checks compare pairs: inner 300 against outer 200, inner 11 against outer 10, and a
  // maximum jitter of 0.5 against a minimum of 0.8. A negative inner radius has a message of its
  // own.
  struct Error {
    const char *statement;
    const char *error;
  } errors[] = {
      {"physicsexplosionsphere((1, 2, 3), 200, 300, 1);", "Inner radius is outside the outer radius"},
      {"physicsexplosioncylinder((1, 2, 3), 200, -1, 1);", "Radius is negative"},
      {"physicsexplosionsphere((1, 2, 3), 200, 1);", "Incorrect number of parameters"},
      {"physicsjitter((1, 2, 3), 200, 1, 0.5);", "Incorrect number of parameters"},
      {"physicsjitter((1, 2, 3), 200, 1, 0.8, 0.5);", "Maximum jitter is less than minimum jitter"},
      {"physicsjolt((1, 2, 3), 10, 11, (1, 0, 0));", "Inner radius is outside the outer radius"},
  };
  for (const Error &e : errors) {
    EXPECT_EQ(Run("  " + std::string(e.statement) + "\n"), "error: " + std::string(e.error) + "\n") << e.statement;
  }
  // A negative outer radius read as unsigned is very large: any inner radius lies inside it.
  EXPECT_EQ(Run("  physicsexplosionsphere((1, 2, 3), -1, 5000, 1);\n"), "");
  // The earlier sphere events were freed, so a count of one also shows that the two sphere calls
  // that failed above left no event behind.
  EXPECT_EQ(Events(EV_PHYS_EXPLOSION_SPHERE).size(), 1u);
}

TEST_F(EffectsTest, EarthquakesAndGrenadeExplosionsDescribeWhereTheyHappen) {
  EXPECT_EQ(Run("  earthquake(0.5, 1.2345, (10, 20, 30), 750);\n"), "");
  std::vector<gentity_s *> events = Events(EV_EARTHQUAKE);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_FLOAT_EQ(Word(events[0], 0), 0.5f);
  EXPECT_FLOAT_EQ(Word(events[0], 1), 750.0f);
  // The third word is an integer, unlike the two floats before it, so it is read from the raw
  // data. It is the duration in milliseconds: 1.2345 seconds is 1234.5 ms, rounded to 1235.
  EXPECT_EQ(events[0]->s.lerp.u.anonymous.data[2], 1235);
  EXPECT_FLOAT_EQ(events[0]->r.worldOrigin[1], 20.0f);
  // The duration is tested after rounding: 0.0004 seconds is 0.4 ms, which becomes 0 and is
  // refused although the script passed a positive number.
  for (const auto &[statement, error] :
       {std::pair{"earthquake(0, 1, (0, 0, 0), 100);", "Scale must be greater than 0"},
        std::pair{"earthquake(1, 0.0004, (0, 0, 0), 100);", "duration must be greater than 0"},
        std::pair{"earthquake(1, 1, (0, 0, 0), -5);", "Radius must be greater than 0"}}) {
    EXPECT_EQ(Run("  " + std::string(statement) + "\n"), "error: " + std::string(error) + "\n") << statement;
  }
  // The surface under a grenade: the metal pillar's top against the room's plain floor.
  const float up[3] = {0, 0, 1};
  struct Case {
    const char *origin;
    float z;
    int surfType;
  } cases[] = {{"(0, 0, 0)", 1.0f, 0}, {"(0, 0, 16)", 17.0f, 0}, {"(0, 0, 17)", 18.0f, 0}};
  for (const Case &c : cases) {
    EXPECT_EQ(Run("  grenadeexplosioneffect(" + std::string(c.origin) + ");\n"), "");
    events = Events(EV_GRENADE_EXPLODE);
    ASSERT_EQ(events.size(), 1u);
    // The event sits one unit above the given origin, so a grenade at height 16 explodes at 17.
    EXPECT_FLOAT_EQ(events[0]->r.worldOrigin[2], c.z) << c.origin;
    // The parameter is a direction packed into a byte, here straight up.
    EXPECT_EQ(events[0]->s.eventParm, DirToByte(up));
    EXPECT_EQ(events[0]->s.surfType, c.surfType) << c.origin;
    G_FreeEntity(events[0]);
  }
}

TEST_F(EffectsTest, MusicAndFadesReachEveryClientAsReliableCommands) {
  client_s *cl = &svs.clients[0];
  // Slot 0 is filled in by hand as an active client with a network address, so that the builtins
  // have someone to queue commands for. The memset at the end of the test empties the slot again.
  cl->state = CS_ACTIVE;
  cl->netchan.remoteAddress.type = NA_IP;
  // Each command is checked as it is queued (a newer command of a kind replaces an unsent one).
  struct Case {
    const char *statement;
    const char *command;
  } cases[] = {{"musicplay(\"music_win\");", "o music_win 1"}, {"musicstop();", "p 0"},
               {"musicstop(1.5);", "p 1500"},                    {"soundfade(0.5, 0.2509);", "q 0.500000 250\n"},
               {"soundfade(1);", "q 1.000000 0\n"}};
  for (const Case &c : cases) {
    const int before = cl->serverCommandSequence;
    EXPECT_EQ(Run("  " + std::string(c.statement) + "\n"), "") << c.statement;
    // Has to hold before the text is read: the next line takes the newest command from the ring at
    // the current sequence number, and if nothing had been queued it would compare an older one.
    ASSERT_EQ(cl->serverCommandSequence, before + 1) << c.statement;
    EXPECT_STREQ(cl->serverCommands[cl->serverCommandSequence & (MAX_RELIABLE_COMMANDS - 1)].text, c.command);
    cl->serverCommandAcknowledge = cl->serverCommandSent = cl->serverCommandSequence;  // sent and acknowledged
  }
  // Remembered to show that a musicstop refused for its parameter count or its negative time
  // queues nothing.
  const int sequence = cl->serverCommandSequence;
  EXPECT_EQ(Run("  musicstop(1, 2);\n"), "error: USAGE: musicStop([fadetime]);\n");
  EXPECT_EQ(Run("  musicstop(-1);\n"), "error: musicStop: fade time must be >= 0\n");
  EXPECT_EQ(cl->serverCommandSequence, sequence);
  memset(cl, 0, sizeof(*cl));
}

TEST_F(EffectsTest, AmbientSoundVisionAndFogAreConfigstringsAndCvars) {
  // The ambient times below are this value plus the fade: 3000 + 2 * 1000 gives 5000, and a stop
  // with 0.5 gives 3500.
  level.time = 3000;
  // The order matters, because cases with the same index overwrite each other and the checks after
  // the failing calls expect the text of the last one. A vision set without a time gets 1000 ms,
  // and an explicit 0 is kept as 0.
  struct Case {
    const char *statement;
    int index;
    const char *text;
  } cases[] = {
      {"ambientplay(\"amb_wind\");", 821, "n\\amb_wind\\t\\3000"},
      {"ambientplay(\"amb_wind\", 2);", 821, "n\\amb_wind\\t\\5000"},
      {"ambientstop();", 821, "t\\3000"},
      {"ambientstop(0.5);", 821, "t\\3500"},
      {"visionsetnaked(\"mp_dusk\");", 824, "\"mp_dusk\" 1000"},
      {"visionsetnaked(\"mp_dusk\", 2.5);", 824, "\"mp_dusk\" 2500"},
      {"visionsetnight(\"night_green\", 0);", 825, "\"night_green\" 0"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Run("  " + std::string(c.statement) + "\n"), "") << c.statement;
    EXPECT_EQ(Configstring(c.index), c.text) << c.statement;
  }
  struct Error {
    const char *statement;
    const char *error;
  } errors[] = {
      {"ambientplay();", "USAGE: ambientPlay(alias_name, <fadetime>);"},
      {"ambientplay(\"\");", "ambientPlay: alias name cannot be the empty string... use stop or fade version"},
      {"ambientplay(\"a\", -1);", "ambientPlay: fade time must be >= 0"},
      {"ambientstop(1, 2);", "USAGE: ambientStop(<fadetime>);"},
      {"ambientstop(-0.1);", "ambientStop: fade time must be >= 0"},
      {"visionsetnaked();", "USAGE: VisionSetNaked( <visionset name>, <transition time> )"},
      {"visionsetnight(\"a\", 1, 2);", "USAGE: VisionSetNight( <visionset name>, <transition time> )"},
      {"setexpfog(1, 2, 3);", "Incorrect number of parameters\nUSAGE: setExpFog(<startDist>, <halfwayDist>, <red>, "
                              "<green>, <blue>, <transition time>)"},
      {"setexpfog(-1, 100, 1, 1, 1, 0);", "setExpFog: startDist must be greater or equal to 0"},
      {"setexpfog(0, 0, 1, 1, 1, 0);", "setExpFog: halfwayDist must be greater than 0"},
  };
  for (const Error &e : errors) {
    EXPECT_EQ(Run("  " + std::string(e.statement) + "\n"), "error: " + std::string(e.error) + "\n") << e.statement;
  }
  EXPECT_EQ(Configstring(821), "t\\3500") << "failed calls leave the configstrings";
  EXPECT_EQ(Configstring(824), "\"mp_dusk\" 2500");
  // The fog cvars are set before the colour and time checks.
  EXPECT_EQ(Run("  setexpfog(100, 500, 0.5, 0, 1, 2);\n"), "");
  EXPECT_FLOAT_EQ(g_fogStartDistReadOnly->current.value, 100.0f);
  EXPECT_FLOAT_EQ(g_fogHalfDistReadOnly->current.value, 500.0f);
  // The second number is ln 2 / 500 = 0.693147 / 500 = 0.00138629, the exponential rate at which
  // half is left after 500 units. The transition of 2 seconds is written as 2000.
  EXPECT_EQ(Configstring(9), "100 0.00138629 0.5 0 1 2000") << "start, ln 2 / halfway, colour, transition ms";
  EXPECT_EQ(Run("  setexpfog(200, 400, 2, 0, 0, 1);\n"),
            "error: setExpFog: red/green/blue color components must be in the range [0, 1]\n");
  // The call failed on its colour, yet both distances already hold the new values. Moving the
  // colour check ahead of the cvars in the builtin would break these lines.
  EXPECT_FLOAT_EQ(g_fogStartDistReadOnly->current.value, 200.0f);
  EXPECT_FLOAT_EQ(g_fogHalfDistReadOnly->current.value, 400.0f);
  EXPECT_GT(g_fogColorReadOnly->current.color[0], 250) << "red clamped to full";
  EXPECT_EQ(g_fogColorReadOnly->current.color[1], 0);
  EXPECT_EQ(Run("  setexpfog(0, 400, 0, 0, 0, -1);\n"), "error: setExpFog: transition time must be >= 0 seconds\n");
  // The server has no sound system: every alias exists.
  EXPECT_EQ(Run("  out(soundexists(\"anything\"));\n"), "1\n");
}

TEST_F(EffectsTest, SoundEventsAreHeardByTheTeamOrPlayerTheyAreMeantFor) {
  gentity_s *speaker = SpawnBrushEntity(1);
  const std::string self = "getentbynum(" + std::to_string(speaker->s.number) + ")";
  // Indexed by client number, and the bit masks below follow from it: team 2 is allies with
  // clients 1, 2 and 4, and team 1 is axis with clients 0 and 3.
  const int teams[] = {1, 2, 2, 1, 2};
  for (int i = 0; i < 5; ++i) {
    PlacePlayer(i, -200.0f + 50.0f * static_cast<float>(i), 0, 0)->client->session.netClientState.team = teams[i];
  }
  EXPECT_EQ(Run("  " + self + " playsound(\"door_open\");\n  " + self + " playsoundasmaster(\"door_close\");\n"), "");
  std::vector<gentity_s *> events = Events(EV_SOUND_ALIAS);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0]->r.svFlags & kBroadcast, 0);
  // The event parameter is an offset from configstring 1342, where the alias name is stored.
  EXPECT_EQ(Configstring(1342 + events[0]->s.eventParm), "door_open");
  // A zero mask shuts nobody out, so a plain playsound is for everyone.
  EXPECT_EQ(events[0]->r.clientMask[0], 0);
  G_FreeEntity(events[0]);
  events = Events(EV_SOUND_ALIAS_AS_MASTER);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(Configstring(1342 + events[0]->s.eventParm), "door_close");
  G_FreeEntity(events[0]);

  // Allies are bits 1, 2 and 4, or 0b10110, and the mask is the complement of that. Naming client
  // 2 as the third argument removes its bit and leaves 0b10010. For axis the same argument changes
  // nothing, since client 2 is not on that team.
  struct Case {
    std::string statement;
    int mask;  // the clients that do not hear it
  } cases[] = {
      {self + " playsoundtoteam(\"beep\", \"allies\");", ~0b10110},
      {self + " playsoundtoteam(\"beep\", \"axis\");", ~0b01001},
      {self + " playsoundtoteam(\"beep\", \"allies\", getentbynum(2));", ~0b10010},
      {self + " playsoundtoteam(\"beep\", \"axis\", getentbynum(2));", ~0b01001},
      {self + " playsoundtoplayer(\"beep\", getentbynum(4));", ~0b10000},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Run("  " + c.statement + "\n"), "") << c.statement;
    events = Events(EV_SOUND_ALIAS);
    ASSERT_EQ(events.size(), 1u) << c.statement;
    EXPECT_EQ(events[0]->r.clientMask[0], c.mask) << c.statement;
    // The second word covers clients 32 to 63, and -1 has all its bits set, so a sound for a team
    // or a player shuts all of them out.
    EXPECT_EQ(events[0]->r.clientMask[1], -1) << c.statement;
    G_FreeEntity(events[0]);
  }
  const std::string notPlayer = "entity " + std::to_string(speaker->s.number) + " is not a player";
  struct Error {
    std::string statement;
    std::string error;
  } errors[] = {
      {self + " playsound(\"a\", 1);", "playsound has 2 parameters.  There should be exactly one."},
      {self + " playsoundasmaster(\"a\", 1, 2);", "playsoundasmaster has 3 parameters.  There should be exactly one."},
      {self + " playsoundtoteam(\"a\", \"none\");", "Illegal team string 'none'. Must be allies, or axis."},
      {self + " playsoundtoteam(\"a\", \"axis\", " + self + ");", notPlayer},
      {self + " playsoundtoplayer(\"a\", " + self + ");", notPlayer},
  };
  for (const Error &e : errors) {
    EXPECT_EQ(Run("  " + e.statement + "\n"), "error: " + e.error + "\n") << e.statement;
    // Whether a failing call leaves a sound event is not checked, but any that is found is freed
    // so that it cannot carry over into the next case.
    for (gentity_s *ent : Events(EV_SOUND_ALIAS)) G_FreeEntity(ent);
  }

  level.time = 7000;
  EXPECT_EQ(Run("  " + self + " playloopsound(\"hum\");\n"), "");
  EXPECT_EQ(Configstring(1342 + speaker->s.loopSound), "hum");
  // A looping sound is broadcast without an end time, marked by -1. Stopping it clears the sound
  // at once but keeps the entity broadcast for another 300 ms: 7000 + 300 = 7300.
  EXPECT_EQ(speaker->r.broadcastUntil, -1);
  EXPECT_EQ(Run("  " + self + " stoploopsound();\n"), "");
  EXPECT_EQ(speaker->s.loopSound, 0);
  EXPECT_EQ(speaker->r.broadcastUntil, 7300);
}

// Prints what the game passes in and takes no health away itself, so the same players can be hit
// again by later calls in a test. The weapon comes last, and when it is empty the line ends in a
// space, which the expected strings keep.
const char kDamageCallback[] =
    "CodeCallback_PlayerDamage(inflictor, attacker, damage, damageFlags, meansOfDeath, weapon, point, direction, "
    "hitLocation, timeOffset)\n{\n"
    "  out(\"damage\", self getentitynumber(), isdefined(inflictor), attacker getentitynumber(), damage, "
    "meansOfDeath, weapon);\n}\n";

// Puts two test weapons into the global weapon table and gives scripts a damage callback that
// reports each hit as text. The table points at members of the fixture, so TearDown has to put the
// old pointers back before the fixture is destroyed.
class RadiusDamageTest : public EffectsTest {
 protected:
  void SetUp() override {
    EffectsTest::SetUp();
    // With each hit location at a multiplier of 1, the printed damage is the radius formula's
    // result alone.
    for (float &m : g_fHitLocDamageMult) m = 1.0f;
    savedDef_ = bg_weaponDefs[1];
    savedLast_ = bg_lastParsedWeaponIndex;
    grenade_.internalName = "frag_test_mp";
    grenade_.weaponType = WEAPTYPE_GRENADE;
    rocket_.internalName = "rocket_test_mp";
    rocket_.weaponType = WEAPTYPE_PROJECTILE;
    bg_weaponDefs[1] = &grenade_;
    savedDef2_ = bg_weaponDefs[2];
    bg_weaponDefs[2] = &rocket_;
    // The last index has to cover both test weapons, the grenade in slot 1 and the rocket in slot
    // 2.
    bg_lastParsedWeaponIndex = 2;
  }
  void TearDown() override {
    bg_weaponDefs[1] = savedDef_;
    bg_weaponDefs[2] = savedDef2_;
    bg_lastParsedWeaponIndex = savedLast_;
    // setplayerignoreradiusdamage stays in force until it is changed, so a test that ended with it
    // on would spare the players of the next one.
    level.playerIgnoreRadiusDamage = 0;
    EffectsTest::TearDown();
  }

  // A living player of the slot at the point, its feet at the height of the blasts.
  gentity_s *Player(int num, float x, float y = 0.0f) {
    gentity_s *ent = PlacePlayer(num, x, y, 30);
    ent->client->session.connected = CON_CONNECTED;
    ent->client->ps.clientNum = num;
    ent->client->ps.viewHeightCurrent = 60.0f;
    ent->health = 100;
    return ent;
  }

  // Runs the body as main in a script that also holds the callback, and returns all it printed.
  // The callback's handle is looked up anew for each script, in the function passed to Start. A
  // failed start is reported with EXPECT, because the ASSERT macros cannot be used in a function
  // that returns a value.
  std::string RunDamage(const std::string &body) {
    EXPECT_TRUE(Start("main()\n{\n" + body + "}\n" + kDamageCallback, "", [] {
      g_scr_data.playerdamage = Scr_GetFunctionHandle("test", "CodeCallback_PlayerDamage");
    }));
    return Output();
  }

  // Value-initialised, so the fields that SetUp does not fill are zero.
  WeaponDef grenade_{}, rocket_{};
  WeaponDef *savedDef_ = nullptr, *savedDef2_ = nullptr;
  int savedLast_ = 0;
};

TEST_F(RadiusDamageTest, DamageFallsOffWithDistanceAndStopsAtWallsAndTheRange) {
  Player(1, -50);   // 50 from the blast: 10 + (100 - 10) * (1 - 50 / 200)
  Player(2, -150);  // 150 away: 10 + 90 * (1 - 150 / 200)
  Player(3, 180);   // behind the pillar: no line of sight
  Player(4, 0, 220);  // beyond the range
  // The formulas give 77.5 and 32.5, and the callback receives 77 and 32, so the fraction is cut
  // off. With no attacker passed, the callback sees entity 1022.
  EXPECT_EQ(RunDamage("  radiusdamage((0, 0, 30), 200, 100, 10);\n"),
            "damage 1 0 1022 77 MOD_EXPLOSIVE \ndamage 2 0 1022 32 MOD_EXPLOSIVE \n");
}

TEST_F(RadiusDamageTest, TheAttackerMeansAndWeaponAreOptionalAndTheMethodSparesItsEntity) {
  Player(1, 0);
  Player(3, -100);
  // Equal maximum and minimum damage switch off the falloff, so the distance decides only who is
  // hit. A radius of 20 reaches player 1 at the blast but not player 3, 100 units away. Arguments
  // passed as undefined fall back to the defaults, and the method form also makes the inflictor
  // defined, printed as 1.
  struct Case {
    const char *call;
    const char *expected;
  } cases[] = {
      {"radiusdamage((0, 0, 30), 150, 50, 50, getentbynum(3));",
       "damage 1 0 3 50 MOD_EXPLOSIVE \ndamage 3 0 3 50 MOD_EXPLOSIVE \n"},
      {"radiusdamage((0, 0, 30), 20, 50, 50, undefined, \"MOD_GRENADE_SPLASH\", \"frag_test_mp\");",
       "damage 1 0 1022 50 MOD_GRENADE_SPLASH frag_test_mp\n"},
      {"getentbynum(3) radiusdamage((0, 0, 30), 200, 40, 40, getentbynum(3), undefined, undefined);",
       "damage 1 1 3 40 MOD_EXPLOSIVE \n"},
  };
  for (const Case &c : cases) EXPECT_EQ(RunDamage("  " + std::string(c.call) + "\n"), c.expected) << c.call;
  // The latched setting spares players from the following radius damage, and is kept.
  EXPECT_EQ(RunDamage("  setplayerignoreradiusdamage(1);\n  radiusdamage((0, 0, 30), 200, 40, 40);\n"), "");
  EXPECT_EQ(level.radiusDamageIgnoresPlayers, 0) << "only while the damage is dealt";
  // No set call comes before this one: the setting from the previous script still spares player 1,
  // who stands at the blast point.
  EXPECT_EQ(RunDamage("  radiusdamage((0, 0, 30), 20, 40, 40);\n"), "");
  EXPECT_EQ(RunDamage("  setplayerignoreradiusdamage(0);\n  radiusdamage((0, 0, 30), 20, 40, 40);\n"),
            "damage 1 0 1022 40 MOD_EXPLOSIVE \n");
  EXPECT_EQ(RunDamage("  radiusdamage((0, 0, 30), 20, 40, 40, undefined, \"MOD_NOTHING\");\n"),
            "error: Unknown means of death \"MOD_NOTHING\"\n");
}

TEST_F(RadiusDamageTest, OnlyAGrenadeDetonatesAndTakesAPlayerAsItsOwner) {
  Player(1, 0);
  gentity_s *missile = G_Spawn();
  missile->s.eType = ET_MISSILE;
  // Weapon 2 is the rocket, so this entity is a missile but not a grenade. The brush entity covers
  // the case of something that is no missile at all.
  missile->s.weapon = 2;
  gentity_s *other = SpawnBrushEntity(1);
  const std::string self = "getentbynum(" + std::to_string(missile->s.number) + ")";
  const std::string plain = "getentbynum(" + std::to_string(other->s.number) + ")";
  EXPECT_EQ(Run("  " + self + " detonate();\n"), "error: entity is not a grenade\n");
  EXPECT_EQ(Run("  " + plain + " detonate();\n"), "error: entity is not a grenade\n");
  missile->s.weapon = 1;
  // The owner is checked before anything explodes, so the missile is still there for the
  // successful call below.
  EXPECT_EQ(Run("  " + self + " detonate(" + plain + ");\n"), "error: Entity is not a player\n");
  // The grenade explodes at once: it is gone after the call.
  EXPECT_EQ(Run("  " + self + " detonate(getentbynum(1));\n"), "");
  EXPECT_FALSE(missile->r.slotInUse);
  // The first missile is gone, so a second one is needed, and its number is read afresh because
  // the slot may differ. An owner passed as undefined counts as none and does not stop the
  // explosion.
  missile = G_Spawn();
  missile->s.eType = ET_MISSILE;
  missile->s.weapon = 1;
  EXPECT_EQ(Run("  getentbynum(" + std::to_string(missile->s.number) + ") detonate(undefined);\n"), "");
  EXPECT_FALSE(missile->r.slotInUse);
}

}  // namespace
