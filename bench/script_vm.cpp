// Interpreter speed on hand-assembled code: instructions per second of a counting loop (locals,
// constants, arithmetic, a compare and the backward jump with its loop guard), of a loop calling
// an empty native, and the cost of one thread's wait and resume (threads waiting one frame each,
// resumed by the frame's time step). Items are instructions, native calls and resumes.
#include <benchmark/benchmark.h>

#include <string>

#include "../tests/script/scr_assembler.h"
#include "core/arcommon_mem.h"
#include "script/scr_vm.h"
#include "script/script.h"

namespace {

constexpr int kLoopCount = 100000;
constexpr int kLoopInstructions = 13;        // per iteration of the counting loop
constexpr int kNativeLoopInstructions = 10;  // per iteration of the native-call loop

void NativeNothing() {}

struct Engine {
  HunkUser *hunk = nullptr;
  scr_asm::Program program;
  Engine() {
    Com_InitSmallZoneMemory();
    Com_InitZoneMemory();
    SL_Init();
    Scr_InitVariables();
    Scr_InitClassMap();
    hunk = Hunk_UserCreate(SCR_PROGRAM_SIZE, "Scr_BeginLoadScripts", true, 0, 0);
    TempMemoryReset(hunk);
    gScrVarPub.programStart = static_cast<char *>(TempMalloc(1));
    Scr_VM_Init();
    Scr_SetFramesPerSecond(20);
    Scr_InitSystem();
    const std::string n = std::to_string(kLoopCount);
    program = scr_asm::Assemble(R"(
    count:                        // i = 0; x = 0; while (i < N) { i = i + 1; x = x ^ i; }
      OPC_CREATE_LOCAL x
      OPC_CREATE_LOCAL i
      OPC_CHECK_PARAMS_END
      OPC_PUSH_ZERO
      OPC_SET_LOCAL0
      OPC_PUSH_ZERO
      OPC_SET_LOCAL 1
    loop:
      OPC_EVAL_LOCAL_0
      OPC_PUSH_INT )" + n + R"(
      OPC_LESS
      OPC_JUMP_IF_FALSE @done
      OPC_EVAL_LOCAL_0
      OPC_PUSH_BYTE 1
      OPC_ADD
      OPC_SET_LOCAL0
      OPC_EVAL_LOCAL_1
      OPC_EVAL_LOCAL_0
      OPC_BIT_XOR
      OPC_SET_LOCAL 1
      OPC_JUMP_BACK @loop
    done:
      OPC_END
    natives:                      // i = 0; while (i < N) { nothing(); i = i + 1; }
      OPC_CREATE_LOCAL i
      OPC_CHECK_PARAMS_END
      OPC_PUSH_ZERO
      OPC_SET_LOCAL0
    nloop:
      OPC_EVAL_LOCAL_0
      OPC_PUSH_INT )" + n + R"(
      OPC_LESS
      OPC_JUMP_IF_FALSE @ndone
      OPC_CALL_BUILTIN_0 nothing
      OPC_POP
      OPC_EVAL_LOCAL_0
      OPC_PUSH_BYTE 1
      OPC_ADD
      OPC_SET_LOCAL0
      OPC_JUMP_BACK @nloop
    ndone:
      OPC_END
    waiter:                       // for (;;) wait 0.05;
      OPC_CHECK_PARAMS_END
    wloop:
      OPC_PUSH_FLOAT 0.05
      OPC_WAIT
      OPC_JUMP_BACK @wloop
    )", {{"nothing", {NativeNothing}}});
  }
};

Engine &TheEngine() {
  static Engine engine;
  return engine;
}

void BM_CountingLoop(benchmark::State &state) {
  Engine &e = TheEngine();
  for (auto _ : state) Scr_FreeThread(Scr_ExecThread(e.program.Handle("count"), 0));
  state.SetItemsProcessed(state.iterations() * kLoopCount * kLoopInstructions);
  state.SetLabel("items: instructions");
}
BENCHMARK(BM_CountingLoop)->Unit(benchmark::kMillisecond);

void BM_NativeCallLoop(benchmark::State &state) {
  Engine &e = TheEngine();
  for (auto _ : state) Scr_FreeThread(Scr_ExecThread(e.program.Handle("natives"), 0));
  state.SetItemsProcessed(state.iterations() * kLoopCount * kNativeLoopInstructions);
  state.SetLabel("items: instructions, one in ten a native call");
}
BENCHMARK(BM_NativeCallLoop)->Unit(benchmark::kMillisecond);

void BM_WaitAndResume(benchmark::State &state) {
  Engine &e = TheEngine();
  const int threads = static_cast<int>(state.range(0));
  for (int i = 0; i < threads; ++i) Scr_FreeThread(Scr_ExecThread(e.program.Handle("waiter"), 0));
  for (auto _ : state) Scr_IncTime();  // every thread resumes once, runs to its next wait
  state.SetItemsProcessed(state.iterations() * threads);
  state.SetLabel("items: one thread's resume and next wait");
  Scr_ShutdownSystem();  // ends the waiting threads
  Scr_InitSystem();
}
BENCHMARK(BM_WaitAndResume)->Arg(1)->Arg(64)->Arg(1024);

}  // namespace

BENCHMARK_MAIN();
