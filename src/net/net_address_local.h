// Inside the network layer only: conversions between address records and system socket
// addresses, the resolver behind Sys_StringToAdr, the host address list and the DNS cache.
// Threads: the conversions and the resolver may run on any thread (the cache takes its own lock);
// the host address list is written on the main thread while the sockets are opened.
#pragma once

#include <netdb.h>
#include <sys/socket.h>

#include <cstdint>

#include "net/net_address.h"

// Fills a system socket address from a record (port and scope id included). Types 4/6 give an
// IPv4 address, 5/7 an IPv6 one, 3 IPv4 255.255.255.255; every other type leaves it empty.
// Returns the length of the filled address, 0 when nothing was filled. Only the largest form's
// bytes are cleared (a send converts its address each time): the rest of the storage is left as
// it was.
socklen_t NET_AdrToSockadr(const net_address_t *a, sockaddr_storage *s);
// Fills a record (type 4 or 5, address, port, scope id) from a system socket address; socket 0.
void NET_SockadrToAdr(const sockaddr *s, net_address_t *a);

// The numeric text of an IPv4 or IPv6 socket address, an IPv6 zone as "%<index>"; false (empty
// text) for any other family.
arboolean NET_SockaddrToNumericHost(const sockaddr *s, char *host, int size);

// Resolves a bare host for one family (AF_INET, AF_INET6) or AF_UNSPEC into a socket address with
// port 0. Literals, "localhost", the DNS cache and then the system resolver, in that order.
arboolean Sys_StringToSockaddr(const char *s, sockaddr_storage *sadr, int sadr_len, int family);

// The system resolver behind name lookups (getaddrinfo). A fuzz run swaps in one that never asks
// the network; results it returns must be freed by freeaddrinfo.
typedef int (*netResolver_t)(const char *node, const char *service, const addrinfo *hints, addrinfo **res);
extern netResolver_t net_resolver;

// The net_enabled bits in force; the default (both families) before the cvar exists.
int NET_EnabledBits();

// ---- DNS cache ----
// family is AF_INET or AF_INET6; addr holds 4 or 16 bytes. The cache clock is com_frameTime.
arboolean NET_DnsCacheLookup(const char *name, int family, byte *addr);
void NET_DnsCacheStore(const char *name, int family, const byte *addr);
void NET_DnsCacheClear();

// ---- Host address list ----
enum { LOCALADDR_NAME_SIZE = 256 };

struct localAddress_t {
  char ifname[LOCALADDR_NAME_SIZE];  // "" for addresses of the host name, "localhost" for loopback
  int type;                          // NA_IP or NA_IP6; 0 once cleared from the list
  int family;                        // AF_INET or AF_INET6
  int isStatic;                      // a chosen ("static") IPv6 address
  sockaddr_storage addr;
  sockaddr_storage netmask;
};
static_assert(sizeof(sockaddr_storage) == 128, "socket addresses of up to 128 bytes");

extern localAddress_t localIP[NET_MAX_LOCAL_ADDRESSES];
extern int numIP;

void NET_ClearLocalAddresses();
// Adds one host address with an all-ones netmask; ignored when the list is full or the family is
// neither IPv4 nor IPv6.
void NET_AddLocalAddress(const char *ifname, const sockaddr *addr);
// Marks the static IPv6 entries; returns how many there are.
int NET_MarkStaticIPv6Addresses();
