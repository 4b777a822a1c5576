// Fixed-size pools: a free list threaded through the caller's item array. No heap, no locking; the
// physics callers hold critical section 11 around every call.
#include "physics/physics.h"

void Pool_Init(void *items, pooldata_t *pool, unsigned int itemSize, unsigned int itemCount) {
  byte *base = static_cast<byte *>(items);
  for (unsigned int i = 0; i + 1 < itemCount; ++i)
    *reinterpret_cast<void **>(base + i * itemSize) = base + (i + 1) * itemSize;
  *reinterpret_cast<void **>(base + (itemCount - 1) * itemSize) = nullptr;
  pool->firstFree = base;
  pool->activeCount = 0;
}

void *Pool_Alloc(pooldata_t *pool) {
  void *item = pool->firstFree;
  if (!item)
    return nullptr;
  pool->firstFree = *static_cast<void **>(item);
  ++pool->activeCount;
  return item;
}

void Pool_Free(void *item, pooldata_t *pool) {
  *static_cast<void **>(item) = pool->firstFree;
  pool->firstFree = item;
  --pool->activeCount;
}
