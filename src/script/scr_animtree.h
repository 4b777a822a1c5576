// Animation trees named by scripts: the references "#using_animtree" and %name record while
// scripts compile, the loading of "animtrees/<tree>.atr" with the pruning of unreferenced
// animations, the numbering of the tree's animation list and the linking of every reference.
// Main thread only, during script loading; the loaded lists stay for the running game.
#pragma once

#include <cstdint>

enum {
  SCR_ANIM_LISTS = 2,         // list 1 holds the game scripts' trees, list 0 the player animation's
  SCR_MAX_ANIM_TREES = 127,   // trees of one list, numbered from 1
  SCR_GAME_ANIM_LIST = 1,
};

// Property flags of a blend node.
enum {
  ANIM_FLAG_LOOPSYNC = 0x01,
  ANIM_FLAG_NONLOOPSYNC = 0x02,
  ANIM_FLAG_COMPLETE = 0x08,
  ANIM_FLAG_ADDITIVE = 0x10,
  ANIM_FLAG_CLIENT = 0x20,
  ANIM_FLAG_SEPARATE = 0x40,
  ANIM_FLAG_FORCELOAD = 0x88,
};

// The animation list of one tree as the animation system will hold it. Until that system is
// built, the list keeps each entry's name and its place in the tree: entry 0 is "root".
struct XAnimEntry {
  char name[64];
  uint16_t firstChild;  // blend nodes: the consecutive children
  uint16_t childCount;  // 0 for a primitive animation
  uint16_t flags;
  uint16_t parent;
};
struct XAnim_s {
  char treeName[64];
  unsigned int size;
  XAnimEntry entries[1];  // size entries
};

// The animation system's part of a list: create, define entries, mark synchronised nodes.
XAnim_s *XAnimCreateAnims(const char *treeName, unsigned int size, void *(*alloc)(int));
void XAnimCreate(XAnim_s *anims, unsigned int animIndex, const char *name);
void XAnimBlend(XAnim_s *anims, unsigned int animIndex, const char *name, unsigned int children,
                unsigned int num, unsigned int flags);
void XAnimSetupSyncNodes(XAnim_s *anims);

void *Hunk_AllocXAnimTreePrecache(int size);

// Registering and connecting references; a reference slot is a 32-bit word.
void Scr_BeginLoadAnimTrees(int list);
void Scr_FindAnim(const char *treeName, const char *animName, uint32_t *slot, int list);
// Loads every referenced tree of the list (Scr_LoadAnimTreeAtIndex for 1 to count).
void Scr_PrecacheAnimTrees(void *(*alloc)(int), int list);
unsigned int Scr_LoadAnimTreeAtIndex(unsigned int index, void *(*alloc)(int), int list);
XAnim_s *Scr_FindAnimTree(const char *treeName);
XAnim_s *Scr_GetAnims(unsigned int index);
unsigned int Scr_GetAnimsIndex(const XAnim_s *anims);
// Drops the references of the load (the loaded lists stay).
void Scr_FreeAnimTreeReferences();
