// The XML writer: elements indented six columns per level, attribute values escaped, written
// into the caller's buffer; overflows and unbalanced closes print and are skipped, never fatal.
#include "core/xml.h"

#include <cstdarg>
#include <cstring>

#include "core/arshared.h"
#include "core/common.h"

namespace {

constexpr int XML_MIN_BUFFER = 256;
constexpr int XML_INDENT = 6;
constexpr int XML_MAX_INDENT = 510;
constexpr int XML_ATTRIBUTE_SIZE = 512;  // an escaped attribute value is cut to this
constexpr int XML_ESCAPE_RESERVE = 7;    // the longest entity ("&quot;") and the terminator
constexpr int XML_DEBUG_TAIL = 960;      // characters shown after an unbalanced close
constexpr int XML_MAX_NAME = 256;

struct XML_Piece {
  const char *text;
  int length;
};

XML_Piece XML_Text(const char *text) { return {text, static_cast<int>(strlen(text))}; }

// Appends the pieces as one text: all of them, or none and the overflow error, as a single text
// formatted from them would be. The page writers call this for every tag, so no formatting.
template <int N>
void XML_AppendPieces(xml_t *xml, const XML_Piece (&pieces)[N]) {
  int len = 0;
  for (const XML_Piece &piece : pieces) len += piece.length;
  if (xml->length + len + 1 >= xml->size) {
    Com_Printf(CON_CHANNEL_SYSTEM, "Error: XML_AppendToBuffer: Overflow!\n");
    return;
  }
  for (const XML_Piece &piece : pieces) {
    memcpy(xml->buffer + xml->length, piece.text, static_cast<size_t>(piece.length));
    xml->length += piece.length;
  }
  xml->buffer[xml->length] = 0;
}

void XML_AppendIndent(xml_t *xml, int depth) {
  static constexpr struct Spaces {
    char text[XML_MAX_INDENT];
    constexpr Spaces() : text() {
      for (char &c : text) c = ' ';
    }
  } kSpaces;
  int n = depth * XML_INDENT - 1;
  if (n < 0) n = 0;
  XML_AppendPieces(xml, {{"\n", 1}, {kSpaces.text, n}});
}

}  // namespace

void stack_init(void *block, int size) {
  auto **words = static_cast<void **>(block);
  words[0] = reinterpret_cast<char *>(block) + size;
}

int stack_push(void *block, int size, void *value) {
  auto **words = static_cast<void **>(block);
  auto **top = static_cast<void **>(words[0]);
  if (top <= words + 1) return 0;
  --top;
  *top = value;
  words[0] = top;
  return 1;
}

void *stack_pop(void *block, int size) {
  auto **words = static_cast<void **>(block);
  auto **top = static_cast<void **>(words[0]);
  if (reinterpret_cast<char *>(top) >= reinterpret_cast<char *>(block) + size) return nullptr;
  words[0] = top + 1;
  return *top;
}

// The tag stack is the record's stackTop word and the 47 entries after it.
#define XML_STACK_BLOCK(xml) (&(xml)->stackTop)
#define XML_STACK_SIZE static_cast<int>(sizeof(char *) * (XML_MAX_OPEN_TAGS + 1))

void XML_Init(xml_t *xml, char *buffer, int size, const char *encoding) {
  memset(xml, 0, sizeof(*xml));
  xml->buffer = buffer;
  xml->size = size;
  xml->encoding = encoding;
  stack_init(XML_STACK_BLOCK(xml), XML_STACK_SIZE);
  if (size > 0) buffer[0] = 0;
  if (size < XML_MIN_BUFFER) Com_Printf(CON_CHANNEL_SYSTEM, "Error: XML_Init: too small infostring");
  XML_AppendToBuffer(xml, va("<?xml version=\"1.0\" encoding=\"%s\"?>\n", encoding));
}

void XML_AppendToBuffer(xml_t *xml, const char *text) { XML_AppendPieces(xml, {XML_Text(text)}); }

