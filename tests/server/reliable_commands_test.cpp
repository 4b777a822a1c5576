// The reliable server-command queue: the loss rule under load and before a client is active, the
// replacement of obsolete pending commands, the overflow of a client that stops acknowledging,
// the send family and chat to teams, the unacknowledged-command listing, and the debug drawings
// that travel as lossy commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/server.h"
#include "net/msg.h"
#include "server/sv_clients_fixture.h"
#include "server/sv_gamestate.h"

namespace {

using sv_clients_test::Command;
using sv_clients_test::ServerClientsTest;
using Texts = std::vector<std::string>;

class ReliableCommandsTest : public ServerClientsTest {};

TEST_F(ReliableCommandsTest, NewerConfigstringValueReplacesTheUnsentOne) {
  client_s *cl = Client(0, CS_ACTIVE);
  SV_SetConfigstring(5, "one");
  SV_SetConfigstring(6, "other");
  SV_SetConfigstring(5, "two");
  SV_SetConfigstring(5, "three");
  // Each new value for 5 removed the pending one and went to the end, so configstring 6 now comes
  // first although it was set second.
  EXPECT_EQ(PendingTexts(cl), (Texts{"d 6 other", "d 5 three"}));
  // Once sent, a command stays: the next value is a new command.
  Acknowledge(cl);
  SV_SetConfigstring(5, "four");
  EXPECT_EQ(PendingTexts(cl), (Texts{"d 5 four"}));
}

// One row of the table below: pending is queued first, added comes after an unrelated command, and
// replaces tells whether pending must then be gone.
struct ReplaceCase {
  const char *pending;
  const char *added;
  bool replaces;
};

TEST_F(ReliableCommandsTest, ReplacementRules) {
  const ReplaceCase cases[] = {
      {"l mp_a war", "l mp_a war", true},   // identical text
      {"l mp_a war", "l mp_b war", false},  // same type, other text
      {"C 1", "C 2", true},
      {"D x", "D y", true},
      {"a 1", "a 2", true},
      {"t 1", "t 2", true},
      {"r 1", "r 2", true},
      {"c 1", "c 2", false},
      {"d 12 old", "d 12 new", true},
      {"d 12 old", "d 120 new", false},
      {"v speed 1", "v speed 2", true},
      {"v speed 1", "v gravity 1", false},
      {"x 5 abc", "x 5 abc", false},  // pieces of a split value are never merged
      {"y 5 abc", "y 5 abc", false},
      {"z 5 abc", "z 5 abc", false},
      {"d", "d", true},
      {"d", "d 1 a", false},
  };
  for (const ReplaceCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.pending << " then " << c.added);
    client_s *cl = Client(2, CS_ACTIVE);
    // All rows share slot 2, so the queue is emptied first; a command left by the row before could
    // otherwise be listed or matched.
    Acknowledge(cl);
    SV_AddServerCommand(cl, 1, c.pending);
    // Separates the pair, so that overwriting the old command where it stands would give a
    // different order from removing it and appending the new one.
    SV_AddServerCommand(cl, 1, "h \"between\"");
    SV_AddServerCommand(cl, 1, c.added);
    if (c.replaces) {
      // The commands after the replaced one move down; the new one is queued last.
      EXPECT_EQ(PendingTexts(cl), (Texts{"h \"between\"", c.added}));
    } else {
      EXPECT_EQ(PendingTexts(cl), (Texts{c.pending, "h \"between\"", c.added}));
    }
  }
}

TEST_F(ReliableCommandsTest, LossyPendingCommandsAreNeverReplaced) {
  client_s *cl = Client(0, CS_ACTIVE);
  SV_AddServerCommand(cl, 0, "C 1");
  // With both commands no-loss the table above has "C 2" replace "C 1"; here the first was queued
  // lossy (0), so both stay.
  SV_AddServerCommand(cl, 1, "C 2");
  EXPECT_EQ(PendingTexts(cl), (Texts{"C 1", "C 2"}));
}

