// Fuzz target of the info-string readers: arbitrary bytes as an info string (of either size class)
// and as a key, through lookup, removal, setting, validation and decoding, with the size
// invariants checked after every change.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_engine.h"
#include "core/info.h"
#include "core/sys_thread.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool initialized = FuzzEngine_InitThreads();
  (void)initialized;
  if (size < 1) return 0;

  // Layout: one option byte, the key up to the first NUL, then the info string.
  const bool big = data[0] & 1;
  const uint8_t *end = data + size;
  const uint8_t *keyEnd = static_cast<const uint8_t *>(memchr(data + 1, 0, size - 1));
  if (!keyEnd) keyEnd = end;
  std::vector<char> key(data + 1, keyEnd);
  key.push_back('\0');
  const uint8_t *textStart = keyEnd < end ? keyEnd + 1 : end;

  const size_t capacity = big ? BIG_INFO_STRING : MAX_INFO_STRING;
  std::vector<char> info(capacity, '\0');
  size_t textLen = static_cast<size_t>(end - textStart);
  if (textLen > capacity - 1) textLen = capacity - 1;
  memcpy(info.data(), textStart, textLen);
  textLen = strlen(info.data());

  const char *value = Info_ValueForKey(info.data(), key.data());
  Check(strlen(value) < MAX_INFO_VALUE - 1);
  Info_Validate(info.data());

  char decoded[MAX_INFO_VALUE];
  int n = Info_DecodedValueForKey(info.data(), key.data(), decoded, sizeof(decoded));
  Check(n >= 0 && n <= static_cast<int>(sizeof(decoded)));

  // Setting the looked-up value under the key again (copied: the lookup buffers rotate).
  std::vector<char> valueCopy(value, value + strlen(value) + 1);
  if (big)
    BigInfo_SetValueForKey(info.data(), key.data(), valueCopy.data());
  else
    Info_SetValueForKey(info.data(), key.data(), valueCopy.data());
  Check(strlen(info.data()) < capacity);

  size_t before = strlen(info.data());
  Info_RemoveKey(info.data(), key.data());
  Check(strlen(info.data()) <= before);

  if (big) {  // the escaped form is stored in a big info string
    Info_SetEncodedValueForKey(info.data(), "raw", reinterpret_cast<const char *>(data), static_cast<int>(size));
    Check(strlen(info.data()) < capacity);
  }
  return 0;
}
