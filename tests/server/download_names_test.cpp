// Which requested names the server may serve at all: only downloadable kinds, never a path that
// climbs out, an absolute or drive path, a backslash or a configuration file.
#include <gtest/gtest.h>

#include "core/cvar.h"
#include "server/sv_download.h"

namespace {

TEST(DownloadNames, OnlyPlainDownloadableNamesAreServable) {
  if (!Cvar_FindVar("cvar_cheats")) Cvar_Init();
  struct Case {
    const char *name;
    bool servable;
  };
  const Case cases[] = {
      {"usermaps/mp_big/mp_big.ff", true},
      {"usermaps/mp_big/mp_big_load.ff", true},
      {"usermaps/../main/kx_sample.kxd", false},
      {"usermaps/mp_big/../../home/secret.kxd", false},
      {"usermaps/mp_big/server.cfg", false},
      {"usermaps/mp_big/SERVER.CFG", false},
      {"usermaps/mp_big/nvconfig_v3.dat", false},
      {"usermaps\\mp_big\\mp_big.ff", false},
      {"usermaps/C:/x.ff", false},
      {"/usermaps/mp_big/mp_big.ff", false},
      {"main/not_in_the_search_path.kxd", false},
      {"main/ar3config_server.cfg", false},
      {"", false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(SV_IsServableDownload(c.name) != 0, c.servable) << c.name;
  }
}

}  // namespace