TEST_F(ReliableCommandsTest, LossyCommandsAreDroppedBeforeTheClientIsActive) {
  client_s *primed = Client(0, CS_PRIMED);
  SV_AddServerCommand(primed, 0, "h \"hello\"");
  EXPECT_TRUE(Pending(primed).empty());
  SV_AddServerCommand(primed, 1, "l mp_a war");
  EXPECT_EQ(PendingTexts(primed), (Texts{"l mp_a war"}));
}

TEST_F(ReliableCommandsTest, UnderLoadLossyCommandsGoAndNoLossOnesStayInOrder) {
  client_s *cl = Client(0, CS_ACTIVE);
  for (int i = 0; i < 64; i++) {
    // Even i gives a lossy command and odd i a no-loss one, 32 of each. Command i gets sequence
    // number i + 1, and the differing texts keep the "l" commands from replacing one another.
    SV_AddServerCommand(cl, i % 2, (i % 2 ? "l keep" + std::to_string(i) : "h lossy" + std::to_string(i)).c_str());
  }
  // Three of them already went out in a message: those are not touched.
  cl->serverCommandSent = 3;
  // Nothing has been discarded up to here: the clean-out happens at the next add, with 64 commands
  // outstanding.
  ASSERT_EQ(cl->serverCommandSequence - cl->serverCommandAcknowledge, 64);
  SV_AddServerCommand(cl, 0, "h \"late\"");
  const std::vector<Command> pending = Pending(cl);
  // Sequences 1 to 3 (lossy0, keep1, lossy2) count as sent and are not listed. Of the 61 unsent
  // ones, i = 3 to 63, the odd ones remain, which makes 31; "late" is lossy and is discarded as
  // well.
  ASSERT_EQ(pending.size(), 31u);
  for (size_t i = 0; i < pending.size(); i++) {
    EXPECT_EQ(pending[i].text, "l keep" + std::to_string(2 * i + 3));
    EXPECT_EQ(pending[i].noLoss, 1);
  }
  // A sent command keeps its slot even when it is lossy, since its sequence number has already
  // gone out with that text.
  EXPECT_EQ(cl->serverCommands[1].text, std::string("h lossy0"));
  // 3 sent commands plus 31 kept ones: the sequence number drops back from 64, so the unsent
  // commands follow the sent ones without a gap.
  EXPECT_EQ(cl->serverCommandSequence, 34);
  // A no-loss command still goes in under load.
  SV_AddServerCommand(cl, 1, "l after");
  EXPECT_EQ(PendingTexts(cl).back(), "l after");
}

TEST_F(ReliableCommandsTest, ClientThatStopsAcknowledgingIsDroppedAtCommand129) {
  client_s *cl = Client(3, CS_ACTIVE);
  // The texts differ because an identical pending "l" command is replaced, and the queue would
  // then stay at one entry.
  for (int i = 1; i <= 128; i++) SV_AddServerCommand(cl, 1, ("l map" + std::to_string(i)).c_str());
  EXPECT_EQ(cl->pendingDropReason, nullptr);
  EXPECT_EQ(Printed().find("lost reliable"), std::string::npos);
  DrainLoopback();

  testing::internal::CaptureStdout();
  SV_AddServerCommand(cl, 1, "l map129");
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(cl->serverCommandSequence, 129);
  ASSERT_NE(cl->pendingDropReason, nullptr);
  EXPECT_STREQ(cl->pendingDropReason, "EXE_SERVERCOMMANDOVERFLOW");
  // The ring has 128 slots, so sequence 129 lands in slot 129 & 127 = 1, where command 1 was. The
  // slot holds the drop notice in place of "l map129".
  const reliableCommand_t &last = cl->serverCommands[129 & 127];
  EXPECT_STREQ(last.text, "w \"EXE_SERVERCOMMANDOVERFLOW\"");
  EXPECT_EQ(last.noLoss, 1);
  EXPECT_EQ(last.time, 5000);
  // The line goes to the console and the log only, never into a remote command's reply.
  EXPECT_NE(console.find("Client: 3 lost reliable commands\n"), std::string::npos) << console;
  EXPECT_EQ(Printed().find("lost reliable"), std::string::npos);
  // The four 0xff bytes mark a connectionless packet, which does not wait for acknowledgements.
  // The literal is split because in "\xffdisconnect" the d would be read as another hex digit.
  EXPECT_EQ(DrainLoopback(), (Texts{std::string("\xff\xff\xff\xff") + "disconnect"}));
}

