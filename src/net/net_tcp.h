// TCP on the game port: the server's connection table with its registered services (a service
// recognises its own protocol from a connection's first data), and outgoing TCP connections with
// their sends and receives. The listening sockets themselves are opened by sys_net.
// Threads: the server table, the registrations and NET_TcpServer* are main thread only. The client
// functions (NET_TcpClientConnect*, NET_TcpSendData, NET_TcpClientGetData, NET_TcpIsSocketReady,
// NET_TcpWaitForSocketIsReady and NET_TcpCloseSocket on a client socket) may run on any thread and
// keep no shared state.
#pragma once

#include <cstdint>

#include "core/q_shared.h"
#include "net/msg.h"
#include "net/net_address.h"
#include "net/sys_net.h"

enum {
  MAX_TCPCONNECTIONS = 120,
  MAX_TCPEVENTS = 4,
  TCP_RECEIVE_BUFFER_SIZE = 131072,
  TCP_MAX_ACCEPTS_PER_WAIT = 666,  // bounds the accept work of one network wait under a flood
  TCP_IDLE_TIMEOUT_MSEC = 3000,    // an unserved connection without data this long is closed
  TCP_FLOOD_IDLE_MSEC = 320,       // a full table gives up a slot idle this long; warning rate limit
  TCP_MIN_IDENT_BYTES = 4,         // less than this before any service claimed it: not a protocol
  TCP_CONNECT_TIMEOUT_SEC = 2,
  // Connections of one address that nothing has been read from yet and that a newcomer from the
  // same address does not replace: a browser opens several at once for one page.
  TCP_MAX_UNSERVED_PER_ADDRESS = 8,
};

// Result codes of NET_TcpSendData and NET_TcpClientGetData.
enum {
  NET_TCP_ERROR = -1,               // socket 0 or below; for sends any error not listed below
  NET_WANT_READ = -0x7000,          // receive would block or was interrupted
  NET_WANT_WRITE = -0x7001,         // send would block or was interrupted
  NET_CONNRESET = -0x7002,          // send failed because the peer reset or closed the connection
  NET_ERROR = -0x7003,              // receive failed for any other reason
};

// Results of NET_TcpWaitForSocketIsReady / NET_TcpIsSocketReady.
enum {
  NET_TCP_READY = 1,
  NET_TCP_NOT_READY = 0,
  NET_TCP_WAIT_FAILED = -1,
  NET_TCP_SOERROR_FAILED = -2,   // reading the socket's pending error failed
  NET_TCP_CONNECT_FAILED = -3,   // the connect itself failed (refused, unreachable); errno holds why
};

// One connection slot; services receive a pointer to it and read the peer and the socket from
// remote (remote.sock is -1 while the slot is free).
struct tcpConnection_t {
  net_address_t remote;   // type NA_TCP or NA_TCP6
  uint32_t lastMsgTime;   // NET_TimeGetTime() + 1 at open and at every arrival; 0 when free
  int context;            // chosen by the claiming service's ident handler; -1 at open
  int serviceId;          // -1 until claimed
  int wantwrite;          // 1 while the socket is also polled for writability
  int keepIdle;           // set by the claiming service: a quiet connection is not closed as idle
  int served;             // 1 once data of it reached the services
};

// ident: non-zero claims the connection (it may store its context). event: 1 keep polling for
// writability, 0 not, -1 close the connection. closed: the connection has ended.
typedef arboolean (*tcpServiceIdentEvent_t)(tcpConnection_t *connection, msg_t *msg, int *context);
typedef int (*tcpServiceEvent_t)(tcpConnection_t *connection, msg_t *msg, int context);
typedef void (*tcpServiceClosed_t)(tcpConnection_t *connection, int context);

struct tcpEventHandler_t {
  int serviceId;                      // non-zero
  tcpServiceEvent_t event;            // null while the registration is free
  tcpServiceClosed_t closed;          // may be null
  tcpServiceIdentEvent_t ident;
};

enum {
  TCP_SERVICE_HL2RCON = 9038723,
  TCP_SERVICE_HTTP = 0x70747468,  // "http" read as a little-endian int32
};

int NET_TCPAddEventType(tcpServiceEvent_t event, tcpServiceIdentEvent_t ident, tcpServiceClosed_t closed,
                        int serviceId);

// A service that serves its connections on a thread of its own may take over accepting on the
// listeners, so that the main thread spends no system call on them: start gets the listeners (-1
// when one is not open) once they are open and says whether the thread runs, stop must have
// joined the thread before they close, and pass runs in the main thread's TCP pass of every
// frame, where the thread hands back the connections of the other services
// (NET_TcpServerOpenConnection, nothing read from them). While it runs, the network wait leaves
// the listeners to it.
struct tcpAcceptThread_t {
  bool (*start)(int listener4, int listener6);
  void (*stop)();
  void (*pass)();
};
void NET_TcpSetAcceptThread(const tcpAcceptThread_t *owner);  // null: the main thread accepts again
bool NET_TcpAcceptThreadRunning();
void NET_TcpAcceptThreadStart();  // sys_net, once the listeners are open
void NET_TcpAcceptThreadStop();   // sys_net, before the listeners close
// One pending connection of the listener, non-blocking, into out (type NA_TCP or NA_TCP6). Any
// thread. 0 when none was pending.
int NET_TcpAcceptFrom(int listener, net_address_t *out);

// Server side (NET_TcpServerInit, NET_TcpServerConnectEvent, NET_TcpServerPacketEventLoop and
// NET_TcpServerCloseConnections are declared in sys_net.h for the network wait).
int NET_TcpServerConnectRequest(net_address_t *out, const netReadSet_t *readSet);
void NET_TcpServerOpenConnection(const net_address_t *remote);
int NET_TCPPacketEvent(tcpConnection_t *connection, byte *data, int length, int *context, int *serviceId);
void NET_TCPConnectionClosed(tcpConnection_t *connection, int context, int serviceId);
void NET_TcpServerRebuildFDList();
// The slot table, read-only, for status output and tests.
const tcpConnection_t *NET_TcpServerConnection(int index);

// Any TCP socket; for a server connection also frees its slot and tells its service. -1: nothing.
void NET_TcpCloseSocket(int socket);
int NET_TcpSendData(int socket, const void *data, int length, char *errortext, int maxerrorlen);
// Bytes received, 0 when the peer closed, or a code above.
int NET_TcpClientGetData(int socket, void *buffer, int size, char *errortext, int maxerrorlen);
int NET_TcpWaitForSocketIsReady(int socket, int seconds);
int NET_TcpIsSocketReady(int socket);

// Outgoing connections; each returns the socket or -1.
int NET_TcpClientConnect(const char *remoteAdr);
int NET_TcpClientConnectToAdr(const net_address_t *remote);
int NET_TcpClientConnectFromAdrToAdr(const net_address_t *remote, const net_address_t *source);
int NET_TcpClientConnectFromAdrToAdrSilent(const net_address_t *remote, const net_address_t *source);
int NET_TcpClientConnectNonBlockingToAdr(const net_address_t *remote);
