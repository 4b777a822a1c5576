// Network addresses: text to address (literals, "localhost", names through the DNS cache and the
// system resolver), the four printed forms, comparisons and the LAN and reserved tests. The bound
// socket records the printers consult and the host address list live with the sockets.
#include "net/net_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>

#include "core/arshared.h"
#include "core/common.h"
#include "net/net_address_local.h"
#include "net/sys_net.h"

// Converts between text, net_address_t and socket addresses, and compares and classifies
// addresses. NET_StringToAdr splits off the port, Sys_StringToAdr picks the family, and
// Sys_StringToSockaddr tries a literal, then "localhost", then LookupName. Printing runs the other
// way: FormatAdr turns the record into a socket address and that into numeric text. Ports stay in
// network byte order inside the record and are swapped only where text is read or printed.
// LookupName calls the resolver through this pointer and releases the answer with freeaddrinfo, so
// a replacement must return a list which that call can free.
netResolver_t net_resolver = getaddrinfo;

namespace {

constexpr int STRING_TO_ADR_BUFFER = 1024;  // the text is copied before it is split
constexpr int HOST_TEXT_LIMIT = 127;        // a host longer than this is cut
constexpr int IPV4_BITS = 32;
constexpr int IPV6_BITS = 128;
constexpr char NULL_ADDRESS_TEXT[] = "(null)";
constexpr char SMALL_BUFFER_TEXT[] = "buf < NET_ADDRSTRMAXLEN";

// Each form has its own buffer, so a full, a short and a masked text can be used in one print. A
// second call of the same printer overwrites the first result, and the three connection printers
// share one buffer. Threads that print at the same time need the MT variants.
char adrToStringBuf[NET_ADDRSTRMAXLEN];
char adrToStringShortBuf[NET_ADDRSTRMAXLEN];
char adrMaskToStringBuf[NET_ADDRSTRMAXLEN];
char connectionStringBuf[NET_ADDRSTRMAXLEN];

int CountColons(const char *s) {
  int n = 0;
  for (; *s; ++s) {
    if (*s == ':') ++n;
  }
  return n;
}

// atoi's value, without its undefined behaviour out of range: strtol stops at the limits.
long DecimalValue(const char *s) { return strtol(s, nullptr, 10); }

bool IsIPv4Family(int type) { return type == NA_IP || type == NA_TCP; }
bool IsIPv6Family(int type) { return type == NA_IP6 || type == NA_TCP6; }

// The numeric host of an IPv4/IPv6 family record; empty when it cannot be formatted. A zone
// stays numeric ("%3"), so that the text parses back into the same scope id.
void NumericHost(const net_address_t *a, char *host, int size) {
  sockaddr_storage sadr;
  // A zero length from NET_AdrToSockadr means the type has no socket form, so the text becomes
  // empty instead of being formatted from an unfilled address.
  if (NET_AdrToSockadr(a, &sadr) == 0 || !NET_SockaddrToNumericHost(reinterpret_cast<const sockaddr *>(&sadr), host, size)) {
    host[0] = '\0';
  }
}

// 10/8, 172.16/12, 192.168/16 and loopback 127/8.
bool IsPrivateIPv4(const byte *ip) {
  return ip[0] == 10 || ip[0] == 127 || (ip[0] == 172 && ip[1] >= 16 && ip[1] <= 31) || (ip[0] == 192 && ip[1] == 168);
}

// Link-local fe80::/10 and unique-local fc00::/7.
bool IsPrivateIPv6(const byte *ip) { return (ip[0] == 0xFE && (ip[1] & 0xC0) == 0x80) || (ip[0] & 0xFE) == 0xFC; }

// ADR_FULL is host and port, ADR_SHORT is the host alone, and ADR_MASK hides the rest of the host
// but keeps the port.
enum adrForm_t { ADR_FULL, ADR_SHORT, ADR_MASK };

// Callers must use the returned pointer and not buf, because a null address returns a constant and
// leaves buf unwritten. A buffer below NET_ADDRSTRMAXLEN receives a notice, cut to fit, instead of
// an address.
const char *FormatAdr(const net_address_t *a, char *buf, int len, adrForm_t form) {
  if (a == nullptr) return NULL_ADDRESS_TEXT;
  if (len < NET_ADDRSTRMAXLEN) {
    if (len > 0) Ar_strncpyz(buf, SMALL_BUFFER_TEXT, len);
    return buf;
  }
  char host[NI_MAXHOST];
  const unsigned short port = ntohs(a->port);
  switch (a->type) {
    case NA_BOT:
      Ar_strncpyz(buf, "bot", len);
      break;
    case NA_LOOPBACK:
      Ar_strncpyz(buf, "loopback", len);
      break;
    case NA_IP:
    case NA_TCP:
      if (form == ADR_MASK) {
        Com_sprintf(buf, len, "%i.%i.x.x:%hu", a->ip[0], a->ip[1], port);
        break;
      }
      NumericHost(a, host, sizeof(host));
      if (form == ADR_SHORT) Ar_strncpyz(buf, host, len);
      else Com_sprintf(buf, len, "%s:%hu", host, port);
      break;
    case NA_IP6:
    case NA_TCP6:
      if (form == ADR_MASK) {
        // The first six bytes print as three groups with leading zeros kept, unlike the shortened
        // text of the full form.
        Com_sprintf(buf, len, "[%02x%02x:%02x%02x:%02x%02x:x:x:x:x:x]:%hu", a->ip[0], a->ip[1], a->ip[2], a->ip[3],
                    a->ip[4], a->ip[5], port);
        break;
      }
      NumericHost(a, host, sizeof(host));
      // The short form has no brackets, since there is no port to separate from the colons of the
      // host.
      if (form == ADR_SHORT) Ar_strncpyz(buf, host, len);
      else Com_sprintf(buf, len, "[%s]:%hu", host, port);
      break;
    default:  // broadcast, multicast, unused and lookup-only types print nothing
      break;
  }
  return buf;
}

// remote form, "<=>", the full form of the local record of the socket the address carries.
const char *ConnectionString(const net_address_t *a, adrForm_t remoteForm) {
  // Both start empty because FormatAdr writes nothing for types without a printed form.
  char remote[NET_ADDRSTRMAXLEN] = "";
  char local[NET_ADDRSTRMAXLEN] = "";
  // The printers return either the buffer given or a constant text ("(null)").
  const char *remoteText = FormatAdr(a, remote, sizeof(remote), remoteForm);
  // A null address has no socket to look up, so both sides print as "(null)" around the arrow.
  const net_address_t *bound = a ? NET_SockToAdr(a->sock) : nullptr;
  const char *localText = FormatAdr(bound, local, sizeof(local), ADR_FULL);
  // The buffer still holds the previous result, and Ar_strncat appends, so it must be emptied
  // first.
  connectionStringBuf[0] = '\0';
  Ar_strncat(connectionStringBuf, sizeof(connectionStringBuf), remoteText);
  Ar_strncat(connectionStringBuf, sizeof(connectionStringBuf), "<=>");
  Ar_strncat(connectionStringBuf, sizeof(connectionStringBuf), localText);
  return connectionStringBuf;
}

// Socket address for the literal forms; false when the text is not one.
bool ParseIPv4Literal(const char *s, sockaddr_storage *sadr) {
  sockaddr_in sin{};
  // inet_pton accepts only the full dotted form of four numbers; anything else is left for the
  // later steps of Sys_StringToSockaddr.
  if (inet_pton(AF_INET, s, &sin.sin_addr) != 1) return false;
  sin.sin_family = AF_INET;
  memset(sadr, 0, sizeof(*sadr));
  memcpy(sadr, &sin, sizeof(sin));
  return true;
}

bool ParseIPv6Literal(const char *s, sockaddr_storage *sadr) {
  // Works on a copy because the zone is cut off in place; the caller still needs the whole text
  // for a name lookup.
  char text[HOST_TEXT_LIMIT + 1 + 7];  // room for the "::ffff:" prefix
  Ar_strncpyz(text, s, HOST_TEXT_LIMIT + 1);
  uint32_t scope = 0;
  if (char *zone = strchr(text, '%')) {
    *zone = '\0';
    // A negative zone wraps to the unsigned id: "%-1" becomes 4294967295, which
    // NET_SockaddrToNumericHost prints as -1 again.
    scope = static_cast<uint32_t>(DecimalValue(zone + 1));  // a zone given by interface name gives 0
  }
  if (CountColons(text) < 2) {
    // A dotted IPv4 address asked for as IPv6 becomes the IPv4-mapped address.
    char mapped[sizeof(text)];
    Com_sprintf(mapped, sizeof(mapped), "::ffff:%s", text);
    Ar_strncpyz(text, mapped, sizeof(text));
  }
  sockaddr_in6 sin6{};
  if (inet_pton(AF_INET6, text, &sin6.sin6_addr) != 1) return false;
  sin6.sin6_family = AF_INET6;
  sin6.sin6_scope_id = scope;
  memset(sadr, 0, sizeof(*sadr));
  memcpy(sadr, &sin6, sizeof(sin6));
  return true;
}

// Any family other than AF_INET is treated as IPv6, so callers must settle AF_UNSPEC first. The
// port stays 0.
void LoopbackSockaddr(int family, sockaddr_storage *sadr) {
  memset(sadr, 0, sizeof(*sadr));
  if (family == AF_INET) {
    auto *sin = reinterpret_cast<sockaddr_in *>(sadr);
    sin->sin_family = AF_INET;
    sin->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  } else {
    auto *sin6 = reinterpret_cast<sockaddr_in6 *>(sadr);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_addr = in6addr_loopback;
  }
}

// addr must hold 4 bytes for AF_INET and 16 otherwise, in network order. Port and scope id stay 0,
// as the bytes carry neither.
void SockaddrFromBytes(int family, const byte *addr, sockaddr_storage *sadr) {
  memset(sadr, 0, sizeof(*sadr));
  if (family == AF_INET) {
    auto *sin = reinterpret_cast<sockaddr_in *>(sadr);
    sin->sin_family = AF_INET;
    memcpy(&sin->sin_addr, addr, 4);
  } else {
    auto *sin6 = reinterpret_cast<sockaddr_in6 *>(sadr);
    sin6->sin6_family = AF_INET6;
    memcpy(&sin6->sin6_addr, addr, 16);
  }
}

// The result points into the list, so it must be used before freeaddrinfo.
const addrinfo *FirstOfFamily(const addrinfo *list, int family) {
  for (const addrinfo *r = list; r; r = r->ai_next) {
    if (r->ai_family == family && r->ai_addr) return r;
  }
  return nullptr;
}

// The name through the cache, then through the system resolver; the answer is cached.
bool LookupName(const char *name, sockaddr_storage *sadr, int family) {
  const int bits = NET_EnabledBits();
  // Sixteen bytes hold an address of either family.
  byte cached[16];
  // Entries are stored per family, so a request without a family has to try both, IPv6 first when
  // it is enabled.
  if (family == AF_UNSPEC) {
    if ((bits & NET_ENABLEV6) && NET_DnsCacheLookup(name, AF_INET6, cached)) {
      SockaddrFromBytes(AF_INET6, cached, sadr);
      return true;
    }
    if (NET_DnsCacheLookup(name, AF_INET, cached)) {
      SockaddrFromBytes(AF_INET, cached, sadr);
      return true;
    }
  } else if (NET_DnsCacheLookup(name, family, cached)) {
    SockaddrFromBytes(family, cached, sadr);
    return true;
  }

  addrinfo hints{};
  hints.ai_family = family;
  // Naming one socket type keeps getaddrinfo from listing the same address once for each type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo *res = nullptr;
  if (net_resolver(name, nullptr, &hints, &res) != 0 || res == nullptr) return false;

  const addrinfo *chosen = nullptr;
  if (family == AF_UNSPEC) {
    // A disabled family yields null here and so cannot be chosen. The preferred family wins if
    // present, otherwise the other is used: with NET_PRIOV6 set and only an IPv4 answer, the IPv4
    // one is taken.
    const addrinfo *v4 = (bits & NET_ENABLEV4) ? FirstOfFamily(res, AF_INET) : nullptr;
    const addrinfo *v6 = (bits & NET_ENABLEV6) ? FirstOfFamily(res, AF_INET6) : nullptr;
    chosen = (bits & NET_PRIOV6) ? (v6 ? v6 : v4) : (v4 ? v4 : v6);
  } else {
    chosen = FirstOfFamily(res, family);
  }
  bool ok = false;
  // The length is checked before the copy, so an answer larger than the storage counts as a failed
  // lookup.
  if (chosen && chosen->ai_addrlen <= sizeof(sockaddr_storage)) {
    memset(sadr, 0, sizeof(*sadr));
    memcpy(sadr, chosen->ai_addr, chosen->ai_addrlen);
    // Results carry port 0 whatever the resolver filled in.
    if (chosen->ai_family == AF_INET) {
      auto *sin = reinterpret_cast<sockaddr_in *>(sadr);
      sin->sin_port = 0;
      // Stored under the family of the answer, not the one requested, so that a later AF_UNSPEC
      // request can find it.
      NET_DnsCacheStore(name, AF_INET, reinterpret_cast<const byte *>(&sin->sin_addr));
    } else {
      auto *sin6 = reinterpret_cast<sockaddr_in6 *>(sadr);
      sin6->sin6_port = 0;
      NET_DnsCacheStore(name, AF_INET6, reinterpret_cast<const byte *>(&sin6->sin6_addr));
    }
    ok = true;
  }
  // Runs whether or not an entry was chosen; by now the answer has been copied out of the list.
  freeaddrinfo(res);
  return ok;
}

}  // namespace

