// Helpers of the game world's process tests: the real server on the sample map, a headless client
// that plays on while its console is watched for a line, and the newest valid snapshot's player state.
#pragma once

#include <string>
#include <vector>

#include "support/process.h"
#include "support/test_client.h"
#include "tests/samplecontent/sample_fixture.h"

namespace process_play {

// The server on the sample map, a free-for-all without bots, with the test's home folder (where its
// own scripts go), zone files on ("1") or off ("0").
inline std::vector<std::string> SampleServerArgs(const zarvo_test::TempDir &dir, int port, const char *useFastFiles) {
  return {"-nogui", "+set", "net_port", std::to_string(port), "+set", "fs_basepath", sample_test::SampleBase(),
          "+set", "fs_homepath", dir.file("home"), "+set", "sv_pure", "0", "+set", "g_gametype", "dm", "+set",
          "scr_bots", "0", "+set", "developer", "1", "+set", "useFastFiles", useFastFiles, "+map", "mp_sample"};
}

// Plays until the server has printed the text since `from`; false after the time.
inline bool PlayUntil(zarvo_test::ServerProcess &server, test_client::Client &client, const std::string &text,
                      size_t from, int ms = 4000) {
  for (int waited = 0; waited < ms; waited += 100) {
    client.Play(100);
    server.waitFor(std::string(1, '\0'), 10);
    if (server.output().find(text, from) != std::string::npos) return true;
  }
  return false;
}

inline const playerState_s *Latest(const test_client::Client &client) {
  for (auto it = client.snapshots.rbegin(); it != client.snapshots.rend(); ++it)
    if (it->valid) return &it->ps;
  return nullptr;
}

}  // namespace process_play
