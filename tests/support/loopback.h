// The datagrams the server queued for in-process loopback peers, as tests and fuzz targets read
// them back: each queue is emptied, oldest datagram first; and sockets bound to a loopback address
// (or connected to the server's port) for the peers that tests and fuzz targets play over real
// sockets.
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

// Connects a TCP socket to the local server's port, its receives giving up after the seconds.
inline bool ConnectLoopbackTcp(int fd, int port, int receiveTimeoutSec) {
  timeval timeout{receiveTimeoutSec, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  return connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof(to)) == 0;
}

}  // namespace zarvo_test