// Builds the answer locally and copies at most sadr_len bytes on success, so a failure leaves sadr
// untouched. Host text over 127 characters is cut before parsing.
arboolean Sys_StringToSockaddr(const char *s, sockaddr_storage *sadr, int sadr_len, int family) {
  char host[HOST_TEXT_LIMIT + 1];
  Ar_strncpyz(host, s, sizeof(host));
  sockaddr_storage result;

  bool ok;
  if (family == AF_INET) ok = ParseIPv4Literal(host, &result);
  else if (family == AF_INET6) ok = ParseIPv6Literal(host, &result);
  else ok = CountColons(host) >= 2 ? ParseIPv6Literal(host, &result) : ParseIPv4Literal(host, &result);

  // Answered here in any letter case, without asking the cache or the resolver. Without a
  // requested family it gives IPv6 loopback when IPv6 is enabled, else IPv4.
  if (!ok && Ar_stricmp(host, "localhost") == 0) {
    int loopFamily = family;
    if (family == AF_UNSPEC) loopFamily = (NET_EnabledBits() & NET_ENABLEV6) ? AF_INET6 : AF_INET;
    LoopbackSockaddr(loopFamily, &result);
    ok = true;
  }
  if (!ok) ok = LookupName(host, &result, family);
  if (!ok) return qfalse;

  const int len = sadr_len < static_cast<int>(sizeof(result)) ? sadr_len : static_cast<int>(sizeof(result));
  if (len > 0) memcpy(sadr, &result, static_cast<size_t>(len));
  return qtrue;
}

