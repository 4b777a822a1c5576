// The XML writer's layout, escaping and refusals, and key/value field parsing by a field table.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/info.h"
#include "core/xml.h"
#include "tests/core/print_capture.h"

namespace {

TEST(XmlTest, NestedElementsAreIndentedAndChildlessOnesCloseOnTheirLine) {
  char buffer[1024];
  xml_t xml;
  XML_Init(&xml, buffer, sizeof(buffer), "UTF-8");
  ASSERT_EQ(XML_OpenTag(&xml, "a", 0), 1);
  ASSERT_EQ(XML_OpenTag(&xml, "b", 1, "n", "x<y"), 1);
  ASSERT_EQ(XML_CloseTag(&xml), 1);
  ASSERT_EQ(XML_CloseTag(&xml), 1);
  EXPECT_STREQ(buffer,
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<a>\n"
               "     <b n=\"x&lt;y\"></b>\n"
               "</a>");
  EXPECT_EQ(xml.length, static_cast<int>(strlen(buffer)));
}

TEST(XmlTest, EscapeReplacesEntitiesDropsControlBytesAndStopsInTime) {
  char out[64];
  char *end = XML_Escape(out, sizeof(out), "\"&'<>\x01\t\xe9ok");
  EXPECT_STREQ(out, "&quot;&amp;&apos;&lt;&gt;\xe9ok");
  EXPECT_EQ(end, out + strlen(out));

  // 600 characters into 512 bytes: stops as soon as position + 7 reaches the size.
  std::string longValue(600, 'v');
  char cut[512];
  XML_Escape(cut, sizeof(cut), longValue.c_str());
  EXPECT_EQ(strlen(cut), 505u);
  // An entity at the edge still fits whole.
  std::string amps(200, '&');
  XML_Escape(cut, sizeof(cut), amps.c_str());
  EXPECT_EQ(strlen(cut) % 5, 0u);
  EXPECT_LT(strlen(cut), 512u);
}

TEST(XmlTest, The48thOpenTagIsRefusedAndOverflowIsSkipped) {
  static char buffer[65536];
  xml_t xml;
  XML_Init(&xml, buffer, sizeof(buffer), "UTF-8");
  print_capture::Start();
  for (int i = 0; i < XML_MAX_OPEN_TAGS; i++) ASSERT_EQ(XML_OpenTag(&xml, "e", 0), 1) << i;
  EXPECT_EQ(XML_OpenTag(&xml, "e", 0), 0);
  EXPECT_NE(print_capture::Take().find("^3Warning: XML_OpenTag called without prior initialization\n"),
            std::string::npos);
  for (int i = 0; i < XML_MAX_OPEN_TAGS; i++) ASSERT_EQ(XML_CloseTag(&xml), 1);
  EXPECT_EQ(xml.depth, 0);
  EXPECT_EQ(std::string(buffer).substr(strlen(buffer) - 5), "\n</e>");

  char small[64];
  XML_Init(&xml, small, sizeof(small), "UTF-8");
  EXPECT_NE(print_capture::Take().find("Error: XML_Init: too small infostring"), std::string::npos);
  XML_OpenTag(&xml, "element", 1, "key", "a value too long for what is left of the buffer");
  EXPECT_NE(print_capture::Take().find("Error: XML_AppendToBuffer: Overflow!\n"), std::string::npos);
  EXPECT_LT(xml.length, 64);
  EXPECT_EQ(strlen(small), static_cast<size_t>(xml.length));
}

TEST(XmlTest, ClosingMoreThanWasOpenedShowsTheRecentOutput) {
  static char buffer[4096];
  xml_t xml;
  XML_Init(&xml, buffer, sizeof(buffer), "UTF-8");
  XML_OpenTag(&xml, "root", 0);
  for (int i = 0; i < 10; i++) {
    XML_OpenTag(&xml, "child", 1, "v", std::string(100, static_cast<char>('a' + i)).c_str());
    XML_CloseTag(&xml);
  }
  XML_CloseTag(&xml);
  ASSERT_GT(strlen(buffer), 960u);
  print_capture::Start();
  EXPECT_EQ(XML_CloseTag(&xml), 0);
  std::string out = print_capture::Take();
  EXPECT_NE(out.find("XML_CloseTag: Invalid close attempt in XML. Attempt to close more elements than you have "
                     "opened.\n"),
            std::string::npos);
  std::string tail = std::string(buffer).substr(strlen(buffer) - 960);
  EXPECT_NE(out.find("Printing up to 960 recent characters of XML as debug:\n" + tail + "\n"), std::string::npos);
  EXPECT_NE(out.find("You have errors in your XML code\n"), std::string::npos);
}

struct Target {
  char name[64];
  char path[256];
  int count;
  int enabled;
  float scale;
  int delay;
  void *model;
  int special;
  const char *text;
};

int SpecialField(unsigned char *target, const char *value, int type, int offset) {
  *reinterpret_cast<int *>(target + offset) = type * 1000 + atoi(value);
  return value[0] != '-';
}

void StringField(const char **field, const char *value) { *field = value[0] == 's' ? "stored" : "other"; }

TEST(FieldParseTest, EveryTypeConvertsAndAFailedFieldStillLetsTheOthersBeStored) {
  const configStringField_t fields[] = {
      {"name", offsetof(Target, name), F_CSTRING64},   {"path", offsetof(Target, path), F_CSTRING256},
      {"count", offsetof(Target, count), F_INT},       {"enabled", offsetof(Target, enabled), F_BOOL},
      {"scale", offsetof(Target, scale), F_FLOAT},     {"delay", offsetof(Target, delay), F_MILLISECONDS},
      {"model", offsetof(Target, model), F_MODEL},     {"special", offsetof(Target, special), 13},
      {"text", offsetof(Target, text), F_STRING},      {"absent", offsetof(Target, count), F_INT},
  };
  Target t{};
  t.count = -1;
  const char *info = "\\name\\abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnop\\path\\p/q"
                     "\\count\\12x\\enabled\\7\\scale\\2.5\\delay\\0.0019\\special\\-5\\text\\s"
                     "\\absent\\";
  EXPECT_FALSE(ParseConfigStringToStruct(reinterpret_cast<unsigned char *>(&t), fields, 10, info, 14, SpecialField,
                                         StringField));
  EXPECT_EQ(strlen(t.name), 63u);
  EXPECT_STREQ(t.path, "p/q");
  EXPECT_EQ(t.count, 12);  // the empty "absent" value leaves the field alone
  EXPECT_EQ(t.enabled, 1);
  EXPECT_FLOAT_EQ(t.scale, 2.5f);
  EXPECT_EQ(t.delay, 1);
  EXPECT_EQ(t.model, nullptr);  // not given (a model name goes through the model precache)
  EXPECT_EQ(t.special, 12995);  // stored, though its handler reported a failure
  EXPECT_STREQ(t.text, "stored");

  const configStringField_t delay = {"delay", offsetof(Target, delay), F_MILLISECONDS};
  EXPECT_TRUE(KeyValueToField(reinterpret_cast<unsigned char *>(&t), &delay, "2.5", 14, nullptr, nullptr));
  EXPECT_EQ(t.delay, 2500);
  const configStringField_t special = {"special", offsetof(Target, special), 12};
  EXPECT_FALSE(KeyValueToField(reinterpret_cast<unsigned char *>(&t), &special, "-1", 14, SpecialField, nullptr));
  EXPECT_EQ(ParseConfigStringToStruct(reinterpret_cast<unsigned char *>(&t), fields, -1, info, 14, nullptr, nullptr),
            false);

  const configStringField_t bad = {"x", 0, 14};
  // Drops closer together than 400 ms count as an error storm, which ends the process.
  std::this_thread::sleep_for(std::chrono::milliseconds(410));
  try {
    KeyValueToField(reinterpret_cast<unsigned char *>(&t), &bad, "1", 14, SpecialField, nullptr);
    ADD_FAILURE() << "no drop error";
  } catch (const ComErrorJump &e) {
    EXPECT_EQ(e.code, ERR_DROP);
    EXPECT_STREQ(com_errorMessage, "Bad field type 14\n");
  }
}

// The fields take what a lookup of each key alone finds (Info_ValueForKey): the first pair of the
// key in any letter case, nothing past the text's end or a pair too long for the lookup, and each
// key the search does not reach past such a pair says so once, in the fields' order.
TEST(FieldParseTest, FieldsTakeWhatALookupOfEachKeyFinds) {
  struct Texts {
    char a[64], b[64], c[64], d[64];
  };
  const configStringField_t fields[] = {{"alpha", offsetof(Texts, a), F_CSTRING64},
                                        {"Beta", offsetof(Texts, b), F_CSTRING64},
                                        {"alpha", offsetof(Texts, c), F_CSTRING64},
                                        {"", offsetof(Texts, d), F_CSTRING64}};
  const std::string longValue(MAX_INFO_VALUE, 'v');
  const std::string texts[] = {
      "\\alpha\\1\\BETA\\2",
      "alpha\\1\\alpha\\2\\beta\\3",  // no leading backslash; the first pair wins
      "\\alphax\\1\\alph\\2\\beta\\",  // no key matches a longer or shorter one; empty value
      "\\\\empty key\\beta\\4",  // a pair whose key is empty
      "\\beta\\5\\alpha",  // a key the text ends in
      "\\alpha\\6\\x\\" + longValue + "\\beta\\7",  // beta lies past an oversize pair
      "\\x\\" + longValue + "\\alpha\\8",  // so do both alphas and the empty key
      "",
  };
  print_capture::Start();
  for (const std::string &text : texts) {
    Texts got;
    memset(&got, 0, sizeof(got));
    print_capture::Take();
    EXPECT_TRUE(ParseConfigStringToStruct(reinterpret_cast<unsigned char *>(&got), fields, 4, text.c_str(),
                                          F_FIRST_SPECIAL, nullptr, nullptr));
    const std::string printed = print_capture::Take();
    std::string expectedPrinted;
    const char *slots[] = {got.a, got.b, got.c, got.d};
    for (int i = 0; i < 4; ++i) {
      EXPECT_STREQ(slots[i], Info_ValueForKey(text.c_str(), fields[i].key)) << text.substr(0, 40) << " key " << i;
      expectedPrinted += print_capture::Take();
    }
    EXPECT_EQ(printed, expectedPrinted) << text.substr(0, 40);
  }
}

// Numbers of every form read as atof reads them, bit for bit (plain decimals take a faster road),
// among them decimals of every digit count and point place.
TEST(FieldParseTest, NumbersReadAsAtofReadsThem) {
  std::vector<std::string> values = {"1.5",   "-0.25", ".5",   "-.5",  "0.1",    "0.0999", "123456789.123", "1e-45",
                                "1e40",  "1e400", "-1e400", "1e-400", "  2.5", "+3",    "0x10",   "-0x1p3",
                                "inf",   "nan",   "5abc",  "1e",   "1.5e+2", "0",     "-0",     "00012.50",
                                "1.2.3", ".",     "-",     "-.",   "5.",     "0.1x",  "0x",     "9007199254740993",
                                "9007199254740992.5", "1234567890123456789", "12345678901234567890", "0.0000000000000000000001",
                                "0.00000000000000000000001", "3.4028235677973366e38", "3.4028236e38"};
  uint32_t seed = 12345;
  for (int i = 0; i < 20000; ++i) {
    std::string value = i & 1 ? "-" : "";
    const int digits = 1 + i % 24;
    const int point = (i / 24) % (digits + 2);  // past the end: no point
    for (int d = 0; d < digits; ++d) {
      if (d == point) value += '.';
      seed = seed * 1103515245u + 12345u;
      value += static_cast<char>('0' + (seed >> 16) % 10);
    }
    values.push_back(value);
  }
  struct Numbers {
    float f;
    int ms;
  } t{};
  const configStringField_t f = {"f", offsetof(Numbers, f), F_FLOAT};
  const configStringField_t ms = {"ms", offsetof(Numbers, ms), F_MILLISECONDS};
  // Out of range, as the x86 conversions store it: an infinity, and the integer 0x80000000.
  ASSERT_TRUE(KeyValueToField(reinterpret_cast<unsigned char *>(&t), &f, "-1e300", 12, nullptr, nullptr));
  EXPECT_EQ(t.f, -std::numeric_limits<float>::infinity());
  for (const char *huge : {"1e300", "-3000000", "nan"}) {
    ASSERT_TRUE(KeyValueToField(reinterpret_cast<unsigned char *>(&t), &ms, huge, 12, nullptr, nullptr));
    EXPECT_EQ(t.ms, std::numeric_limits<int>::min()) << huge;
  }
  for (const std::string &text : values) {
    const char *value = text.c_str();
    ASSERT_TRUE(KeyValueToField(reinterpret_cast<unsigned char *>(&t), &f, value, 12, nullptr, nullptr));
    const float expected = static_cast<float>(atof(value));
    ASSERT_EQ(memcmp(&t.f, &expected, sizeof(float)), 0) << value;
    if (std::isfinite(atof(value)) && std::fabs(atof(value)) < 1e6) {
      ASSERT_TRUE(KeyValueToField(reinterpret_cast<unsigned char *>(&t), &ms, value, 12, nullptr, nullptr));
      ASSERT_EQ(t.ms, static_cast<int>(atof(value) * 1000.0)) << value;
    }
  }
}

}  // namespace
