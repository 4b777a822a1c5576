// The parse tree of one script file: untyped records of 32-bit words (a kind number, then the
// children in a fixed order per kind), bump-allocated from a hunk made for the one file and
// dropped as a whole after its compile. The parser builds it; the compiler walks it once and may
// use the words the parser left 0 (slots). Script engine internal; main thread only.
#pragma once

#include "core/q_shared.h"

struct LocalVarBlock;

// One word of a node: what it holds depends on the kind and the word's place.
union sval_u {
  int type;  // the kind word of a node
  int intValue;
  float floatValue;
  unsigned int stringValue;  // script string id
  int sourcePosValue;        // byte offset into the file's text
  unsigned int idValue;
  sval_u *node;           // another node, a list header, a cell or an item record
  LocalVarBlock *block;   // compiler slot
};
static_assert(sizeof(sval_u) == sizeof(void *), "a parse-tree word holds a pointer");

enum scr_node_type_t {
  NODE_EMPTY = 0,
  NODE_ASSIGN = 2,
  NODE_LOCAL_VARIABLE = 4,
  NODE_PRIMITIVE_EXPR = 6,
  NODE_INTEGER = 7,
  NODE_FLOAT = 8,
  NODE_NEG_INTEGER = 9,
  NODE_NEG_FLOAT = 10,
  NODE_STRING = 11,
  NODE_LOCALIZED_STRING = 12,
  NODE_ARRAY_ELEMENT = 13,
  NODE_FIELD = 15,
  NODE_VARIABLE = 17,
  NODE_FUNCTION = 18,
  NODE_CALL_VALUE = 19,
  NODE_LOCAL_FUNCTION = 20,
  NODE_FAR_FUNCTION = 21,
  NODE_FUNCTION_POINTER = 22,
  NODE_CALL = 23,
  NODE_METHOD_CALL = 24,
  NODE_CALL_STATEMENT = 25,
  NODE_PLAIN_CALL = 26,
  NODE_RETURN = 27,
  NODE_RETURN_NOTHING = 28,
  NODE_WAIT = 29,
  NODE_THREAD_CALL = 30,
  NODE_UNDEFINED = 31,
  NODE_SELF = 32,
  NODE_LEVEL = 34,
  NODE_GAME = 35,
  NODE_ANIM = 36,
  NODE_IF = 37,
  NODE_IF_ELSE = 38,
  NODE_WHILE = 39,
  NODE_FOR = 40,
  NODE_INCREMENT = 41,
  NODE_DECREMENT = 42,
  NODE_COMPOUND_ASSIGN = 43,
  NODE_BLOCK = 44,
  NODE_DEVELOPER_BLOCK = 45,
  NODE_EXPRESSION_LIST = 46,
  NODE_OR = 47,
  NODE_AND = 48,
  NODE_BINARY = 49,
  NODE_NOT = 50,
  NODE_BITWISE_NOT = 51,
  NODE_SIZE = 52,
  NODE_SELF_FIELD = 53,
  NODE_WAITTILL = 55,
  NODE_WAITTILLMATCH = 56,
  NODE_WAITTILLFRAMEEND = 57,
  NODE_NOTIFY = 58,
  NODE_ENDON = 59,
  NODE_SWITCH = 60,
  NODE_CASE = 61,
  NODE_DEFAULT = 62,
  NODE_BREAK = 63,
  NODE_CONTINUE = 64,
  NODE_EXPRESSION = 65,
  NODE_EMPTY_ARRAY = 66,
  NODE_ANIMATION = 67,
  NODE_FUNCTION_DEF = 68,
  NODE_BEGIN_DEVELOPER = 69,
  NODE_END_DEVELOPER = 70,
  NODE_USING_ANIMTREE = 71,
  NODE_FALSE = 72,
  NODE_TRUE = 73,
  NODE_ANIMTREE = 74,
  NODE_BREAKON = 75,
  NODE_BREAKPOINT = 76,
  NODE_PROF_BEGIN = 77,
  NODE_PROF_END = 78,
  NODE_DEBUGGER_VARIABLE = 80,
  NODE_STATEMENT = 83,
  NODE_INCLUDE = 86,
};

// Node allocator: a growable hunk user, reserved in blocks of 65536 bytes. Shutting it down drops
// the tree; up to 15 MB of its memory stays committed for the next tree.
void Scr_InitAllocNode();
void Scr_ShutdownAllocNode();  // nothing when there is none

sval_u node0(int type);  // a one-word node
sval_u node1(int type, sval_u a);
sval_u node2(int type, sval_u a, sval_u b);
sval_u node3(int type, sval_u a, sval_u b, sval_u c);
sval_u node4(int type, sval_u a, sval_u b, sval_u c, sval_u d);
sval_u node5(int type, sval_u a, sval_u b, sval_u c, sval_u d, sval_u e);
sval_u node6(int type, sval_u a, sval_u b, sval_u c, sval_u d, sval_u e, sval_u f);
sval_u node7(int type, sval_u a, sval_u b, sval_u c, sval_u d, sval_u e, sval_u f, sval_u g);
sval_u node8(int type, sval_u a, sval_u b, sval_u c, sval_u d, sval_u e, sval_u f, sval_u g, sval_u h);
sval_u node2_(sval_u a, sval_u b);  // a two-word record without a kind (root, items)
sval_u node1_(int value);           // an opcode number as a word
sval_u node_pos(int pos);           // a position as a word

// Appended lists: header {first cell, last cell}, a sentinel cell first. Prepended lists: header
// {first cell}, newest item first. Cells: {value, next}.
sval_u linked_list_end(sval_u value);
sval_u append_node(sval_u header, sval_u value);
sval_u prepend_node(sval_u value, sval_u header);
