// The sockets of the game port: the network cvars, opening one UDP socket and one TCP listener
// per address family on the same port (IPv6 first), restarting them when the configuration
// changes, the network wait over them, the drain of datagrams into the server and the datagram
// send. Accepted TCP connections belong to the TCP server.
#include "net/sys_net.h"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <iterator>

#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/sys_platform.h"
#include "net/msg.h"
#include "net/net_tcp.h"
#include "net/net_address_local.h"
#include "plugins/plugins.h"
#include "server/server.h"

int ip_socket = -1;
int ip6_socket = -1;
int tcp_socket = -1;
int tcp6_socket = -1;
int socks_socket = -1;

cvar_record_t *net_enabled;
cvar_record_t *net_ip;
cvar_record_t *net_ip6;
cvar_record_t *net_port;
cvar_record_t *net_port6;
cvar_record_t *net_mcast6addr;
cvar_record_t *net_mcast6iface;
cvar_record_t *net_dropsim;

// Received datagrams are read here: nothing is allocated per packet.
byte netReceiveBuffer[NET_RECEIVE_BUFFER];

namespace {

constexpr int PORT_TRIES = 10;                 // ports tried from 28960 on when none is configured
constexpr int MAX_DATAGRAMS_PER_WAIT = 666;    // bounds the work of one wait under a flood
constexpr int NET_CLEAR_BUFFER = 65535;
constexpr int TCP_LISTEN_BACKLOG = 96;
constexpr int IP_TOS_LOWDELAY_THROUGHPUT = 0x38;
constexpr int WINSOCK_EAFNOSUPPORT = 10047;    // the address family is not supported
constexpr int USEC_PER_SEC = 1000000;
constexpr int DROPSIM_RANGE = 101;             // random numbers 0 to 100

constexpr int CVAR_ARCHIVE_LATCH = CVAR_ARCHIVE | CVAR_LATCHED;

// The configured local address and the port bound, per family; sock is the UDP socket or -1.
net_address_t ip_bindaddr;
net_address_t ip6_bindaddr;
net_address_t localAddressList[2];

int networkingEnabled;

byte netClearBuffer[NET_CLEAR_BUFFER];

// Datagrams are read several to a system call. A read that brings fewer than it asked for found
// the queue empty, so the drain ends there without a further call: a lone datagram costs one call,
// not two. Datagrams read but not yet handed on (the drain stopped at an empty or oversize one)
// wait here as they would in the socket's queue: NET_GetPacket and the next wait take them first.
// The first datagram of a read lands in netReceiveBuffer itself; the others in slots larger than
// any UDP datagram, so nothing is cut that one receive into netReceiveBuffer would keep.
constexpr int RECEIVE_BATCH = 8;
constexpr int RECEIVE_SLOT_BYTES = 65536;

struct receiveBatch_t {
  int sock = -1;  // the socket its datagrams came from
  int next = 0;   // the first datagram not handed on yet
  int count = 0;
  int length[RECEIVE_BATCH];
  bool truncated[RECEIVE_BATCH];
  sockaddr_storage from[RECEIVE_BATCH];
};

// One batch per UDP socket (IPv4, IPv6): either may hold datagrams while the other is drained.
receiveBatch_t receiveBatches[2];
byte receiveSlots[2][RECEIVE_BATCH - 1][RECEIVE_SLOT_BYTES];

bool HasPending(const receiveBatch_t &b) { return b.next < b.count; }

receiveBatch_t *PendingBatchOf(int sock) {
  for (receiveBatch_t &b : receiveBatches) {
    if (b.sock == sock && HasPending(b)) return &b;
  }
  return nullptr;
}

void DropPending(int sock) {
  for (receiveBatch_t &b : receiveBatches) {
    if (b.sock != sock) continue;
    b.next = b.count = 0;
    b.sock = -1;
  }
}

const byte *BatchData(const receiveBatch_t &b, int slot) {
  return slot == 0 ? netReceiveBuffer : receiveSlots[&b - receiveBatches][slot - 1];
}

// A batch read that finds one datagram pays for a second try at the empty queue (about a fifth of
// a lone query's receive). So a socket whose last read found a lone datagram reads the next one
// alone, with one call, and the wait ends there: the wait reports the socket again at once while
// datagrams remain. Datagrams that come closer together than SINGLE_READ_GAP_USEC on the frame
// loop's clock (a flood, or a queue the single reads fall behind) go back to batches, and with them
// to the per-wait limit. Close datagrams that still come one at a time (each batch finds one
// alone) are read alone too, up to CLOSE_SINGLE_READS after each such batch, so only one read in
// eight pays for the second try, and a queue that builds up is seen by the next batch, at most
// that many datagrams later (a batch's worth, far below the per-wait limit).
constexpr long long SINGLE_READ_GAP_USEC = 50;
constexpr int CLOSE_SINGLE_READS = RECEIVE_BATCH - 1;

struct readPace_t {
  int sock = -1;
  bool single = false;     // the next read takes one datagram
  int closeReadsLeft = 0;  // close reads that may still be single: set by a batch that found one alone
  long long lastUsec = 0;  // com_uFrameTime of the read that chose it
};

readPace_t readPaces[2];

readPace_t &PaceOf(int sock) {
  for (readPace_t &p : readPaces) {
    if (p.sock == sock) return p;
  }
  readPace_t &p = readPaces[0].sock == ip_socket || readPaces[0].sock == ip6_socket ? readPaces[1] : readPaces[0];
  p = readPace_t{};
  p.sock = sock;
  return p;
}

void DropPace(int sock) {
  for (readPace_t &p : readPaces) {
    if (p.sock == sock) p = readPace_t{};
  }
}

// The network wait: one epoll set over the game port's sockets, registered once when they open,
// so a wait asks the kernel about none of them in turn. Its waits take a timespec, as the frame
// timing needs microseconds. Without epoll (or when a registration fails) the wait polls the
// sockets itself.
constexpr int WAIT_SOCKETS = 4;
int waitSet = -1;
int waitSetSockets[WAIT_SOCKETS] = {-1, -1, -1, -1};
bool waitSetStale = true;  // the sockets changed since they were registered

// The console's input, in the same set: a typed line ends the wait, and a wait that saw none spares
// the console its own check of the input (a system call every pass of the frame loop). A console
// input the set does not take (a file, /dev/null) is left to the console's own check.
int consoleInputFd = -1;
bool consoleInputInSet = false;
enum class consoleInput_t { UNKNOWN, QUIET, READY };
consoleInput_t consoleInputSeen = consoleInput_t::UNKNOWN;

void MarkWaitSetStale() { waitSetStale = true; }

// Registers the sockets open now; false when the wait must poll them itself.
bool RefreshWaitSet(const int (&sockets)[WAIT_SOCKETS]) {
  if (!waitSetStale && std::memcmp(sockets, waitSetSockets, sizeof(waitSetSockets)) == 0) return waitSet != -1;
  // Closed sockets left the set by themselves; a number reused by a new socket is not in it yet.
  // Starting over is simplest and happens only when the sockets change.
  if (waitSet != -1) close(waitSet);
  waitSet = epoll_create1(EPOLL_CLOEXEC);
  waitSetStale = false;
  consoleInputInSet = false;
  std::memcpy(waitSetSockets, sockets, sizeof(waitSetSockets));
  if (waitSet == -1) return false;
  for (int sock : sockets) {
    if (sock == -1) continue;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = sock;
    if (epoll_ctl(waitSet, EPOLL_CTL_ADD, sock, &ev) != 0) {
      close(waitSet);
      waitSet = -1;
      return false;
    }
  }
  if (consoleInputFd != -1) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = consoleInputFd;
    // A number shared with a socket (no console input when the server started) is not watched.
    consoleInputInSet = std::find(std::begin(sockets), std::end(sockets), consoleInputFd) == std::end(sockets) &&
                        epoll_ctl(waitSet, EPOLL_CTL_ADD, consoleInputFd, &ev) == 0;
  }
  return true;
}

