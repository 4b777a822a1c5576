// Percent-encoding of request paths and form fields, percent-decoding, building a form body one
// pair at a time and splitting a form body into named items. Caller-owned text; nothing allocates.
#include <cctype>
#include <cstring>

#include "admin/httpftp.h"
#include "core/q_shared.h"

namespace {

int HTTP_HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes every mode copies unchanged.
bool HTTP_IsPlainByte(unsigned char c) {
  if (isalnum(c)) return true;
  return c == 0x7F || (c != 0 && strchr("!$'()*+,-./:;?@_", c) != nullptr);
}

// Copies text[0..length) with at most size - 1 characters and a terminator.
void HTTP_CopyBounded(char *out, int size, const char *text, int length) {
  if (length > size - 1) length = size - 1;
  memcpy(out, text, length);
  out[length] = '\0';
}

}  // namespace

int HTTP_EncodeURL(const char *text, char *out, int outSize, arboolean formMode) {
  static const char hex[] = "0123456789ABCDEF";
  if (outSize <= 4) {
    if (outSize > 0) out[0] = '\0';
    return 0;
  }
  int o = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p && o < outSize - 4; ++p) {
    const unsigned char c = *p;
    // A path that already carries %XX escapes is sent as it is: re-encoding would turn %20 into
    // %2520 and name another resource. Form values are raw text, so their '%' is always encoded.
    const bool escape = !formMode && c == '%' && HTTP_HexValue(p[1]) >= 0 && HTTP_HexValue(p[2]) >= 0;
    if (HTTP_IsPlainByte(c) || escape || (!formMode && (c == '&' || c == '='))) {
      out[o++] = static_cast<char>(c);
    } else {
      out[o++] = '%';
      out[o++] = hex[c >> 4];
      out[o++] = hex[c & 15];
    }
  }
  out[o] = '\0';
  return o;
}

void HTTP_DecodeURL(char *text) {
  char *w = text;
  for (char *r = text; *r; ++r) {
    if (*r != '%') {
      *w++ = *r;
      continue;
    }
    if (r[1] == '\0' || r[2] == '\0') break;  // a cut escape ends the text at its '%'
    int value = 0;
    for (int i = 1; i <= 2 && HTTP_HexValue(r[i]) >= 0; ++i) value = value * 16 + HTTP_HexValue(r[i]);
    *w++ = static_cast<char>(value);
    r += 2;
  }
  *w = '\0';
}

void HTTP_DecodeURLFormData(char *text) {
  for (char *p = text; *p; ++p) {
    if (*p == '+') *p = ' ';
  }
  HTTP_DecodeURL(text);
}

void HTTP_CreateString_x_www_form_urlencoded(char *out, int outSize, const char *name, const char *value) {
  static thread_local char work[HTTP_FORM_WORK_SIZE];
  int w = 0;
  if (out[0]) work[w++] = '&';
  w += HTTP_EncodeURL(name, work + w, HTTP_FORM_WORK_SIZE - w - 1, 1);
  work[w++] = '=';
  w += HTTP_EncodeURL(value, work + w, HTTP_FORM_WORK_SIZE - w, 1);
  work[w] = '\0';
  Ar_strncat(out, outSize, work);
}

void HTTP_ParseFormDataBody(char *body, httpFormItem_t *items) {
  char *p = body;
  for (int i = 0; i < HTTP_FORM_ITEMS; ++i) {
    httpFormItem_t *item = &items[i];
    item->name[0] = '\0';
    item->value[0] = '\0';
    char *eq = strchr(p, '=');
    if (!eq) return;
    HTTP_CopyBounded(item->name, sizeof(item->name), p, static_cast<int>(eq - p));
    HTTP_DecodeURL(item->name);
    char *v = eq + 1;
    const size_t span = strcspn(v, "&\r\n");
    const char stop = v[span];
    v[span] = '\0';
    HTTP_CopyBounded(item->value, sizeof(item->value), v, static_cast<int>(span));
    // Decoded here, once: a second decode would turn a '+' that arrived as %2B into a space.
    HTTP_DecodeURLFormData(item->value);
    if (stop != '&') {
      if (i + 1 < HTTP_FORM_ITEMS) items[i + 1].name[0] = '\0';
      return;
    }
    p = v + span + 1;
  }
}

const char *HTTP_GetFormDataItem(httpFormItem_t *items, const char *name) {
  for (int i = 0; i < HTTP_FORM_ITEMS && items[i].name[0]; ++i) {
    if (!Ar_stricmp(items[i].name, name)) return items[i].value;
  }
  return "";
}
