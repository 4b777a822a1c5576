// Entity handles: references to entities that clear themselves when the entity is freed. Every
// bound handle has a slot in a pool of 1024; the slots of the handles that refer to one entity form
// a ring, so that freeing the entity finds and clears them all.
#include "core/common.h"
#include "game/g_local.h"

int g_usedEntHandle;
int g_maxUsedEntHandle;

namespace {

constexpr int ENT_HANDLE_COUNT = 1024;

struct EntHandleInfo {
  EntHandle *handle;
  uint16_t next;
  uint16_t prev;
};

// Slots are numbered from 1; element 0 is unused so that 0 can mean "none".
EntHandleInfo g_entHandleInfoArray[ENT_HANDLE_COUNT + 1];
uint16_t g_entHandleInfoHead;
uint16_t g_entitiesHandleList[MAX_GENTITIES_GAME];

// Takes a slot out of its entity's ring.
void EntHandle_Unring(uint16_t slot, int entnum) {
  EntHandleInfo &info = g_entHandleInfoArray[slot];
  uint16_t &head = g_entitiesHandleList[entnum];
  if (info.next == slot) {
    head = 0;
  } else {
    g_entHandleInfoArray[info.prev].next = info.next;
    g_entHandleInfoArray[info.next].prev = info.prev;
    if (head == slot) head = info.next;
  }
}

void EntHandle_FreeSlot(uint16_t slot) {
  EntHandleInfo &info = g_entHandleInfoArray[slot];
  info.handle = nullptr;
  info.next = g_entHandleInfoHead;
  info.prev = 0;
  g_entHandleInfoHead = slot;
  --g_usedEntHandle;
}

}  // namespace

void EntHandle::Init() {
  for (int i = 1; i <= ENT_HANDLE_COUNT; ++i) {
    g_entHandleInfoArray[i].handle = nullptr;
    g_entHandleInfoArray[i].next = static_cast<uint16_t>(i < ENT_HANDLE_COUNT ? i + 1 : 0);
    g_entHandleInfoArray[i].prev = 0;
  }
  g_entHandleInfoHead = 1;
  for (uint16_t &head : g_entitiesHandleList) head = 0;
  g_usedEntHandle = 0;
}

void EntHandle::Shutdown() {
  if (!g_usedEntHandle) return;
  Com_Printf(CON_CHANNEL_ERROR, "EntHandle BEGIN\n");
  for (int i = 1; i <= ENT_HANDLE_COUNT; ++i) {
    if (g_entHandleInfoArray[i].handle)
      Com_Printf(CON_CHANNEL_ERROR, "%p\n", static_cast<void *>(g_entHandleInfoArray[i].handle));
  }
  Com_Printf(CON_CHANNEL_ERROR, "EntHandle END\n");
}

void EntHandle::setEnt(gentity_s *ent) {
  if (ent && number == ent->s.number + 1) return;
  if (poolSlot) {
    EntHandle_Unring(poolSlot, number - 1);
    EntHandle_FreeSlot(poolSlot);
  }
  if (!ent) {
    number = 0;
    poolSlot = 0;
    return;
  }
  const uint16_t slot = g_entHandleInfoHead;
  if (!slot) Com_Error(ERR_DROP, "ENT_HANDLE_COUNT exceeded - increase size");
  EntHandleInfo &info = g_entHandleInfoArray[slot];
  g_entHandleInfoHead = info.next;
  if (++g_usedEntHandle > g_maxUsedEntHandle) g_maxUsedEntHandle = g_usedEntHandle;
  info.handle = this;
  uint16_t &head = g_entitiesHandleList[ent->s.number];
  if (!head) {
    head = slot;
    info.next = slot;
    info.prev = slot;
  } else {
    EntHandleInfo &first = g_entHandleInfoArray[head];
    info.prev = head;
    info.next = first.next;
    g_entHandleInfoArray[first.next].prev = slot;
    first.next = slot;
  }
  poolSlot = slot;
  number = static_cast<uint16_t>(ent->s.number + 1);
}

gentity_s *EntHandle::ent() const { return &g_entities[number - 1]; }

void EntHandleDissociate(gentity_s *ent) {
  uint16_t &head = g_entitiesHandleList[ent->s.number];
  const uint16_t first = head;
  if (!first) return;
  head = 0;
  // Clear every handle of the ring, then splice the ring, in ring order, onto the free chain.
  uint16_t slot = first;
  uint16_t last = first;
  do {
    EntHandleInfo &info = g_entHandleInfoArray[slot];
    info.handle->number = 0;
    info.handle->poolSlot = 0;
    info.handle = nullptr;
    --g_usedEntHandle;
    last = slot;
    slot = info.next;
  } while (slot != first);
  for (slot = first;; slot = g_entHandleInfoArray[slot].next) {
    g_entHandleInfoArray[slot].prev = 0;
    if (slot == last) break;
  }
  g_entHandleInfoArray[last].next = g_entHandleInfoHead;
  g_entHandleInfoHead = first;
}