TEST_F(ReliableCommandsTest, BotsGetNoCommands) {
  client_s *bot = Bot(4);
  SV_AddServerCommand(bot, 1, "l mp_a war");
  SV_SendServerCommandNoLoss(nullptr, "K %d", 1);
  EXPECT_EQ(bot->serverCommandSequence, 0);
}

TEST_F(ReliableCommandsTest, StoredTextIsCutAndCannotCarryFormatDirectives) {
  client_s *cl = Client(0, CS_ACTIVE);
  // The percent sign from the argument is stored as a dot, so the stored text cannot act as a
  // format string later.
  SV_SendServerCommandNoLoss(cl, "h \"%s\"", "100%s done");
  EXPECT_EQ(PendingTexts(cl), (Texts{"h \"100.s done\""}));
  Acknowledge(cl);
  const std::string longText = "h " + std::string(2000, 'w');
  SV_AddServerCommand(cl, 1, longText.c_str());
  EXPECT_EQ(PendingTexts(cl), (Texts{longText.substr(0, MAX_RELIABLE_COMMAND_CHARS - 1)}));

  // A command past 1,023 characters (a full scoreboard) goes into the message whole.
  std::vector<byte> buffer(4096);
  msg_t msg;
  MSG_Init(&msg, buffer.data(), static_cast<int>(buffer.size()));
  SV_UpdateServerCommandsToClient(cl, &msg);
  msg_t read;
  // Reading is limited to the bytes written, not the 4,096 of the buffer, so the final read runs
  // out and gives -1 instead of a zero from the unused rest.
  MSG_InitReadOnly(&read, buffer.data(), msg.curSize);
  MSG_BeginReading(&read);
  EXPECT_EQ(MSG_ReadByte(&read), SVC_SERVERCOMMAND);
  EXPECT_EQ(MSG_ReadLong(&read), cl->serverCommandSequence);
  std::vector<char> text(MAX_RELIABLE_COMMAND_CHARS);
  MSG_ReadString(&read, text.data(), static_cast<int>(text.size()));
  EXPECT_EQ(std::string(text.data()), longText.substr(0, MAX_RELIABLE_COMMAND_CHARS - 1));
  EXPECT_EQ(MSG_ReadByte(&read), -1) << "nothing after it";
}

TEST_F(ReliableCommandsTest, BroadcastGoesToClientsWithAGamestateAndPrintsSayLines) {
  client_s *connected = Client(0, CS_CONNECTED);
  client_s *primed = Client(1, CS_PRIMED);
  client_s *active = Client(2, CS_ACTIVE);
  Printed();
  SV_SendServerCommandString(nullptr, 1, "say \"hi\nthere\x1b[2J\"");
  EXPECT_TRUE(Pending(connected).empty());
  EXPECT_EQ(Pending(primed).size(), 1u);
  EXPECT_EQ(Pending(active).size(), 1u);
  // The newline and the control byte that a chatting client chose cannot start a line of their own.
  EXPECT_EQ(Printed(), "broadcast: say \"hi\\x0athere\\x1b[2J\"\n");
  SV_SendServerCommandString(nullptr, 1, "l not a say");
  EXPECT_EQ(Printed(), "");
}

