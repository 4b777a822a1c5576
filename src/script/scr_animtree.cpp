// Animation trees named by scripts. While scripts compile, "#using_animtree" registers a tree and
// every %name pushes its operand slot on a chain per animation name; loading a tree reads its
// ".atr" text, drops the animations nobody refers to, numbers the rest level by level and writes
// each number into the slots of its chain. The registry lives for one load; the loaded lists stay.
#include "script/scr_animtree.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/ar_parse.h"
#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "script/scr_compiler.h"
#include "script/scr_compiler_local.h"
#include "script/script.h"

namespace {

// Turns animation names into numbers in two phases that share gScrAnimGlob. First, references are
// recorded: a tree gets a number, and the 32-bit slots that want an animation are chained under
// its name. Then Scr_LoadAnimTreeAtIndex parses the text into ParsedAnim nodes, prunes them,
// builds the XAnimList and fills the chained slots. References must be recorded before their tree
// loads, because pruning and linking see only the chains pending at that moment.
// Scr_BeginLoadAnimTrees starts a list afresh, and the lookups at the end read the finished lists.
constexpr int MAX_ANIMTREE_PATH = 64;

// Reference slots hold the address of the next slot while pending: a 32-bit word.
static_assert(sizeof(void *) == 4, "reference slots hold a pointer in 32 bits");

// The chain runs through the slots themselves. After pushing A, B and C, head is C, C holds the
// address of B, B that of A, and A holds 0. The slots must therefore stay in place until they are
// connected.
struct AnimRefChain {
  std::string name;
  uint32_t *head;  // null once connected (or for a chain that was never started)
  bool pending;
};

struct AnimTreeRecord {
  std::string name;                 // canonical (lower case)
  bool hasReferences = false;       // a references array exists
  std::vector<AnimRefChain> refs;   // in order of first reference
  XAnimList *loaded = nullptr;
  bool isLoaded = false;
};

struct ParsedAnim {
  std::string name;
  bool blend = false;
  int flags = 0;
  // Nobody refers to the entry itself. It is still parsed, since a block below it may hold
  // animations that are needed.
  bool removable = false;
  std::vector<ParsedAnim> children;  // file order
};

struct AnimTreeGlob {
  std::vector<AnimTreeRecord> trees[SCR_ANIM_LISTS];
  // Indexed by tree number, which starts at 1, so entry 0 stays null.
  XAnimList *loadedLists[SCR_ANIM_LISTS][SCR_MAX_ANIM_TREES + 1];
  const char *textStart;
  // Non-zero keeps unreferenced animations too.
  int animCheck;
};

AnimTreeGlob gScrAnimGlob;

bool IsAnimNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsAnimName(const char *s) {
  if (!s[0]) return false;
  for (const char *p = s; *p; ++p) {
    if (!IsAnimNameChar(*p)) return false;
  }
  return true;
}

std::string Lower(const char *s) {
  std::string out(s);
  for (char &c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The slot may be an operand inside script code, so it is copied bytewise and needs no alignment.
uint32_t *NextSlot(const uint32_t *slot) {
  uint32_t word;
  memcpy(&word, slot, sizeof(word));
  return reinterpret_cast<uint32_t *>(static_cast<uintptr_t>(word));
}

void WriteSlot(uint32_t *slot, uint32_t value) { memcpy(slot, &value, sizeof(value)); }

// The pointer is good only until the next new chain, which may move the vector's elements.
AnimRefChain *FindChain(AnimTreeRecord &tree, const std::string &name) {
  for (AnimRefChain &c : tree.refs) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

void PushSlot(AnimTreeRecord &tree, const std::string &name, uint32_t *slot) {
  AnimRefChain *chain = FindChain(tree, name);
  if (!chain) {
    tree.refs.push_back({name, nullptr, true});
    chain = &tree.refs.back();
  }
  // The old head goes into the slot before the slot becomes the head. For the first slot it is
  // null, and that 0 ends the chain.
  WriteSlot(slot, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(chain->head)));
  chain->head = slot;
  chain->pending = true;
}

// The tree's number in the list (registering it when new); 0 when the list is full.
unsigned int Scr_UsingTreeInternal(const char *treeName, int list) {
  std::vector<AnimTreeRecord> &trees = gScrAnimGlob.trees[list];
  const std::string name = Lower(treeName);
  for (size_t i = 0; i < trees.size(); ++i) {
    if (trees[i].name == name) {
      trees[i].hasReferences = true;
      // The number is the position plus one, which leaves 0 free to mean that no tree is selected.
      return static_cast<unsigned int>(i + 1);
    }
  }
  // The limit of 127 keeps tree numbers inside loadedLists and below the 128 that
  // Scr_LoadAnimTreeAtIndex adds per list.
  if (trees.size() >= SCR_MAX_ANIM_TREES) {
    Com_Error(ERR_DROP, "too many anim trees (%d): '%s' cannot be added", SCR_MAX_ANIM_TREES, treeName);
  }
  AnimTreeRecord record;
  record.name = name;
  record.hasReferences = true;
  trees.push_back(record);
  return static_cast<unsigned int>(trees.size());
}

ZARVO_NORETURN void AnimTreeError(const char *message) {
  const char *pos = Com_GetLastTokenPos();
  // A token position that is null or before the text gives offset 0.
  const unsigned int offset = pos && pos >= gScrAnimGlob.textStart ? static_cast<unsigned int>(pos - gScrAnimGlob.textStart) : 0;
  CompileError(offset, "%s", message);
}

int AnimPropertyFlag(const char *word) {
  struct Property {
    const char *name;
    int flag;
  };
  // ANIM_FLAG_FORCELOAD is 0x88 and includes the 0x08 of ANIM_FLAG_COMPLETE, so "forceload" also
  // passes the parser's test for complete blocks.
  static const Property properties[] = {{"loopsync", ANIM_FLAG_LOOPSYNC}, {"nonloopsync", ANIM_FLAG_NONLOOPSYNC},
                                        {"complete", ANIM_FLAG_COMPLETE}, {"additive", ANIM_FLAG_ADDITIVE},
                                        {"client", ANIM_FLAG_CLIENT},     {"separate", ANIM_FLAG_SEPARATE},
                                        {"forceload", ANIM_FLAG_FORCELOAD}};
  for (const Property &p : properties) {
    if (!Ar_stricmp(p.name, word)) return p.flag;
  }
  return -1;
}

bool IsReferenced(AnimTreeRecord &tree, const std::string &name) {
  const AnimRefChain *chain = FindChain(tree, name);
  return chain && chain->pending;
}

// One level of the tree; true when the text ended.
bool AnimTreeParseInternal(const char **text, std::vector<ParsedAnim> &level, AnimTreeRecord &tree, bool addPlaceholder,
                           bool loop, bool keepAll) {
  // The last entry of the level while a "{" may still follow it, else null.
  ParsedAnim *current = nullptr;
  // Whether an unreferenced entry has a block is known only at the next name or the end of the
  // level, so it is dropped then. It is the last element, hence pop_back.
  auto dropCurrentIfRemovable = [&]() {
    if (current && current->removable) level.pop_back();
    current = nullptr;
  };
  bool ended = false;
  for (;;) {
    const char *token = Com_ParseExt(text, 1);
    if (!*text || !token[0]) {
      ended = true;
      break;
    }
    // Starts at 0 for each token, so a block whose "{" is read as a token of its own has no flags.
    // "walk : loopsync complete" gives 0x01 | 0x08 = 0x09, and its "{" is consumed in the same
    // round.
    int flags = 0;
    if (IsAnimName(token)) {
      dropCurrentIfRemovable();
      const std::string name = Lower(token);
      // Covers one level only. The same name on two levels is an error only when it is referenced,
      // and ConnectScriptToAnim finds that.
      for (const ParsedAnim &a : level) {
        if (a.name == name) AnimTreeError("duplicate animation");
      }
      ParsedAnim anim;
      anim.name = name;
      anim.removable = !keepAll && !IsReferenced(tree, name) && !gScrAnimGlob.animCheck;
      level.push_back(anim);
      // Taken after push_back, which may have moved the entries.
      current = &level.back();
      const char *rest = Com_ParseExt(text, 0);
      // A name alone on its line may be a primitive or the owner of a block opened on a later
      // line; the next token decides.
      if (!rest[0]) continue;
      if (IsAnimName(rest)) AnimTreeError("FIXME: aliases not yet implemented");
      if (strcmp(rest, ":")) AnimTreeError("bad token");
      for (const char *word; (word = Com_ParseExt(text, 0))[0];) {
        const int flag = AnimPropertyFlag(word);
        if (flag < 0) AnimTreeError(va("Unknown XAnimTree anim property: \"%s\"", word));
        flags |= flag;
      }
      if (strcmp(Com_ParseExt(text, 1), "{")) AnimTreeError("properties cannot be applied to primitive animations");
    } else if (!strcmp(token, "}")) {
      if (Com_ParseExt(text, 0)[0]) AnimTreeError("token not allowed after '}'");
      break;
    } else if (strcmp(token, "{")) {
      AnimTreeError("bad token");
    }
    // A block: the children of the current entry.
    if (Com_ParseExt(text, 0)[0]) AnimTreeError("token not allowed after '{'");
    // Also catches a second block after one name, because current is cleared once a block is done.
    if (!current) AnimTreeError("no animation specified for this block");
    ParsedAnim &owner = *current;
    std::vector<ParsedAnim> children;
    const bool kept = !owner.removable;
    // A kept owner asks for a placeholder, so only an unreferenced owner can come back without
    // children. A complete block keeps all its descendants, but only if its owner is itself kept.
    if (AnimTreeParseInternal(text, children, tree, kept, (flags & ANIM_FLAG_LOOPSYNC) != 0,
                              keepAll || ((flags & ANIM_FLAG_COMPLETE) && kept))) {
      AnimTreeError("unexpected end of file");
    }
    if (children.empty()) {
      // Neither the owner nor anything below it is needed. The owner reference is dead after this.
      level.pop_back();
    } else {
      owner.blend = true;
      owner.flags = flags;
      owner.children = std::move(children);
    }
    // An unreferenced owner with surviving children must stay as their parent; clearing current
    // keeps the next entry from dropping it.
    current = nullptr;
  }
  dropCurrentIfRemovable();
  if (addPlaceholder && level.empty()) {
    ParsedAnim placeholder;
    placeholder.name = loop ? "void_loop" : "void";
    level.push_back(placeholder);
  }
  return ended;
}

// Must agree with the numbers Scr_CreateAnimationTree hands out. A blend of two primitives counts
// 3; the caller adds one for the root.
unsigned int Scr_GetAnimTreeSize(const std::vector<ParsedAnim> &level) {
  unsigned int size = 0;
  for (const ParsedAnim &a : level) {
    if (!a.blend) {
      ++size;
      continue;
    }
    const unsigned int sub = Scr_GetAnimTreeSize(a.children);
    if (sub) size += sub + 1;
  }
  return size;
}

void ConnectScriptToAnim(AnimTreeRecord &tree, unsigned int number, const std::string &name, int list) {
  AnimRefChain *chain = FindChain(tree, name);
  if (!chain) return;
  // The chain was already connected, so a second entry has the same name and the reference would
  // be ambiguous.
  if (!chain->pending) {
    Com_Error(ERR_DROP, "\x15" "duplicate animation '%s' in 'animtrees/%s.atr'", name.c_str(), tree.name.c_str());
  }
  // The list goes in the high half and the entry number in the low half: entry 5 of list 1 becomes
  // 0x10005.
  const uint32_t value = (static_cast<uint32_t>(list) << 16) | (number & 0xFFFF);
  for (uint32_t *slot = chain->head; slot;) {
    // The link must be read first, because the write replaces it.
    uint32_t *next = NextSlot(slot);
    WriteSlot(slot, value);
    slot = next;
  }
  chain->head = nullptr;
  chain->pending = false;
}

// Defines entry `own` as a blend node over the level's children numbered from `firstChild`;
// returns the next free number.
unsigned int Scr_CreateAnimationTree(const std::vector<ParsedAnim> &level, AnimTreeRecord &tree, XAnimList *anims,
                                     unsigned int firstChild, const char *name, unsigned int own, int list, int flags) {
  const unsigned int count = static_cast<unsigned int>(level.size());
  XAnimBlend(anims, own, name, firstChild, count, static_cast<unsigned int>(flags));
  // A level takes consecutive numbers and deeper levels follow. With a top level of blend a
  // (children c, d) and primitive b, b is 1, a is 2, d is 3 and c is 4.
  unsigned int nextFree = firstChild + count;
  unsigned int child = firstChild;
  // Pass 0 numbers the ordinary entries and pass 1 the additive blends, both in reverse file
  // order, so additive blends end up last among their siblings.
  for (int pass = 0; pass < 2; ++pass) {
    for (auto it = level.rbegin(); it != level.rend(); ++it) {
      const bool additive = it->blend && (it->flags & ANIM_FLAG_ADDITIVE);
      if (additive != (pass == 1)) continue;
      const unsigned int number = child++;
      if (it->blend) {
        // The returned number is where the next sibling blend's children start.
        nextFree = Scr_CreateAnimationTree(it->children, tree, anims, nextFree, it->name.c_str(), number, list, it->flags);
      } else {
        XAnimCreate(anims, number, it->name.c_str());
      }
      ConnectScriptToAnim(tree, number, it->name, list);
    }
  }
  return nextFree;
}

// Loads the clip of every primitive animation of the tree from the raw files.
void Scr_PrecacheAnimations(const std::vector<ParsedAnim> &level) {
  for (const ParsedAnim &anim : level) {
    if (anim.blend) {
      Scr_PrecacheAnimations(anim.children);
    } else {
      XAnimPrecache(anim.name.c_str(), Hunk_AllocXAnimTreePrecache);
    }
  }
}

// Restores the parser's file and text and closes the tokenizer run, also when a load error leaves.
// Reading the file made its text the parser's current source (compile errors show its lines).
struct AnimTreeParseScope {
  const char *oldFilename = gScrParserPub.scriptfilename;
  // Passed in by the caller, because reading the file has already replaced sourceBuf when the
  // scope begins.
  const char *oldSourceBuf;
  AnimTreeParseScope(const char *path, const char *previousSourceBuf) : oldSourceBuf(previousSourceBuf) {
    gScrParserPub.scriptfilename = path;
    Com_BeginParseSession("Scr_AnimTreeParse");
  }
  ~AnimTreeParseScope() {
    Com_EndParseSession();
    // The path is a local array of the loading function, so the parser must not keep pointing at
    // it.
    gScrParserPub.scriptfilename = oldFilename;
    gScrParserPub.sourceBuf = oldSourceBuf;
  }
};

}  // namespace

// The loaded lists live on the hunk until the next map clears it.
void *Hunk_AllocXAnimTreePrecache(int size) { return Hunk_AllocAlignInternal(size, 4); }

// ---- References ----

void Scr_BeginLoadAnimTrees(int list) {
  // Forgets numbers and loaded marks as well, so registration starts again at 1. The other list is
  // untouched.
  gScrAnimGlob.trees[list].clear();
  memset(gScrAnimGlob.loadedLists[list], 0, sizeof(gScrAnimGlob.loadedLists[list]));
}

void Scr_UsingTree(const char *filename, unsigned int sourcePos) {
  // Letters, digits and underscores only, since the name becomes part of a file path.
  if (!IsAnimName(filename)) CompileError(sourcePos, "bad anim tree name");
  scrCompileGlob.usingTreeIndex = static_cast<int>(Scr_UsingTreeInternal(filename, SCR_GAME_ANIM_LIST));
}

void Scr_EmitAnimation(char *pos, unsigned int animName, unsigned int sourcePos) {
  if (!scrCompileGlob.usingTreeIndex) CompileError(sourcePos, "#using_animtree was not specified");
  AnimTreeRecord &tree = gScrAnimGlob.trees[SCR_GAME_ANIM_LIST][static_cast<size_t>(scrCompileGlob.usingTreeIndex - 1)];
  PushSlot(tree, Lower(SL_ConvertToString(static_cast<int>(animName))), reinterpret_cast<uint32_t *>(pos));
}

// The caller's slot must stay valid until the tree loads; it then holds the list and entry number.
void Scr_FindAnim(const char *treeName, const char *animName, uint32_t *slot, int list) {
  const unsigned int number = Scr_UsingTreeInternal(treeName, list);
  PushSlot(gScrAnimGlob.trees[list][number - 1], Lower(animName), slot);
}

// ---- Loading ----

unsigned int Scr_LoadAnimTreeAtIndex(unsigned int index, void *(*alloc)(int), int list) {
  AnimTreeRecord &tree = gScrAnimGlob.trees[list][index - 1];
  // The result packs both numbers: tree 3 of list 1 gives 131.
  if (tree.isLoaded) return index + 128 * static_cast<unsigned int>(list);
  if (tree.refs.empty()) {
    // Named by "#using_animtree" only: nothing refers to an animation of it.
    gScrAnimGlob.loadedLists[list][index] = nullptr;
    // The tree is not marked as loaded, so a reference recorded later can still get it loaded by
    // another call.
    return 0;
  }
  // "animtrees/", ".atr" and the terminator take 15 characters, leaving 49 for the tree name.
  char path[MAX_ANIMTREE_PATH];
  Com_sprintf(path, sizeof(path), "animtrees/%s.atr", tree.name.c_str());
  const char *oldSourceBuf = gScrParserPub.sourceBuf;
  // The player animation's trees load outside a script load, where no code area is open.
  const char *codePos = gScrCompilePub.compiling ? static_cast<const char *>(TempMalloc(0)) : nullptr;
  const char *text = Scr_AddSourceBuffer(path, path, codePos);
  if (!text) {
    // The scope that restores this does not exist yet.
    gScrParserPub.sourceBuf = oldSourceBuf;
    Com_Error(ERR_DROP, "unknown anim tree '%s'", tree.name.c_str());
  }
  std::vector<ParsedAnim> top;
  {
    AnimTreeParseScope scope(path, oldSourceBuf);
    gScrAnimGlob.textStart = text;
    const char *cursor = text;
    // At the top level only the end of the text may end the parse; false means an unmatched "}".
    if (!AnimTreeParseInternal(&cursor, top, tree, true, false, false)) AnimTreeError("bad token");
  }
  Hunk_ClearTempMemoryHigh();
  if (top.empty()) Com_Error(ERR_DROP, "unknown anim tree '%s'", tree.name.c_str());
  const unsigned int size = Scr_GetAnimTreeSize(top) + 1;
  XAnimList *anims = XAnimCreateAnims(tree.name.c_str(), size, alloc);
  // Entry 0 is the root, which is not in the file, so references to "root" are connected by hand.
  ConnectScriptToAnim(tree, 0, "root", list);
  if (!com_useFastFiles || !com_useFastFiles->current.enabled) Scr_PrecacheAnimations(top);
  Scr_CreateAnimationTree(top, tree, anims, 1, "root", 0, list, 0);
  // Chains still pending here name animations the file does not define. The scope has closed, so
  // the script's own file and text are current again for the error.
  for (auto it = tree.refs.rbegin(); it != tree.refs.rend(); ++it) {
    if (!it->pending) continue;
    if (Scr_IsInOpcodeMemory(reinterpret_cast<const char *>(it->head))) {
      CompileError2(reinterpret_cast<const char *>(it->head), "animation '%s' not defined in anim tree '%s'",
                    it->name.c_str(), tree.name.c_str());
    }
    Com_Error(ERR_DROP, "\x15" "animation '%s' not defined in anim tree '%s'", it->name.c_str(), tree.name.c_str());
  }
  // With the chains gone, isLoaded is what tells this tree from one that never had references.
  tree.refs.clear();
  tree.loaded = anims;
  tree.isLoaded = true;
  gScrAnimGlob.loadedLists[list][index] = anims;
  XAnimSetupSyncNodes(anims);
  return index + 128 * static_cast<unsigned int>(list);
}

void Scr_PrecacheAnimTrees(void *(*alloc)(int), int list) {
  for (unsigned int i = 1; i <= gScrAnimGlob.trees[list].size(); ++i) Scr_LoadAnimTreeAtIndex(i, alloc, list);
}

// Tree names, numbers and loaded lists survive, so lookups by name go on working.
void Scr_FreeAnimTreeReferences() {
  for (std::vector<AnimTreeRecord> &trees : gScrAnimGlob.trees) {
    for (AnimTreeRecord &t : trees) t.refs.clear();
  }
}

XAnimList *Scr_FindAnimTree(const char *treeName) {
  const std::string name = Lower(treeName);
  for (const AnimTreeRecord &t : gScrAnimGlob.trees[SCR_GAME_ANIM_LIST]) {
    // Null for a tree that is registered but not loaded, just as for an unknown name.
    if (t.name == name) return t.loaded;
  }
  return nullptr;
}

XAnimList *Scr_GetAnims(unsigned int index) {
  return index <= SCR_MAX_ANIM_TREES ? gScrAnimGlob.loadedLists[SCR_GAME_ANIM_LIST][index] : nullptr;
}

unsigned int Scr_GetAnimsIndex(const XAnimList *anims) {
  for (unsigned int i = SCR_MAX_ANIM_TREES; i > 0; --i) {
    // Empty entries are null, so a null argument must be ruled out or it would match one of them.
    if (anims && gScrAnimGlob.loadedLists[SCR_GAME_ANIM_LIST][i] == anims) return i;
  }
  return 0;
}

// Read while a tree is parsed, so it must be set before loading.
void SetAnimCheck(int check) { gScrAnimGlob.animCheck = check; }
