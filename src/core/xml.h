// The XML writer (an indented document of elements with attributes, built into the caller's
// buffer) and key/value field parsing (a structure filled from an info string by a field table).
// No global state: a writer record or a target structure belongs to one caller at a time.
#pragma once

#include <cstdint>

enum { XML_MAX_OPEN_TAGS = 47 };

struct xml_t {
  int depth;                              // open elements
  int lastWasOpen;                        // 1 right after an opening tag
  // The tag stack: stackTop is the block's first word; entries fill it downward from its end.
  char **stackTop;
  char *stack[XML_MAX_OPEN_TAGS];         // each points at an open element's name in buffer
  char *buffer;
  int length;
  const char *encoding;
  int size;
};
static_assert(sizeof(xml_t) == 216, "writer record layout");

// A block whose first word is the top; the entries fill the rest downward.
void stack_init(void *block, int size);
int stack_push(void *block, int size, void *value);  // 0 when full
void *stack_pop(void *block, int size);              // null when empty

void XML_Init(xml_t *xml, char *buffer, int size, const char *encoding);
void XML_AppendToBuffer(xml_t *xml, const char *text);
// Copies in with the five XML entities, dropping control bytes; stops while the longest entity
// and the terminator still fit. Returns the terminator written.
char *XML_Escape(char *out, int outsize, const char *in);
// One byte as XML_Escape writes it (its entity, itself, or nothing for a control byte) into out,
// which has room for 6; the count written.
int XML_EscapeChar(char c, char *out);
// count attribute name/value pairs follow. 0 when refused (too deep, stack full).
int XML_OpenTag(xml_t *xml, const char *name, int count, ...);
int XML_CloseTag(xml_t *xml);

// ---- Key/value field parsing ----
enum fieldtype_t {
  F_STRING = 0,    // the caller's string callback stores it
  F_CSTRING1024 = 1,
  F_CSTRING64 = 2,
  F_CSTRING256 = 3,
  F_INT = 4,
  F_BOOL = 5,
  F_FLOAT = 6,
  F_MILLISECONDS = 7,
  F_FX = 8,
  F_MODEL = 9,
  F_MATERIAL = 10,
  F_SOUNDALIAS = 11,
  F_FIRST_SPECIAL = 12,  // from here up to maxType - 1: the caller's special callback
};

struct configStringField_t {
  const char *key;
  int offset;   // of the field in the target structure
  int type;
};
static_assert(sizeof(configStringField_t) == 12, "field table row layout");

typedef int (*ParseSpecialFieldCallback)(unsigned char *target, const char *value, int type, int offset);
typedef void (*ParseStringFieldCallback)(const char **field, const char *value);

// True when every key present (with a non-empty value) in text was stored; the rest are stored
// even when one fails. A negative count gives false.
bool ParseConfigStringToStruct(unsigned char *target, const configStringField_t *fields, int count,
                               const char *text, int maxType, ParseSpecialFieldCallback specialCallback,
                               ParseStringFieldCallback stringCallback);
// A type of maxType or above is a drop error "Bad field type %i\n".
bool KeyValueToField(unsigned char *target, const configStringField_t *field, const char *value, int maxType,
                     ParseSpecialFieldCallback specialCallback, ParseStringFieldCallback stringCallback);

// What the field types 8 to 11 register; the server has no renderer, effects or sounds, so only
// models come back (the null client's replacements).
struct XModel;
struct FxEffectDef;
struct Material;
struct snd_alias_list_t;
XModel *R_RegisterModel(const char *name);
const FxEffectDef *FX_Register(const char *name);
Material *Material_RegisterHandle(const char *name);
snd_alias_list_t *Com_FindSoundAlias(const char *name);