// Wanted types other than the four IP and TCP ones leave the family open. On failure the address
// is not written; on success its port is 0 for the caller to fill in.
int Sys_StringToAdr(const char *s, net_address_t *a, net_address_type_t wantedType) {
  int family = AF_UNSPEC;
  if (wantedType == NA_IP || wantedType == NA_TCP) family = AF_INET;
  else if (wantedType == NA_IP6 || wantedType == NA_TCP6) family = AF_INET6;

  sockaddr_storage sadr;
  if (!Sys_StringToSockaddr(s, &sadr, sizeof(sadr), family)) return 0;
  NET_SockadrToAdr(reinterpret_cast<const sockaddr *>(&sadr), a);
  a->port = 0;
  // NET_SockadrToAdr yields only the plain IP types, so the TCP variants are restored here.
  if (a->type == NA_IP && wantedType == NA_TCP) a->type = NA_TCP;
  if (a->type == NA_IP6 && wantedType == NA_TCP6) a->type = NA_TCP6;
  return 1;
}

// Returns 0 on failure, 1 when the text named a port and 2 when PORT_SERVER was filled in.
// "[::1]:5000" splits into host "::1" and port 5000, while "::1:5000" is taken whole as a host.
int NET_StringToAdr(const char *s, net_address_t *a, net_address_type_t wantedType) {
  char base[STRING_TO_ADR_BUFFER];
  Ar_strncpyz(base, s, sizeof(base));

  char *host = base;
  char *port = nullptr;
  if (base[0] == '[') {
    host = base + 1;
    if (char *close = strchr(host, ']')) {
      *close = '\0';
      if (close[1] == ':') port = close + 2;
    }
  } else if (CountColons(base) >= 2) {
    // Two colons or more is an IPv6 literal: without brackets, the last group is never a port.
    if (char *close = strchr(base, ']')) {
      *close = '\0';
      if (close[1] == ':') port = close + 2;
    }
  } else if (char *colon = strchr(base, ':')) {
    *colon = '\0';
    port = colon + 1;
  }

  if (!Sys_StringToAdr(host, a, wantedType)) {
    // Only the type is set on failure, so callers must not rely on the other fields.
    a->type = NA_BOT;
    return 0;
  }
  // Needs the resolved type, so it must follow the conversion. With no default socket, sock keeps
  // the 0 it got when the record was cleared.
  if (const net_address_t *bound = NET_GetDefaultCommunicationSocket(static_cast<net_address_type_t>(a->type))) {
    a->sock = bound->sock;
  }
  if (port) {
    // Only the low 16 bits survive, so 65537 becomes 1, and text without digits gives port 0.
    // Either still returns 1.
    a->port = htons(static_cast<uint16_t>(DecimalValue(port)));
    return 1;
  }
  a->port = htons(PORT_SERVER);
  return 2;
}

