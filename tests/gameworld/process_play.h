// Helpers of the game world's process tests: a headless client plays on while the real server's
// console is watched for a line, and the newest valid snapshot's player state.
#pragma once

#include <string>

#include "support/process.h"
#include "support/test_client.h"

namespace process_play {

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