int XML_EscapeChar(char c, char *out) {
  const char *entity = nullptr;
  switch (c) {
    case '"': entity = "&quot;"; break;
    case '&': entity = "&amp;"; break;
    case '\'': entity = "&apos;"; break;
    case '<': entity = "&lt;"; break;
    case '>': entity = "&gt;"; break;
    default: break;
  }
  if (entity) {
    const int n = static_cast<int>(strlen(entity));
    memcpy(out, entity, static_cast<size_t>(n));
    return n;
  }
  if (static_cast<unsigned char>(c) < 32) return 0;
  out[0] = c;
  return 1;
}

char *XML_Escape(char *out, int outsize, const char *in) {
  int pos = 0;
  for (; *in && pos + XML_ESCAPE_RESERVE < outsize; in++) pos += XML_EscapeChar(*in, out + pos);
  if (outsize > 0) out[pos] = 0;
  return out + pos;
}

int XML_OpenTag(xml_t *xml, const char *name, int count, ...) {
  if (xml->depth * XML_INDENT > XML_MAX_INDENT) {
    Com_Printf(CON_CHANNEL_SYSTEM, "^3Warning: XML_OpenTag would overflow. Too many open tags\n");
    return 0;
  }
  if (xml->depth >= 1) XML_AppendIndent(xml, xml->depth);
  if (!stack_push(XML_STACK_BLOCK(xml), XML_STACK_SIZE, xml->buffer + xml->length + 1)) {
    Com_Printf(CON_CHANNEL_SYSTEM, "^3Warning: XML_OpenTag called without prior initialization\n");
    return 0;
  }
  XML_AppendPieces(xml, {{"<", 1}, XML_Text(name)});
  va_list args;
  va_start(args, count);
  for (int i = 0; i < count; i++) {
    const char *key = va_arg(args, const char *);
    const char *value = va_arg(args, const char *);
    char escaped[XML_ATTRIBUTE_SIZE];
    const char *end = XML_Escape(escaped, sizeof(escaped), value);
    XML_AppendPieces(xml, {{" ", 1}, XML_Text(key), {"=\"", 2}, {escaped, static_cast<int>(end - escaped)}, {"\"", 1}});
  }
  va_end(args);
  XML_AppendPieces(xml, {{">", 1}});
  xml->depth++;
  xml->lastWasOpen = 1;
  return 1;
}

int XML_CloseTag(xml_t *xml) {
  if (xml->depth == 0) {
    Com_PrintError(CON_CHANNEL_SYSTEM,
                   "XML_CloseTag: Invalid close attempt in XML. Attempt to close more elements than you have "
                   "opened.\n");
    Com_Printf(CON_CHANNEL_SYSTEM, "Printing up to 960 recent characters of XML as debug:\n");
    int start = xml->length > XML_DEBUG_TAIL ? xml->length - XML_DEBUG_TAIL : 0;
    Com_Printf(CON_CHANNEL_SYSTEM, "%s\n", xml->buffer + start);
    Com_PrintError(CON_CHANNEL_SYSTEM, "You have errors in your XML code\n");
    return 0;
  }
  xml->depth--;
  const char *nameStart = static_cast<const char *>(stack_pop(XML_STACK_BLOCK(xml), XML_STACK_SIZE));
  char name[XML_MAX_NAME];
  int n = 0;
  // A name written past a full buffer was never stored: it closes as an empty name.
  const char *end = xml->buffer + xml->length;
  for (const char *p = nameStart; p && p < end && *p && *p != ' ' && *p != '>' && n < XML_MAX_NAME - 1; p++) {
    name[n++] = *p;
  }
  name[n] = 0;
  if (!xml->lastWasOpen) {
    if (xml->depth >= 1) {
      XML_AppendIndent(xml, xml->depth);
    } else {
      XML_AppendPieces(xml, {{"\n", 1}});
    }
  }
  XML_AppendPieces(xml, {{"</", 2}, {name, n}, {">", 1}});
  xml->lastWasOpen = 0;
  return 1;
}