const char *NET_AdrToStringMT(const net_address_t *a, char *buf, int len) { return FormatAdr(a, buf, len, ADR_FULL); }
const char *NET_AdrToString(const net_address_t *a) {
  return FormatAdr(a, adrToStringBuf, sizeof(adrToStringBuf), ADR_FULL);
}
const char *NET_AdrToStringShortMT(const net_address_t *a, char *buf, int len) {
  return FormatAdr(a, buf, len, ADR_SHORT);
}
const char *NET_AdrToStringShort(const net_address_t *a) {
  return FormatAdr(a, adrToStringShortBuf, sizeof(adrToStringShortBuf), ADR_SHORT);
}
const char *NET_AdrMaskToStringMT(const net_address_t *a, char *buf, int len) {
  return FormatAdr(a, buf, len, ADR_MASK);
}
const char *NET_AdrMaskToString(const net_address_t *a) {
  return FormatAdr(a, adrMaskToStringBuf, sizeof(adrMaskToStringBuf), ADR_MASK);
}
const char *NET_AdrToConnectionString(const net_address_t *a) { return ConnectionString(a, ADR_FULL); }
const char *NET_AdrToConnectionStringShort(const net_address_t *a) { return ConnectionString(a, ADR_SHORT); }
const char *NET_AdrToConnectionStringMask(const net_address_t *a) { return ConnectionString(a, ADR_MASK); }

