// Network addresses: the 32-byte record that names every peer, its parsing from text (literals,
// "localhost", host names through the resolver with a small cache), printing, comparison, LAN
// classification, the host's own addresses and the text of the last socket error.
// Threads: the *MT printers, NET_ErrorStringMT and name resolution may run on any thread (the DNS
// cache takes a lock of its own); the static-buffer printers and the host address list are for the
// main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/q_shared.h"

enum net_address_type_t {
  NA_BOT = 0,         // a server-side fake client; also what a failed parse leaves
  NA_BAD = 1,         // not used
  NA_LOOPBACK = 2,    // the in-process loopback queue
  NA_BROADCAST = 3,   // IPv4 broadcast, sent to 255.255.255.255
  NA_IP = 4,          // IPv4 UDP peer
  NA_IP6 = 5,         // IPv6 UDP peer
  NA_TCP = 6,         // IPv4 TCP peer
  NA_TCP6 = 7,        // IPv6 TCP peer
  NA_MULTICAST6 = 8,  // IPv6 multicast
  NA_UNSPEC = 9       // any family: only as the wanted type of a lookup
};

// Handed to plugins as it is, so the layout is fixed: 32 bytes, little-endian.
struct net_address_t {
  int32_t type;        // net_address_type_t
  uint32_t scope_id;   // IPv6 zone (interface) index; 0 otherwise
  uint16_t port;       // network byte order
  uint16_t reserved;   // zero when built by this layer
  int32_t sock;        // socket received on / to send from; -1 none, 0 unset
  byte ip[16];         // IPv4 uses bytes 0-3, the rest zero
};
static_assert(sizeof(net_address_t) == 32, "net_address_t is shared with plugins");
static_assert(offsetof(net_address_t, type) == 0);
static_assert(offsetof(net_address_t, scope_id) == 4);
static_assert(offsetof(net_address_t, port) == 8);
static_assert(offsetof(net_address_t, sock) == 12);
static_assert(offsetof(net_address_t, ip) == 16);

// The network layer prints on this channel.
enum { CON_CHANNEL_NETWORK = 30 };

enum {
  NET_ADDRSTRMAXLEN = 48,      // smallest buffer the printers accept
  PORT_SERVER = 28960,         // default game port
  NET_MAX_LOCAL_ADDRESSES = 32,
  NET_DNS_CACHE_ENTRIES = 32,
};

// ---- Parsing ----
// Splits an optional port from the host and resolves the host. 0 on failure (type left 0), 1 when
// the text gave a port, 2 when the default port 28960 was used.
int NET_StringToAdr(const char *s, net_address_t *a, net_address_type_t wantedType);
// Resolves a bare host (no port): address bytes, scope id and type; socket 0, port 0. 1 or 0.
int Sys_StringToAdr(const char *s, net_address_t *a, net_address_type_t wantedType);

// ---- Printing ----
// The plain forms write a static buffer (main thread); the MT forms the caller's buffer of at least
// NET_ADDRSTRMAXLEN bytes.
const char *NET_AdrToString(const net_address_t *a);
const char *NET_AdrToStringMT(const net_address_t *a, char *buf, int len);
const char *NET_AdrToStringShort(const net_address_t *a);
const char *NET_AdrToStringShortMT(const net_address_t *a, char *buf, int len);
const char *NET_AdrMaskToString(const net_address_t *a);
const char *NET_AdrMaskToStringMT(const net_address_t *a, char *buf, int len);
// "remote<=>local"; the three share one static buffer.
const char *NET_AdrToConnectionString(const net_address_t *a);
const char *NET_AdrToConnectionStringShort(const net_address_t *a);
const char *NET_AdrToConnectionStringMask(const net_address_t *a);

// ---- Comparison and classification ----
arboolean NET_CompareBaseAdrMask(const net_address_t *a, const net_address_t *b, int numBits);
arboolean NET_CompareBaseAdr(const net_address_t *a, const net_address_t *b);
arboolean NET_CompareAdr(const net_address_t *a, const net_address_t *b);
arboolean NET_IsLocalAddress(net_address_t adr);
arboolean Sys_IsLANAddress(const net_address_t *adr);
arboolean Sys_IsReservedAddress(const net_address_t *adr);

// ---- Local addresses and sockets ----
// The bound record of the UDP socket of that family, or null when it is closed.
const net_address_t *NET_GetDefaultCommunicationSocket(net_address_type_t type);
const net_address_t *NET_SockToAdr(int sock);
// Copies of the bound IPv4 and IPv6 records of the open UDP sockets; *count is 0, 1 or 2.
const net_address_t *NET_GetLocalAddressList(int *count);
// From index on, the first host address with the static flag, as a TCP-type address. Returns the
// index after it, or 0 when there is none.
int NET_GetStaticIPv6Address(net_address_t *adr, int index);
void NET_GetLocalAddress();
void Sys_ShowIP();

// ---- Errors ----
// The system's text of the calling thread's last socket error ("NO ERROR" when there is none).
const char *NET_ErrorString();
const char *NET_ErrorStringMT(char *buf, int size);
// The system's text of one errno value (also for errors kept from an earlier call).
const char *NET_ErrorCodeString(int code);
// The Winsock number of an errno value (10047 for EAFNOSUPPORT, ...); 0 when none.
int NET_WinsockError(int code);

uint32_t MurmurHash1(const void *key, int length, uint32_t seed);
