// The script bytecode: one-byte opcodes with inline little-endian, unaligned operands, written by
// the compiler into one code area per load cycle and run by the interpreter. Both sides take the
// numbers, the operand layout and the jump and switch-table encodings from here.
// Plain data; no thread rules.
#pragma once

#include <cstdint>

// Compile-time stack changes and operand layouts are listed beside each opcode: u8/u16 unsigned,
// i32 signed, pos a u32 absolute code position, count a u32 argument count, f32 a float.
enum OpcodeVM : uint8_t {
  OPC_END = 0,                        // -                end the function; the caller gets undefined
  OPC_RETURN = 1,                     // -                pop and return the value
  OPC_PUSH_UNDEFINED = 2,
  OPC_PUSH_ZERO = 3,
  OPC_PUSH_BYTE = 4,                  // u8               1..255
  OPC_PUSH_NEG_BYTE = 5,              // u8               -1..-255
  OPC_PUSH_USHORT = 6,                // u16              256..65535
  OPC_PUSH_NEG_USHORT = 7,            // u16              -256..-65535
  OPC_PUSH_INT = 8,                   // i32
  OPC_PUSH_FLOAT = 9,                 // f32
  OPC_PUSH_STRING = 10,               // u16 string id (owner 1)
  OPC_PUSH_ISTRING = 11,              // u16 string id
  OPC_PUSH_VECTOR = 12,               // 3 x f32, read in place
  OPC_LEVEL_OBJECT = 13,
  OPC_ANIM_OBJECT = 14,
  OPC_PUSH_SELF = 15,
  OPC_PUSH_LEVEL = 16,
  OPC_PUSH_GAME = 17,
  OPC_PUSH_ANIM = 18,
  OPC_PUSH_ANIMATION = 19,            // u32 animation (-1 until the tree is linked)
  OPC_GAME_REF = 20,
  OPC_PUSH_FUNCTION = 21,             // pos
  OPC_CREATE_LOCAL = 22,              // u16 canonical name
  OPC_REMOVE_LOCALS = 23,             // u8 count
  OPC_EVAL_LOCAL_0 = 24,
  OPC_EVAL_LOCAL_1 = 25,
  OPC_EVAL_LOCAL_2 = 26,
  OPC_EVAL_LOCAL_3 = 27,
  OPC_EVAL_LOCAL_4 = 28,
  OPC_EVAL_LOCAL_5 = 29,
  OPC_EVAL_LOCAL = 30,                // u8 index
  OPC_EVAL_LOCAL_ARRAY = 31,          // u8 index
  OPC_EVAL_ARRAY = 32,
  OPC_LOCAL0_ARRAY_REF = 33,
  OPC_LOCAL_ARRAY_REF = 34,           // u8 index
  OPC_ARRAY_REF = 35,
  OPC_CLEAR_ARRAY_ELEMENT = 36,
  OPC_PUSH_EMPTY_ARRAY = 37,
  OPC_SELF_OBJECT = 38,
  OPC_EVAL_LEVEL_FIELD = 39,          // u16 canonical name
  OPC_EVAL_ANIM_FIELD = 40,           // u16 canonical name
  OPC_EVAL_SELF_FIELD = 41,           // u16 canonical name
  OPC_EVAL_FIELD = 42,                // u16 canonical name
  OPC_LEVEL_FIELD_REF = 43,           // u16 canonical name
  OPC_ANIM_FIELD_REF = 44,            // u16 canonical name
  OPC_SELF_FIELD_REF = 45,            // u16 canonical name
  OPC_FIELD_REF = 46,                 // u16 canonical name
  OPC_CLEAR_FIELD = 47,               // u16 canonical name
  OPC_CREATE_LOCAL_PARAM = 48,        // u16 canonical name
  OPC_LOCAL0_FROM_PARAM = 49,
  OPC_LOCAL_FROM_PARAM = 50,          // u8 index (skipped when no argument is left)
  OPC_LOCAL_FROM_NOTIFY = 51,         // u8 index
  OPC_CLEAR_NOTIFY_VALUES = 52,
  OPC_CHECK_PARAMS_END = 53,
  OPC_LOCAL0_REF = 54,
  OPC_LOCAL_REF = 55,                 // u8 index
  OPC_SET_LEVEL_FIELD = 56,           // u16 canonical name
  OPC_SET_VARIABLE = 57,
  OPC_SET_ANIM_FIELD = 58,            // u16 canonical name
  OPC_SET_SELF_FIELD = 59,            // u16 canonical name
  OPC_SET_LOCAL0 = 60,
  OPC_SET_LOCAL = 61,                 // u8 index
  OPC_CALL_BUILTIN_0 = 62,            // u16 builtin index (62..67: 0..5 arguments)
  OPC_CALL_BUILTIN_1 = 63,
  OPC_CALL_BUILTIN_2 = 64,
  OPC_CALL_BUILTIN_3 = 65,
  OPC_CALL_BUILTIN_4 = 66,
  OPC_CALL_BUILTIN_5 = 67,
  OPC_CALL_BUILTIN = 68,              // u8 count, u16 builtin index
  OPC_CALL_BUILTIN_METHOD_0 = 69,     // u16 builtin index (69..74: 0..5 arguments)
  OPC_CALL_BUILTIN_METHOD_1 = 70,
  OPC_CALL_BUILTIN_METHOD_2 = 71,
  OPC_CALL_BUILTIN_METHOD_3 = 72,
  OPC_CALL_BUILTIN_METHOD_4 = 73,
  OPC_CALL_BUILTIN_METHOD_5 = 74,
  OPC_CALL_BUILTIN_METHOD = 75,       // u8 count, u16 builtin index
  OPC_WAIT = 76,
  OPC_WAITTILLFRAMEEND = 77,
  OPC_PRE_CALL = 78,
  OPC_CALL_SCRIPT_NOARGS = 79,        // pos
  OPC_CALL_SCRIPT = 80,               // pos
  OPC_CALL_SCRIPT_POINTER = 81,
  OPC_CALL_SCRIPT_METHOD = 82,        // pos
  OPC_CALL_SCRIPT_METHOD_POINTER = 83,
  OPC_THREAD = 84,                    // pos, count
  OPC_THREAD_POINTER = 85,            // count
  OPC_THREAD_METHOD = 86,             // pos, count
  OPC_THREAD_METHOD_POINTER = 87,     // count
  OPC_POP = 88,
  OPC_CAST_FIELD_OBJECT = 89,
  OPC_LOCAL_OBJECT = 90,              // u8 index
  OPC_CAST_BOOL = 91,
  OPC_BOOL_NOT = 92,
  OPC_BOOL_COMPLEMENT = 93,
  OPC_JUMP_IF_FALSE = 94,             // u16 forward distance
  OPC_JUMP_IF_TRUE = 95,              // u16 forward distance
  OPC_JUMP_IF_FALSE_KEEP = 96,        // u16 forward distance
  OPC_JUMP_IF_TRUE_KEEP = 97,         // u16 forward distance
  OPC_JUMP = 98,                      // i32
  OPC_JUMP_BACK = 99,                 // u16 backward distance
  OPC_INC = 100,
  OPC_DEC = 101,
  OPC_BIT_OR = 102,
  OPC_BIT_XOR = 103,
  OPC_BIT_AND = 104,
  OPC_EQUAL = 105,
  OPC_NOT_EQUAL = 106,
  OPC_LESS = 107,
  OPC_GREATER = 108,
  OPC_LESS_EQUAL = 109,
  OPC_GREATER_EQUAL = 110,
  OPC_SHIFT_LEFT = 111,
  OPC_SHIFT_RIGHT = 112,
  OPC_ADD = 113,
  OPC_SUB = 114,
  OPC_MUL = 115,
  OPC_DIV = 116,
  OPC_MOD = 117,
  OPC_SIZE = 118,
  OPC_WAITTILLMATCH = 119,            // u8 match count
  OPC_WAITTILL = 120,
  OPC_NOTIFY = 121,
  OPC_ENDON = 122,
  OPC_NOTIFY_MARKER = 123,
  OPC_SWITCH = 124,                   // i32 offset of the case table
  OPC_END_SWITCH = 125,               // u16 count, then count x {i32 key, u32 pos}
  OPC_VECTOR = 126,
  OPC_NOP = 127,
  OPC_ABORT = 128,
  OPC_PUSH_ENTITY = 129,              // i32 class, i32 entity number
  OPC_PUSH_OBJECT = 130,              // u16 object id
  OPC_EVAL_LOCAL_BY_NAME = 131,       // u16 canonical name
  OPC_LOCAL_REF_BY_NAME = 132,        // u16 canonical name
  OPC_PROF_BEGIN = 133,               // u8 (0)
  OPC_PROF_END = 134,                 // u8 (0)
  OPC_COUNT = 135,
};

// Jump encodings: the u16 forward distances of OPC_JUMP_IF_* count from the end of the
// instruction; OPC_JUMP_BACK subtracts its u16 from the end of the instruction; the i32 of
// OPC_JUMP and OPC_SWITCH counts from the end of their 5-byte instruction.
enum {
  SCR_SWITCH_ENTRY_SIZE = 8,  // i32 key (int labels as GetInternalVariableIndex, strings as id,
                              // default 0), u32 position; sorted by key descending (unsigned)
  SCR_PROGRAM_SIZE = 1 << 20,  // the code area of one load cycle: "Hunk_UserAlloc: out of memory"
};

// Name of an opcode ("OPC_END"...), null above 134: for dumps, the test assembler and the
// disassembler.
const char *Scr_OpcodeName(unsigned int opcode);
// Bytes of inline operands that follow the opcode byte (the switch table of OPC_END_SWITCH not
// counted); -1 above 134.
int Scr_OpcodeOperandSize(unsigned int opcode);
