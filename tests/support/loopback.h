// The datagrams the server queued for in-process loopback peers, as tests and fuzz targets read
// them back: each queue is emptied, oldest datagram first; and sockets bound to a loopback address
// for the peers that tests and fuzz targets play over real sockets.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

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

// A socket of the given type (SOCK_DGRAM, SOCK_STREAM) bound to host on a port the system picks;
// *port is that port.
inline int BoundLoopbackSocket(int type, const char *host, int *port) {
  const int fd = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, host, &a.sin_addr);
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

}  // namespace zarvo_test
