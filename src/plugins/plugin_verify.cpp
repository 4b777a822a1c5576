// Checks of a plugin file's bytes before anything is loaded: the i386 ELF shared-object check that
// admits a plugin, and the 32-bit PE check with its import rewrite, which runs for a Windows file
// only so that the refusal can say what is wrong with it. Pure functions of the bytes they get.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/arshared.h"
#include "core/common.h"
#include "core/sys_platform.h"
#include "plugins/plugins.h"

// Windows plugins import the server under this module name: 45 underscores and the program name.
static const char pluginPlaceholderModule[] = "_____________________________________________Zarvo-Morrow.exe";
// 45 underscores and 16 characters make 61. PE32_GetStrTable writes the real program name over
// this text in place, so the length is also the room it has.
static_assert(sizeof(pluginPlaceholderModule) - 1 == 61, "the placeholder import name is 61 characters");

// PE_HEADERS_SIZE is 4 + 20 + 224 bytes. PE_MAX_NAMES includes the closing null pointer, which
// leaves room for 4095 names.
enum {
  PE_MIN_SIZE = 64,
  PE_LFANEW_OFFSET = 0x3C,
  PE_HEADERS_SIZE = 248,  // signature, file header and the standard 32-bit optional header
  PE_SECTION_SIZE = 40,
  PE_IMPORT_DESCRIPTOR_SIZE = 20,
  PE_IMPORT_DIRECTORY_RVA = 128,  // optional header (24) + data directory 1 (96 + 8)
  PE_MAX_NAMES = 4096,
  PE_EXE_NAME_MIN = 4,
  PE_EXE_NAME_MAX = 64,
};

enum {
  ELF32_EHDR_SIZE = 52,
  ELF32_PHDR_SIZE = 32,
  ELF32_SHDR_SIZE = 40,
  ELF_CLASS32 = 1,
  ELF_DATA2LSB = 1,
  ELF_TYPE_DYN = 3,
  ELF_MACHINE_386 = 3,
  ELF_PT_LOAD = 1,
};

// Reads little-endian bytes one at a time, so the address needs no alignment: 34 12 00 00 gives
// 0x1234. The casts come before the shifts so that a top byte of 0x80 or more does not shift into
// a signed int's sign bit.
static uint32_t ReadU32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
static uint16_t ReadU16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Returns 1 only if the header describes a 32-bit little-endian i386 shared object whose tables
// and loaded segments lie inside the file. The first size test covers the fixed header offsets
// read after it.
int PHandler_VerifyElf(const unsigned char *image, int size) {
  if (!image || size < ELF32_EHDR_SIZE) return 0;
  if (image[0] != 0x7f || image[1] != 'E' || image[2] != 'L' || image[3] != 'F') return 0;
  if (image[4] != ELF_CLASS32 || image[5] != ELF_DATA2LSB) return 0;
  if (ReadU16(image + 16) != ELF_TYPE_DYN || ReadU16(image + 18) != ELF_MACHINE_386) return 0;
  // The sums below are made in 64 bits because file offsets can wrap in 32: phoff 0xFFFFFFF0 plus
  // one 32-byte entry would become 0x10 and pass.
  const uint64_t fileSize = static_cast<uint64_t>(size);
  const uint32_t phoff = ReadU32(image + 28), shoff = ReadU32(image + 32);
  const uint16_t ehsize = ReadU16(image + 40), phentsize = ReadU16(image + 42), phnum = ReadU16(image + 44);
  const uint16_t shentsize = ReadU16(image + 46), shnum = ReadU16(image + 48);
  if (ehsize < ELF32_EHDR_SIZE || ehsize > fileSize) return 0;
  // A shared object the loader can map has program headers; each loaded segment lies in the file.
  if (phnum == 0 || phentsize != ELF32_PHDR_SIZE) return 0;
  if (static_cast<uint64_t>(phoff) + static_cast<uint64_t>(phnum) * phentsize > fileSize) return 0;
  // Section headers may be absent, as mapping an object needs only its program headers. If there
  // are some, their table must fit in the file.
  if (shnum != 0 && (shentsize != ELF32_SHDR_SIZE ||
                     static_cast<uint64_t>(shoff) + static_cast<uint64_t>(shnum) * shentsize > fileSize))
    return 0;
  for (int i = 0; i < phnum; ++i) {
    // The table's whole extent was checked above, so each entry can be read without another test.
    const unsigned char *ph = image + phoff + static_cast<uint32_t>(i) * ELF32_PHDR_SIZE;
    if (ReadU32(ph) != ELF_PT_LOAD) continue;
    // Offset 4 holds the segment's place in the file and offset 16 its size there. The size in
    // memory is not compared, since it may rightly be larger, as with zero-filled data.
    if (static_cast<uint64_t>(ReadU32(ph + 4)) + ReadU32(ph + 16) > fileSize) return 0;
  }
  return 1;
}

