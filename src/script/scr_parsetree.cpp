// The parse tree's node allocator and list builders. Nodes are bump-allocated and never freed one
// by one: dropping the allocator drops the whole tree of a file at once (its memory, up to a
// bound, is kept for the next file's tree).
#include "script/scr_parsetree.h"

#include <cstring>
#include <vector>

#include "core/arcommon_mem.h"

namespace {

// 65536: the reservation per block; a large file chains further blocks instead of failing.
constexpr int NODE_BLOCK_SIZE = 65536;

// The piece taken from the hunk at a time, committed when taken: all of a block but its header
// page, so a block is committed at once. Nodes are cut from it with a pointer increment.
constexpr int NODE_CHUNK_SIZE = NODE_BLOCK_SIZE - HUNK_PAGE_SIZE;

// A dropped tree leaves its pieces committed for the next file's tree, up to this many (15 MB,
// the tree of about 150,000 lines); a larger tree gives its memory back.
constexpr size_t NODE_SPARE_PIECES = 256;

HunkUser *g_allocNodeUser;
sval_u *g_chunkPos;
sval_u *g_chunkEnd;
// The allocator's pieces in the order taken; a kept allocator hands them out again from the first.
HunkUser *g_spareNodeUser;
std::vector<sval_u *> g_pieces;
size_t g_piecesInUse;

// The next piece: one kept from an earlier tree, or a new one.
[[gnu::noinline]] void NextPiece() {
  if (g_piecesInUse == g_pieces.size()) {
    g_pieces.push_back(static_cast<sval_u *>(Hunk_UserAlloc(g_allocNodeUser, NODE_CHUNK_SIZE, 4)));
  }
  g_chunkPos = g_pieces[g_piecesInUse++];
  g_chunkEnd = g_chunkPos + NODE_CHUNK_SIZE / static_cast<int>(sizeof(sval_u));
}

inline sval_u *AllocWords(int count) {
  if (g_chunkEnd - g_chunkPos < count) NextPiece();
  sval_u *words = g_chunkPos;
  g_chunkPos += count;
  // A large tree outgrows the caches: the lines a few nodes on are asked for while these are
  // written, so that building the tree seldom waits for memory.
  __builtin_prefetch(words + 64, 1);
  return words;
}

sval_u Ref(sval_u *words) {
  sval_u v;
  v.node = words;
  return v;
}

sval_u Kind(int type) {
  sval_u v;
  v.type = type;
  return v;
}

// A node: its kind, then the words in order.
template <typename... Words>
inline sval_u NodeOf(int type, Words... words) {
  const sval_u all[] = {Kind(type), words...};
  sval_u *w = AllocWords(static_cast<int>(sizeof(all) / sizeof(all[0])));
  memcpy(w, all, sizeof(all));
  return Ref(w);
}

}  // namespace

void Scr_InitAllocNode() {
  Scr_ShutdownAllocNode();
  if (g_spareNodeUser) {
    g_allocNodeUser = g_spareNodeUser;
    g_spareNodeUser = nullptr;
  } else {
    g_allocNodeUser = Hunk_UserCreate(NODE_BLOCK_SIZE, "Scr_InitAllocNode", false, 0, 0);
    g_pieces.clear();
  }
  g_piecesInUse = 0;
  g_chunkPos = nullptr;
  g_chunkEnd = nullptr;
}

void Scr_ShutdownAllocNode() {
  if (!g_allocNodeUser) return;
  // The tree is dropped; its memory, up to a bound, serves the next file's tree.
  if (g_pieces.size() <= NODE_SPARE_PIECES) {
    g_spareNodeUser = g_allocNodeUser;
  } else {
    Hunk_UserDestroy(g_allocNodeUser);
    g_pieces.clear();
  }
  g_allocNodeUser = nullptr;
  g_chunkPos = nullptr;
  g_chunkEnd = nullptr;
}

sval_u node0(int type) { return NodeOf(type); }
sval_u node1(int type, sval_u a) { return NodeOf(type, a); }
sval_u node2(int type, sval_u a, sval_u b) { return NodeOf(type, a, b); }
sval_u node3(int type, sval_u a, sval_u b, sval_u c) { return NodeOf(type, a, b, c); }
sval_u node4(int type, sval_u a, sval_u b, sval_u c, sval_u d) { return NodeOf(type, a, b, c, d); }
sval_u node5(int type, sval_u a, sval_u b, sval_u c, sval_u d, sval_u e) { return NodeOf(type, a, b, c, d, e); }
sval_u node6(int type, sval_u a, sval_u b, sval_u c, sval_u d, sval_u e, sval_u f) {
  return NodeOf(type, a, b, c, d, e, f);
}
sval_u node7(int type, sval_u a, sval_u b, sval_u c, sval_u d, sval_u e, sval_u f, sval_u g) {
  return NodeOf(type, a, b, c, d, e, f, g);
}
sval_u node8(int type, sval_u a, sval_u b, sval_u c, sval_u d, sval_u e, sval_u f, sval_u g, sval_u h) {
  return NodeOf(type, a, b, c, d, e, f, g, h);
}

sval_u node2_(sval_u a, sval_u b) {
  sval_u *w = AllocWords(2);
  w[0] = a;
  w[1] = b;
  return Ref(w);
}

sval_u node1_(int value) { return Kind(value); }

sval_u node_pos(int pos) {
  sval_u v;
  v.sourcePosValue = pos;
  return v;
}

sval_u linked_list_end(sval_u value) {
  sval_u none;
  none.node = nullptr;
  sval_u cell = node2_(value, none);
  return node2_(cell, cell);
}

sval_u append_node(sval_u header, sval_u value) {
  sval_u none;
  none.node = nullptr;
  sval_u cell = node2_(value, none);
  header.node[1].node[1] = cell;
  header.node[1] = cell;
  return header;
}

sval_u prepend_node(sval_u value, sval_u header) {
  header.node[0] = node2_(value, header.node[0]);
  return header;
}
