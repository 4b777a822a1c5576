// Client slots: dropping with and without notice (texts, the localization-key rules, the "silent"
// reason, bots), the delayed drop, the heartbeat after the last client left, escaping of client
// chosen text in the console, names, prediction read-back and the slot's own commands.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "script/script.h"
#include "server/sv_clients_fixture.h"
#include "server/sv_gamestate.h"

namespace {

using sv_clients_test::ServerClientsTest;
using Texts = std::vector<std::string>;

// Puts client slots into chosen states, runs the drop, naming, script data and client command
// functions on them, and then reads the slot fields, the queued server commands and the captured
// prints. In the drop tests a watcher in slot 0 shows what the other players are told, while the
// dropped client's own queue shows what it will still be sent. Reading the prints also empties
// them, so a test reads once before the call under test to discard what the set-up printed. The
// class adds nothing to its fixture and only gives these tests their own name.
class ClientSlotsTest : public ServerClientsTest {};

TEST_F(ClientSlotsTest, DroppingAFreeOrZombieSlotDoesNothing) {
  client_s *other = Client(0, CS_ACTIVE);
  // Slots in these two states are already dropped or empty. A repeated drop must not announce the
  // player again or change the state.
  for (int state : {CS_FREE, CS_ZOMBIE}) {
    client_s *cl = Client(3, state, "Gone");
    Printed();
    SV_DropClient(cl, "kicked");
    EXPECT_EQ(cl->state, state);
    EXPECT_EQ(Printed(), "");
    EXPECT_TRUE(Pending(other).empty());
  }
}

TEST_F(ClientSlotsTest, DropTellsEveryoneAndLeavesOnlyTheReasonForTheClient) {
  client_s *watcher = Client(0, CS_ACTIVE, "Watcher");
  client_s *cl = Client(2, CS_ACTIVE, "Leaver");
  // The queued command and the unsent fragment are there to be thrown away: after the drop the
  // queue holds only the "w" command with the reason, and the fragment count is 0.
  SV_AddServerCommand(cl, 1, "l pending");
  cl->netchan.unsentFragments = 1;
  Printed();
  SV_DropClient(cl, "kicked for a reason");
  EXPECT_NE(Printed().find("Player Leaver^7, 2 dropped: kicked for a reason\n"), std::string::npos);
  EXPECT_EQ(PendingTexts(watcher), (Texts{"e \"\x15Leaver^7 kicked for a reason\"", "K 2"}));
  // Entry 1 is the "K 2" command, the one that takes the player off the lists, and it is marked as
  // not to be lost.
  EXPECT_EQ(Pending(watcher)[1].noLoss, 1);
  EXPECT_EQ(PendingTexts(cl), (Texts{"w \"kicked for a reason\" PB"}));
  EXPECT_EQ(cl->netchan.unsentFragments, 0);
  EXPECT_EQ(cl->state, CS_ZOMBIE);
}

TEST_F(ClientSlotsTest, DropWithoutNoticeStillRemovesThePlayerFromTheLists) {
  client_s *watcher = Client(0, CS_ACTIVE);
  client_s *cl = Client(1, CS_PRIMED);
  SV_DropClientNoNotify(cl, "timed out");
  // Only the removal is queued. The "e" line with name and reason, which an ordinary drop puts
  // before it, is absent.
  EXPECT_EQ(PendingTexts(watcher), (Texts{"K 1"}));
  EXPECT_EQ(cl->state, CS_ZOMBIE);
}

TEST_F(ClientSlotsTest, DisconnectedIsAnnouncedAsLeftGame) {
  client_s *watcher = Client(0, CS_ACTIVE);
  client_s *cl = Client(1, CS_ACTIVE, "Quitter");
  SV_DropClient(cl, "EXE_DISCONNECTED");
  ASSERT_FALSE(Pending(watcher).empty());
  const std::string announced = Pending(watcher)[0].text;
  // The closing quote in the search pins the replacement key as the last thing in the command, so
  // the given reason cannot follow it.
  EXPECT_NE(announced.find("EXE_LEFTGAME\""), std::string::npos) << announced;
  EXPECT_EQ(announced.find("EXE_DISCONNECTED"), std::string::npos);
}

TEST_F(ClientSlotsTest, MissingReasonIsNamed) {
  client_s *cl = Client(1, CS_ACTIVE, "Nobody");
  Printed();
  SV_DropClient(cl, nullptr);
  // A null reason is replaced before use, so the console and the client get the same text.
  EXPECT_NE(Printed().find("Player Nobody^7, 1 dropped: Unknown reason for dropping\n"), std::string::npos);
  EXPECT_EQ(PendingTexts(cl), (Texts{"w \"Unknown reason for dropping\" PB"}));
}

TEST_F(ClientSlotsTest, SilentDropSendsNothingAndKeepsTheHeartbeat) {
  client_s *watcher = Client(0, CS_ACTIVE);
  client_s *cl = Client(1, CS_ACTIVE);
  SV_AddServerCommand(cl, 1, "l queued");
  svs.nextHeartbeatTime = 123456789;
  // Upper and lower case both count as the silent reason.
  SV_DropClient(watcher, "SILENT");
  SV_DropClient(cl, "silent");
  EXPECT_TRUE(Pending(watcher).empty());
  // An ordinary drop clears the client's queue. A silent one leaves it as it was, without a "w"
  // command.
  EXPECT_EQ(PendingTexts(cl), (Texts{"l queued"}));
  EXPECT_EQ(cl->state, CS_ZOMBIE);
  // No client is left after the second drop, yet the heartbeat time has not moved, unlike after an
  // ordinary last drop.
  EXPECT_EQ(svs.nextHeartbeatTime, 123456789u);
}

TEST_F(ClientSlotsTest, DroppedBotFreesItsSlot) {
  client_s *watcher = Client(0, CS_ACTIVE);
  client_s *bot = Bot(5);
  SV_DropClient(bot, "kicked");
  // A bot goes straight to free, where a real client would stay a zombie first.
  EXPECT_EQ(bot->state, CS_FREE);
  EXPECT_EQ(bot->netchan.remoteAddress.type, NA_BOT);
  // The literal is split because B is a hexadecimal digit: written together, the escape would run
  // on into the name.
  EXPECT_EQ(PendingTexts(watcher), (Texts{"e \"\x15" "Bot^7 kicked\"", "K 5"}));
  // Here the slot becomes a bot through its isBot flag, and the silent reason must free it just
  // the same.
  Client(6, CS_ACTIVE)->isBot = 1;
  SV_DropClient(&svs.clients[6], "silent");
  EXPECT_EQ(svs.clients[6].state, CS_FREE);
}

TEST_F(ClientSlotsTest, UpdateProxyClientOnlyBecomesAZombie) {
  client_s *watcher = Client(0, CS_ACTIVE);
  client_s *cl = Client(1, CS_CONNECTED);
  cl->needsUpdateProxy = 1;
  Printed();
  SV_DropClient(cl, "outdated");
  EXPECT_EQ(cl->state, CS_ZOMBIE);
  // Not even the "K" command is sent, which a drop without notice would still queue.
  EXPECT_TRUE(Pending(watcher).empty());
  EXPECT_EQ(Printed(), "");
}

TEST_F(ClientSlotsTest, LastClientLeavingBringsTheHeartbeatForward) {
  client_s *a = Client(0, CS_ACTIVE);
  client_s *b = Client(1, CS_CONNECTED);
  svs.nextHeartbeatTime = 123456789;
  SV_DropClient(a, "bye");
  // The second client is only connected, not active, but it still counts as present, so the
  // heartbeat keeps its time.
  EXPECT_EQ(svs.nextHeartbeatTime, 123456789u);
  SV_DropClient(b, "bye");
  EXPECT_EQ(svs.nextHeartbeatTime, 0u);
}

TEST_F(ClientSlotsTest, ClientChosenTextCannotForgeConsoleLines) {
  // The line feed in the name would otherwise start a console line that looks like a genuine drop
  // of player 9.
  client_s *cl = Client(1, CS_ACTIVE, "Evil\nPlayer X^7, 9 dropped");
  Printed();
  SV_DropClient(cl, "bye\r\nServer: fake");
  const std::string printed = Printed();
  // Line feeds become the visible text \x0a and carriage returns \x0d, in the name and the reason
  // alike. The only real line break left is the message's own at the end.
  EXPECT_NE(printed.find("Player Evil\\x0aPlayer X^7, 9 dropped^7, 1 dropped: bye\\x0d\\x0aServer: fake\n"),
            std::string::npos)
      << printed;
}

TEST_F(ClientSlotsTest, DelayedDropKeepsTheFirstReason) {
  client_s *cl = Client(2, CS_ACTIVE);
  SV_DelayDropClient(cl, "first");
  SV_DelayDropClient(cl, "second");
  EXPECT_STREQ(cl->pendingDropReason, "first");
  client_s *zombie = Client(3, CS_ZOMBIE);
  SV_DelayDropClient(zombie, "late");
  EXPECT_EQ(zombie->pendingDropReason, nullptr);
}

TEST_F(ClientSlotsTest, NamesAndConfigInfo) {
  client_s *cl = Client(4, CS_ACTIVE, "Old");
  const int before = svs.configDataSequence;
  SV_UpdatePlayernameById(4, "A name that is far longer than thirty-five characters");
  // The stored name is cut to 35 characters.
  EXPECT_STREQ(cl->name, std::string("A name that is far longer than thirty-five characters").substr(0, 35).c_str());
  EXPECT_EQ(svs.configDataSequence, before + 1);
  // The cache is a ring: each name change raises the sequence by one and stores the client's
  // number at the sequence modulo the cache size.
  EXPECT_EQ(svs.configDataCache[svs.configDataSequence % MAX_CONFIGDATACACHE], 4);
  // The first number past the slots is ignored, so the sequence must not advance for it.
  SV_UpdatePlayernameById(kMaxClients, "ignored");
  EXPECT_EQ(svs.configDataSequence, before + 1);

  char name[8];
  SV_GetUsername(4, name, sizeof(name));
  // A buffer of 8 takes 7 characters and the terminator, and the seventh is the space after
  // "name".
  EXPECT_STREQ(name, "A name ");
  // The buffer still holds the previous name, so the empty result shows that a bad number clears
  // it.
  SV_GetUsername(kMaxClients, name, sizeof(name));
  EXPECT_STREQ(name, "");
  SV_GetUsername(-1, name, sizeof(name));
  EXPECT_STREQ(name, "");
}

TEST_F(ClientSlotsTest, FreeingSlotsReleasesScriptDataAndClearsTheUserinfo) {
  Scr_InitVariables();
  const int before = Scr_GetNumScriptVars();
  client_s *a = Client(0, CS_ACTIVE, "Alpha");
  client_s *b = Client(1, CS_CONNECTED, "Beta");
  client_s *zombie = Client(2, CS_ZOMBIE, "Zed");
  // Only the two connected slots own an array. The zombie has none and must not be given one
  // below.
  for (client_s *cl : {a, b}) cl->scriptId = static_cast<int16_t>(Scr_AllocArray());
  Ar_strncpyz(a->userinfo, "\\name\\Alpha", sizeof(a->userinfo));

  // The game's shutdown hands every connected slot a fresh, empty array.
  SV_FreeClientScriptPers();
  EXPECT_NE(a->scriptId, 0);
  EXPECT_NE(b->scriptId, 0);
  EXPECT_EQ(zombie->scriptId, 0);
  // Each old array is released and a new one takes its place, so the count stays at two above the
  // start. Had the old ones been kept, it would be four.
  EXPECT_EQ(Scr_GetNumScriptVars(), before + 2);

  SV_FreeClients();
  EXPECT_EQ(a->scriptId, 0);
  EXPECT_EQ(b->scriptId, 0);
  EXPECT_STREQ(a->userinfo, "");
  EXPECT_STREQ(a->name, "");
  EXPECT_EQ(Scr_GetNumScriptVars(), before) << "a freed slot kept its script data";
}

TEST_F(ClientSlotsTest, PredictedOriginAndTime) {
  client_s *cl = Client(3, CS_ACTIVE);
  cl->predictedOrigin[0] = 1.5f;
  cl->predictedOrigin[1] = -2.0f;
  cl->predictedOrigin[2] = 300.25f;
  cl->predictedTime = 987654;
  float origin[3];
  int time = 0;
  SV_GetPredictedOriginAndTimeForClientNum(3, origin, &time);
  EXPECT_EQ(origin[0], 1.5f);
  EXPECT_EQ(origin[1], -2.0f);
  EXPECT_EQ(origin[2], 300.25f);
  EXPECT_EQ(time, 987654);
}

TEST_F(ClientSlotsTest, MuteCommandsTakeOnlySlotNumbers) {
  client_s *cl = Client(0, CS_ACTIVE);
  // 63 is the last slot and 64 the first number past it. A missing or non-numeric argument must
  // not be read as 0, which would mute slot 0.
  const struct {
    const char *line;
    int slot;  // the entry that changes, -1 for none
  } cases[] = {{"muteplayer 3", 3}, {"muteplayer 63", 63}, {"muteplayer 0", 0}, {"muteplayer 64", -1},
               {"muteplayer -1", -1}, {"muteplayer", -1}, {"muteplayer abc", -1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    std::memset(cl->muted, 0, sizeof(cl->muted));
    // The command function takes its argument from the tokenized line, so the line must be set
    // before the call and ended after it.
    SV_Cmd_TokenizeString(c.line);
    SV_MutePlayer_f(cl);
    SV_Cmd_EndTokenizedString();
    // Walks the whole table, so a write to a wrong entry shows up as well as a missing one.
    for (int i = 0; i < CLIENT_MUTE_SLOTS; i++) EXPECT_EQ(cl->muted[i], i == c.slot ? 1 : 0) << i;
    if (c.slot < 0) continue;
    SV_Cmd_TokenizeString(("unmuteplayer " + std::to_string(c.slot)).c_str());
    SV_UnmutePlayer_f(cl);
    SV_Cmd_EndTokenizedString();
    EXPECT_EQ(cl->muted[c.slot], 0);
  }
  cl->pureState = CLIENT_IMPURE;
  SV_ResetPureClient_f(cl);
  EXPECT_EQ(cl->pureState, CLIENT_PURE_UNKNOWN);
}

TEST_F(ClientSlotsTest, ACommandTimeFarAheadOfTheServerIsRefusedAsTheTimesWrap) {
  // The server's time is 5000. The difference is taken as 32-bit arithmetic wraps it, so a time
  // near the bottom of the range counts as far ahead, and no client time can overflow it.
  const struct {
    // The limit is 20000 ahead: 25000 - 5000 is just taken and 25001 is not. INT_MIN - 5000 wraps
    // to 2147478648, far ahead, so it is refused, while the last case gives INT_MIN + 20001, which
    // is negative and therefore taken.
    int serverTime;
    bool taken;
  } cases[] = {
      {25000, true},    {25001, false},   {-100000, true},
      {INT_MAX, false}, {INT_MIN, false}, {INT_MIN + 5000 + 20001, true},
  };
  client_s *cl = Client(0, CS_CONNECTED);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.serverTime);
    // Reset for each case, so that a time of 0 afterwards means the command was refused. No case
    // uses 0 itself.
    cl->lastUserCmd = UserCmd{};
    UserCmd cmd{};
    cmd.serverTime = c.serverTime;
    print_capture::Take();
    SV_ClientThink(cl, &cmd);
    EXPECT_EQ(cl->lastUserCmd.serverTime, c.taken ? c.serverTime : 0);
    // The warning must come with every refusal and with no accepted command.
    EXPECT_EQ(print_capture::Take().find("Invalid command time") != std::string::npos, !c.taken);
  }
}

}  // namespace