// Compares type and leading address bits and ignores the port. Two loopback addresses match
// whatever the bit count; types without IP bytes report an error and do not match.
arboolean NET_CompareBaseAdrMask(const net_address_t *a, const net_address_t *b, int numBits) {
  if (a->type != b->type) return qfalse;
  if (a->type == NA_LOOPBACK) return qtrue;
  unsigned int bits = static_cast<unsigned int>(numBits);  // -1 means every bit
  if (IsIPv4Family(a->type)) {
    // The clamp also handles -1, which as unsigned is the largest value and so becomes 32 or 128.
    if (bits > IPV4_BITS) bits = IPV4_BITS;
  } else if (IsIPv6Family(a->type)) {
    if (bits > IPV6_BITS) bits = IPV6_BITS;
  } else {
    Com_PrintError(CON_CHANNEL_NETWORK, "NET_CompareBaseAdr: bad address type\n");
    return qfalse;
  }
  const unsigned int whole = bits / 8;
  if (memcmp(a->ip, b->ip, whole) != 0) return qfalse;
  const unsigned int rest = bits % 8;
  // Returning here matters for full-length compares: at 128 bits, whole is 16, one past the last
  // address byte.
  if (rest == 0) return qtrue;
  // With 20 bits, whole is 2 and rest is 4, so the mask is 0xF0 and third bytes 0x1F and 0x10
  // count as equal.
  const byte mask = static_cast<byte>(0xFF << (8 - rest));
  return (a->ip[whole] & mask) == (b->ip[whole] & mask) ? qtrue : qfalse;
}