// Turns an address relative to the loaded image into a file offset through the first section that
// contains it, or returns -1. With a section at 0x1000 whose data starts at 0x400 in the file,
// 0x1010 becomes 0x410. The caller must already have checked that the headers and the section
// table lie inside the image.
int PE32_FindFileOffset(const unsigned char *image, int size, uint32_t rva) {
  const uint32_t lfanew = ReadU32(image + PE_LFANEW_OFFSET);
  const int sections = ReadU16(image + lfanew + 6);
  const unsigned char *table = image + lfanew + PE_HEADERS_SIZE;
  for (int i = 0; i < sections; ++i) {
    const unsigned char *s = table + i * PE_SECTION_SIZE;
    const uint64_t virtualSize = ReadU32(s + 8), virtualAddress = ReadU32(s + 12), raw = ReadU32(s + 20);
    if (rva < virtualAddress || rva >= virtualAddress + virtualSize) continue;
    const int64_t offset = static_cast<int64_t>(rva - virtualAddress + raw);
    // An offset inside the headers is refused. One equal to size still passes, so callers check
    // the length they are about to read.
    if (offset < static_cast<int64_t>(lfanew) + PE_HEADERS_SIZE || offset > size) return -1;
    return static_cast<int>(offset);
  }
  return -1;
}