void MarkSocketsClosed() {
  MarkWaitSetStale();
  ip_socket = ip6_socket = tcp_socket = tcp6_socket = -1;
  ip_bindaddr.sock = -1;
  ip6_bindaddr.sock = -1;
}

// Closes a socket without losing the error that made us close it.
void CloseKeepingErrno(int sock) {
  const int saved = errno;
  close(sock);
  errno = saved;
}

bool MakeNonBlocking(int sock) {
  int on = 1;
  return ioctl(sock, FIONBIO, &on) == 0;
}

enum socketKind_t { SOCKET_IP4, SOCKET_IP6, SOCKET_IP_DUALSTACK };

const char *OpenerName(socketKind_t kind) {
  switch (kind) {
    case SOCKET_IP4:
      return "NET_IP4Socket";
    case SOCKET_IP6:
      return "NET_IP6Socket";
    default:
      return "NET_IPSocket";
  }
}

int OpenSocket(socketKind_t kind, const char *net_interface, int port, int *err, arboolean tcp) {
  const char *name = OpenerName(kind);
  const char *proto = tcp ? "TCP" : "UDP";
  const int family = kind == SOCKET_IP4 ? AF_INET : AF_INET6;
  *err = 0;

  sockaddr_storage local{};
  bool haveText = net_interface && net_interface[0];
  if (kind == SOCKET_IP4) {
    if (haveText) Com_Printf(CON_CHANNEL_NETWORK, "Opening IP socket: %s:%i %s\n", net_interface, port, proto);
    else Com_Printf(CON_CHANNEL_NETWORK, "Opening IP socket: 0.0.0.0:%i %s\n", port, proto);
  } else if (kind == SOCKET_IP6) {
    if (!haveText) Com_Printf(CON_CHANNEL_NETWORK, "Opening IP6 socket: [::]:%i %s\n", port, proto);
    else if (strchr(net_interface, ':')) Com_Printf(CON_CHANNEL_NETWORK, "Opening IP6 socket: [%s]:%i %s\n", net_interface, port, proto);
    else Com_Printf(CON_CHANNEL_NETWORK, "Opening IP6 socket: %s:%i %s\n", net_interface, port, proto);
  } else {
    Com_Printf(CON_CHANNEL_NETWORK, "Opening IP socket: [%s]:%i %s\n", haveText ? net_interface : "::", port, proto);
  }

  // Close on exec: a relaunched server must find its port free.
  const int sock = socket(family, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, tcp ? IPPROTO_TCP : IPPROTO_UDP);
  if (sock < 0) {
    *err = NET_WinsockError(errno);
    if (kind == SOCKET_IP4) Com_Printf(CON_CHANNEL_NETWORK, "WARNING: NET_IP4Socket: socket: %s\n", NET_ErrorString());
    else Com_PrintWarning(CON_CHANNEL_NETWORK, "%s: socket: %s\n", name, NET_ErrorString());
    return -1;
  }
  if (!MakeNonBlocking(sock)) {
    *err = NET_WinsockError(errno);
    Com_PrintWarning(CON_CHANNEL_NETWORK, "%s: ioctl FIONBIO: %s\n", name, NET_ErrorString());
    CloseKeepingErrno(sock);
    return -1;
  }

  int one = 1;
  if (kind == SOCKET_IP4 && !tcp) {
    if (setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one)) != 0) {
      Com_PrintWarning(CON_CHANNEL_NETWORK, "NET_IP4Socket: setsockopt SO_BROADCAST: %s\n", NET_ErrorString());
    }
    int tos = IP_TOS_LOWDELAY_THROUGHPUT;
    if (setsockopt(sock, IPPROTO_IP, IP_TOS, &tos, sizeof(tos)) != 0) {
      Com_PrintWarning(CON_CHANNEL_NETWORK, "NET_IP4Socket: setsockopt IP_TOS: %s\n", NET_ErrorString());
    }
  }
  if (tcp && setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0) {
    Com_PrintWarning(CON_CHANNEL_NETWORK, "%s: setsockopt SO_REUSEADDR: %s\n", name, NET_ErrorString());
  }
  if (kind == SOCKET_IP6) {
    // The IPv4 socket of the same port serves IPv4: this one must not claim it as mapped addresses.
    if (setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one)) != 0 && Com_IsDeveloper()) {
      Com_Printf(CON_CHANNEL_NETWORK, "WARNING: NET_IP6Socket: setsockopt IPV6_V6ONLY: %s\n", NET_ErrorString());
    }
  } else if (kind == SOCKET_IP_DUALSTACK) {
    int zero = 0;
    if (setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof(zero)) != 0) {
      Com_PrintWarning(CON_CHANNEL_NETWORK, "NET_IPSocket: setsockopt IPV6_V6ONLY: %s\n", NET_ErrorString());
    }
  }

  if (haveText) {
    if (!Sys_StringToSockaddr(net_interface, &local, sizeof(local), family)) {
      close(sock);
      return -1;
    }
  } else {
    local.ss_family = static_cast<sa_family_t>(family);  // the any-address
  }
  const uint16_t netPort = port == -1 ? 0 : htons(static_cast<uint16_t>(port));
  socklen_t len;
  if (family == AF_INET) {
    reinterpret_cast<sockaddr_in *>(&local)->sin_port = netPort;
    len = sizeof(sockaddr_in);
  } else {
    reinterpret_cast<sockaddr_in6 *>(&local)->sin6_port = netPort;
    len = sizeof(sockaddr_in6);
  }

  if (bind(sock, reinterpret_cast<const sockaddr *>(&local), len) != 0) {
    *err = NET_WinsockError(errno);
    Com_PrintWarning(CON_CHANNEL_NETWORK, "%s: bind: %s\n", name, NET_ErrorString());
    CloseKeepingErrno(sock);
    return -1;
  }
  if (tcp && listen(sock, TCP_LISTEN_BACKLOG) != 0) {
    *err = NET_WinsockError(errno);
    Com_PrintWarning(CON_CHANNEL_NETWORK, "%s: listen: %s\n", name, NET_ErrorString());
    CloseKeepingErrno(sock);
    return -1;
  }
  return sock;
}

