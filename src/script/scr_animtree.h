// Animation trees named by scripts: the references "#using_animtree" and %name record while
// scripts compile, the loading of "animtrees/<tree>.atr" with the pruning of unreferenced
// animations, the numbering of the tree's animation list and the linking of every reference.
// Main thread only, during script loading; the loaded lists stay for the running game.
#pragma once

#include <cstdint>

#include "models/xanim.h"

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

// The animation system's part of a list (creating it, defining entries, marking synchronised
// nodes) is XAnimCreateAnims, XAnimCreate, XAnimBlend and XAnimSetupSyncNodes of the models.
void *Hunk_AllocXAnimTreePrecache(int size);

// Registering and connecting references; a reference slot is a 32-bit word.
void Scr_BeginLoadAnimTrees(int list);
void Scr_FindAnim(const char *treeName, const char *animName, uint32_t *slot, int list);
// Loads every referenced tree of the list (Scr_LoadAnimTreeAtIndex for 1 to count).
void Scr_PrecacheAnimTrees(void *(*alloc)(int), int list);
unsigned int Scr_LoadAnimTreeAtIndex(unsigned int index, void *(*alloc)(int), int list);
XAnimList *Scr_FindAnimTree(const char *treeName);
XAnimList *Scr_GetAnims(unsigned int index);
unsigned int Scr_GetAnimsIndex(const XAnimList *anims);
// Drops the references of the load (the loaded lists stay).
void Scr_FreeAnimTreeReferences();