arboolean NET_CompareBaseAdr(const net_address_t *a, const net_address_t *b) {
  return NET_CompareBaseAdrMask(a, b, -1);
}

arboolean NET_CompareAdr(const net_address_t *a, const net_address_t *b) {
  if (!NET_CompareBaseAdr(a, b)) return qfalse;
  // Both ports are in network order, so they compare without swapping. Loopback addresses match
  // without a port check.
  if (IsIPv4Family(a->type) || IsIPv6Family(a->type)) return a->port == b->port ? qtrue : qfalse;
  return qtrue;
}

// Goes by type alone: a 127.x address held as NA_IP is not local here, though
// Sys_IsReservedAddress accepts it.
arboolean NET_IsLocalAddress(net_address_t adr) { return adr.type == NA_LOOPBACK ? qtrue : qfalse; }

// NA_TCP and NA_TCP6 fall to the default and give false, unlike in Sys_IsLANAddress, which tests
// both variants of each family.
arboolean Sys_IsReservedAddress(const net_address_t *adr) {
  const byte *ip = adr->ip;
  switch (adr->type) {
    case NA_LOOPBACK:
      return qtrue;
    case NA_IP:
      return IsPrivateIPv4(ip) ? qtrue : qfalse;
    case NA_IP6: {
      if (IsPrivateIPv6(ip)) return qtrue;
      static const byte loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
      return memcmp(ip, loopback6, sizeof(loopback6)) == 0 ? qtrue : qfalse;
    }
    default:
      return qfalse;
  }
}

arboolean Sys_IsLANAddress(const net_address_t *adr) {
  const byte *ip = adr->ip;
  if (adr->type == NA_LOOPBACK) return qtrue;
  if (IsIPv4Family(adr->type) && IsPrivateIPv4(ip)) return qtrue;
  if (IsIPv6Family(adr->type) && IsPrivateIPv6(ip)) return qtrue;

  // The host's own addresses; their netmasks are all ones, so only exact matches count.
  for (int i = 0; i < numIP; ++i) {
    const localAddress_t &entry = localIP[i];
    // The types must be equal before the bytes are compared, which also ensures that both sides
    // use the same address length.
    if (entry.type != adr->type) continue;
    const byte *addr;
    const byte *mask;
    int length;
    if (entry.family == AF_INET) {
      addr = reinterpret_cast<const byte *>(&reinterpret_cast<const sockaddr_in *>(&entry.addr)->sin_addr);
      mask = reinterpret_cast<const byte *>(&reinterpret_cast<const sockaddr_in *>(&entry.netmask)->sin_addr);
      length = 4;
    } else {
      addr = reinterpret_cast<const byte *>(&reinterpret_cast<const sockaddr_in6 *>(&entry.addr)->sin6_addr);
      mask = reinterpret_cast<const byte *>(&reinterpret_cast<const sockaddr_in6 *>(&entry.netmask)->sin6_addr);
      length = 16;
    }
    bool same = true;
    // Both sides are masked, and the loop stops at the first byte that differs.
    for (int k = 0; k < length && same; ++k) same = (ip[k] & mask[k]) == (addr[k] & mask[k]);
    if (same) return qtrue;
  }
  return qfalse;
}

arboolean NET_SockaddrToNumericHost(const sockaddr *s, char *host, int size) {
  char text[INET6_ADDRSTRLEN];
  if (size <= 0) return qfalse;
  // Cleared before anything can fail, so a false return leaves an empty string. A size of zero or
  // less leaves host untouched.
  host[0] = '\0';
  if (s->sa_family == AF_INET) {
    const auto *sin = reinterpret_cast<const sockaddr_in *>(s);
    if (!inet_ntop(AF_INET, &sin->sin_addr, text, sizeof(text))) return qfalse;
    Ar_strncpyz(host, text, size);
    return qtrue;
  }
  if (s->sa_family == AF_INET6) {
    const auto *sin6 = reinterpret_cast<const sockaddr_in6 *>(s);
    if (!inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof(text))) return qfalse;
    // Signed, as the parser reads a zone: the text parses back into the same scope id.
    if (sin6->sin6_scope_id) Com_sprintf(host, size, "%s%%%d", text, static_cast<int>(sin6->sin6_scope_id));
    else Ar_strncpyz(host, text, size);
    return qtrue;
  }
  return qfalse;
}

