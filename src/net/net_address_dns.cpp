// The DNS cache of name lookups: 32 entries keyed by the CRC-32 of the lower-cased name and the
// name's last 15 characters as given, replaced least recently used first and never expired.
// Worker threads resolve names too, so every lookup and store holds the cache's own lock.
#include <sys/socket.h>

#include <cstring>
#include <mutex>

#include "core/arshared.h"
#include "core/common.h"
#include "core/crc32.h"
#include "net/net_address_local.h"

namespace {

constexpr int DNS_TAIL_SIZE = 16;  // 15 characters and the terminator
constexpr int DNS_NAME_LIMIT = 1024;

struct dnsCacheEntry_t {
  byte ipv4[4];    // all zero: none cached
  byte ipv6[16];   // all zero: none cached
  uint32_t hash;
  char tail[DNS_TAIL_SIZE];
  uint32_t lastUse;
};

dnsCacheEntry_t dnscachelist[NET_DNS_CACHE_ENTRIES];
std::mutex dnsCacheLock;

struct dnsKey_t {
  uint32_t hash;
  char tail[DNS_TAIL_SIZE];
};

dnsKey_t MakeKey(const char *name) {
  dnsKey_t key{};
  char lower[DNS_NAME_LIMIT];
  Ar_strncpyz(lower, name, sizeof(lower));
  Ar_strlwr(lower);
  key.hash = crc32_16bytes(lower, strlen(lower), 0);
  const size_t len = strlen(name);
  const size_t keep = DNS_TAIL_SIZE - 1;
  Ar_strncpyz(key.tail, len > keep ? name + (len - keep) : name, sizeof(key.tail));
  return key;
}

bool Matches(const dnsCacheEntry_t &e, const dnsKey_t &key) {
  return e.hash == key.hash && strcmp(e.tail, key.tail) == 0;
}

size_t FamilySize(int family) { return family == AF_INET ? 4 : 16; }
byte *FamilyAddress(dnsCacheEntry_t &e, int family) { return family == AF_INET ? e.ipv4 : e.ipv6; }

bool AllZero(const byte *p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i]) return false;
  }
  return true;
}

uint32_t CacheNow() { return static_cast<uint32_t>(com_frameTime) + 1; }

}  // namespace

arboolean NET_DnsCacheLookup(const char *name, int family, byte *addr) {
  if (family != AF_INET && family != AF_INET6) return qfalse;
  const dnsKey_t key = MakeKey(name);
  std::lock_guard<std::mutex> hold(dnsCacheLock);
  for (dnsCacheEntry_t &e : dnscachelist) {
    if (!Matches(e, key)) continue;
    const size_t size = FamilySize(family);
    byte *cached = FamilyAddress(e, family);
    if (AllZero(cached, size)) return qfalse;
    memcpy(addr, cached, size);
    e.lastUse = CacheNow();
    return qtrue;
  }
  return qfalse;
}

void NET_DnsCacheStore(const char *name, int family, const byte *addr) {
  if (family != AF_INET && family != AF_INET6) return;
  const dnsKey_t key = MakeKey(name);
  const uint32_t now = CacheNow();
  std::lock_guard<std::mutex> hold(dnsCacheLock);
  int oldest = 0;
  for (int i = 0; i < NET_DNS_CACHE_ENTRIES; ++i) {
    dnsCacheEntry_t &e = dnscachelist[i];
    if (Matches(e, key)) {
      memcpy(FamilyAddress(e, family), addr, FamilySize(family));
      e.lastUse = now;
      return;
    }
    // A use stamped after now (the clock restarted) would keep an entry for ever.
    if (e.lastUse > now) e.lastUse = now;
    if (e.lastUse < dnscachelist[oldest].lastUse) oldest = i;
  }
  dnsCacheEntry_t &e = dnscachelist[oldest];
  memset(&e, 0, sizeof(e));
  e.hash = key.hash;
  memcpy(e.tail, key.tail, sizeof(e.tail));
  memcpy(FamilyAddress(e, family), addr, FamilySize(family));
  e.lastUse = now;
}

void NET_DnsCacheClear() {
  std::lock_guard<std::mutex> hold(dnsCacheLock);
  memset(dnscachelist, 0, sizeof(dnscachelist));
}