TEST_F(ReliableCommandsTest, SayToPlayersBySlotTeamOrEveryone) {
  client_s *a = Client(0, CS_ACTIVE);
  client_s *b = Client(1, CS_ACTIVE);
  client_s *loading = Client(2, CS_PRIMED);
  SV_SayToPlayers(1, 0, "to one");
  EXPECT_TRUE(Pending(a).empty());
  EXPECT_EQ(PendingTexts(b), (Texts{"h \"to one\""}));
  Acknowledge(b);

  // 64 addresses all slots instead of one, and team -1 sets no team condition. Further down, -1 as
  // the slot does the same as 64.
  SV_SayToPlayers(64, -1, "to all");
  EXPECT_EQ(PendingTexts(a), (Texts{"h \"to all\""}));
  EXPECT_EQ(PendingTexts(b), (Texts{"h \"to all\""}));
  EXPECT_TRUE(Pending(loading).empty()) << "chat is lossy and the client is not in the world";
  Acknowledge(a);
  Acknowledge(b);

  // The game module without teams keeps every player in team 0.
  SV_SayToPlayers(64, 2, "to team 2");
  EXPECT_TRUE(Pending(a).empty());
  SV_SayToPlayers(-1, 0, "to team 0");
  EXPECT_EQ(PendingTexts(a), (Texts{"h \"to team 0\""}));
  EXPECT_EQ(PendingTexts(b), (Texts{"h \"to team 0\""}));
}

TEST_F(ReliableCommandsTest, UnacknowledgedListing) {
  client_s *cl = Client(6, CS_ACTIVE, "Lister\n");
  svs.time = 42;
  SV_AddServerCommand(cl, 1, "l one");
  SV_AddServerCommand(cl, 1, "l two");
  // Moves the start of the listing: commands from the acknowledged number + 1 up to the sequence
  // number are shown, here just number 2.
  cl->serverCommandAcknowledge = 1;
  Printed();
  SV_ShowClientUnAckCommands(cl);
  // The command's line carries its number, the server time stored when it was queued (42) and its
  // text. The newline in the name is written as \x0a, so it cannot break the heading.
  EXPECT_EQ(Printed(),
            "-- Unacknowledged Server Commands for client 6:Lister\\x0a --\n"
            "cmd     2:       42: l two\n"
            "-----------------------------------------------------\n");
}

TEST_F(ReliableCommandsTest, DebugDrawingCommands) {
  client_s *cl = Client(1, CS_ACTIVE);
  const float start[3] = {1, 2, 3};
  const float end[3] = {4, 5, 6};
  const float color[4] = {1, 0, 0, 1};
  const float textColor[4] = {0, 1, 0, 0.5f};

  // The last argument is sent multiplied by ten, 3 as 30, while the integer before it goes out
  // unchanged.
  SV_AddDebugLine(1, start, end, color, 1, 3);
  SV_AddDebugLine(kMaxClients, start, end, color, 1, 3);
  SV_AddDebugLine(-1, start, end, color, 1, 3);
  EXPECT_EQ(PendingTexts(cl), (Texts{"M l 1.000000 2.000000 3.000000;4.000000 5.000000 6.000000;1.000000 0.000000 "
                                     "0.000000 1.000000;1;30"}));
  Acknowledge(cl);

  // Without a text, the star is sent with four zeros for the text color, a scale of 1 and nothing
  // behind the last semicolon. The CL_ calls name no client, yet reach this one.
  CL_AddDebugStar(start, color, 2);
  CL_AddDebugStarWithText(end, color, textColor, "label", 0.5f, 1);
  CL_AddDebugString(start, textColor, 2.0f, "words", 4);
  SV_AddDebugStar(1, end, color, 5);
  EXPECT_EQ(PendingTexts(cl),
            (Texts{"M S 1.000000 2.000000 3.000000;1.000000 0.000000 0.000000 1.000000;0.000000 0.000000 0.000000 "
                   "0.000000;1.000000;20;",
                   "M S 4.000000 5.000000 6.000000;1.000000 0.000000 0.000000 1.000000;0.000000 1.000000 0.000000 "
                   "0.500000;0.500000;10;label",
                   "M t 1.000000 2.000000 3.000000;0.000000 1.000000 0.000000 0.500000;2.000000;40;words",
                   "M S 4.000000 5.000000 6.000000;1.000000 0.000000 0.000000 1.000000;0.000000 0.000000 0.000000 "
                   "0.000000;1.000000;50;"}));
  for (const Command &c : Pending(cl)) EXPECT_EQ(c.noLoss, 0);
}

}  // namespace