// Returns a null-terminated array of the functions imported by name, or null after a failure. The
// caller frees the array but not the strings, which point into image and last only as long as it
// does. The image must be writable, because a matching module name is replaced in it.
const char **PE32_GetStrTable(unsigned char *image, int size, const char *exePath) {
  if (!image || size <= PE_MIN_SIZE || image[0] != 'M' || image[1] != 'Z') {
    Com_Printf(CON_CHANNEL_SYSTEM, "Not a valid PE file\n");
    return nullptr;
  }
  const int32_t lfanew = static_cast<int32_t>(ReadU32(image + PE_LFANEW_OFFSET));
  // The order matters: the signature and the section count are read only once the headers are
  // known to fit. These tests are also what PE32_FindFileOffset relies on.
  if (lfanew < 0 || static_cast<int64_t>(lfanew) + PE_HEADERS_SIZE > size ||
      memcmp(image + lfanew, "PE\0\0", 4) != 0 ||
      static_cast<int64_t>(lfanew) + PE_HEADERS_SIZE + PE_SECTION_SIZE * ReadU16(image + lfanew + 6) > size) {
    Com_Printf(CON_CHANNEL_SYSTEM, "Not a valid PE file\n");
    return nullptr;
  }
  const uint32_t importRva = ReadU32(image + lfanew + PE_IMPORT_DIRECTORY_RVA);
  if (importRva == 0) {
    Com_Printf(CON_CHANNEL_SYSTEM, "PE file has no importtable\n");
    return nullptr;
  }
  int pos = PE32_FindFileOffset(image, size, importRva);
  if (pos < 0) {
    Com_Printf(CON_CHANNEL_SYSTEM, "PE file has an invalid importtable\n");
    return nullptr;
  }
  // exeName stays null for a missing path, one over 255 characters or one without a separator. Its
  // length then counts as 0 and the range test below refuses it. "/srv/game/server" gives
  // "server".
  const char *exeName = nullptr;
  if (exePath && strlen(exePath) <= 255) {
    const char *slash = strrchr(exePath, '/');
    const char *backslash = strrchr(exePath, '\\');
    if (backslash > slash) slash = backslash;
    if (slash) exeName = slash + 1;
  }
  const size_t exeNameLength = exeName ? strlen(exeName) : 0;
  if (exeNameLength < PE_EXE_NAME_MIN || exeNameLength > PE_EXE_NAME_MAX) {
    Com_Printf(CON_CHANNEL_SYSTEM, "An unexpected error in .exe filepath occurred while analysing the PE file\n");
    return nullptr;
  }
  const char **names = static_cast<const char **>(calloc(PE_MAX_NAMES, sizeof(const char *)));
  if (!names) return nullptr;
  int count = 0;
  const size_t placeholderLength = sizeof(pluginPlaceholderModule) - 1;
  for (;;) {
    // The table ends at a descriptor with a zero name address, not at a stored count, so the
    // bounds are tested again before each descriptor is read.
    if (static_cast<int64_t>(pos) + PE_IMPORT_DESCRIPTOR_SIZE >= size) {
      Com_Printf(CON_CHANNEL_SYSTEM, "PE file has an invalid importtable\n");
      free(names);
      return nullptr;
    }
    const unsigned char *desc = image + pos;
    const uint32_t nameRva = ReadU32(desc + 12);
    if (nameRva == 0) break;
    const int nameOffset = PE32_FindFileOffset(image, size, nameRva);
    if (nameOffset < 0) {
      Com_Printf(CON_CHANNEL_SYSTEM, "PE file has an invalid importtable\n");
      free(names);
      return nullptr;
    }
    char *moduleName = reinterpret_cast<char *>(image + nameOffset);
    // The bounds test must come first, since the next test reads the byte after the 61 characters.
    // A zero there means the whole module name is compared, not just a prefix.
    if (static_cast<int64_t>(nameOffset) + placeholderLength < static_cast<int64_t>(size) &&
        moduleName[placeholderLength] == 0 &&
        Ar_stricmpn(moduleName, pluginPlaceholderModule, static_cast<int>(placeholderLength)) == 0) {
      Ar_strncpyz(moduleName, exeName, static_cast<int>(placeholderLength) + 1);
    }
    // The lookup table at offset 0 is preferred. Where it is absent, the address table at offset
    // 16 holds the same entries in a file that has not been loaded.
    uint32_t thunkRva = ReadU32(desc);
    if (thunkRva == 0) thunkRva = ReadU32(desc + 16);
    int thunk = PE32_FindFileOffset(image, size, thunkRva);
    for (; thunk >= 0 && static_cast<int64_t>(thunk) + 4 <= size; thunk += 4) {
      const uint32_t entry = ReadU32(image + thunk);
      if (entry == 0) break;
      if (entry & 0x80000000u) continue;  // imported by ordinal
      const int hint = PE32_FindFileOffset(image, size, entry);
      if (hint < 0) {
        Com_Printf(CON_CHANNEL_SYSTEM, "PE file has an invalid importtable\n");
        free(names);
        return nullptr;
      }
      // A two-byte hint precedes the name, so an entry at 0x600 has its name at 0x602. Once the
      // array is full, further names are dropped but their entries are still checked.
      if (count < PE_MAX_NAMES - 1 && hint + 2 < size) names[count++] = reinterpret_cast<const char *>(image + hint + 2);
    }
    pos += PE_IMPORT_DESCRIPTOR_SIZE;
  }
  names[count] = nullptr;
  return names;
}

static const char **GetStrTable(unsigned char *image, int size) { return PE32_GetStrTable(image, size, Sys_ExeFile()); }

// Returns nonzero only for an accepted ELF file. A Windows file gets 0 on every path, so the
// buffer whose import names were rewritten is never the one that gets loaded.
int PHandler_VerifyPlugin(unsigned char *image, int size) {
  if (size >= 2 && image[0] == 'M' && image[1] == 'Z') {
    const char **names = GetStrTable(image, size);
    if (!names) return 0;
    Com_DPrintf(CON_CHANNEL_PLUGINS, "Parsing plugin function names...\n");
    int count = 0;
    while (names[count]) ++count;
    free(names);
    Com_DPrintf(CON_CHANNEL_PLUGINS, "Done parsing plugin function names.\n");
    // A well-formed Windows plugin still cannot run here.
    Com_PrintError(CON_CHANNEL_PLUGINS, "The file is a Windows plugin (%d imports); this server loads only i386 ELF "
                   "shared objects.\n", count);
    return 0;
  }
  return PHandler_VerifyElf(image, size);
}
