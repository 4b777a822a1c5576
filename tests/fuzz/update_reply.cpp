// Fuzz target of the auto-updater's reply reader: any bytes as the update server's answer to the
// version query. A reply either parses into a list whose every name is one plain file name (no
// separator, no "..") with a size and a signature inside their fields, or is refused whole.
#include <cstdint>
#include <cstring>

#include "fuzz_engine.h"
#include "admin/sec_update.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool initialized = FuzzEngine_InitCore();
  (void)initialized;
  secUpdateReply_t reply;
  const int ok = Sec_ParseUpdateReply(reinterpret_cast<const char *>(data), static_cast<int>(size), &reply);
  if (!ok) Check(reply.files == nullptr);
  Check(memchr(reply.baseUrl, 0, sizeof(reply.baseUrl)) != nullptr);
  for (const secUpdateFile_t *f = reply.files; f; f = f->next) {
    Check(memchr(f->name, 0, sizeof(f->name)) && memchr(f->signature, 0, sizeof(f->signature)));
    Check(f->name[0] && !strchr(f->name, '/') && !strchr(f->name, '\\') && !strstr(f->name, ".."));
    Check(f->size >= 0);
  }
  Sec_FreeFileList(reply.files);
  return 0;
}