// Opens the UDP socket and the TCP listener of one family on the first port that takes both.
// Returns false when the family is not supported at all.
bool OpenFamily(bool v6, int firstPort, int tries) {
  cvar_record_t *ipVar = v6 ? net_ip6 : net_ip;
  cvar_record_t *portVar = v6 ? net_port6 : net_port;
  net_address_t &bound = v6 ? ip6_bindaddr : ip_bindaddr;
  int &udp = v6 ? ip6_socket : ip_socket;
  int &tcp = v6 ? tcp6_socket : tcp_socket;
  const char *ipText = ipVar->current.string;

  for (int port = firstPort; port < firstPort + tries; ++port) {
    char text[NET_ADDRSTRMAXLEN + 64];
    Com_sprintf(text, sizeof(text), v6 ? "[%s]:%d" : "%s:%d", ipText, port);
    NET_StringToAdr(text, &bound, v6 ? NA_IP6 : NA_IP);
    bound.sock = -1;

    int err = 0;
    udp = v6 ? NET_IP6Socket(ipText, port, &err, qfalse) : NET_IP4Socket(ipText, port, &err, qfalse);
    if (udp < 0) {
      udp = -1;
      if (err == WINSOCK_EAFNOSUPPORT) return false;
      continue;
    }
    tcp = v6 ? NET_IP6Socket(ipText, port, &err, qtrue) : NET_IP4Socket(ipText, port, &err, qtrue);
    if (tcp < 0) {
      tcp = -1;
      close(udp);
      udp = -1;
      continue;
    }
    bound.sock = udp;
    Cvar_SetInt(portVar, port);
    // Writing back the port found is not a configuration change: net_restart must not reopen.
    Cvar_ClearModified(portVar);
    return true;
  }
  return true;
}

