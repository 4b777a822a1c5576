// Fuzzes the admin-account and ban-record lines of the non-volatile configuration file: any lines
// (as the file reader hands them, at most NV_LINE_SIZE - 1 characters each) go through the line
// dispatcher into the admin list and the stored bans; whatever both then write must read back as
// the very same records and be written again byte for byte.
#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "admin/admin.h"
#include "core/common_helpers.h"
#include "core/nvconfig.h"
#include "fuzz_engine.h"

namespace {

constexpr size_t kLineMax = NV_LINE_SIZE - 1;
constexpr int kWriteSize = NV_WRITE_BUFFER_SIZE;

// ASan's shadow granule: a line starts on one, so that the bytes before it can be poisoned.
constexpr size_t kGranule = 8;

// The text both writers append to an empty buffer; valid until the next call.
const char *Written() {
  static std::vector<char> buffer(kWriteSize);
  buffer[0] = '\0';
  Auth_WriteAdminConfig(buffer.data(), kWriteSize);
  SV_WriteBanConfig(buffer.data(), kWriteSize);
  return buffer.data();
}

void Clear() {
  Auth_ClearAdminList();
  SV_ClearStoredBans();
}

bool Init() {
  FuzzEngine_InitCore();
  Com_UpdateRealtime();
  FuzzEngine_DropConsoleText();
  return true;
}

// One buffer for every line, of which only the line and its terminator are addressable: a parser
// that reads past the end (or before the start) is caught as in a buffer of the line's own size,
// without an allocation per line.
char *LineCopy(std::string_view line) {
  alignas(kGranule) static char buffer[kGranule + NV_LINE_SIZE];
  char *copy = buffer + kGranule;
  ASAN_POISON_MEMORY_REGION(buffer, sizeof(buffer));
  ASAN_UNPOISON_MEMORY_REGION(copy, line.size() + 1);
  memcpy(copy, line.data(), line.size());
  copy[line.size()] = '\0';
  return copy;
}

// Hands each line of the text to the dispatcher as the loader does; the number refused.
int ParseLines(std::string_view text, bool asFile) {
  size_t pos = 0;
  int lineNumber = 0;
  int refused = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    size_t len = (end == std::string_view::npos ? text.size() : end + 1) - pos;
    if (asFile && len > kLineMax) len = kLineMax;
    const std::string_view line = text.substr(pos, len);
    pos += len;
    ++lineNumber;
    if (line.empty() || line[0] == '/' || line[0] == '\n' || line.find('\0') != std::string_view::npos) continue;
    if (!NV_ParseConfigLine(LineCopy(line), lineNumber)) ++refused;
  }
  return refused;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = Init();
  (void)ready;
  static std::string first;
  Clear();
  ParseLines(std::string_view(reinterpret_cast<const char *>(data), size), true);
  first.assign(Written());
  Clear();
  // Every written line must fit the reader's lines and be taken again.
  for (size_t at = 0, end; at < first.size(); at = end + 1) {
    end = first.find('\n', at);
    if (end == std::string::npos) end = first.size();
    if (end - at + 1 > kLineMax) __builtin_trap();
  }
  if (ParseLines(first, false) != 0) __builtin_trap();
  if (first != Written()) __builtin_trap();
  return 0;
}
