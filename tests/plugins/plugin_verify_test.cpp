// The checks of a plugin file's bytes: the 32-bit PE check with its import rewrite (on small
// images built here) and the i386 ELF shared-object check.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plugins/plugins_fixture.h"

namespace {

using plugins_test::Printed;

// Builds the smallest PE image the checker accepts, then breaks one thing at a time and compares
// the refusal text. SmallPe makes the image, Put32 alters its fields, and Check runs
// PE32_GetStrTable and gathers the verdict, the imported names and the printed text. The checker
// rewrites the image in place, so each case needs a fresh one. The ELF test takes a built plugin
// instead and changes its header.
const char kPlaceholder[] = "_____________________________________________Zarvo-Morrow.exe";

// Writes the value lowest byte first, as both formats store it, whatever the machine running the
// test: 0x1080 becomes 80 10 00 00. The caller must leave four bytes of room at the position.
void Put32(std::vector<unsigned char> &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// One section (RVA 0x1000 at file offset 0x200); the import table imports "Plugin_Printf" by name
// and one function by ordinal from the module named `module`.
std::vector<unsigned char> SmallPe(const char *module = kPlaceholder) {
  // Headers fill the first 0x200 bytes and the section the rest. An RVA becomes a file offset by
  // subtracting 0x1000 and adding 0x200, so 0x1080 is found at 0x280.
  std::vector<unsigned char> b(0x400, 0);
  b[0] = 'M', b[1] = 'Z';
  Put32(b, 0x3C, 0x40);
  memcpy(&b[0x40], "PE\0\0", 4);
  b[0x46] = 1;                      // one section
  Put32(b, 0x40 + 128, 0x1000);     // import directory
  // The section header follows the 4-byte signature, the 20-byte file header and the 224-byte
  // optional header: 0x40 + 248 = 0x138.
  Put32(b, 0x138 + 8, 0x200);       // VirtualSize
  Put32(b, 0x138 + 12, 0x1000);     // VirtualAddress
  Put32(b, 0x138 + 20, 0x200);      // PointerToRawData
  // The first import descriptor. The 20 zero bytes after it, from 0x214, close the table.
  Put32(b, 0x200, 0x1080);          // OriginalFirstThunk
  Put32(b, 0x200 + 12, 0x1040);     // Name
  memcpy(&b[0x240], module, strlen(module) + 1);
  // RVA 0x10A0 is offset 0x2A0, where a two-byte hint precedes the name; hence the text goes to
  // 0x2A2.
  Put32(b, 0x280, 0x10A0);
  // The high bit marks an import by ordinal, which adds no name to the result. The zero entry
  // after it ends the list.
  Put32(b, 0x284, 0x80000005u);
  memcpy(&b[0x2A2], "Plugin_Printf", 14);
  return b;
}

struct Result {
  bool accepted;
  std::vector<std::string> names;
  std::string said;
};

// A negative size means the whole image. A null result is a refusal; otherwise the array ends with
// a null pointer and is released here with free, after its strings have been copied.
Result Check(std::vector<unsigned char> &image, const char *exe = "/opt/zarvo/Zarvo-Morrow", int size = -1) {
  Printed printed;
  Result r;
  const char **names = PE32_GetStrTable(image.data(), size < 0 ? static_cast<int>(image.size()) : size, exe);
  r.accepted = names != nullptr;
  for (int i = 0; names && names[i]; ++i) r.names.push_back(names[i]);
  free(names);
  r.said = printed.str();
  return r;
}

TEST(PluginVerifyTest, APlaceholderImportIsRewrittenToTheProgramsName) {
  std::vector<unsigned char> image = SmallPe();
  Result r = Check(image);
  ASSERT_TRUE(r.accepted) << r.said;
  EXPECT_EQ(r.names, std::vector<std::string>{"Plugin_Printf"});
  // The name written is the part of the program path after the last slash, with nothing left of
  // the longer placeholder.
  EXPECT_STREQ(reinterpret_cast<const char *>(&image[0x240]), "Zarvo-Morrow");

  std::vector<unsigned char> other = SmallPe("kernel32.dll");
  EXPECT_TRUE(Check(other).accepted);
  EXPECT_STREQ(reinterpret_cast<const char *>(&other[0x240]), "kernel32.dll") << "other modules stay";

  // A program name longer than the placeholder is cut to its 61 characters.
  std::vector<unsigned char> cut = SmallPe();
  const std::string longName(63, 'z');
  EXPECT_TRUE(Check(cut, ("/bin/" + longName).c_str()).accepted);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&cut[0x240])), longName.substr(0, 61));

  std::vector<unsigned char> ordinals = SmallPe();
  // With only ordinals imported the image is still accepted: the list is present but empty.
  Put32(ordinals, 0x280, 0x80000001u);
  Result r2 = Check(ordinals);
  EXPECT_TRUE(r2.accepted);
  EXPECT_TRUE(r2.names.empty());
}

