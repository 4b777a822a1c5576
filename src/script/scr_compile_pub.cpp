// The record the compiler fills during a load cycle and the interpreter reads (builtin table,
// compiling flag, program length).
#include "script/scr_compile_pub.h"

scrCompilePub_t gScrCompilePub;
