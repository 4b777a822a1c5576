// What the compiler needs of the interpreter that is not there yet: the shared end position that
// removed threads resume at, which the code-position printers name.
#include "script/scr_vm.h"

const char g_EndPos[] = {0};  // OPC_END
