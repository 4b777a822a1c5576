// The datagrams the server queued for in-process loopback peers, as tests and fuzz targets read
// them back: each queue is emptied, oldest datagram first.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "net/msg.h"
#include "net/netchan.h"

namespace zarvo_test {

inline std::vector<std::string> DrainLoopPackets(std::initializer_list<int> sources) {
  std::vector<std::string> packets;
  for (int source : sources) {
    byte data[MAX_PACKETLEN];
    msg_t msg;
    net_address_t from;
    MSG_Init(&msg, data, sizeof(data));
    while (NET_GetLoopPacket(source, &from, &msg)) {
      packets.emplace_back(reinterpret_cast<const char *>(msg.data), static_cast<size_t>(msg.curSize));
      MSG_Init(&msg, data, sizeof(data));
    }
  }
  return packets;
}

}  // namespace zarvo_test
