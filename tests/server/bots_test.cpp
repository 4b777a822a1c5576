// Bots in a level of the game room: the slots they take and their connection, removal, and the
// one user command per frame built from their steering record (walking to a point, turning over
// a duration, held buttons, the use buttons after death).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/cvar.h"
#include "script/scr_variable.h"
#include "server/server_local.h"
#include "server/sv_bots.h"
#include "tests/server/bots_fixture.h"

namespace {

class BotsTest : public server_test::BotSlotsTest {
 protected:
  void SetUp() override {
    BotSlotsTest::SetUp();
    memset(g_botai, 0, sizeof(g_botai));
  }

  // A bot standing at the point, facing the yaw (degrees), alive.
  static client_s *BotAt(float x, float y, float yaw = 0.0f) {
    gentity_s *ent = SV_AddBotClient(nullptr);
    EXPECT_NE(ent, nullptr);
    if (!ent) return nullptr;
    ent->r.worldOrigin[0] = x;
    ent->r.worldOrigin[1] = y;
    ent->r.worldAngles[1] = yaw;
    ent->health = 100;
    return &svs.clients[ent->s.number];
  }

  // One server frame of bot commands; the command the bot's think got.
  static UserCmd Frame(client_s *cl) {
    svs.time += 50;
    SV_UpdateBots();
    return cl->lastUserCmd;
  }
};

TEST_F(BotsTest, BotsTakeTheSlotsAfterThePrivateOnesAndConnectLikeClients) {
  Cvar_SetInt(sv_privateClients, 2);
  gentity_s *first = SV_AddBotClient(nullptr);
  gentity_s *second = SV_AddBotClient("Walker");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->s.number, 2);
  EXPECT_EQ(second->s.number, 3);
  EXPECT_EQ(SV_AddBotClient(nullptr), nullptr) << "no third";
  const client_s &bot = svs.clients[2];
  EXPECT_STREQ(bot.name, "bot2");
  EXPECT_STREQ(svs.clients[3].name, "Walker");
  EXPECT_EQ(bot.state, CS_ACTIVE) << "a bot enters the world at once";
  EXPECT_TRUE(SV_IsBotClient(&bot));
  EXPECT_STREQ(bot.guidText, "BOT-Client");
  EXPECT_EQ(bot.power, 0);
  EXPECT_NE(bot.scriptId, 0);
  const std::string info = bot.userinfo;
  // In the order the bot's userinfo is built (the address is put in front again on every change).
  EXPECT_NE(info.find("\\cg_predictItems\\1\\color\\4\\head\\default\\model\\multi\\snaps\\20\\rate\\99999\\name\\bot2"
                      "\\protocol\\21\\qport\\"),
            std::string::npos)
      << info;
  EXPECT_NE(g_clients[2].session.connected, 0) << "the game took the client";

  EXPECT_EQ(SV_RemoveBot(), first);
  EXPECT_EQ(svs.clients[2].state, CS_FREE) << "a bot leaves no zombie";
  SV_RemoveAllBots();
  EXPECT_EQ(svs.clients[3].state, CS_FREE);
  EXPECT_EQ(SV_RemoveBot(), nullptr);
}

