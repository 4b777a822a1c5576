// Fuzzes the admin-account and ban-record lines of the non-volatile configuration file: any lines
// (as the file reader hands them, at most NV_LINE_SIZE - 1 characters each) go through the line
// dispatcher into the admin list and the stored bans; whatever both then write must read back as
// the very same records and be written again byte for byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "admin/admin.h"
#include "core/common_helpers.h"
#include "core/nvconfig.h"
#include "fuzz_engine.h"

namespace {

constexpr size_t kLineMax = NV_LINE_SIZE - 1;
constexpr int kWriteSize = NV_WRITE_BUFFER_SIZE;

std::string Written() {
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
  return true;
}

// Hands each line of the text to the dispatcher as the loader does; the number refused.
int ParseLines(const std::string &text, bool asFile) {
  size_t pos = 0;
  int lineNumber = 0;
  int refused = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    size_t len = (end == std::string::npos ? text.size() : end + 1) - pos;
    if (asFile && len > kLineMax) len = kLineMax;
    std::string line = text.substr(pos, len);
    pos += len;
    ++lineNumber;
    if (line.empty() || line[0] == '/' || line[0] == '\n' || line.find('\0') != std::string::npos) continue;
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back('\0');
    if (!NV_ParseConfigLine(buf.data(), lineNumber)) ++refused;
  }
  return refused;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = Init();
  (void)ready;
  Clear();
  ParseLines(std::string(reinterpret_cast<const char *>(data), size), true);
  const std::string first = Written();
  Clear();
  // Every written line must fit the reader's lines and be taken again.
  for (size_t at = 0, end; at < first.size(); at = end + 1) {
    end = first.find('\n', at);
    if (end == std::string::npos) end = first.size();
    if (end - at + 1 > kLineMax) __builtin_trap();
  }
  if (ParseLines(first, false) != 0) __builtin_trap();
  if (Written() != first) __builtin_trap();
  return 0;
}
