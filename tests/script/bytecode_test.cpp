// The bytecode format as the test assembler writes it and the disassembler reads it back: operand
// widths, the jump and switch encodings, and the temporary hunk the code lives in.
#include <gtest/gtest.h>

#include <cstring>

#include "core/arcommon_mem.h"
#include "scr_assembler.h"
#include "variable_fixture.h"

namespace {

// Each test gets a fresh program hunk, and programStart marks where its code begins. The assembler
// fills that memory and the builtin table in gScrCompilePub, so SetUp resets both. Tests can then
// expect the same offsets and builtin indices whatever ran before them.
class BytecodeTest : public ScriptVariableTest {
 protected:
  void SetUp() override {
    ScriptVariableTest::SetUp();
    hunk = Hunk_UserCreate(SCR_PROGRAM_SIZE, "Scr_BeginLoadScripts", true, 0, 0);
    TempMemoryReset(hunk);
    // A zero-byte allocation reserves nothing and yields the current position. It has to follow
    // TempMemoryReset, which makes this hunk the one TempMalloc draws from.
    gScrVarPub.programStart = static_cast<char *>(TempMalloc(0));
    gScrCompilePub.builtinCount = 0;
  }
  void TearDown() override {
    SL_ShutdownSystem(SL_USER_GAME);
    Hunk_UserDestroy(hunk);
    // The hunk is already destroyed here, so the temporary allocator and programStart must both
    // let go of it before the base fixture tears down.
    TempMemoryReset(nullptr);
    gScrVarPub.programStart = nullptr;
    ScriptVariableTest::TearDown();
  }
  HunkUser *hunk = nullptr;
};

void NativeA() {}

TEST_F(BytecodeTest, EveryOpcodeHasItsNameAndTheTableEndsAt134) {
  EXPECT_STREQ(Scr_OpcodeName(OPC_END), "OPC_END");
  EXPECT_STREQ(Scr_OpcodeName(OPC_WAITTILLMATCH), "OPC_WAITTILLMATCH");
  EXPECT_STREQ(Scr_OpcodeName(OPC_PROF_END), "OPC_PROF_END");
  EXPECT_EQ(Scr_OpcodeName(135), nullptr);
  for (unsigned int op = 0; op < OPC_COUNT; ++op) {
    // The assembler's operand kinds and the engine's operand sizes agree for every opcode.
    int size = 0;
    // The kinds string holds one character per operand, so the sum is the byte count after the
    // opcode. An opcode without operands has an empty string and sums to 0.
    for (const char *k = scr_asm::OperandKinds(op); *k; ++k) size += scr_asm::KindSize(*k);
    EXPECT_EQ(size, Scr_OpcodeOperandSize(op)) << Scr_OpcodeName(op);
  }
}

TEST_F(BytecodeTest, OperandsAreLittleEndianUnalignedAndCodeIsPacked) {
  scr_asm::Program p = scr_asm::Assemble(R"(
    OPC_PUSH_BYTE 7
    OPC_PUSH_USHORT 0x1234
    OPC_PUSH_INT -2
    OPC_PUSH_FLOAT 1.5
  start:
    OPC_JUMP_IF_FALSE @end
    OPC_JUMP_BACK @start
    OPC_JUMP @start
    OPC_CALL_BUILTIN 6 native
    OPC_CALL_SCRIPT @start
  end:
    OPC_END
  )", {{"native", {NativeA}}});
  // Jump operands count from the byte after the operand. OPC_JUMP sits at 21 with four operand
  // bytes, so its base is 26 and 15 - 26 = -11, stored as F5 FF FF FF. OPC_JUMP_BACK stores a
  // positive distance to subtract: 21 - 15 = 6.
  const unsigned char expected[] = {OPC_PUSH_BYTE, 7, OPC_PUSH_USHORT, 0x34, 0x12, OPC_PUSH_INT, 0xFE, 0xFF, 0xFF, 0xFF,
                                    OPC_PUSH_FLOAT, 0x00, 0x00, 0xC0, 0x3F,
                                    // start = 15
                                    OPC_JUMP_IF_FALSE, 17, 0,    // end (35) - 18
                                    OPC_JUMP_BACK, 6, 0,         // 21 - 15
                                    OPC_JUMP, 0xF5, 0xFF, 0xFF, 0xFF};  // 15 - 26
  ASSERT_EQ(p.size, 36);
  // Only the first 26 bytes are compared as a block. The script call further on holds an address
  // that differs between runs, so the rest is checked field by field.
  EXPECT_EQ(std::memcmp(p.start, expected, sizeof(expected)), 0);
  EXPECT_EQ(static_cast<unsigned char>(p.start[26]), OPC_CALL_BUILTIN);
  EXPECT_EQ(p.start[27], 6);
  EXPECT_EQ(scr_asm::Read(p.start + 28, 2), 0u) << "the first builtin named gets entry 0";
  EXPECT_EQ(gScrCompilePub.builtins[0].function, &NativeA);
  EXPECT_EQ(scr_asm::Read(p.start + 31, 4), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p.start + 15)))
      << "call targets are absolute code positions";
  EXPECT_EQ(p.Handle("start"), 15);
}

TEST_F(BytecodeTest, DisassemblyReadsBackWhatWasAssembled) {
  scr_asm::Program p = scr_asm::Assemble(R"(
    OPC_CREATE_LOCAL_PARAM count
    OPC_CHECK_PARAMS_END
    OPC_PUSH_STRING "hello"
    OPC_EVAL_LOCAL_0
    OPC_SWITCH @table
  a:
    OPC_PUSH_VECTOR 1 2 3
    OPC_POP
  b:
    OPC_THREAD @a 2
  table:
    OPC_END_SWITCH
    default @b
    case 3 @a
    case "x" @b
    OPC_END
    BYTE 200
  )");
  // The third argument is the base that the "@+" offsets are printed against, so they match
  // p.labels.
  const std::string text = scr_asm::Disassemble(p.start, p.start + p.size, p.start);
  EXPECT_EQ(text,
            "OPC_CREATE_LOCAL_PARAM count\n"
            "OPC_CHECK_PARAMS_END\n"
            "OPC_PUSH_STRING \"hello\"\n"
            "OPC_EVAL_LOCAL_0\n"
            "OPC_SWITCH @+" + std::to_string(p.labels["table"]) + "\n"
            "OPC_PUSH_VECTOR 1 2 3\n"
            "OPC_POP\n"
            "OPC_THREAD @+" + std::to_string(p.labels["a"]) + " 2\n"
            "OPC_END_SWITCH\n"
            "case 3 @+" + std::to_string(p.labels["a"]) + "\n"
            "case \"x\" @+" + std::to_string(p.labels["b"]) + "\n"
            "case default @+" + std::to_string(p.labels["b"]) + "\n"
            "OPC_END\n"
            "BYTE 200\n")
      << "entries are sorted by key, descending, so default is last";
}

}  // namespace
