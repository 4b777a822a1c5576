// Cvar values from operators, remote consoles, configuration files and scripts: text parsed into
// every cvar type, then shown, put into an info string and written as a configuration line. A
// written line must never hold more than its own quoted value and line end.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/arcommon_mem.h"
#include "core/cvar.h"
#include "fuzz_engine.h"

namespace {

const char *const kNames[] = {"zero", "one", "two", nullptr};
cvar_record_t *g_vars[9];

bool Init() {
  Com_InitSmallZoneMemory();
  g_vars[0] = Cvar_RegisterBool("fz_bool", 0, CVAR_ARCHIVE | CVAR_SERVERINFO, "");
  g_vars[1] = Cvar_RegisterFloat("fz_float", 0, -1000, 1000, CVAR_ARCHIVE | CVAR_SERVERINFO, "");
  g_vars[2] = Cvar_RegisterVec2("fz_vec2", 0, 0, -10, 10, CVAR_ARCHIVE, "");
  g_vars[3] = Cvar_RegisterVec3("fz_vec3", 0, 0, 0, -10, 10, CVAR_ARCHIVE, "");
  g_vars[4] = Cvar_RegisterVec4("fz_vec4", 0, 0, 0, 0, -10, 10, CVAR_ARCHIVE, "");
  g_vars[5] = Cvar_RegisterInt("fz_int", 0, -50, 50, CVAR_ARCHIVE | CVAR_LATCHED, "");
  g_vars[6] = Cvar_RegisterEnum("fz_enum", kNames, 0, CVAR_ARCHIVE | CVAR_SERVERINFO, "");
  g_vars[7] = Cvar_RegisterString("fz_string", "", CVAR_ARCHIVE | CVAR_SERVERINFO, "");
  g_vars[8] = Cvar_RegisterColor("fz_color", 0, 0, 0, 0, CVAR_ARCHIVE, "");
  FuzzEngine_DropConsoleText();
  return true;
}

void CheckLine(const cvar_record_t *var) {
  char line[CVAR_VALUE_TEXT_SIZE];
  int len = Cvar_WriteConfigLine(var, line, sizeof(line));
  if (len <= 0) return;
  int quotes = 0;
  for (int i = 0; i < len; ++i) {
    if (line[i] == '"') ++quotes;
    if (line[i] == ';' || line[i] == '\r' || (line[i] == '\n' && i != len - 1)) __builtin_trap();
  }
  if (quotes != 2 || line[len - 1] != '\n') __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = Init();
  (void)ready;
  std::string text(reinterpret_cast<const char *>(data), size);
  const char *value = text.c_str();  // values are zero-terminated text
  for (cvar_record_t *var : g_vars) {
    Cvar_Set2(var->name, value, qfalse);
    Cvar_Set2(var->name, value, qtrue);
    (void)strlen(Cvar_DisplayableValue(var));
    CheckLine(var);
  }
  Cvar_RegisterInt("fz_int", 0, -50, 50, CVAR_ARCHIVE | CVAR_LATCHED, "");  // applies a latched change
  (void)strlen(Cvar_InfoString(CVAR_SERVERINFO));
  return 0;
}
