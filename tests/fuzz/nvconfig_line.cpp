// Fuzz target of the non-volatile configuration reader: arbitrary lines (as the file reader hands
// them, at most 255 characters each) go into the admin list; whatever the list then writes must
// read back as the very same records.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "admin/admin.h"
#include "fuzz_engine.h"
#include "core/nvconfig.h"
#include "core/sys_thread.h"

namespace {

constexpr size_t kLineMax = NV_LINE_SIZE - 1;
constexpr int kWriteSize = NV_WRITE_BUFFER_SIZE;

std::string WrittenAdmins() {
  static std::vector<char> buffer(kWriteSize);
  buffer[0] = '\0';
  Auth_WriteAdminConfig(buffer.data(), kWriteSize);
  return buffer.data();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool initialized = FuzzEngine_InitThreads();
  (void)initialized;

  Auth_ClearAdminList();
  // The input is a file: lines end at LF, and long ones arrive in pieces as the reader gives them.
  std::string text(reinterpret_cast<const char *>(data), size);
  size_t pos = 0;
  int lineNumber = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    size_t len = (end == std::string::npos ? text.size() : end + 1) - pos;
    if (len > kLineMax) len = kLineMax;
    std::string line = text.substr(pos, len);
    pos += len;
    ++lineNumber;
    if (line.empty() || line[0] == '/' || line[0] == '\n' || line.find('\0') != std::string::npos) continue;
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back('\0');
    NV_ParseConfigLine(buf.data(), lineNumber);
  }

  const std::string first = WrittenAdmins();
  Auth_ClearAdminList();
  size_t at = first.find('\n', 1);  // the line feed that ends "//Admins authorization data"
  int n = 0;
  while (at != std::string::npos && at + 1 < first.size()) {
    size_t end = first.find('\n', at + 1);
    std::string line = first.substr(at + 1, end - at);
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back('\0');
    if (!NV_ParseConfigLine(buf.data(), ++n)) __builtin_trap();  // a written record was refused
    at = end;
  }
  if (WrittenAdmins() != first) __builtin_trap();  // the records changed on the way back
  return 0;
}
