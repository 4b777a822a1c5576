// UDP and TCP sockets of the game port, the network cvars, the network wait and the datagram send.
// Main thread only (sockets are opened, waited on and drained by the main thread).
#pragma once

#include <cstdint>

#include "net/net_address.h"

struct cvar_record_t;

// The sockets of the game port; -1 while closed. The TCP listeners are served by the TCP server.
extern int ip_socket;     // IPv4 UDP
extern int ip6_socket;    // IPv6 UDP
extern int tcp_socket;    // IPv4 TCP listener
extern int tcp6_socket;   // IPv6 TCP listener
extern int socks_socket;  // SOCKS relay slot: nothing opens it, it is only closed with the others

extern cvar_record_t *net_enabled;
extern cvar_record_t *net_ip;
extern cvar_record_t *net_ip6;
extern cvar_record_t *net_port;
extern cvar_record_t *net_port6;
extern cvar_record_t *net_mcast6addr;
extern cvar_record_t *net_mcast6iface;
extern cvar_record_t *net_dropsim;

// Bits of net_enabled.
enum {
  NET_ENABLEV4 = 0x01,
  NET_ENABLEV6 = 0x02,
  NET_PRIOV6 = 0x04,          // prefer IPv6 when a name resolves to both families
  NET_DISABLEMCAST = 0x08,    // send nothing to IPv6 multicast addresses
};

// The sockets the network wait found readable; the TCP server asks it about its listeners.
struct netReadSet_t {
  int count;
  int sockets[4];
};
arboolean NET_ReadSetIsSet(const netReadSet_t *set, int sock);

void NET_Init();
void NET_Config(arboolean enableNetworking);
void NET_Restart_f();
void NET_Shutdown();
void NET_OpenIP();
// One socket each; the socket or -1 with the Winsock error code in *err.
int NET_IP4Socket(const char *net_interface, int port, int *err, arboolean tcp);
int NET_IP6Socket(const char *net_interface, int port, int *err, arboolean tcp);
int NET_IPSocket(const char *net_interface, int port, int *err, arboolean tcp);

// Waits up to usec for input and handles it; 1 when a receive limit was hit (input may be left).
int NET_Sleep(unsigned int usec);
// The console's input (-1: none) is watched by the same wait: input there ends the wait without
// being read. NET_TakeConsoleInputQuiet is true once after a wait that watched it and found it
// with nothing to read, so the console need not ask the kernel again before the next wait.
void NET_WatchConsoleInput(int fd);
bool NET_TakeConsoleInputQuiet();
int NET_Event(int sock);
int NET_GetPacket(net_address_t *from, void *buffer, int size, int sock);
// One datagram to the plugins, then to the server. Given the receive buffer, the message may grow
// to the whole buffer (a client message rebuilt from its fragments).
void NET_UDPPacketEvent(net_address_t *from, void *data, int len);
enum { NET_RECEIVE_BUFFER = 131072 };
extern byte netReceiveBuffer[NET_RECEIVE_BUFFER];
void NET_Clear();
// Sends one datagram on the socket named in to: 1 sent (or queued in the batch), 0 not sent.
int Sys_SendPacket(int length, const void *data, const net_address_t *to);
// A send batch: from NET_BeginSendBatch on, this thread's datagrams are queued and go out, the same
// bytes in the same order, at NET_FlushSendBatch (which ends the batch), one sendmmsg per run of a
// socket; a failure is warned then as Sys_SendPacket would have. NET_Sleep flushes before it waits.
void NET_BeginSendBatch();
void NET_FlushSendBatch();

int NET_GetHostPort();
const char *NET_GetHostAddress(char *s, int len);
// The network layer's clock: low 32 bits of com_frameTime.
unsigned int NET_TimeGetTime();

// Provided by the TCP server of the game port.
void NET_TcpServerInit();
int NET_TcpServerConnectEvent(const netReadSet_t *readSet);
void NET_TcpServerPacketEventLoop();
// Closes every open TCP server connection, printing "Close TCP serversocket: %d\n" for each.
void NET_TcpServerCloseConnections();
