// Fuzz target of the shared tokenizer: arbitrary text read under every option set, with
// look-ahead, unget, rest-of-line reads and brace skipping mixed in.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_engine.h"
#include "core/ar_parse.h"
#include "core/sys_thread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool initialized = FuzzEngine_InitThreads();
  (void)initialized;
  if (size < 1) return 0;
  // First byte: the options; the rest is the text, NUL-terminated like a loaded file.
  const uint8_t options = data[0];
  std::vector<char> text(data + 1, data + size);
  text.push_back('\0');

  Com_ResetParseSessions();
  Com_BeginParseSession("fuzz");
  Com_SetSpaceDelimited(options & 1);
  Com_SetKeepStringQuotes(options & 2);
  Com_SetCSV(options & 4);
  Com_SetParseNegativeNumbers(options & 8);

  const char *p = text.data();
  for (int steps = 0; p && steps < 100000; ++steps) {
    const char *before = p;
    switch (((options >> 4) + steps) & 7) {
      case 0: Com_ParseOnLine(&p); break;
      case 1: Com_GetArgCountOnLine(&p); Com_Parse(&p); break;
      case 2: Com_ParseRestOfLine(&p); Com_SkipRestOfLine(&p); break;
      case 3: Com_Parse(&p); Com_UngetToken(); Com_Parse(&p); break;
      case 4: Com_SkipBracedSection(&p, 0, 4); break;
      default: {
        const char *t = Com_Parse(&p);
        if (strlen(t) >= MAX_PARSE_TOKEN_CHARS) __builtin_trap();
        break;
      }
    }
    // On-line reads at a line end may stay put; a full read must make progress.
    if (p == before) Com_SkipRestOfLine(&p);
    if (p && !*p) break;
  }
  Com_EndParseSession();

  std::vector<char> copy(text);
  int len = Com_Compress(copy.data());
  if (len < 0 || static_cast<size_t>(len) != strlen(copy.data())) __builtin_trap();
  return 0;
}