// Returns the length that socket calls need, or 0 for a type without a socket form. Only the first
// sizeof(sockaddr_in6) bytes of the storage are cleared, so bytes beyond the returned length must
// not be used.
socklen_t NET_AdrToSockadr(const net_address_t *a, sockaddr_storage *s) {
  memset(s, 0, sizeof(sockaddr_in6));
  switch (a->type) {
    case NA_BROADCAST: {
      auto *sin = reinterpret_cast<sockaddr_in *>(s);
      sin->sin_family = AF_INET;
      sin->sin_port = a->port;
      // All bits are ones, so no byte swap is needed.
      sin->sin_addr.s_addr = INADDR_BROADCAST;
      return sizeof(sockaddr_in);
    }
    case NA_IP:
    case NA_TCP: {
      auto *sin = reinterpret_cast<sockaddr_in *>(s);
      sin->sin_family = AF_INET;
      sin->sin_port = a->port;
      memcpy(&sin->sin_addr, a->ip, 4);
      return sizeof(sockaddr_in);
    }
    case NA_IP6:
    case NA_TCP6: {
      auto *sin6 = reinterpret_cast<sockaddr_in6 *>(s);
      sin6->sin6_family = AF_INET6;
      sin6->sin6_port = a->port;
      memcpy(&sin6->sin6_addr, a->ip, 16);
      sin6->sin6_scope_id = a->scope_id;
      return sizeof(sockaddr_in6);
    }
    default:
      return 0;
  }
}

// Clears the whole record first, so sock is 0 and an unsupported family leaves everything zero.
// The port is copied as it is, in network order.
void NET_SockadrToAdr(const sockaddr *s, net_address_t *a) {
  memset(a, 0, sizeof(*a));
  if (s->sa_family == AF_INET) {
    const auto *sin = reinterpret_cast<const sockaddr_in *>(s);
    a->type = NA_IP;
    memcpy(a->ip, &sin->sin_addr, 4);
    a->port = sin->sin_port;
  } else if (s->sa_family == AF_INET6) {
    const auto *sin6 = reinterpret_cast<const sockaddr_in6 *>(s);
    a->type = NA_IP6;
    memcpy(a->ip, &sin6->sin6_addr, 16);
    a->scope_id = sin6->sin6_scope_id;
    a->port = sin6->sin6_port;
  }
}

// MurmurHash1 over length bytes. Blocks are read in the machine's byte order, so values agree only
// between machines of the same endianness.
uint32_t MurmurHash1(const void *key, int length, uint32_t seed) {
  constexpr uint32_t m = 0xc6a4a793u;
  constexpr int r = 16;
  const byte *data = static_cast<const byte *>(key);
  uint32_t h = seed ^ (static_cast<uint32_t>(length) * m);
  while (length >= 4) {
    uint32_t k;
    // memcpy lets the key start at any alignment.
    memcpy(&k, data, 4);
    h += k;
    h *= m;
    h ^= h >> r;
    data += 4;
    length -= 4;
  }
  // Mixes in the last one to three bytes. A length of 7 takes one block, then adds bytes 6, 5 and
  // 4 shifted by 16, 8 and 0 before one multiply.
  switch (length) {
    case 3:
      h += static_cast<uint32_t>(data[2]) << 16;
      [[fallthrough]];
    case 2:
      h += static_cast<uint32_t>(data[1]) << 8;
      [[fallthrough]];
    case 1:
      h += data[0];
      h *= m;
      h ^= h >> r;
      break;
    default:
      break;
  }
  // Final mixing, so that the last bytes added affect the whole result. An empty key goes straight
  // here with h equal to the seed.
  h *= m;
  h ^= h >> 10;
  h *= m;
  h ^= h >> 17;
  return h;
}