void StopNetworking() {
  NET_FlushSendBatch();  // what was sent before the sockets close goes out on them
  NET_TcpAcceptThreadStop();  // no thread may accept on a listener about to close
  NET_TcpServerCloseConnections();
  struct {
    int *sock;
    const char *message;
  } const sockets[] = {
      {&ip_socket, "Closing IPv4 UDP socket: %d\n"},   {&ip6_socket, "Closing IPv6 UDP socket: %d\n"},
      {&tcp_socket, "Closing IPv4 TCP socket: %d\n"},  {&tcp6_socket, "Closing IPv6 TCP socket: %d\n"},
      {&socks_socket, "Close Socks socket: %d\n"},
  };
  for (const auto &entry : sockets) {
    if (*entry.sock == -1) continue;
    Com_Printf(CON_CHANNEL_NETWORK, entry.message, *entry.sock);
    DropPending(*entry.sock);  // what the closed socket held is gone with it
    DropPace(*entry.sock);
    close(*entry.sock);
    *entry.sock = -1;
  }
  ip_bindaddr.sock = -1;
  ip6_bindaddr.sock = -1;
  if (waitSet != -1) close(waitSet);
  waitSet = -1;
  MarkWaitSetStale();
}

void StartNetworking() {
  // BSD sockets need no start-up call: the library is always ready.
  Com_Printf(CON_CHANNEL_NETWORK, "Winsock Initialized\n");
  if (net_enabled->current.integer) NET_OpenIP();
  NET_TcpAcceptThreadStart();
}

// The cvars whose change makes net_restart reopen the sockets.
const char *const WATCHED_CVARS[] = {"net_enabled", "net_ip", "net_ip6", "net_port", "net_port6", "net_mcast6addr"};

bool IsSilentReceiveError(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == ECONNRESET || e == ECONNREFUSED; }

void WarnReceiveError(int sock, int e) {
  if (IsSilentReceiveError(e)) return;
  char local[NET_ADDRSTRMAXLEN];
  Com_PrintWarningNoRedirect(CON_CHANNEL_NETWORK, "NET_GetPacket on (%s - %d): %s\n",
                             NET_AdrToStringMT(NET_SockToAdr(sock), local, sizeof(local)), sock,
                             NET_ErrorCodeString(e));
}

// Notes the sender of a received datagram; its length, or -1 (warned) when it filled the buffer.
int Delivered(net_address_t *from, const sockaddr_storage &sender, int sock, bool oversize, int length) {
  NET_SockadrToAdr(reinterpret_cast<const sockaddr *>(&sender), from);
  from->sock = sock;
  if (oversize) {
    Com_PrintWarningNoRedirect(CON_CHANNEL_NETWORK, "Oversize packet from %s\n", NET_AdrToString(from));
    return -1;
  }
  return length;
}

// The read requests of each batch: they name the same buffers every time, so they are made once;
// a read sets again only the address lengths the kernel wrote back.
struct batchRequests_t {
  bool made = false;
  mmsghdr messages[RECEIVE_BATCH];
  iovec vectors[RECEIVE_BATCH];
};
batchRequests_t batchRequests[2];

mmsghdr *BatchRequests(receiveBatch_t &b, int want) {
  batchRequests_t &r = batchRequests[&b - receiveBatches];
  if (!r.made) {
    for (int i = 0; i < RECEIVE_BATCH; ++i) {
      r.vectors[i].iov_base = const_cast<byte *>(BatchData(b, i));
      r.vectors[i].iov_len = i == 0 ? sizeof(netReceiveBuffer) : RECEIVE_SLOT_BYTES;
      msghdr &h = r.messages[i].msg_hdr;
      h = msghdr{};
      h.msg_name = &b.from[i];
      h.msg_iov = &r.vectors[i];
      h.msg_iovlen = 1;
    }
    r.made = true;
  }
  for (int i = 0; i < want; ++i) r.messages[i].msg_hdr.msg_namelen = sizeof(b.from[i]);
  return r.messages;
}