TEST_F(BotsTest, WalkingToATargetGivesTheMovesAndStopsWithinSevenUnits) {
  struct {
    float tx, ty;
    float yaw;
    int forward, right;
    int moving;  // after the frame
  } cases[] = {
      {10, 0, 0, 127, 0, 1},
      {0, 10, 0, 0, -127, 1},  // to the left
      {10, 5, 0, 127, -63, 1},
      {7, 0, 0, 127, 0, 0},    // arrived
      {7.01f, 0, 0, 127, 0, 1},
      // To the right, where 127 x left / m rounds to just past -127: still a full move, never 128.
      {0, -7.00899982f, 0, 0, 127, 1},
  };
  client_s *cl = BotAt(0, 0);
  ASSERT_NE(cl, nullptr);
  gentity_s *ent = cl->gentity;
  const int slot = ent->s.number;
  for (const auto &c : cases) {
    // The command of the last case ran through the client think, which moved the bot's entity.
    ent->r.worldOrigin[0] = ent->r.worldOrigin[1] = 0.0f;
    ent->r.worldAngles[1] = c.yaw;
    g_botai[slot].target[0] = c.tx;
    g_botai[slot].target[1] = c.ty;
    g_botai[slot].moving = 1;
    const UserCmd cmd = Frame(cl);
    EXPECT_EQ(cmd.forwardmove, c.forward) << c.tx << "," << c.ty;
    EXPECT_EQ(cmd.rightmove, c.right) << c.tx << "," << c.ty;
    EXPECT_EQ(g_botai[slot].moving, c.moving) << c.tx << "," << c.ty;
    EXPECT_EQ(cmd.serverTime, svs.time);
  }
  g_botai[slot].moving = 0;
  EXPECT_EQ(Frame(cl).forwardmove, 0) << "no moves once it stopped";
}

TEST_F(BotsTest, TurningOverOneSecondTakesTwentyEqualSteps) {
  client_s *cl = BotAt(0, 0);
  ASSERT_NE(cl, nullptr);
  gentity_s *ent = cl->gentity;
  const float point[3] = {100.0f, 100.0f, 60.0f};  // level with the standing eye, 45 degrees left
  Bot_CalculateRotationForOrigin(ent, point, 1.0f);
  const botMovementInfo_t &ai = g_botai[ent->s.number];
  EXPECT_EQ(ai.lookFrames, 20);
  EXPECT_EQ(ai.yawStep, 409);  // 45 / 360 * 65535 / 20
  EXPECT_EQ(ai.pitchStep, 0);
  for (int frame = 1; frame <= 20; ++frame) {
    const UserCmd cmd = Frame(cl);
    EXPECT_EQ(cmd.angles[1], 409 * frame) << frame;
    // The game keeps the command it ran; the next one starts from it.
    g_clients[ent->s.number].session.cmd = cmd;
  }
  EXPECT_EQ(ai.lookFrames, 0);
  EXPECT_EQ(Frame(cl).angles[1], 409 * 20) << "no more turning";

  // A crouching bot's eye is 40 units up: the same point is above it.
  g_clients[ent->s.number].ps.pm_flags = 0x2;
  Bot_CalculateRotationForOrigin(ent, point, 0.05f);
  EXPECT_EQ(ai.lookFrames, 1);
  EXPECT_LT(ai.pitchStep, 0) << "looking up";
}

TEST_F(BotsTest, HeldButtonsAndTheUseButtonsAfterDeath) {
  client_s *cl = BotAt(0, 0);
  ASSERT_NE(cl, nullptr);
  gentity_s *ent = cl->gentity;
  botMovementInfo_t &ai = g_botai[ent->s.number];
  ai.buttons = 0x1;
  EXPECT_EQ(Frame(cl).buttons, 0x1);
  EXPECT_EQ(ai.wasAlive, 1);
  ent->health = 0;  // killed in frame f
  EXPECT_EQ(Frame(cl).buttons & 0x28, 0);
  for (int frame = 1; frame < 60; ++frame) EXPECT_EQ(Frame(cl).buttons & 0x28, 0) << frame;
  EXPECT_EQ(Frame(cl).buttons & 0x28, 0x28) << "from frame f + 60 on";
  EXPECT_EQ(Frame(cl).buttons & 0x28, 0x28);
  ent->health = 100;
  EXPECT_EQ(Frame(cl).buttons & 0x28, 0);

  // The delay is kept in a byte: at 100 frames a second it is 300 modulo 256.
  Cvar_SetInt(sv_fps, 100);
  ent->health = 0;
  Frame(cl);
  EXPECT_EQ(ai.useDelay, 44);

  // A client shown in the past (archive time) sends no buttons, moves or angles.
  ent->health = 100;
  Frame(cl);
  g_clients[ent->s.number].session.archiveTime = 300;
  EXPECT_EQ(Frame(cl).buttons, 0);
}

}  // namespace
