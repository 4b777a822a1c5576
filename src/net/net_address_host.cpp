// The host's own addresses (the addresses of its host name, loopback added, the "static" IPv6
// addresses chosen) for the LAN test and the master registration, and the texts and Winsock numbers of
// socket errors. The list is rebuilt on the main thread whenever the sockets are opened.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/arshared.h"
#include "core/common.h"
#include "net/net_address_local.h"

localAddress_t localIP[NET_MAX_LOCAL_ADDRESSES];
int numIP;

namespace {

constexpr int HOSTNAME_SIZE = 256;
constexpr byte NOT_GLOBAL_FIRST_BYTE = 0xFB;  // above: unique-local, link-local or multicast

const byte *EntryBytes(const localAddress_t &e) {
  if (e.family == AF_INET) return reinterpret_cast<const byte *>(&reinterpret_cast<const sockaddr_in *>(&e.addr)->sin_addr);
  return reinterpret_cast<const byte *>(&reinterpret_cast<const sockaddr_in6 *>(&e.addr)->sin6_addr);
}

bool IsLinkLocalEntry(const localAddress_t &e) {
  static const byte prefix[8] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0};
  return e.type == NA_IP6 && memcmp(EntryBytes(e), prefix, sizeof(prefix)) == 0;
}

// A global address whose interface identifier looks fixed rather than random: two adjacent zero
// bytes (a hand-numbered address), the ff:fe of an identifier built from a hardware address, or
// the identifier the link-local address of the host uses.
bool IsStaticIPv6(const localAddress_t &e) {
  if (e.type != NA_IP6) return false;
  const byte *ip = EntryBytes(e);
  if (ip[0] > NOT_GLOBAL_FIRST_BYTE) return false;
  bool prefixZero = true;
  for (int i = 0; i < 8; ++i) prefixZero = prefixZero && ip[i] == 0;
  if (prefixZero) return false;
  for (int i = 8; i < 15; ++i) {
    if (ip[i] == 0 && ip[i + 1] == 0) return true;
  }
  if (ip[11] == 0xFF && ip[12] == 0xFE) return true;
  for (int i = 0; i < numIP; ++i) {
    if (IsLinkLocalEntry(localIP[i]) && memcmp(EntryBytes(localIP[i]) + 8, ip + 8, 8) == 0) return true;
  }
  return false;
}

void NumericText(const sockaddr *sa, char *out, int size) {
  if (!NET_SockaddrToNumericHost(sa, out, size)) out[0] = '\0';
}

socklen_t FamilyLength(int family) { return family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6); }

// Adds the results of one family for "localhost".
void AddLoopback(int family) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo *res = nullptr;
  if (getaddrinfo("localhost", nullptr, &hints, &res) != 0) return;
  for (addrinfo *r = res; r; r = r->ai_next) {
    if (r->ai_family == family) NET_AddLocalAddress("localhost", r->ai_addr);
  }
  freeaddrinfo(res);
}

struct wsaError_t {
  int errnoValue;
  int winsock;
};

// EAGAIN and EWOULDBLOCK are one value on Linux.
const wsaError_t wsaErrors[] = {
    {EINTR, 10004},
    {EBADF, 10009},
    {EACCES, 10013},
    {EFAULT, 10014},
    {EINVAL, 10022},
    {EMFILE, 10024},
    {EWOULDBLOCK, 10035},
    {EINPROGRESS, 10036},
    {EALREADY, 10037},
    {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039},
    {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},
    {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},
    {ENETUNREACH, 10051},
    {ENETRESET, 10052},
    {ECONNABORTED, 10053},
    {ECONNRESET, 10054},
    {ENOBUFS, 10055},
    {EISCONN, 10056},
    {ENOTCONN, 10057},
    {ESHUTDOWN, 10058},
    {ETOOMANYREFS, 10059},
    {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061},
    {ELOOP, 10062},
    {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},
};

constexpr char NO_ERROR_TEXT[] = "NO ERROR";
constexpr int ERROR_TEXT_SIZE = 256;

// The table entry of an errno value; null for 0 and for values without a Winsock number.
const wsaError_t *FindWsaError(int code) {
  if (code == 0) return nullptr;
  for (const wsaError_t &e : wsaErrors) {
    if (e.errnoValue == code) return &e;
  }
  return nullptr;
}

}  // namespace

void NET_ClearLocalAddresses() {
  memset(localIP, 0, sizeof(localIP));
  numIP = 0;
}

