// Set-up shared by the client-slot, command-queue and configstring tests: a fresh string table,
// an empty server record with every configstring holding the empty string, a map running, and
// client slots put into the states a case needs. Clients on the loopback address so that
// out-of-band packets to them can be read back.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/print_capture.h"
#include "core/sys_platform.h"
#include "net/netchan.h"
#include "script/script.h"
#include "server/server_local.h"
#include "server/sv_client.h"
#include "tests/support/loopback.h"

namespace sv_clients_test {

// A second passes between two clock reads, so provoked drop errors never count as an error storm.
inline long long SteppingClock() {
  static std::atomic<long long> now{0};
  return now += 1000000;
}

struct Command {
  std::string text;
  int noLoss;
};

class ServerClientsTest : public testing::Test {
 protected:
  static constexpr int kMaxClients = 8;

  static void SetUpTestSuite() {
    if (!Cvar_FindVar("cvar_cheats")) Cvar_Init();
    if (sv_maxclients == nullptr) SV_InitCvarsOnce();
  }

  void SetUp() override {
    Sys_SetClockSource(SteppingClock);
    SL_Init();
    std::memset(&sv, 0, sizeof(sv));
    std::memset(&svs, 0, sizeof(svs));
    Cvar_SetInt(sv_maxclients, kMaxClients);
    sv.emptyConfigString = static_cast<uint16_t>(SL_GetString("", 0));
    for (uint16_t &id : sv.configstrings) id = static_cast<uint16_t>(SL_GetString("", 0));
    sv.state = SS_GAME;
    svs.time = 5000;
    DrainLoopback();
    print_capture::Start();
  }

  void TearDown() override { Sys_SetClockSource(nullptr); }

  static client_s *Client(int slot, int state, const char *name = "Player") {
    client_s *cl = &svs.clients[slot];
    cl->state = state;
    cl->netchan.remoteAddress.type = NA_LOOPBACK;
    Ar_strncpyz(cl->name, name, sizeof(cl->name));
    return cl;
  }

  static client_s *Bot(int slot) {
    client_s *cl = Client(slot, CS_ACTIVE, "Bot");
    cl->netchan.remoteAddress.type = NA_BOT;
    return cl;
  }

  // Commands queued and not yet sent, oldest first.
  static std::vector<Command> Pending(const client_s *cl) {
    std::vector<Command> out;
    for (int s = cl->serverCommandSent + 1; s <= cl->serverCommandSequence; s++) {
      const reliableCommand_t &e = cl->serverCommands[s & (MAX_RELIABLE_COMMANDS - 1)];
      out.push_back({e.text, e.noLoss});
    }
    return out;
  }

  static std::vector<std::string> PendingTexts(const client_s *cl) {
    std::vector<std::string> out;
    for (const Command &c : Pending(cl)) out.push_back(c.text);
    return out;
  }

  // Marks everything queued so far as sent and acknowledged, as a client that keeps up would.
  static void Acknowledge(client_s *cl) {
    cl->serverCommandSent = cl->serverCommandSequence;
    cl->serverCommandAcknowledge = cl->serverCommandSequence;
  }

  // Out-of-band packets the server sent to loopback peers since the last call.
  static std::vector<std::string> DrainLoopback() { return zarvo_test::DrainLoopPackets({NS_CLIENT, NS_SERVER}); }

  static std::string Printed() { return print_capture::Take(); }
};

}  // namespace sv_clients_test