// Reads up to want datagrams of sock into its batch (which holds none pending): the count read,
// or -1 (the failure warned as a single receive warns it).
int ReadBatch(int sock, int want) {
  // The server has two UDP sockets; a third socket read here would take the IPv4 one's batch.
  receiveBatch_t &b = HasPending(receiveBatches[0]) ? receiveBatches[1] : receiveBatches[0];
  mmsghdr *messages = BatchRequests(b, want);
  b.sock = sock;
  b.next = b.count = 0;
  const int got = recvmmsg(sock, messages, static_cast<unsigned int>(want), 0, nullptr);
  if (got < 0) {
    WarnReceiveError(sock, errno);
    return -1;
  }
  for (int i = 0; i < got; ++i) {
    b.length[i] = static_cast<int>(messages[i].msg_len);
    b.truncated[i] = (messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
  }
  b.count = got;
  return got;
}

// The datagrams of a send batch (NET_BeginSendBatch to NET_FlushSendBatch): Sys_SendPacket copies
// each one here with its socket and address, and the flush hands them to the kernel in order, one
// sendmmsg for each run of datagrams on one socket, instead of a sendto each. A batch belongs to
// the thread that opened it (the main thread's send phase): another thread's datagrams go out at
// once, as they would without a batch. A datagram that does not fit sends the queue first.
constexpr int SEND_BATCH = 128;
constexpr int SEND_BATCH_BYTES = 262144;

struct sendBatch_t {
  int count = 0;
  int bytes = 0;
  int sock[SEND_BATCH];
  int offset[SEND_BATCH];
  int length[SEND_BATCH];
  bool broadcast[SEND_BATCH];
  socklen_t toLength[SEND_BATCH];
  sockaddr_storage to[SEND_BATCH];
  alignas(16) byte data[SEND_BATCH_BYTES];
};

sendBatch_t sendBatch;
thread_local bool sendBatchOpen;

// What a failed send means: nothing for a full queue, a refused peer or a broadcast without an
// address to send from; any other failure is warned.
void WarnSendError(int e, bool broadcast) {
  if (e == EAGAIN || e == EWOULDBLOCK || e == ECONNREFUSED) return;
  if (e == EADDRNOTAVAIL && broadcast) return;
  Com_PrintWarningNoRedirect(CON_CHANNEL_NETWORK, "NET_SendPacket: %s\n", NET_ErrorCodeString(e));
}

// Sends queued datagrams [first, end) of one socket: a datagram the kernel refuses is warned and
// passed, the others still go, as they would one sendto each.
void SendRun(int first, int end) {
  mmsghdr messages[SEND_BATCH];
  iovec vectors[SEND_BATCH];
  for (int i = first; i < end; ++i) {
    vectors[i - first].iov_base = sendBatch.data + sendBatch.offset[i];
    vectors[i - first].iov_len = static_cast<size_t>(sendBatch.length[i]);
    msghdr &h = messages[i - first].msg_hdr;
    h = msghdr{};
    h.msg_name = &sendBatch.to[i];
    h.msg_namelen = sendBatch.toLength[i];
    h.msg_iov = &vectors[i - first];
    h.msg_iovlen = 1;
  }
  const int sock = sendBatch.sock[first];
  for (int at = first; at < end;) {
    const int sent = sendmmsg(sock, messages + (at - first), static_cast<unsigned int>(end - at), 0);
    if (sent > 0) {
      at += sent;
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    WarnSendError(errno, sendBatch.broadcast[at]);
    ++at;
  }
}

void SendQueued() {
  for (int first = 0; first < sendBatch.count;) {
    int end = first + 1;
    while (end < sendBatch.count && sendBatch.sock[end] == sendBatch.sock[first]) ++end;
    SendRun(first, end);
    first = end;
  }
  sendBatch.count = 0;
  sendBatch.bytes = 0;
}

// Whether the datagram went into the open batch of this thread.
bool QueueDatagram(int sock, const void *data, int length, const sockaddr_storage &to, socklen_t toLength,
                   bool broadcast) {
  if (!sendBatchOpen || length > SEND_BATCH_BYTES) {
    if (sendBatchOpen) SendQueued();  // what was queued first goes first
    return false;
  }
  if (sendBatch.count == SEND_BATCH || sendBatch.bytes + length > SEND_BATCH_BYTES) SendQueued();
  const int i = sendBatch.count++;
  sendBatch.sock[i] = sock;
  sendBatch.offset[i] = sendBatch.bytes;
  sendBatch.length[i] = length;
  sendBatch.broadcast[i] = broadcast;
  sendBatch.to[i] = to;
  sendBatch.toLength[i] = toLength;
  std::memcpy(sendBatch.data + sendBatch.bytes, data, static_cast<size_t>(length));
  // Each datagram starts on 16 bytes, as a stack buffer of its own would.
  sendBatch.bytes += (length + 15) & ~15;
  return true;
}

}  // namespace

void NET_BeginSendBatch() { sendBatchOpen = true; }

void NET_FlushSendBatch() {
  if (!sendBatchOpen) return;
  SendQueued();
  sendBatchOpen = false;
}

int NET_EnabledBits() { return net_enabled ? net_enabled->current.integer : (NET_ENABLEV4 | NET_ENABLEV6); }

arboolean NET_ReadSetIsSet(const netReadSet_t *set, int sock) {
  if (set == nullptr || sock < 0) return qfalse;
  for (int i = 0; i < set->count; ++i) {
    if (set->sockets[i] == sock) return qtrue;
  }
  return qfalse;
}

const net_address_t *NET_GetDefaultCommunicationSocket(net_address_type_t type) {
  // An IPv4-family address never takes the IPv6 socket: a send on it could only fail.
  if (type == NA_IP || type == NA_TCP) return ip_socket != -1 ? &ip_bindaddr : nullptr;
  return ip6_socket != -1 ? &ip6_bindaddr : nullptr;
}

const net_address_t *NET_SockToAdr(int sock) {
  if (sock == -1) return nullptr;
  if (sock == ip_socket) return &ip_bindaddr;
  if (sock == ip6_socket) return &ip6_bindaddr;
  return nullptr;
}

const net_address_t *NET_GetLocalAddressList(int *count) {
  int n = 0;
  if (ip_socket != -1) localAddressList[n++] = ip_bindaddr;
  if (ip6_socket != -1) localAddressList[n++] = ip6_bindaddr;
  *count = n;
  return localAddressList;
}

int NET_IP4Socket(const char *net_interface, int port, int *err, arboolean tcp) {
  return OpenSocket(SOCKET_IP4, net_interface, port, err, tcp);
}

int NET_IP6Socket(const char *net_interface, int port, int *err, arboolean tcp) {
  return OpenSocket(SOCKET_IP6, net_interface, port, err, tcp);
}

int NET_IPSocket(const char *net_interface, int port, int *err, arboolean tcp) {
  return OpenSocket(SOCKET_IP_DUALSTACK, net_interface, port, err, tcp);
}

void NET_OpenIP() {
  int port4 = net_port->current.integer;
  int tries4 = 1;
  if (port4 == 0) {
    port4 = PORT_SERVER;
    tries4 = PORT_TRIES;
  }
  int port6 = net_port6->current.integer;
  int tries6 = 1;
  if (port6 == 0) {
    port6 = port4;
    tries6 = tries4;
  }

  MarkSocketsClosed();
  NET_GetLocalAddress();

  const int bits = net_enabled->current.integer;
  bool v6Wanted = false;
  bool v4Wanted = false;
  if (bits & NET_ENABLEV6) v6Wanted = OpenFamily(true, port6, tries6);
  if (bits & NET_ENABLEV4) v4Wanted = OpenFamily(false, port4, tries4);

  if (v4Wanted && tcp_socket == -1) Com_Error(ERR_FATAL, "Could not bind to a IPv4 network socket");
  if (v6Wanted && tcp6_socket == -1) Com_Error(ERR_FATAL, "Could not bind to a IPv6 network socket");
  if (!v4Wanted && !v6Wanted) Com_Error(ERR_FATAL, "No IPv4 or IPv6 support");
  MarkWaitSetStale();
}

void NET_Config(arboolean enableNetworking) {
  // A change is read before registering: re-registering a string cvar marks it modified even when
  // its text stays the same, and net_restart must not reopen the sockets for that.
  bool changed = false;
  for (const char *name : WATCHED_CVARS) {
    if (cvar_record_t *var = Cvar_FindVar(name)) changed = var->modified || changed;
  }

  net_enabled = Cvar_RegisterInt("net_enabled", NET_ENABLEV4 | NET_ENABLEV6, 0, 8, CVAR_ARCHIVE_LATCH,
                                 "Enables / Disables Network");
  net_ip = Cvar_RegisterString("net_ip", "0.0.0.0", CVAR_LATCHED, "Default Network Address");
  net_ip6 = Cvar_RegisterString("net_ip6", "::", CVAR_LATCHED, "Default IPv6 Network Address");
  net_port = Cvar_RegisterInt("net_port", 0, 0, 65535, CVAR_LATCHED, "Network Port Server will listen on");
  net_port6 = Cvar_RegisterInt("net_port6", 0, 0, 65535, CVAR_LATCHED, "IPv6 Network Port Server will listen on");
  net_mcast6addr = Cvar_RegisterString("net_mcast6addr", "ff08::6172:6475:6e6e:6574", CVAR_ARCHIVE_LATCH,
                                       "IPv6 Network multicast address");
  net_mcast6iface = Cvar_RegisterInt("net_mcast6iface", 0, 0, 65535, CVAR_ARCHIVE_LATCH,
                                     "IPv6 Network multicast interface");
  net_dropsim = Cvar_RegisterInt("net_dropsim", 0, 0, 100, 0, "Net enable packetloss simulation");

  for (cvar_record_t *var : {net_enabled, net_ip, net_ip6, net_port, net_port6, net_mcast6addr}) {
    Cvar_ClearModified(var);
  }

  const int wanted = net_enabled->current.integer ? enableNetworking : 0;
  if (!changed && wanted == networkingEnabled) return;
  if (wanted == networkingEnabled) {
    if (wanted == 0) return;
    StopNetworking();
    StartNetworking();
    return;
  }
  if (wanted) {
    networkingEnabled = wanted;
    StartNetworking();
  } else {
    networkingEnabled = 0;
    StopNetworking();
  }
}

void NET_Restart_f() { NET_Config(networkingEnabled); }

void NET_Init() {
  MarkSocketsClosed();
  NET_Config(qtrue);
  NET_TcpServerInit();
  Cmd_AddCommand("net_restart", NET_Restart_f);
}

void NET_Shutdown() {
  if (!networkingEnabled) return;
  Com_Printf(CON_CHANNEL_NETWORK, "---- Network shutdown ----\n");
  NET_Config(qfalse);
  Com_Printf(CON_CHANNEL_NETWORK, "--------------------------\n");
}

namespace {

// One datagram straight from the socket (none of its datagrams is pending in a batch).
int ReadOne(net_address_t *from, void *buffer, int size, int sock) {
  sockaddr_storage sadr;
  socklen_t len = sizeof(sadr);
  const ssize_t ret = recvfrom(sock, buffer, static_cast<size_t>(size), 0, reinterpret_cast<sockaddr *>(&sadr), &len);
  if (ret < 0) {
    WarnReceiveError(sock, errno);
    return -1;
  }
  return Delivered(from, sadr, sock, ret >= size, static_cast<int>(ret));
}

}  // namespace

int NET_GetPacket(net_address_t *from, void *buffer, int size, int sock) {
  if (sock == -1) return -1;
  if (receiveBatch_t *b = PendingBatchOf(sock)) {
    const int slot = b->next++;
    const int length = b->length[slot];
    const bool oversize = b->truncated[slot] || length >= size;
    if (!oversize && BatchData(*b, slot) != buffer) memcpy(buffer, BatchData(*b, slot), static_cast<size_t>(length));
    return Delivered(from, b->from[slot], sock, oversize, length);
  }
  return ReadOne(from, buffer, size, sock);
}

void NET_UDPPacketEvent(net_address_t *from, void *data, int len) {
  int consumed = 0;
  if (PHandler_EventHandled(PLUGINS_ONUDPNETEVENT)) PHandler_Event(PLUGINS_ONUDPNETEVENT, from, data, len, &consumed);
  if (consumed) return;
  msg_t msg;
  MSG_InitReadOnly(&msg, static_cast<const byte *>(data), len);
  // A client message that came in fragments is rebuilt in place of its last datagram, so the
  // message may grow to the whole receive buffer, not just to the datagram it arrived in.
  if (data == netReceiveBuffer) msg.maxSize = sizeof(netReceiveBuffer);
  SV_PacketEvent(from, &msg);
}

namespace {

bool DroppedBySimulation() {
  const int dropsim = net_dropsim ? net_dropsim->current.integer : 0;
  return dropsim > 0 && dropsim <= 100 && rand() % DROPSIM_RANGE <= dropsim;
}

}  // namespace

int NET_Event(int sock) {
  if (sock == -1) return 0;
  net_address_t from;
  readPace_t &pace = PaceOf(sock);
  if (pace.single && !PendingBatchOf(sock)) {
    const bool dense = com_uFrameTime - pace.lastUsec < SINGLE_READ_GAP_USEC;
    pace.lastUsec = com_uFrameTime;
    if (!dense || pace.closeReadsLeft > 0) {
      // A read after a pause starts the count over: the next close one reads in a batch.
      pace.closeReadsLeft = dense ? pace.closeReadsLeft - 1 : 0;
      const int len = ReadOne(&from, netReceiveBuffer, sizeof(netReceiveBuffer), sock);
      if (len > 0 && !DroppedBySimulation()) NET_UDPPacketEvent(&from, netReceiveBuffer, len);
      return 0;
    }
    pace.single = false;
  }
  bool queueEmpty = false;  // the last read found no more than it brought
  for (int i = 0; i < MAX_DATAGRAMS_PER_WAIT; ++i) {
    if (!PendingBatchOf(sock)) {
      if (queueEmpty) return 0;
      const int want = MAX_DATAGRAMS_PER_WAIT - i < RECEIVE_BATCH ? MAX_DATAGRAMS_PER_WAIT - i : RECEIVE_BATCH;
      const int got = ReadBatch(sock, want);
      if (got <= 0) return 0;
      queueEmpty = got < want;
      // A handler may have closed the socket and opened another under the same record.
      readPace_t &now = PaceOf(sock);
      now.single = got == 1 && want > 1;
      now.closeReadsLeft = now.single ? CLOSE_SINGLE_READS : 0;
      now.lastUsec = com_uFrameTime;
    }
    const int len = NET_GetPacket(&from, netReceiveBuffer, sizeof(netReceiveBuffer), sock);
    if (len <= 0) return 0;
    if (DroppedBySimulation()) continue;
    NET_UDPPacketEvent(&from, netReceiveBuffer, len);
  }
  return 1;
}

namespace {

// Waits on the sockets; the count ready, 0 on time-out, -1 on failure. Fills set with them.
int WaitForSockets(const int (&sockets)[WAIT_SOCKETS], const timespec &timeout, netReadSet_t *set) {
  consoleInputSeen = consoleInput_t::UNKNOWN;
  if (RefreshWaitSet(sockets)) {
    epoll_event events[WAIT_SOCKETS + 1];
    const int ready = epoll_pwait2(waitSet, events, WAIT_SOCKETS + 1, &timeout, nullptr);
    if (ready >= 0 || errno != ENOSYS) {
      bool console = false;
      for (int i = 0; i < ready; ++i) {
        if (consoleInputInSet && events[i].data.fd == consoleInputFd) {
          console = true;
        } else {
          set->sockets[set->count++] = events[i].data.fd;
        }
      }
      if (consoleInputInSet && ready >= 0) consoleInputSeen = console ? consoleInput_t::READY : consoleInput_t::QUIET;
      return ready < 0 ? ready : set->count;
    }
    close(waitSet);  // a kernel without the timespec wait: poll from now on
    waitSet = -1;
  }
  pollfd fds[WAIT_SOCKETS];
  int n = 0;
  for (int sock : sockets) {
    if (sock == -1) continue;
    fds[n].fd = sock;
    fds[n].events = POLLIN;
    fds[n].revents = 0;
    ++n;
  }
  const int ready = ppoll(fds, static_cast<nfds_t>(n), &timeout, nullptr);
  for (int i = 0; i < n && ready > 0; ++i) {
    if (fds[i].revents) set->sockets[set->count++] = fds[i].fd;
  }
  return ready;
}

}  // namespace

int NET_Sleep(unsigned int usec) {
  NET_FlushSendBatch();  // nothing waits with datagrams held back
  // Listeners that a serving thread accepts on would only wake this wait for nothing to do.
  const bool acceptHere = !NET_TcpAcceptThreadRunning();
  const int sockets[WAIT_SOCKETS] = {ip_socket, ip6_socket, acceptHere ? tcp_socket : -1,
                                     acceptHere ? tcp6_socket : -1};
  int count = 0;
  for (int sock : sockets) count += sock != -1;
  // A wait of a second or more is no wait at all.
  const unsigned int waitUsec = usec < USEC_PER_SEC ? usec : 0;
  if (count == 0) {
    consoleInputSeen = consoleInput_t::UNKNOWN;
    Sys_Sleep(static_cast<int>(usec / 1000));
    return 0;
  }

  // Datagrams read but not handed on yet are input already there: no waiting for them.
  const bool pending = PendingBatchOf(ip_socket) || PendingBatchOf(ip6_socket);
  timespec timeout{0, pending ? 0 : static_cast<long>(waitUsec) * 1000};
  netReadSet_t set{};
  const int ready = WaitForSockets(sockets, timeout, &set);
  if (ready < 0) {
    if (errno != EINTR) {
      Com_PrintWarningNoRedirect(CON_CHANNEL_NETWORK, "NET_Sleep: select() syscall failed: %s\n", NET_ErrorString());
    }
    return 0;
  }
  if (ready == 0 && !pending) return 0;
  for (int sock : {ip_socket, ip6_socket}) {
    if (sock != -1 && PendingBatchOf(sock) && !NET_ReadSetIsSet(&set, sock)) set.sockets[set.count++] = sock;
  }

  int limited = 0;
  // Sockets may close inside the handlers (a net_restart from a packet): check each again.
  if (ip6_socket != -1 && NET_ReadSetIsSet(&set, ip6_socket)) limited |= NET_Event(ip6_socket);
  if (ip_socket != -1 && NET_ReadSetIsSet(&set, ip_socket)) limited |= NET_Event(ip_socket);
  if ((tcp_socket != -1 && NET_ReadSetIsSet(&set, tcp_socket)) ||
      (tcp6_socket != -1 && NET_ReadSetIsSet(&set, tcp6_socket))) {
    limited |= NET_TcpServerConnectEvent(&set);
  }
  return limited ? 1 : 0;
}

void NET_WatchConsoleInput(int fd) {
  if (fd == consoleInputFd) return;
  consoleInputFd = fd;
  consoleInputSeen = consoleInput_t::UNKNOWN;
  MarkWaitSetStale();
}

bool NET_TakeConsoleInputQuiet() {
  const bool quiet = consoleInputSeen == consoleInput_t::QUIET;
  consoleInputSeen = consoleInput_t::UNKNOWN;
  return quiet;
}

void NET_Clear() {
  for (int sock : {ip_socket, ip6_socket}) {
    if (sock == -1) continue;
    DropPending(sock);
    sockaddr_storage from;
    socklen_t len = sizeof(from);
    while (recvfrom(sock, netClearBuffer, sizeof(netClearBuffer), 0, reinterpret_cast<sockaddr *>(&from), &len) >= 0) {
      len = sizeof(from);
    }
  }
}

int Sys_SendPacket(int length, const void *data, const net_address_t *to) {
  const int type = to->type;
  if (type != NA_BROADCAST && type != NA_IP && type != NA_IP6 && type != NA_MULTICAST6) {
    Com_Error(ERR_FATAL, "Sys_SendPacket: bad address type");
  }
  const int sock = to->sock;
  if (sock == -1 || sock == 0) return 0;
  // No multicast group is ever joined and nothing builds such an address: refused, never sent.
  if (type == NA_MULTICAST6) return 0;

  sockaddr_storage sadr;
  const socklen_t len = NET_AdrToSockadr(to, &sadr);
  if (len == 0) return 0;
  if (QueueDatagram(sock, data, length, sadr, len, type == NA_BROADCAST)) return 1;
  if (sendto(sock, data, static_cast<size_t>(length), 0, reinterpret_cast<const sockaddr *>(&sadr), len) >= 0) {
    return 1;
  }
  WarnSendError(errno, type == NA_BROADCAST);
  return 0;
}

int NET_GetHostPort() { return net_port ? net_port->current.integer : 0; }

const char *NET_GetHostAddress(char *s, int len) {
  // Unsigned: a port above 32767 must not print as a negative number.
  Com_sprintf(s, len, "%s:%hu\n", net_ip ? net_ip->current.string : "",
              static_cast<unsigned short>(NET_GetHostPort()));
  return s;
}

unsigned int NET_TimeGetTime() { return static_cast<unsigned int>(com_frameTime); }