void NET_AddLocalAddress(const char *ifname, const sockaddr *addr) {
  if (ifname == nullptr || addr == nullptr || numIP >= NET_MAX_LOCAL_ADDRESSES) return;
  if (addr->sa_family != AF_INET && addr->sa_family != AF_INET6) return;
  localAddress_t &e = localIP[numIP];
  memset(&e, 0, sizeof(e));
  Ar_strncpyz(e.ifname, ifname, sizeof(e.ifname));
  e.family = addr->sa_family;
  e.type = e.family == AF_INET ? NA_IP : NA_IP6;
  memcpy(&e.addr, addr, FamilyLength(e.family));
  // All ones: the subnet test then matches exactly the host's own addresses.
  e.netmask.ss_family = static_cast<sa_family_t>(e.family);
  if (e.family == AF_INET) {
    memset(&reinterpret_cast<sockaddr_in *>(&e.netmask)->sin_addr, 0xFF, 4);
  } else {
    memset(&reinterpret_cast<sockaddr_in6 *>(&e.netmask)->sin6_addr, 0xFF, 16);
  }
  ++numIP;
}

int NET_MarkStaticIPv6Addresses() {
  int count = 0;
  for (int i = 0; i < numIP; ++i) {
    localIP[i].isStatic = IsStaticIPv6(localIP[i]) ? 1 : 0;
    count += localIP[i].isStatic;
  }
  return count;
}

void Sys_ShowIP() {
  char text[NI_MAXHOST];
  for (int i = 0; i < numIP; ++i) {
    const localAddress_t &e = localIP[i];
    if (e.type != NA_IP && e.type != NA_IP6) continue;
    NumericText(reinterpret_cast<const sockaddr *>(&e.addr), text, sizeof(text));
    Com_Printf(CON_CHANNEL_NETWORK, e.type == NA_IP ? "IP: %s\n" : "IP6: %s\n", text);
  }
}

void NET_GetLocalAddress() {
  NET_ClearLocalAddresses();
  char hostname[HOSTNAME_SIZE];
  if (gethostname(hostname, sizeof(hostname)) != 0) return;
  hostname[sizeof(hostname) - 1] = '\0';
  Com_Printf(CON_CHANNEL_NETWORK, "Hostname: %s\n", hostname);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo *res = nullptr;
  if (getaddrinfo(hostname, nullptr, &hints, &res) != 0) return;

  bool added4 = false, added6 = false, saw4 = false, saw6 = false;
  char text[NI_MAXHOST];
  for (addrinfo *r = res; r; r = r->ai_next) {
    if (r->ai_family != AF_INET && r->ai_family != AF_INET6) continue;
    const int before = numIP;
    NET_AddLocalAddress("", r->ai_addr);
    if (numIP == before) continue;
    NumericText(r->ai_addr, text, sizeof(text));
    if (r->ai_family == AF_INET) {
      added4 = true;
      saw4 = saw4 || strcmp(text, "127.0.0.1") == 0;
    } else {
      added6 = true;
      saw6 = saw6 || strcmp(text, "::1") == 0;
    }
  }
  freeaddrinfo(res);

  if (added4 && !saw4) AddLoopback(AF_INET);
  if (added6 && !saw6) AddLoopback(AF_INET6);
  if (added6 && NET_MarkStaticIPv6Addresses() > 0) {
    for (int i = 0; i < numIP; ++i) {
      if (localIP[i].type == NA_IP6 && !localIP[i].isStatic) localIP[i].type = 0;
    }
  }
  Sys_ShowIP();
}

int NET_GetStaticIPv6Address(net_address_t *adr, int index) {
  for (int i = index < 0 ? 0 : index; i < numIP; ++i) {
    const localAddress_t &e = localIP[i];
    if (!e.isStatic) continue;
    NET_SockadrToAdr(reinterpret_cast<const sockaddr *>(&e.addr), adr);
    adr->type = e.family == AF_INET ? NA_TCP : NA_TCP6;
    adr->port = 0;
    adr->sock = 0;
    return i + 1;
  }
  return 0;
}

int NET_WinsockError(int code) {
  const wsaError_t *e = FindWsaError(code);
  return e ? e->winsock : 0;
}

const char *NET_ErrorCodeString(int code) {
  if (code == 0) return NO_ERROR_TEXT;
  // One buffer per thread: transfers and master registrations report their errors from workers.
  thread_local char text[ERROR_TEXT_SIZE];
  return strerror_r(code, text, sizeof(text));
}

const char *NET_ErrorString() { return NET_ErrorCodeString(errno); }

const char *NET_ErrorStringMT(char *buf, int size) {
  Ar_strncpyz(buf, NET_ErrorCodeString(errno), size);
  return buf;
}
