// The interpreter: the value stack, call frames and local slots, the fetch/execute loop, script
// threads with wait/notify/endon, the native call interface and the error recovery.
// Code lives in the code area of the load cycle (gScrVarPub.programStart); a script function is
// named by the absolute address of its first byte, or from outside by its handle (the offset from
// programStart). Calls to natives name an entry of gScrCompilePub.builtins.
// Threads: main thread only.
#pragma once

struct XAnimTree_s;

#include <cstdint>

#include "script/scr_compile_pub.h"
#include "script/scr_opcodes.h"
#include "script/scr_variable.h"

enum {
  SCR_VM_MAX_FRAMES = 32,
  SCR_VM_MAX_CALL_DEPTH = 30,  // a call or thread start fails when callDepth is above this
  SCR_VM_STACK_SIZE = 2048,    // value slots; slot 0 holds a frame marker for the VM's life
  SCR_VM_LOCAL_SLOTS = 2048,
  SCR_VM_RECOVERY_LEVELS = 33,
  SCR_VM_LOOP_TIMEOUT_MSEC = 6000,  // a loop running longer without a wait is an endless loop
  // Once a thread was killed for an endless loop, every thread that loops within the next ten
  // seconds gets a quarter second: a script that starts runaways again and again would otherwise
  // take six seconds of every frame, and the frames behind it (and a quit) would wait for them.
  SCR_VM_RUNAWAY_REPEAT_MSEC = 250,
  SCR_VM_RUNAWAY_MEMORY_MSEC = 10000,
  SCR_TIME_MASK = 0xFFFFFF,         // script time counts game frames modulo 2^24
  SCR_DEFAULT_FRAMES_PER_SECOND = 20,
};

// The running function's state.
struct function_stack_t {
  const char *codePos;        // next bytecode byte
  unsigned int localObject;   // the function's local object (thread or child thread)
  unsigned int localCount;    // locals it has created
  VariableValue *valueTop;    // top value
  VariableValue *threadBase;  // slot just below the first argument of the running thread
};

struct ScrFrame {
  function_stack_t fs;
  int threadBaseType;  // type the new thread's base slot had before its marker
};

struct scrVmPub_t {
  unsigned int *localSlotTop;  // local 0 of the running function; local i is i slots below
  VariableValue *stackEnd;     // last usable value slot
  unsigned int callDepth;      // active frames, 0 when no script runs
  ScrFrame *currentFrame;      // frames[callDepth]
  VariableValue *nativeTop;    // argument 0 of the running native / last pushed result
  byte debuggerActive;
  byte errorsEndMap;
  byte errorIsTerminal;
  unsigned int resultCount;    // values the running native pushed
  unsigned int argCount;       // arguments the running native still owns
  ScrFrame frames[SCR_VM_MAX_FRAMES];
  VariableValue values[SCR_VM_STACK_SIZE];
};
extern scrVmPub_t gScrVmPub;

struct scrVmGlob_t {
  VariableValue evalValues[2];  // the first receives a native entity field read
  const char *errorDetail;      // extra text for the next report, usually null
  byte mapLoading;
  unsigned int loopStartTime;   // Sys_Milliseconds when the loop guard last restarted
  int framesPerSecond;          // game frames per second: what waits in seconds convert with
  // Slot 0 stands just below the first local, where localSlotTop rests while no function has
  // locals; locals live in slots 1..2048.
  unsigned int localSlots[SCR_VM_LOCAL_SLOTS + 1];
};
extern scrVmGlob_t gScrVmGlob;

extern function_stack_t gFs;

extern const char g_EndPos[];  // one OPC_END: functions an endon ends resume here

// ---- Life cycle ----
void Scr_VM_Init();
void Scr_InitSystem();      // game start: time slots, pause lists, level and anim objects
void Scr_ShutdownSystem();  // game end: every thread is ended, every waiter released
bool Scr_IsSystemActive();
void Scr_SetFramesPerSecond(int fps);  // from the game's frame rate (sv_fps)