// A name of 65 characters is refused, while the 63 characters used above are accepted and cut. The
// string is defined before the pointer because the pointer is taken from it.
const std::string kLongProgramPath = "/bin/" + std::string(65, 'a');
const char *const kLongProgram = kLongProgramPath.c_str();

TEST(PluginVerifyTest, EachBrokenImageIsRefusedWithItsText) {
  const std::string notPe = "Not a valid PE file\n", invalid = "PE file has an invalid importtable\n";
  // The edits are plain function pointers, so the lambdas capture nothing. A size of -1 means the
  // whole image and a null exe the usual path. Moving the headers to 0x3F0 leaves 16 bytes of the
  // 0x400, and 0xFF section headers of 40 bytes need 10200.
  struct Case {
    const char *what;
    void (*edit)(std::vector<unsigned char> &);
    int size;
    const char *exe;
    std::string said;
  } cases[] = {
      {"64 bytes", nullptr, 64, nullptr, notPe},
      {"no MZ", [](std::vector<unsigned char> &b) { b[0] = 'X'; }, -1, nullptr, notPe},
      {"negative e_lfanew", [](std::vector<unsigned char> &b) { Put32(b, 0x3C, 0xFFFFFF00u); }, -1, nullptr, notPe},
      {"headers past the end", [](std::vector<unsigned char> &b) { Put32(b, 0x3C, 0x3F0); }, -1, nullptr, notPe},
      {"no signature", [](std::vector<unsigned char> &b) { b[0x41] = 'X'; }, -1, nullptr, notPe},
      {"sections past the end", [](std::vector<unsigned char> &b) { b[0x46] = 0xFF; }, -1, nullptr, notPe},
      {"no import table", [](std::vector<unsigned char> &b) { Put32(b, 0x40 + 128, 0); }, -1, nullptr,
       "PE file has no importtable\n"},
      {"import table outside", [](std::vector<unsigned char> &b) { Put32(b, 0x40 + 128, 0x5000); }, -1, nullptr, invalid},
      {"module name outside", [](std::vector<unsigned char> &b) { Put32(b, 0x200 + 12, 0x7000); }, -1, nullptr, invalid},
      {"import name outside", [](std::vector<unsigned char> &b) { Put32(b, 0x280, 0x7000); }, -1, nullptr, invalid},
      {"no closing descriptor",
       [](std::vector<unsigned char> &b) {
         // Fills the rest of the image with descriptors that have a nonzero name field, so a
         // search for the closing zero descriptor runs out of file.
         for (size_t p = 0x214; p + 20 <= b.size(); p += 20) {
           memset(&b[p], 0, 20);
           Put32(b, p + 12, 0x1000);
         }
       },
       -1, nullptr, invalid},
      {"program path without a name", nullptr, -1, "Zarvo-Morrow", "An unexpected error in .exe filepath occurred while analysing the PE file\n"},
      {"program name too long", nullptr, -1, kLongProgram,
       "An unexpected error in .exe filepath occurred while analysing the PE file\n"},
  };
  for (const Case &c : cases) {
    std::vector<unsigned char> image = SmallPe();
    if (c.edit) c.edit(image);
    Result r = Check(image, c.exe ? c.exe : "/opt/zarvo/Zarvo-Morrow", c.size);
    EXPECT_FALSE(r.accepted) << c.what;
    EXPECT_EQ(r.said, c.said) << c.what;
  }
}

TEST(PluginVerifyTest, OnlyI386SharedObjectsPassTheElfCheck) {
  const std::string built = plugins_test::PluginHostTest::BuiltBytes("probe");
  std::vector<unsigned char> elf(built.begin(), built.end());
  EXPECT_TRUE(PHandler_VerifyElf(elf.data(), static_cast<int>(elf.size())));
  // An i386 ELF header takes 52 bytes, so 51 cannot hold one.
  EXPECT_FALSE(PHandler_VerifyElf(elf.data(), 51));
  std::vector<unsigned char> headersOut = elf;
  Put32(headersOut, 28, static_cast<uint32_t>(elf.size()));  // program headers past the end
  EXPECT_FALSE(PHandler_VerifyElf(headersOut.data(), static_cast<int>(headersOut.size())));
  std::vector<unsigned char> bigEndian = elf;
  // Byte 5 of an ELF file gives the byte order, and 2 means big-endian.
  bigEndian[5] = 2;
  EXPECT_FALSE(PHandler_VerifyElf(bigEndian.data(), static_cast<int>(bigEndian.size())));
}

}  // namespace
