// Fuzz target of the URL and form text readers: percent-decoding in both modes, form bodies and
// their item lookups, encoding into buffers of every small size, URL splitting for HTTP and FTP,
// and the script requests' host filter. Outputs must stay inside their buffers and end in a NUL.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_engine.h"
#include "admin/httpftp.h"
#include "scrlib/scrlib_local.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

httpFormItem_t items[HTTP_FORM_ITEMS];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool initialized = FuzzEngine_InitCore();
  (void)initialized;
  std::string text(reinterpret_cast<const char *>(data), size);
  text = text.c_str();  // the readers take NUL-terminated text

  std::string decoded = text;
  HTTP_DecodeURL(decoded.data());
  Check(strlen(decoded.c_str()) <= text.size());
  std::string form = text;
  HTTP_DecodeURLFormData(form.data());

  std::string body = text;
  HTTP_ParseFormDataBody(body.data(), items);
  for (const httpFormItem_t &item : items) {
    Check(memchr(item.name, 0, sizeof(item.name)) && memchr(item.value, 0, sizeof(item.value)));
    if (!item.name[0]) break;
    const std::string first = HTTP_GetFormDataItem(items, item.name);
    Check(first == HTTP_GetFormDataItem(items, item.name));  // reading again reads the same
  }

  for (int outSize : {0, 1, 4, 5, 7, 64, 4096}) {
    std::vector<char> out(outSize + 1, '\x7f');
    const int n = HTTP_EncodeURL(text.c_str(), out.data(), outSize, outSize & 1);
    Check(out[outSize] == '\x7f');
    if (outSize > 0) Check(n >= 0 && n < outSize && out[n] == 0);
  }
  char pairs[256] = "";
  HTTP_CreateString_x_www_form_urlencoded(pairs, sizeof(pairs), text.c_str(), decoded.c_str());
  Check(strlen(pairs) < sizeof(pairs));

  char address[64], path[64];
  HTTPSplitURL(text.c_str(), address, sizeof(address), path, sizeof(path));
  Check(strlen(address) < sizeof(address) && strlen(path) < sizeof(path));
  FileTransferRequest *request = FTP_DLRequest(text.c_str());
  if (request) {
    Check(strlen(request->address) < sizeof(request->address) && strlen(request->url) < sizeof(request->url));
    FileDownloadFreeRequest(request);
  }
  char host[SCR_HTTP_HOST_SIZE];
  Scr_HttpHostAllowed(text.c_str(), decoded.c_str(), host, sizeof(host));
  Check(strlen(host) < sizeof(host));
  return 0;
}
