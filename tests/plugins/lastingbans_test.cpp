// The sample plugin in the server's process: it keeps each ban it is handed in its own file,
// answers the ban query from it (also after being loaded again), forgets removed bans, and lists
// them with its command.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "admin/admin.h"
#include "core/arshared.h"
#include "plugins/plugins_fixture.h"

namespace {

using plugins_test::Load;
using plugins_test::PluginHostTest;
using plugins_test::Console;

BanRecord Ban(uint64_t playerId, const char *name, int expire, const char *reason) {
  BanRecord r;
  memset(&r, 0, sizeof(r));
  r.playerId = playerId;
  Ar_strncpyz(r.playerName, name, sizeof(r.playerName));
  Ar_strncpyz(r.adminName, "Console", sizeof(r.adminName));
  Ar_strncpyz(r.reason, reason, sizeof(r.reason));
  r.expire = expire;
  r.duration = -1;
  return r;
}

std::string Query(uint64_t playerId) {
  char out[1024];
  const char *said = SV_PlayerIsBanned(playerId, 0, nullptr, "someone", out, sizeof(out));
  return said ? said : "";
}

TEST_F(PluginHostTest, TheSamplePluginKeepsBansAcrossLoads) {
  std::remove((home_ + "/lastingbans.txt").c_str());
  Install("lastingbans");
  ASSERT_NE(Load("lastingbans").find("loaded successfully"), std::string::npos);
  SV_ClearBans();
  BanRecord cheat = Ban(1001, "Cheater\tTab", -1, "aimbot");
  BanRecord old = Ban(1002, "Old", 1000, "long ago");
  SV_AddBan(&cheat);
  SV_AddBan(&old);
  SV_ClearBans();  // the server forgets; the plugin's file keeps them
  const std::string file = ReadHome("lastingbans.txt");
  EXPECT_NE(file.find("1001 0 -1 "), std::string::npos) << file;
  EXPECT_NE(file.find("\tCheater Tab\tConsole\taimbot\n"), std::string::npos) << file;
  EXPECT_NE(Query(1001).find("You are banned from this server for good: aimbot"), std::string::npos);
  EXPECT_EQ(Query(1002), "") << "an expired ban holds nobody";
  EXPECT_EQ(Query(1003), "");

  Console("unloadPlugin lastingbans");
  EXPECT_EQ(Load("lastingbans"), "lastingbans: 2 bans read from lastingbans.txt\n"
                                 "Plugin lastingbans loaded successfully. Server is currently running 1 plugins.\n");
  EXPECT_NE(Query(1001).find("aimbot"), std::string::npos);
  const std::string listed = Console("lastingbans");
  EXPECT_NE(listed.find("lastingbans: 2 bans, 1 in force;"), std::string::npos) << listed;
  EXPECT_NE(Console("plugins").find("| 0  | lastingbans          | yes      | 1                  |"),
            std::string::npos) << "the ban table is tracked memory";

  SV_RemoveBan(&cheat);
  EXPECT_EQ(Query(1001), "");
  EXPECT_EQ(ReadHome("lastingbans.txt").find("1001 "), std::string::npos);
}

}  // namespace