// ---- Running ----
// The loop: runs from gFs.codePos until the entered thread (and every thread it started inline)
// has paused or ended; the thread's local object, or 0 after OPC_ABORT.
unsigned int VM_ExecuteInternal();
unsigned int VM_Execute(unsigned int localId, const char *pos, unsigned int paramcount);
void VM_Resume(unsigned int timeId);
void VM_SetTime();
void Scr_RunCurrentThreads();
void Scr_IncTime();
void VM_Notify(unsigned int notifyListOwnerId, unsigned int stringValue, VariableValue *top);
void Scr_CancelWaittill(unsigned int startLocalId);
bool Scr_ScriptRuntimecheckInfiniteLoop();
void Scr_ResetTimeout();

// Thread starts: push the arguments first (Scr_Add*, last argument first). The returned id holds
// one reference for the caller (Scr_FreeThread).
unsigned short Scr_ExecThread(int handle, unsigned int paramcount);
unsigned short Scr_ExecEntThreadNum(int entnum, unsigned int classnum, int handle, unsigned int paramcount);
void Scr_AddExecThread(int handle, unsigned int paramcount);
void Scr_FreeThread(unsigned short handle);

// Notifies: push the arguments first, last first.
void Scr_NotifyNum(int entnum, unsigned int classnum, unsigned int stringValue, unsigned int paramcount);
void Scr_NotifyLevel(unsigned int stringValue, unsigned int paramcount);
struct gentity_s;
void Scr_Notify(gentity_s *ent, unsigned short stringValue, unsigned int paramcount);  // a game entity

// Fields filled from outside: pop the top value into the field.
void Scr_SetStructField(unsigned int structId, unsigned int fieldname);
void Scr_SetDynamicEntityField(int entnum, unsigned int classnum, unsigned int fieldname);

// ---- Native call interface: arguments (index 0 = first argument) ----
unsigned int Scr_GetNumParam();
int Scr_GetType(unsigned int index);
const char *Scr_GetTypeName(unsigned int index);
int Scr_GetPointerType(unsigned int index);
int Scr_GetInt(unsigned int index);
float Scr_GetFloat(unsigned int index);
void Scr_GetVector(unsigned int index, float *vectorValue);
unsigned int Scr_GetConstString(unsigned int index);
unsigned int Scr_GetConstStringIncludeNull(unsigned int index);
const char *Scr_GetString(unsigned int index);
unsigned int Scr_GetConstLowercaseString(unsigned int index);
const char *Scr_GetDebugString(unsigned int index);
const char *Scr_GetIString(unsigned int index);
unsigned int Scr_GetObject(unsigned int index);
scr_entref_t Scr_GetEntityRef(unsigned int index);
int Scr_GetFunc(unsigned int index);
// An animation value of the argument; with a tree, one of that tree's animations.
unsigned int Scr_GetAnim(unsigned int index, const XAnimTree_s *tree);

// ---- Results ----
void Scr_ClearOutParams();
void Scr_AddInt(int value);
void Scr_AddBool(int value);
void Scr_AddFloat(float value);
void Scr_AddVector(const float *value);
void Scr_AddUndefined();
void Scr_AddAnim(unsigned int value);
void Scr_AddString(const char *value);
void Scr_AddIString(const char *value);
void Scr_AddConstString(unsigned int value);
void Scr_AddObject(unsigned int id);
void Scr_AddEntityNum(int entnum, unsigned int classnum);
void Scr_AddStruct();
void Scr_MakeArray();
void Scr_AddArray();
void Scr_AddArrayStringIndexed(unsigned int stringValue);
void Scr_AddArrayKeys(unsigned int parentId);  // a new array of the object's keys

// ---- Error primitives (see scr_variable.h for Scr_Error and its forms) ----
void Scr_ErrorInternal();
ZARVO_NORETURN void Scr_ErrorJumpOut();
int VM_GetJmpBuf();  // the innermost armed recovery level
extern int g_script_error_level;

// Prints the source position of the instruction before a code position (the compiler's source
// table; the code position of a failing instruction is the byte after its opcode).
void Scr_PrintPrevCodePos(int channel, const char *codePos, unsigned int index);

// ---- The code area (temporary hunk allocator) ----
struct HunkUser;
void TempMemoryReset(HunkUser *user);
void *TempMalloc(int size);
void *TempMallocAlign(int size);
void *TempMallocAlignStrict(int size);
void TempMemorySetPos(char *pos);

// ---- Dumps ----
float Scr_GetObjectUsage(unsigned int parentId);
float Scr_GetEntryUsage(unsigned int type, VariableUnion u);
float Scr_GetEndonUsage(unsigned int parentId);
void Scr_ShutdownVariables();
