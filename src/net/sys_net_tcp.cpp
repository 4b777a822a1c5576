// TCP on the game port: accepting connections into the 120-slot table, polling and serving them,
// handing their data to the registered services, and outgoing connections. Opening the listening
// sockets and the network wait belong to sys_net; the services' protocols belong to their owners.
#include "net/net_tcp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/common.h"
#include "core/sys_thread.h"
#include "net/net_address_local.h"

namespace {

constexpr int TCP_ERROR_TEXT_SIZE = 256;

struct tcpServer_t {
  // One entry per slot, in slot order: every slot with a socket is polled (fd -1 is skipped by
  // poll), with POLLOUT added while its service wants to hear of writability.
  pollfd pollList[MAX_TCPCONNECTIONS];
  int highestSocket;          // -1 when no connection is open
  uint64_t lastAttackWarnTime;
  tcpConnection_t connections[MAX_TCPCONNECTIONS];
};

tcpServer_t tcpServer;
tcpEventHandler_t tcpevents[MAX_TCPEVENTS];
const tcpAcceptThread_t *acceptThread;  // main thread only, as are its start and stop
bool acceptThreadRunning;
byte tcpReceiveBuffer[TCP_RECEIVE_BUFFER_SIZE];  // main thread only: one connection served at a time

// Time comparisons by difference, so the 32-bit millisecond clock may wrap.
bool NET_TimeBefore(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

bool NET_WouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

void NET_TcpCopyErrorText(int err, char *errortext, int maxerrorlen) {
  if (errortext == nullptr || maxerrorlen <= 0) return;
  errno = err;
  NET_ErrorStringMT(errortext, maxerrorlen);
}

// A rebuild in the middle of a poll's walk keeps the results of the slots it did not change.
void NET_TcpPollAdd(int slot, int sock) {
  if (tcpServer.pollList[slot].fd != sock) tcpServer.pollList[slot].revents = 0;
  tcpServer.pollList[slot].fd = sock;
  tcpServer.pollList[slot].events = POLLIN;
  if (sock > tcpServer.highestSocket) tcpServer.highestSocket = sock;
}

void NET_TcpSetWantWrite(int slot, bool want) {
  tcpConnection_t *conn = &tcpServer.connections[slot];
  conn->wantwrite = want ? 1 : 0;
  if (want) {
    tcpServer.pollList[slot].events |= POLLOUT;
  } else {
    tcpServer.pollList[slot].events &= static_cast<short>(~POLLOUT);
  }
}

const tcpEventHandler_t *NET_TcpFindService(int serviceId) {
  for (const tcpEventHandler_t &handler : tcpevents) {
    if (handler.event != nullptr && handler.serviceId == serviceId) return &handler;
  }
  return nullptr;
}

// Closes the connection's current socket, if it still has one (a handler may have closed it).
void NET_TcpCloseConnection(tcpConnection_t *conn) {
  if (conn->remote.sock > 0) NET_TcpCloseSocket(conn->remote.sock);
}

}  // namespace

// Any thread: its warnings go through the printers, which any thread may use.
int NET_TcpAcceptFrom(int listener, net_address_t *out) {
  sockaddr_storage from;
  socklen_t fromlen = sizeof(from);
  // Non-blocking from the accept itself: one system call a connection less than a later ioctl.
  const int sock = accept4(listener, reinterpret_cast<sockaddr *>(&from), &fromlen, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (sock < 0) {
    const int err = errno;
    // ECONNABORTED is how this system reports a peer that reset before the accept.
    if (!NET_WouldBlock(err) && err != ECONNRESET && err != ECONNABORTED) {
      Com_PrintWarning(CON_CHANNEL_NETWORK, "NET_TcpServerConnectRequest: %s\n", NET_ErrorCodeString(err));
    }
    return 0;
  }
  NET_SockadrToAdr(reinterpret_cast<const sockaddr *>(&from), out);
  out->type = out->type == NA_IP6 ? NA_TCP6 : NA_TCP;
  out->sock = sock;
  return 1;
}

namespace {

// Serves one ready connection: its data (none when it was only writable) goes to its service.
void NET_TcpServeConnection(int slot) {
  tcpConnection_t *conn = &tcpServer.connections[slot];
  const int sock = conn->remote.sock;
  char errortext[TCP_ERROR_TEXT_SIZE];
  int length = NET_TcpClientGetData(sock, tcpReceiveBuffer, sizeof(tcpReceiveBuffer), errortext,
                                    sizeof(errortext));
  if (length == NET_WANT_READ) {
    length = 0;
  } else if (length < 0) {
    Com_PrintWarningNoRedirect(CON_CHANNEL_NETWORK, "NET_GetTcpPacket recv() syscall failed: %s\n", errortext);
    NET_TcpCloseConnection(conn);
    return;
  } else if (length == 0) {
    NET_TcpCloseConnection(conn);
    return;
  } else {
    conn->lastMsgTime = NET_TimeGetTime() + 1;
    conn->served = 1;
  }

  const int result = NET_TCPPacketEvent(conn, tcpReceiveBuffer, length, &conn->context, &conn->serviceId);
  if (conn->remote.sock != sock) return;  // closed while it was handled
  if (result == 1) {
    if (!conn->wantwrite) NET_TcpSetWantWrite(slot, true);
  } else if (result == 0 && conn->wantwrite) {
    NET_TcpSetWantWrite(slot, false);
  }
}

bool NET_TcpFamilyOf(int type, int *family) {
  if (type == NA_IP || type == NA_TCP) {
    *family = AF_INET;
  } else if (type == NA_IP6 || type == NA_TCP6) {
    *family = AF_INET6;
  } else {
    return false;
  }
  return true;
}

// Runs on worker threads too: only the caller's buffers and the MT printers.
int NET_TcpClientConnectInternal(const char *remoteAdr, const net_address_t *remote, const net_address_t *source,
                                 bool silent, int timeoutSec) {
  char adrText[NET_ADDRSTRMAXLEN];
  net_address_t adr;
  if (remoteAdr != nullptr) {
    if (!silent) Com_Printf(CON_CHANNEL_NETWORK, "Connecting to: %s\n", remoteAdr);
    if (!NET_StringToAdr(remoteAdr, &adr, NA_UNSPEC)) {
      if (!silent) Com_PrintWarning(CON_CHANNEL_NETWORK, "Couldn't resolve: %s\n", remoteAdr);
      return -1;
    }
    if (!silent) {
      Com_Printf(CON_CHANNEL_NETWORK, "Resolved %s to: %s\n", remoteAdr, NET_AdrToStringMT(&adr, adrText, sizeof(adrText)));
    }
  } else {
    adr = *remote;
  }

  int family = 0;
  const bool knownFamily = NET_TcpFamilyOf(adr.type, &family);
  if (source != nullptr) {
    int sourceFamily = 0;
    if (!knownFamily || !NET_TcpFamilyOf(source->type, &sourceFamily) || sourceFamily != family) {
      if (!silent) {
        Com_PrintWarning(CON_CHANNEL_NETWORK, "NET_TCPConnect: Protocol family mismatch for source and destination\n");
      }
      return -1;
    }
  }

  const int sock = knownFamily ? socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP) : -1;
  if (sock < 0) {
    if (!knownFamily) errno = EAFNOSUPPORT;
    if (!silent) Com_PrintWarning(CON_CHANNEL_NETWORK, "NET_TCPConnect: socket: %s\n", NET_ErrorString());
    return -1;
  }
  int on = 1;
  if (ioctl(sock, FIONBIO, &on) < 0) {
    if (!silent) Com_PrintWarning(CON_CHANNEL_NETWORK, "NET_TCPIPSocket: ioctl FIONBIO: %s\n", NET_ErrorString());
    close(sock);
    return -1;
  }
  sockaddr_storage sa;
  if (source != nullptr) {
    const socklen_t len = NET_AdrToSockadr(source, &sa);
    if (bind(sock, reinterpret_cast<sockaddr *>(&sa), len) < 0) {
      if (!silent) Com_PrintWarning(CON_CHANNEL_NETWORK, "NET_TcpClientConnect: bind: %s\n", NET_ErrorString());
      close(sock);
      return -1;
    }
  }

  const socklen_t len = NET_AdrToSockadr(&adr, &sa);
  if (connect(sock, reinterpret_cast<sockaddr *>(&sa), len) == 0) return sock;
  int result = NET_TCP_CONNECT_FAILED;
  if (errno == EINPROGRESS || errno == EWOULDBLOCK || errno == EINTR) {
    if (timeoutSec <= 0) return sock;
    result = NET_TcpWaitForSocketIsReady(sock, timeoutSec);
    if (result == NET_TCP_READY) return sock;
  }
  if (!silent) {
    if (result == NET_TCP_NOT_READY) {
      Com_PrintWarning(CON_CHANNEL_NETWORK, "NET_TcpConnect: Connecting to: %s timed out\n",
                       NET_AdrToStringMT(&adr, adrText, sizeof(adrText)));
    } else if (result == NET_TCP_WAIT_FAILED) {
      Com_PrintWarning(CON_CHANNEL_NETWORK, "NET_TcpConnect: select() syscall failed: %s\n", NET_ErrorString());
    } else {
      Com_PrintWarning(CON_CHANNEL_NETWORK, "NET_TCPOpenConnection: connect error: %s\n", NET_ErrorString());
    }
  }
  close(sock);
  return -1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Service registry

int NET_TCPAddEventType(tcpServiceEvent_t event, tcpServiceIdentEvent_t ident, tcpServiceClosed_t closed,
                        int serviceId) {
  if (event == nullptr || ident == nullptr) {
    Com_Error(ERR_FATAL, "NET_TCPAddEventType: NULL tcpevent or tcpserviceidentevent handler");
  }
  if (serviceId == 0) Com_Error(ERR_FATAL, "NET_TCPAddEventType: NULL serviceId");
  int i = 0;
  for (; i < MAX_TCPEVENTS && tcpevents[i].event != nullptr; i++) {
    if (tcpevents[i].ident == ident) {
      Com_Error(ERR_FATAL, "NET_TCPAddEventType: Attempt to add an already defined redirect function twice.");
    }
  }
  if (i == MAX_TCPEVENTS) {
    Com_Error(ERR_FATAL,
              "NET_TCPAddEventType: Out of redirect handles. Increase MAX_TCPEVENTS to add more redirect "
              "destinations");
  }
  tcpevents[i].serviceId = serviceId;
  tcpevents[i].event = event;
  tcpevents[i].closed = closed;
  tcpevents[i].ident = ident;
  return serviceId;
}

int NET_TCPPacketEvent(tcpConnection_t *connection, byte *data, int length, int *context, int *serviceId) {
  msg_t msg;
  if (*serviceId == -1) {
    if (length == 0) return 0;
    if (length < TCP_MIN_IDENT_BYTES) {
      NET_TcpCloseConnection(connection);
      return 0;
    }
    for (const tcpEventHandler_t &handler : tcpevents) {
      if (handler.event == nullptr || handler.ident == nullptr) continue;
      MSG_InitReadOnly(&msg, data, length);
      if (handler.ident(connection, &msg, context)) {
        *serviceId = handler.serviceId;
        break;
      }
    }
    // Nobody's protocol: the bytes are dropped, and the idle rule ends the connection.
    if (*serviceId == -1) return 0;
  }

  const tcpEventHandler_t *handler = NET_TcpFindService(*serviceId);
  if (handler == nullptr) {
    Com_PrintError(CON_CHANNEL_NETWORK, "NET_TCPPacketEvent: Bad serviceId: %x\n", static_cast<unsigned>(*serviceId));
    NET_TcpCloseConnection(connection);
    return 0;
  }
  MSG_InitReadOnly(&msg, data, length);
  const int result = handler->event(connection, &msg, *context);
  if (result == -1) {
    NET_TcpCloseConnection(connection);
    return 0;
  }
  return result == 1 ? 1 : 0;
}

void NET_TCPConnectionClosed(tcpConnection_t *connection, int context, int serviceId) {
  const tcpEventHandler_t *handler = NET_TcpFindService(serviceId);
  if (handler != nullptr && handler->closed != nullptr) handler->closed(connection, context);
}

// ---------------------------------------------------------------------------------------------
// Accepting

void NET_TcpSetAcceptThread(const tcpAcceptThread_t *owner) {
  NET_TcpAcceptThreadStop();
  acceptThread = owner;
  NET_TcpAcceptThreadStart();
}

bool NET_TcpAcceptThreadRunning() { return acceptThreadRunning; }

void NET_TcpAcceptThreadStart() {
  if (acceptThread == nullptr || acceptThreadRunning || (tcp_socket < 0 && tcp6_socket < 0)) return;
  // A thread that could not start leaves the accepts here, where they always worked.
  acceptThreadRunning = acceptThread->start(tcp_socket, tcp6_socket);
}

void NET_TcpAcceptThreadStop() {
  if (!acceptThreadRunning) return;
  acceptThreadRunning = false;
  acceptThread->stop();
}

// ---------------------------------------------------------------------------------------------
// Server table

void NET_TcpServerInit() {
  tcpServer.highestSocket = -1;
  for (int i = 0; i < MAX_TCPCONNECTIONS; i++) {
    std::memset(&tcpServer.connections[i], 0, sizeof(tcpConnection_t));
    tcpServer.connections[i].remote.sock = -1;
    tcpServer.pollList[i].fd = -1;
    tcpServer.pollList[i].events = 0;
    tcpServer.pollList[i].revents = 0;
  }
}

const tcpConnection_t *NET_TcpServerConnection(int index) {
  if (index < 0 || index >= MAX_TCPCONNECTIONS) return nullptr;
  return &tcpServer.connections[index];
}

void NET_TcpServerRebuildFDList() {
  tcpServer.highestSocket = -1;
  for (int i = 0; i < MAX_TCPCONNECTIONS; i++) {
    const tcpConnection_t *conn = &tcpServer.connections[i];
    if (conn->remote.sock > 0) {
      NET_TcpPollAdd(i, conn->remote.sock);
      if (conn->wantwrite) tcpServer.pollList[i].events |= POLLOUT;
    } else {
      tcpServer.pollList[i].fd = -1;
      tcpServer.pollList[i].events = 0;
      tcpServer.pollList[i].revents = 0;
    }
  }
}

void NET_TcpServerOpenConnection(const net_address_t *remote) {
  const uint32_t now = NET_TimeGetTime();
  int taken = -1;
  int oldest = -1;
  int unservedFromAddress = 0;
  int oldestUnserved = -1;
  for (int i = 0; i < MAX_TCPCONNECTIONS; i++) {
    const tcpConnection_t *conn = &tcpServer.connections[i];
    const bool unclaimedFromAddress =
        conn->remote.sock > 0 && conn->serviceId == -1 && NET_CompareBaseAdr(&conn->remote, remote);
    // One that has not been read yet is kept beside the newcomer (up to a few per address), so
    // that a browser's parallel requests all arrive.
    if (unclaimedFromAddress && !conn->served) {
      ++unservedFromAddress;
      if (oldestUnserved == -1 || NET_TimeBefore(conn->lastMsgTime, tcpServer.connections[oldestUnserved].lastMsgTime)) {
        oldestUnserved = i;
      }
    } else if (conn->remote.sock <= 0 || unclaimedFromAddress) {
      // A connection that a service has claimed (a logged-in console) is never replaced by a newer
      // one from its address: the service's own limit rules there.
      taken = i;
      break;
    }
    if (conn->keepIdle) continue;  // a logged-in session never gives way
    if (oldest == -1 || NET_TimeBefore(conn->lastMsgTime, tcpServer.connections[oldest].lastMsgTime)) {
      oldest = i;
    }
  }
  if (unservedFromAddress >= TCP_MAX_UNSERVED_PER_ADDRESS) {
    taken = oldestUnserved;
  } else if (taken == -1) {
    // Every slot holds another address: only one idle for more than 320 ms gives way.
    if (oldest != -1 && NET_TimeBefore(tcpServer.connections[oldest].lastMsgTime + TCP_FLOOD_IDLE_MSEC, now + 1)) {
      taken = oldest;
    } else {
      close(remote->sock);
      if (tcpServer.lastAttackWarnTime + TCP_FLOOD_IDLE_MSEC < static_cast<uint64_t>(now) + 1) {
        tcpServer.lastAttackWarnTime = static_cast<uint64_t>(now) + 1;
        Com_PrintWarning(CON_CHANNEL_NETWORK, "Possible Denial of Service Attack, Dropping connectrequest from: %s\n",
                         NET_AdrToString(remote));
      }
      return;
    }
  }

  tcpConnection_t *conn = &tcpServer.connections[taken];
  if (conn->remote.sock > 0) NET_TcpCloseSocket(conn->remote.sock);
  conn->remote = *remote;
  conn->lastMsgTime = now + 1;
  conn->serviceId = -1;
  conn->context = -1;
  conn->wantwrite = 0;
  conn->keepIdle = 0;
  conn->served = 0;
  NET_TcpPollAdd(taken, remote->sock);
  // The address is formatted only for a developer who sees the line: every connection comes here.
  if (Com_IsDeveloper()) {
    Com_DPrintf(CON_CHANNEL_NETWORK, "Opening a new TCP server connection. Sock: %d Index: %d From:%s\n", remote->sock,
                taken, NET_AdrToString(remote));
  }
}

int NET_TcpServerConnectRequest(net_address_t *out, const netReadSet_t *readSet) {
  // Both listeners are asked: a drained IPv4 listener must not hold back pending IPv6 peers.
  if (tcp_socket >= 0 && NET_ReadSetIsSet(readSet, tcp_socket) && NET_TcpAcceptFrom(tcp_socket, out)) return 1;
  if (tcp6_socket >= 0 && NET_ReadSetIsSet(readSet, tcp6_socket) && NET_TcpAcceptFrom(tcp6_socket, out)) {
    return 1;
  }
  return 0;
}

int NET_TcpServerConnectEvent(const netReadSet_t *readSet) {
  for (int i = 0; i < TCP_MAX_ACCEPTS_PER_WAIT; i++) {
    net_address_t remote;
    if (!NET_TcpServerConnectRequest(&remote, readSet)) return 0;
    NET_TcpServerOpenConnection(&remote);
  }
  return 1;
}

void NET_TcpServerPacketEventLoop() {
  if (acceptThreadRunning) acceptThread->pass();
  if (tcpServer.highestSocket < 0) return;
  const int ready = poll(tcpServer.pollList, MAX_TCPCONNECTIONS, 0);
  if (ready < 0) {
    if (errno != EINTR) {
      Com_PrintWarningNoRedirect(CON_CHANNEL_NETWORK, "NET_TcpServerPacketEventLoop: select() syscall failed: %s\n",
                                 NET_ErrorString());
    }
    return;
  }
  if (ready == 0) return;

  const uint32_t now = NET_TimeGetTime();
  // Every connection that is ready is served in this pass: with many slow peers one per pass
  // would keep an operator waiting a frame for each of them. The ready ones are noted first, as
  // serving and closing change the table; the others are closed once idle for more than 3 s.
  int readySlot[MAX_TCPCONNECTIONS];
  int readySocket[MAX_TCPCONNECTIONS];
  int readyCount = 0;
  for (int i = 0; i < MAX_TCPCONNECTIONS; i++) {
    tcpConnection_t *conn = &tcpServer.connections[i];
    const pollfd *entry = &tcpServer.pollList[i];
    if (conn->remote.sock <= 0) continue;
    // Errors and hang-ups count as ready: serving them finds the closed or failed socket.
    if (entry->fd == conn->remote.sock && (entry->revents & (POLLIN | POLLOUT | POLLERR | POLLHUP | POLLNVAL)) != 0) {
      readySlot[readyCount] = i;
      readySocket[readyCount] = conn->remote.sock;
      ++readyCount;
    } else if (!conn->keepIdle && NET_TimeBefore(conn->lastMsgTime + TCP_IDLE_TIMEOUT_MSEC, now + 1)) {
      NET_TcpCloseConnection(conn);
    }
  }
  for (int k = 0; k < readyCount; k++) {
    // A connection closed while another was served may have given its socket number to nobody
    // else yet; only the same connection is served.
    if (tcpServer.connections[readySlot[k]].remote.sock == readySocket[k]) NET_TcpServeConnection(readySlot[k]);
  }
}

void NET_TcpServerCloseConnections() {
  for (tcpConnection_t &conn : tcpServer.connections) {
    if (conn.remote.sock <= 0) continue;
    Com_Printf(CON_CHANNEL_NETWORK, "Close TCP serversocket: %d\n", conn.remote.sock);
    NET_TcpCloseSocket(conn.remote.sock);
  }
}

void NET_TcpCloseSocket(int socket) {
  // 0 is the "unset" socket of a cleared record, never one of ours: closing it would close stdin.
  if (socket <= 0) return;
  close(socket);
  // Only the main thread owns the table. A worker's socket is never in it, and once closed its
  // number may already belong to a connection the main thread just accepted.
  if (!Sys_IsMainThread()) return;
  for (int i = 0; i < MAX_TCPCONNECTIONS; i++) {
    tcpConnection_t *conn = &tcpServer.connections[i];
    if (conn->remote.sock != socket) continue;
    // The slot is free before the service hears of it, so a service that closes again from its
    // handler finds nothing left to close. It gets the record as it was.
    tcpConnection_t ended = *conn;
    conn->lastMsgTime = 0;
    conn->remote.sock = -1;
    conn->wantwrite = 0;
    NET_TcpServerRebuildFDList();
    NET_TCPConnectionClosed(&ended, ended.context, ended.serviceId);
    return;
  }
}

// ---------------------------------------------------------------------------------------------
// Sends, receives and outgoing connections (any thread)

int NET_TcpSendData(int socket, const void *data, int length, char *errortext, int maxerrorlen) {
  if (socket <= 0) return NET_TCP_ERROR;
  // MSG_NOSIGNAL: a peer that has gone must give an error here, never SIGPIPE.
  const ssize_t sent = send(socket, data, static_cast<size_t>(length), MSG_NOSIGNAL);
  if (sent >= 0) return static_cast<int>(sent);
  const int err = errno;
  if (NET_WouldBlock(err)) return NET_WANT_WRITE;
  if (err == ECONNRESET || err == EPIPE) {
    // A send after the peer closed is what the other platform reports as a reset.
    NET_TcpCopyErrorText(ECONNRESET, errortext, maxerrorlen);
    return NET_CONNRESET;
  }
  NET_TcpCopyErrorText(err, errortext, maxerrorlen);
  return NET_TCP_ERROR;
}

int NET_TcpClientGetData(int socket, void *buffer, int size, char *errortext, int maxerrorlen) {
  if (socket <= 0) return NET_TCP_ERROR;
  const ssize_t received = recv(socket, buffer, static_cast<size_t>(size), 0);
  if (received >= 0) return static_cast<int>(received);
  const int err = errno;
  if (NET_WouldBlock(err)) return NET_WANT_READ;
  NET_TcpCopyErrorText(err, errortext, maxerrorlen);
  return NET_ERROR;
}

int NET_TcpWaitForSocketIsReady(int socket, int seconds) {
  pollfd entry{};
  entry.fd = socket;
  entry.events = POLLOUT;
  int ready;
  do {
    ready = poll(&entry, 1, seconds > 0 ? seconds * 1000 : 0);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return NET_TCP_WAIT_FAILED;
  if (ready == 0) return NET_TCP_NOT_READY;
  int pending = 0;
  socklen_t len = sizeof(pending);
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &pending, &len) < 0) return NET_TCP_SOERROR_FAILED;
  // A refused or unreachable connect also wakes the wait: it is a failure, not a connection.
  if (pending != 0) {
    errno = pending;
    return NET_TCP_CONNECT_FAILED;
  }
  return NET_TCP_READY;
}

int NET_TcpIsSocketReady(int socket) { return NET_TcpWaitForSocketIsReady(socket, 0); }

int NET_TcpClientConnect(const char *remoteAdr) {
  return NET_TcpClientConnectInternal(remoteAdr, nullptr, nullptr, false, TCP_CONNECT_TIMEOUT_SEC);
}

int NET_TcpClientConnectToAdr(const net_address_t *remote) {
  return NET_TcpClientConnectInternal(nullptr, remote, nullptr, false, TCP_CONNECT_TIMEOUT_SEC);
}

int NET_TcpClientConnectFromAdrToAdr(const net_address_t *remote, const net_address_t *source) {
  return NET_TcpClientConnectInternal(nullptr, remote, source, false, TCP_CONNECT_TIMEOUT_SEC);
}

int NET_TcpClientConnectFromAdrToAdrSilent(const net_address_t *remote, const net_address_t *source) {
  return NET_TcpClientConnectInternal(nullptr, remote, source, true, TCP_CONNECT_TIMEOUT_SEC);
}

int NET_TcpClientConnectNonBlockingToAdr(const net_address_t *remote) {
  return NET_TcpClientConnectInternal(nullptr, remote, nullptr, false, 0);
}
