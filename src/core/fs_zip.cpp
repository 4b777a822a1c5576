// .kxd archives of the search path: which archives of a directory are accepted and in which order,
// loading an archive's directory into a hash table with its checksums, name hashing and comparison,
// and the archive password kept beside each minizip reader. Reading an entry is fs_files.cpp.
#include <unzip.h>
#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/crc32.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/fs_local.h"
#include "core/sys_platform.h"
#include "core/sys_thread.h"

namespace {

// The traditional zip password is at most 63 characters (64 bytes with the terminator).
constexpr size_t kMaxZipPassword = 64;
constexpr int kZipParamError = UNZ_PARAMERROR;  // -102
// Archives of more entries than this all get the largest table; chains stay short enough.
constexpr int kMaxHashSize = 2048;
constexpr int kLargeArchiveEntries = 1024;
constexpr int kEntryNameSize = 256;
// "localized_" in front of an archive name: sorted with ten spaces in its place so it comes first.
constexpr char kLocalizedPrefix[] = "localized_";
constexpr size_t kLocalizedPrefixLength = sizeof(kLocalizedPrefix) - 1;
constexpr int kMaxLanguageNameLength = 54;
// Only archives of these names are accepted in the base main directory.
constexpr const char *kMainArchivePrefixes[] = {"kx_", "divezi_", "vbase_", "vcommon_"};

struct ZipPassword {
  void *reader;
  char password[kMaxZipPassword];
};

// Few readers ever get a password (only plugins set one), so a short list serves.
std::mutex g_zipPasswordLock;
std::vector<ZipPassword> g_zipPasswords;

void FS_ForgetZipPassword(void *reader) {
  std::lock_guard<std::mutex> guard(g_zipPasswordLock);
  g_zipPasswords.erase(std::remove_if(g_zipPasswords.begin(), g_zipPasswords.end(),
                                      [reader](const ZipPassword &p) { return p.reader == reader; }),
                       g_zipPasswords.end());
}

int FoldForCompare(int c) {
  if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
  if (c == '\\' || c == ':') c = '/';
  return c;
}

struct ListedArchive {
  std::string name;      // as listed on disk
  std::string sortName;  // "localized_" replaced by ten spaces
  bool localized;
};

// The run of letters after "localized_", lower-cased for comparison.
std::string FS_LocalizedLanguageName(const std::string &name) {
  std::string language;
  for (size_t i = kLocalizedPrefixLength; i < name.size() && language.size() < kMaxLanguageNameLength; i++) {
    char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) break;
    language += c;
  }
  return language;
}

bool FS_KxdSortLess(const ListedArchive &a, const ListedArchive &b) {
  if (a.localized && b.localized) {
    bool aEnglish = !Ar_stricmp(FS_LocalizedLanguageName(a.name).c_str(), "english");
    bool bEnglish = !Ar_stricmp(FS_LocalizedLanguageName(b.name).c_str(), "english");
    if (aEnglish != bEnglish) return aEnglish;
  }
  return FS_PathCmp(a.sortName.c_str(), b.sortName.c_str()) < 0;
}

bool FS_HasMainArchivePrefix(const char *name) {
  for (const char *prefix : kMainArchivePrefixes) {
    if (!Ar_stricmpn(name, prefix, static_cast<int>(strlen(prefix)))) return true;
  }
  return false;
}

void FS_PrintSkippedLocalized(const char *root, const char *gamedir, const char *name, const char *why) {
  Com_PrintWarning(CON_CHANNEL_FILES,
                   "WARNING: Localized assets kxd file %s/%s/%s has invalid name (%s). Proper naming convention is: "
                   "localized_[language]_kxd#.kxd\n",
                   root, gamedir, name, why);
}

// Reads the name of the current entry, always terminated (minizip leaves a name that fills the
// buffer unterminated).
bool FS_CurrentEntry(void *reader, unz_file_info *info, char *name) {
  if (unzGetCurrentFileInfo(reader, info, name, kEntryNameSize - 1, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
  name[kEntryNameSize - 1] = '\0';
  if (info->size_filename < kEntryNameSize - 1) name[info->size_filename] = '\0';
  return true;
}

int FS_HashSizeFor(int entries) {
  if (entries >= kLargeArchiveEntries) return kMaxHashSize;
  int size = 1;
  while (size <= entries) size <<= 1;
  return size;
}

// The reader's file access. minizip reads the zip directory a few bytes at a time and seeks
// before every header; through plain stdio each of those costs a system call. This layer keeps a
// window of the file and only goes to the stream when a read falls outside it.
constexpr size_t kZipReadWindow = 16384;
constexpr size_t kZipRandomRead = 4096;

// A damaged extra-field length makes minizip call these tens of thousands of times per entry
// (reads past the end, each followed by an error check, in a loop that ignores both). Their
// branches teach a coverage-guided fuzzer nothing, and instrumented they cost most of its time.
#if defined(__clang__)
#define ZIP_WINDOW_UNINSTRUMENTED __attribute__((no_sanitize("coverage")))
#else
#define ZIP_WINDOW_UNINSTRUMENTED
#endif

struct ZipFileWindow {
  FILE *f;
  ZPOS64_T pos;       // where the next read starts
  ZPOS64_T winStart;  // file offset of win[0]
  ZPOS64_T size;      // reads from here on find nothing, without asking the stream
  size_t winLen;
  int error;
  unsigned char win[kZipReadWindow];
};

voidpf ZCALLBACK ZipWindowOpen(voidpf, const void *filename, int mode) {
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ || !filename) return nullptr;
  FILE *f = fopen(static_cast<const char *>(filename), "rb");
  if (!f) return nullptr;
  auto *w = static_cast<ZipFileWindow *>(malloc(sizeof(ZipFileWindow)));
  if (!w) {
    fclose(f);
    return nullptr;
  }
  off_t end = -1;
  if (fseeko(f, 0, SEEK_END) == 0) end = ftello(f);
  if (end < 0) {
    fclose(f);
    free(w);
    return nullptr;
  }
  w->f = f;
  w->size = static_cast<ZPOS64_T>(end);
  w->pos = 0;
  w->winStart = 0;
  w->winLen = 0;
  w->error = 0;
  return w;
}

// Reads from the file at an offset, retrying an interrupted read; -1 (the stream's error set) on
// failure.
ssize_t FS_ReadAt(ZipFileWindow *w, void *out, size_t size, ZPOS64_T at) {
  for (;;) {
    const ssize_t n = pread(fileno(w->f), out, size, static_cast<off_t>(at));
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    w->error = 1;
    return -1;
  }
}

ZIP_WINDOW_UNINSTRUMENTED uLong ZCALLBACK ZipWindowRead(voidpf, voidpf stream, void *buf, uLong size) {
  auto *w = static_cast<ZipFileWindow *>(stream);
  auto *out = static_cast<unsigned char *>(buf);
  // A damaged extra field makes minizip read past the end tens of thousands of times in a row:
  // those reads answer at once, without asking the stream.
  if (w->pos >= w->size) return 0;
  // The common case, a field of a header inside the window.
  // (Offsets come from the archive: compared by difference so that no sum can wrap.)
  if (w->pos >= w->winStart && w->pos - w->winStart <= w->winLen && size <= w->winLen - (w->pos - w->winStart)) {
    memcpy(out, w->win + (w->pos - w->winStart), size);
    w->pos += size;
    return size;
  }
  uLong done = 0;
  while (done < size && w->pos < w->size) {
    if (w->pos >= w->winStart && w->pos - w->winStart < w->winLen) {
      size_t offset = static_cast<size_t>(w->pos - w->winStart);
      size_t n = std::min<size_t>(w->winLen - offset, size - done);
      memcpy(out + done, w->win + offset, n);
      done += n;
      w->pos += n;
      continue;
    }
    // One positioned read per miss: no seek, and no stdio buffer filled only to be copied out.
    // A large read (entry data) goes straight to the caller's buffer.
    if (size - done >= kZipReadWindow) {
      const ssize_t n = FS_ReadAt(w, out + done, size - done, w->pos);
      if (n < 0) break;
      done += static_cast<uLong>(n);
      w->pos += static_cast<ZPOS64_T>(n);
      break;
    }
    // A read that continues the window (a walk of the directory) fills all of it; one elsewhere
    // (an entry's headers, found through the directory) fills a page: copying the whole window
    // for a few dozen bytes would make an open cost more the larger the archive.
    const size_t want = w->pos == w->winStart + w->winLen ? sizeof(w->win) : kZipRandomRead;
    const ssize_t n = FS_ReadAt(w, w->win, want, w->pos);
    if (n <= 0) break;
    w->winStart = w->pos;
    w->winLen = static_cast<size_t>(n);
  }
  return done;
}

uLong ZCALLBACK ZipWindowWrite(voidpf, voidpf, const void *, uLong) { return 0; }

ZIP_WINDOW_UNINSTRUMENTED ZPOS64_T ZCALLBACK ZipWindowTell(voidpf, voidpf stream) { return static_cast<ZipFileWindow *>(stream)->pos; }

ZIP_WINDOW_UNINSTRUMENTED long ZCALLBACK ZipWindowSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto *w = static_cast<ZipFileWindow *>(stream);
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      w->pos = offset;
      return 0;
    case ZLIB_FILEFUNC_SEEK_CUR:
      w->pos += offset;
      return 0;
    case ZLIB_FILEFUNC_SEEK_END:
      w->pos = w->size + offset;
      return 0;
    default:
      return -1;
  }
}

int ZCALLBACK ZipWindowClose(voidpf, voidpf stream) {
  auto *w = static_cast<ZipFileWindow *>(stream);
  int r = fclose(w->f);
  free(w);
  return r;
}

ZIP_WINDOW_UNINSTRUMENTED int ZCALLBACK ZipWindowError(voidpf, voidpf stream) { return static_cast<ZipFileWindow *>(stream)->error; }

zlib_filefunc64_def g_zipWindowFuncs = {ZipWindowOpen,  ZipWindowRead,  ZipWindowWrite, ZipWindowTell,
                                        ZipWindowSeek,  ZipWindowClose, ZipWindowError, nullptr};

}  // namespace

extern "C" int unzSetPassword(void *file, const char *password) {
  if (!file || !password || strlen(password) >= kMaxZipPassword) return kZipParamError;
  FS_ForgetZipPassword(file);
  if (password[0]) {
    ZipPassword entry;
    entry.reader = file;
    Ar_strncpyz(entry.password, password, sizeof(entry.password));
    std::lock_guard<std::mutex> guard(g_zipPasswordLock);
    g_zipPasswords.push_back(entry);
  }
  return 0;
}

namespace {

bool FS_FindZipPassword(void *reader, char *password) {
  std::lock_guard<std::mutex> guard(g_zipPasswordLock);
  for (const ZipPassword &p : g_zipPasswords) {
    if (p.reader == reader) {
      memcpy(password, p.password, kMaxZipPassword);
      return true;
    }
  }
  return false;
}

// The traditional zip encryption, read side. Debian's minizip is built without it, so an entry
// of a reader with a password is read raw and decrypted (and inflated) here.
constexpr int kCryptHeaderSize = 12;
constexpr int kCryptInputSize = 4096;
constexpr uint32_t kCryptKey0 = 0x12345678u;
constexpr uint32_t kCryptKey1 = 0x23456789u;
constexpr uint32_t kCryptKey2 = 0x34567890u;
constexpr uint32_t kCryptMultiplier = 134775813u;
constexpr uLong kZipFlagEncrypted = 0x1;
constexpr uLong kZipFlagDataDescriptor = 0x8;

struct ZipCryptStream {
  uint32_t keys[3];
  bool inflating;  // deflated entry (else stored)
  bool rawEnd;     // every raw byte of the entry has been read
  bool streamEnd;
  z_stream zs;
  unsigned char in[kCryptInputSize];
};

// One per handle slot; a slot belongs to one thread, set up and released under the lock.
ZipCryptStream *g_cryptStreams[MAX_FILE_HANDLES + 1];

uint32_t CryptCrc(uint32_t crc, unsigned char c) {
  static const z_crc_t *table = get_crc_table();
  return table[(crc ^ c) & 0xff] ^ (crc >> 8);
}

void CryptUpdateKeys(uint32_t *keys, unsigned char c) {
  keys[0] = CryptCrc(keys[0], c);
  keys[1] = (keys[1] + (keys[0] & 0xff)) * kCryptMultiplier + 1;
  keys[2] = CryptCrc(keys[2], static_cast<unsigned char>(keys[1] >> 24));
}

void CryptDecode(uint32_t *keys, unsigned char *data, int length) {
  for (int i = 0; i < length; i++) {
    uint32_t temp = (keys[2] & 0xffff) | 2;
    data[i] ^= static_cast<unsigned char>((temp * (temp ^ 1)) >> 8);
    CryptUpdateKeys(keys, data[i]);
  }
}

void FS_ReleaseCryptStream(FileHandle h) {
  ZipCryptStream *st = g_cryptStreams[h];
  if (!st) return;
  if (st->inflating) inflateEnd(&st->zs);
  Z_Free(st);
  g_cryptStreams[h] = nullptr;
}

}  // namespace

int FS_OpenZipEntryForHandle(FileHandle h) {
  void *reader = fsh[h].file;
  FS_ReleaseCryptStream(h);
  char password[kMaxZipPassword];
  unz_file_info info;
  if (!FS_FindZipPassword(reader, password) ||
      unzGetCurrentFileInfo(reader, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
      !(info.flag & kZipFlagEncrypted)) {
    return unzOpenCurrentFile(reader);
  }
  int method = 0, level = 0;
  int err = unzOpenCurrentFile2(reader, &method, &level, 1);
  if (err != UNZ_OK) return err;
  if (method != 0 && method != Z_DEFLATED) {
    unzCloseCurrentFile(reader);
    return UNZ_BADZIPFILE;
  }
  auto *st = static_cast<ZipCryptStream *>(Z_Malloc(sizeof(ZipCryptStream)));
  st->keys[0] = kCryptKey0;
  st->keys[1] = kCryptKey1;
  st->keys[2] = kCryptKey2;
  for (const char *p = password; *p; p++) CryptUpdateKeys(st->keys, static_cast<unsigned char>(*p));
  unsigned char header[kCryptHeaderSize];
  // The header's last byte repeats the CRC's top byte (the time's with a data descriptor): a
  // wrong password shows there instead of as garbage.
  unsigned char check = static_cast<unsigned char>(info.flag & kZipFlagDataDescriptor ? (info.dosDate >> 8) & 0xff
                                                                                      : info.crc >> 24);
  if (unzReadCurrentFile(reader, header, kCryptHeaderSize) != kCryptHeaderSize ||
      (CryptDecode(st->keys, header, kCryptHeaderSize), header[kCryptHeaderSize - 1] != check)) {
    Z_Free(st);
    unzCloseCurrentFile(reader);
    return UNZ_BADZIPFILE;
  }
  if (method == Z_DEFLATED) {
    // The server's own zlib streams allocate from the main zone.
    st->zs.zalloc = zcalloc;
    st->zs.zfree = zcfree;
    st->zs.opaque = nullptr;
    if (inflateInit2(&st->zs, -MAX_WBITS) != Z_OK) {
      Z_Free(st);
      unzCloseCurrentFile(reader);
      return UNZ_INTERNALERROR;
    }
    st->inflating = true;
  }
  g_cryptStreams[h] = st;
  return UNZ_OK;
}

int FS_ReadZipEntry(FileHandle h, void *buffer, int len) {
  void *reader = fsh[h].file;
  ZipCryptStream *st = g_cryptStreams[h];
  if (!st) return unzReadCurrentFile(reader, buffer, static_cast<unsigned>(len));
  if (!st->inflating) {
    int got = unzReadCurrentFile(reader, buffer, static_cast<unsigned>(len));
    if (got > 0) CryptDecode(st->keys, static_cast<unsigned char *>(buffer), got);
    return got;
  }
  st->zs.next_out = static_cast<Bytef *>(buffer);
  st->zs.avail_out = static_cast<uInt>(len);
  while (st->zs.avail_out && !st->streamEnd) {
    if (!st->zs.avail_in && !st->rawEnd) {
      int got = unzReadCurrentFile(reader, st->in, sizeof(st->in));
      if (got < 0) return got;
      if (got == 0) st->rawEnd = true;
      CryptDecode(st->keys, st->in, got);
      st->zs.next_in = st->in;
      st->zs.avail_in = static_cast<uInt>(got);
    }
    int r = inflate(&st->zs, Z_SYNC_FLUSH);
    if (r == Z_STREAM_END) {
      st->streamEnd = true;
    } else if (r == Z_BUF_ERROR && st->rawEnd) {
      break;  // the entry ends early: what there is, is all
    } else if (r != Z_OK && r != Z_BUF_ERROR) {
      return Z_DATA_ERROR;
    }
  }
  return len - static_cast<int>(st->zs.avail_out);
}

void FS_CloseZipEntry(FileHandle h) {
  FS_ReleaseCryptStream(h);
  unzCloseCurrentFile(fsh[h].file);
}

void *FS_OpenZipReader(const char *path) {
  void *reader = unzOpen2_64(path, &g_zipWindowFuncs);
  // A new reader may sit where a closed one was: it starts without a password.
  if (reader) FS_ForgetZipPassword(reader);
  return reader;
}

void FS_CloseZipReader(void *reader) {
  if (!reader) return;
  FS_ForgetZipPassword(reader);
  unzClose(reader);
}

namespace {

uint32_t FS_MixNameSum(uint32_t sum) {
  int h = static_cast<int>(sum);
  h = h ^ (h >> 10) ^ (h >> 20);
  return static_cast<uint32_t>(h);
}

// The buckets' hash, a character at a time: lowered, '\\' as '/', summed with weights up to the
// first dot.
struct BucketHasher {
  uint32_t sum = 0;
  int index = 0;
  bool done = false;
  void Add(int c) {
    if (done) return;
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    if (c == '.') {
      done = true;
      return;
    }
    if (c == '\\') c = '/';
    sum += static_cast<uint32_t>(static_cast<int>(static_cast<signed char>(c)) * (119 + index++));
  }
  uint32_t Value() const { return FS_MixNameSum(sum); }
};

int FS_HashFileNameMasked(const char *fname, uint32_t mask) {
  BucketHasher hasher;
  for (int i = 0; fname[i] && !hasher.done; i++) hasher.Add(fname[i]);
  return static_cast<int>(hasher.Value() & mask);
}

// The archive's own lookup (FS_FindInPack): an open-addressed table of entry numbers beside the
// buckets, keyed by a hash of the whole name. The buckets' hash stops at the first dot and sums
// its characters, so the names of a large archive fall into few long chains (some 8 entries
// compared per lookup for 10,000 names in 2,048 buckets); here a lookup compares about one name,
// whatever the archive's size. The table follows the buckets in the archive record's block: the
// record and its buckets keep the layout plugins read.
constexpr uint32_t kFnvOffset = 2166136261u;
constexpr uint32_t kFnvPrime = 16777619u;

// Folded as FS_FilenameCompare folds, except ':' (a name holding one is looked up in the buckets).
uint32_t FS_LookupHashStep(uint32_t h, int c) {
  if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  if (c == '\\') c = '/';
  return (h ^ static_cast<uint8_t>(c)) * kFnvPrime;
}

uint32_t FS_LookupHash(const char *name) {
  uint32_t h = kFnvOffset;
  for (; *name; name++) h = FS_LookupHashStep(h, static_cast<unsigned char>(*name));
  return h;
}

// Slots of the lookup table for a count of entries: a power of two at least 4/3 of it.
uint32_t FS_LookupSlots(int numFiles) {
  uint32_t slots = 4;
  while (slots < static_cast<uint32_t>(numFiles) + static_cast<uint32_t>(numFiles) / 3 + 1) slots <<= 1;
  return slots;
}

size_t FS_LookupBytes(int numFiles) {
  return (static_cast<size_t>(numFiles) + FS_LookupSlots(numFiles)) * sizeof(uint32_t);
}

// The entries' lookup hashes (one per entry), then the slots (entry number + 1, 0 for empty).
uint32_t *FS_LookupHashes(const pack_t *pack) { return reinterpret_cast<uint32_t *>(pack->hashTable + pack->hashSize); }
uint32_t *FS_LookupTable(const pack_t *pack) { return FS_LookupHashes(pack) + pack->numFiles; }

}  // namespace

fileInPack_t *FS_FindInPack(const pack_t *pack, const char *filename) {
  if (strchr(filename, ':')) {
    // ':' compares equal to '/': only the buckets find such a name as the archive always did.
    const int hash = FS_HashFileName(filename, pack->hashSize);
    for (fileInPack_t *entry = pack->hashTable[hash]; entry; entry = entry->next) {
      if (!FS_FilenameCompare(entry->name, filename)) return entry;
    }
    return nullptr;
  }
  const uint32_t hash = FS_LookupHash(filename);
  const uint32_t *hashes = FS_LookupHashes(pack);
  const uint32_t *table = FS_LookupTable(pack);
  const uint32_t mask = FS_LookupSlots(pack->numFiles) - 1;
  for (uint32_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const uint32_t number = table[slot];
    if (number == 0) return nullptr;
    if (hashes[number - 1] == hash && !FS_FilenameCompare(pack->entries[number - 1].name, filename)) {
      return &pack->entries[number - 1];
    }
  }
}

int FS_HashFileName(const char *fname, int hashSize) {
  return FS_HashFileNameMasked(fname, static_cast<uint32_t>(hashSize) - 1);
}

int FS_HashFileNameFull(const char *fname) { return FS_HashFileNameMasked(fname, 0x7FFFFFFFu); }

int FS_FilenameCompare(const char *s1, const char *s2) {
  int c1, c2;
  do {
    c1 = FoldForCompare(static_cast<unsigned char>(*s1++));
    c2 = FoldForCompare(static_cast<unsigned char>(*s2++));
    if (c1 != c2) return -1;
  } while (c1);
  return 0;
}

int FS_PathCmp(const char *s1, const char *s2) {
  int c1, c2;
  do {
    c1 = FoldForCompare(static_cast<signed char>(*s1++));
    c2 = FoldForCompare(static_cast<signed char>(*s2++));
    if (c1 < c2) return -1;
    if (c1 > c2) return 1;
  } while (c1);
  return 0;
}

int Com_BlockChecksumKey32(const void *buffer, int length, int key) {
  return static_cast<int>(crc32_16bytes(buffer, static_cast<size_t>(length), static_cast<uint32_t>(key)));
}


namespace {

// ---- the zip directory read at once --------------------------------------------------------------

struct ListedEntry {
  uint32_t pos;  // where minizip finds the entry's directory record (its unzGetOffset)
  size_t nameOffset;
  uint32_t bucketHash;  // before the mask of the archive's bucket count
  uint32_t lookupHash;
};

// What one archive's directory gives before the zone blocks are sized from it. Kept per thread
// from one archive to the next: a start-up reads dozens of large directories, and fresh buffers
// of their size would each come from the kernel page by page.
struct ZipListing {
  std::vector<ListedEntry> listed;
  std::vector<uint32_t> crcs;
  std::vector<char> names;  // lowered, each terminated; namesUsed bytes of it in use
  size_t namesUsed = 0;
  std::vector<unsigned char> tail;
  std::vector<unsigned char> dir;
  void Clear() {
    listed.clear();
    crcs.clear();
    namesUsed = 0;
  }
};

constexpr uLong kMaxReservedEntries = 65536;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr uint32_t kDirectorySignature = 0x02014b50;
constexpr size_t kEndRecordSize = 22;
constexpr size_t kEnd64LocatorSize = 20;
constexpr size_t kDirectoryRecordSize = 46;
constexpr size_t kEndSearchSpan = 0xFFFF + kEndRecordSize;  // the longest comment and the record

uint32_t Le16(const unsigned char *p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }
uint32_t Le32(const unsigned char *p) { return Le16(p) | Le16(p + 2) << 16; }

// The name as the lookups keep it (ASCII letters lowered, terminated) and its two hashes, in one
// pass over it.
void FS_AppendLoweredName(ZipListing *z, uint32_t pos, const char *name, size_t length) {
  if (z->names.size() - z->namesUsed < length + 1) z->names.resize(std::max(2 * z->names.size(), z->namesUsed + length + 1));
  char *out = z->names.data() + z->namesUsed;
  BucketHasher bucket;
  uint32_t lookup = kFnvOffset;
  for (size_t i = 0; i < length; i++) {
    const char c = name[i];
    out[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    bucket.Add(static_cast<unsigned char>(out[i]));
    lookup = FS_LookupHashStep(lookup, static_cast<unsigned char>(out[i]));
  }
  out[length] = '\0';
  z->listed.push_back({pos, z->namesUsed, bucket.Value(), lookup});
  z->namesUsed += length + 1;
}

// The archive's directory read in one piece and walked in memory, giving what minizip's entry by
// entry walk gives (names cut to 255 bytes and at their first zero, CRCs of non-empty entries,
// directory positions) for a plain archive. False, with nothing decided, for anything else: no
// end record, a zip64 archive, records that do not chain, a count that differs from minizip's.
bool FS_ListCentralDirectory(const char *path, uLong expected, ZipListing *z) {
  FILE *f = fopen(path, "rb");
  if (!f) return false;
  std::vector<unsigned char> &tail = z->tail;
  bool ok = false;
  do {
    if (fseeko(f, 0, SEEK_END) != 0) break;
    const off_t size = ftello(f);
    if (size < static_cast<off_t>(kEndRecordSize)) break;
    const size_t span = static_cast<size_t>(std::min<off_t>(size, static_cast<off_t>(kEndSearchSpan)));
    tail.resize(span);
    if (fseeko(f, size - static_cast<off_t>(span), SEEK_SET) != 0 || fread(tail.data(), 1, span, f) != span) break;
    // The last end record, as minizip searches it.
    size_t end = span - kEndRecordSize + 1;
    while (end-- > 0 && Le32(&tail[end]) != kEndSignature) {
    }
    if (end == static_cast<size_t>(-1)) break;
    const unsigned char *e = &tail[end];
    if (end >= kEnd64LocatorSize && Le32(&tail[end - kEnd64LocatorSize]) == kEnd64LocatorSignature) break;
    const uint32_t entries = Le16(e + 10);
    const uint32_t dirSize = Le32(e + 12);
    const uint32_t dirOffset = Le32(e + 16);
    if (Le16(e + 4) != 0 || Le16(e + 6) != 0 || Le16(e + 8) != entries || entries != expected) break;
    const off_t endPos = size - static_cast<off_t>(span) + static_cast<off_t>(end);
    if (endPos < static_cast<off_t>(dirOffset) + static_cast<off_t>(dirSize)) break;
    // Bytes before the archive (a self-extractor's stub) move every offset by the same amount.
    const off_t before = endPos - (static_cast<off_t>(dirOffset) + static_cast<off_t>(dirSize));
    std::vector<unsigned char> &dir = z->dir;
    if (dir.size() < dirSize) dir.resize(dirSize);
    if (fseeko(f, static_cast<off_t>(dirOffset) + before, SEEK_SET) != 0 ||
        fread(dir.data(), 1, dirSize, f) != dirSize) {
      break;
    }
    // Names take less room than their records.
    if (z->names.size() < dirSize) z->names.resize(dirSize);
    z->crcs.reserve(entries);
    size_t at = 0;
    uint32_t i = 0;
    for (; i < entries; i++) {
      if (dirSize - at < kDirectoryRecordSize) break;
      const unsigned char *r = &dir[at];
      const uint32_t nameLength = Le16(r + 28);
      const size_t recordSize = kDirectoryRecordSize + nameLength + Le16(r + 30) + Le16(r + 32);
      if (Le32(r) != kDirectorySignature || dirSize - at < recordSize) break;
      const uint32_t uncompressed = Le32(r + 24);
      // Sizes and offsets kept in a zip64 extra field: minizip's walk reads those.
      if (uncompressed == 0xFFFFFFFFu || Le32(r + 20) == 0xFFFFFFFFu || Le32(r + 42) == 0xFFFFFFFFu) break;
      if (uncompressed > 0) z->crcs.push_back(Le32(r + 16));
      const char *name = reinterpret_cast<const char *>(r + kDirectoryRecordSize);
      const size_t kept = std::min<size_t>(nameLength, kEntryNameSize - 1);
      FS_AppendLoweredName(z, dirOffset + static_cast<uint32_t>(at), name, strnlen(name, kept));
      at += recordSize;
    }
    ok = i == entries;
  } while (false);
  fclose(f);
  return ok;
}

}  // namespace

pack_t *FS_LoadZipFile(const char *zipfile, const char *basename) {
  void *reader = FS_OpenZipReader(zipfile);
  if (!reader) return nullptr;
  unz_global_info gi;
  if (unzGetGlobalInfo(reader, &gi) != UNZ_OK) {
    FS_CloseZipReader(reader);
    return nullptr;
  }
  // One pass over the directory into temporaries; the zone blocks are sized from it. The count
  // comes from the archive's own end record, so little is reserved for it before every entry it
  // promises has really been read.
  thread_local ZipListing z;
  z.Clear();
  z.listed.reserve(gi.number_entry < kMaxReservedEntries ? gi.number_entry : kMaxReservedEntries);
  if (!FS_ListCentralDirectory(zipfile, gi.number_entry, &z)) {
    // An archive the direct reading does not take (zip64, damaged): entry by entry through minizip.
    z.Clear();
    char name[kEntryNameSize];
    unz_file_info info;
    int err = unzGoToFirstFile(reader);
    for (uLong i = 0; i < gi.number_entry; i++) {
      if (err != UNZ_OK || !FS_CurrentEntry(reader, &info, name)) {
        FS_CloseZipReader(reader);
        return nullptr;
      }
      if (info.uncompressed_size > 0) z.crcs.push_back(static_cast<uint32_t>(info.crc));
      FS_AppendLoweredName(&z, static_cast<uint32_t>(unzGetOffset(reader)), name, strlen(name));
      err = unzGoToNextFile(reader);
    }
  }

  int numFiles = static_cast<int>(z.listed.size());
  auto *entries = static_cast<fileInPack_t *>(Z_Malloc(static_cast<int>(numFiles * sizeof(fileInPack_t) + z.namesUsed)));
  int hashSize = FS_HashSizeFor(numFiles);
  auto *pack = static_cast<pack_t *>(Z_Malloc(
      static_cast<int>(sizeof(pack_t) + hashSize * sizeof(fileInPack_t *) + FS_LookupBytes(numFiles))));
  pack->hashTable = reinterpret_cast<fileInPack_t **>(pack + 1);
  pack->hashSize = hashSize;
  pack->entries = entries;
  Ar_strncpyz(pack->fileName, zipfile, sizeof(pack->fileName));
  Ar_strncpyz(pack->baseName, basename, sizeof(pack->baseName));
  size_t baseLen = strlen(pack->baseName);
  if (baseLen > 4 && !Ar_stricmp(pack->baseName + baseLen - 4, ".kxd")) pack->baseName[baseLen - 4] = '\0';
  pack->reader = reader;
  pack->numFiles = numFiles;
  pack->hasOpenFile = 0;

  char *nameText = reinterpret_cast<char *>(entries + numFiles);
  memcpy(nameText, z.names.data(), z.namesUsed);
  uint32_t *lookupHashes = FS_LookupHashes(pack);
  uint32_t *lookupTable = FS_LookupTable(pack);
  const uint32_t lookupMask = FS_LookupSlots(numFiles) - 1;
  for (int i = 0; i < numFiles; i++) {
    entries[i].name = nameText + z.listed[i].nameOffset;
    entries[i].pos = z.listed[i].pos;
    lookupHashes[i] = z.listed[i].lookupHash;
    const uint32_t bucket = z.listed[i].bucketHash & static_cast<uint32_t>(hashSize - 1);
    entries[i].next = pack->hashTable[bucket];
    pack->hashTable[bucket] = &entries[i];
    // A name listed twice is found as its later entry, as in the buckets (the later one heads it).
    uint32_t slot = lookupHashes[i] & lookupMask;
    for (; lookupTable[slot]; slot = (slot + 1) & lookupMask) {
      const uint32_t other = lookupTable[slot] - 1;
      if (lookupHashes[other] == lookupHashes[i] && !strcmp(entries[other].name, entries[i].name)) break;
    }
    lookupTable[slot] = static_cast<uint32_t>(i) + 1;
  }
  int crcCount = static_cast<int>(z.crcs.size());
  // The CRCs are checksummed as the little-endian words they are in memory here.
  const uint32_t *crcData = z.crcs.data();
  pack->checksum = Com_BlockChecksumKey32(crcData, crcCount * 4, 0);
  pack->pureChecksum = fs_checksumFeed ? Com_BlockChecksumKey32(crcData, crcCount * 4, fs_checksumFeed) : pack->checksum;
  return pack;
}

void FS_FreePack(pack_t *pack) {
  CriticalSectionLock lock(CRITSECT_FILESYSTEM);
  // Handles that borrow this archive's reader would read freed memory: they are closed with it.
  for (int i = 1; i <= MAX_FILE_HANDLES; i++) {
    if (fsh[i].file == pack->reader && fsh[i].zipFile && !fsh[i].unique) {
      FS_CloseZipEntry(i);
      FS_ClearHandle(i);
    }
  }
  FS_CloseZipReader(pack->reader);
  Z_Free(pack->entries);
  Z_Free(pack);
}

void FS_AddKxdFilesForGameDirectory(const char *root, const char *gamedir) {
  CriticalSectionLock lock(CRITSECT_FILESYSTEM);
  char dirpath[MAX_OSPATH];
  FS_BuildRootPath(root, gamedir, dirpath, qtrue);
  if (!dirpath[0]) return;
  Sys_ResolvePathCase(dirpath, FS_RootPrefixLength(root));
  bool isBaseMain = !Ar_stricmp(gamedir, "main") && !Ar_stricmp(root, FS_CvarString(fs_basepath));

  int numfiles = 0;
  char **list = Sys_ListFiles(dirpath, ".kxd", nullptr, &numfiles, qfalse);
  if (!list || numfiles <= 0) {
    if (list) Sys_FreeFileList(list);
    // The folder really searched, letter case as on disk: the operator can look there.
    if (isBaseMain) Com_Error(ERR_FATAL, "No KXD files found in %s", dirpath);
    return;
  }
  if (numfiles > MAX_KXD_FILES_PER_DIR) {
    Com_PrintWarning(CON_CHANNEL_FILES, "WARNING: %s/%s holds %d kxd files; only the first %d are used\n", root,
                     gamedir, numfiles, MAX_KXD_FILES_PER_DIR);
    numfiles = MAX_KXD_FILES_PER_DIR;
  }

  std::vector<ListedArchive> archives;
  archives.reserve(static_cast<size_t>(numfiles));
  for (int i = 0; i < numfiles; i++) {
    ListedArchive a;
    a.name = list[i];
    a.localized = !strncmp(list[i], kLocalizedPrefix, kLocalizedPrefixLength);
    a.sortName = a.name;
    if (a.localized) a.sortName.replace(0, kLocalizedPrefixLength, kLocalizedPrefixLength, ' ');
    archives.push_back(std::move(a));
  }
  Sys_FreeFileList(list);
  std::sort(archives.begin(), archives.end(), FS_KxdSortLess);

  bool listedLanguages = false;
  for (const ListedArchive &a : archives) {
    const char *name = a.name.c_str();
    int language = 0;
    if (!a.localized) {
      if (isBaseMain && !FS_HasMainArchivePrefix(name)) {
        Com_PrintWarning(CON_CHANNEL_FILES, "WARNING: Invalid KXD %s in \\main.\n", name);
        continue;
      }
    } else {
      std::string languageName = FS_LocalizedLanguageName(a.name);
      if (languageName.empty()) {
        FS_PrintSkippedLocalized(root, gamedir, name, "no language specified");
        continue;
      }
      if (!SEH_GetLanguageIndexForName(languageName.c_str(), &language)) {
        FS_PrintSkippedLocalized(root, gamedir, name, "bad language name specified");
        if (!listedLanguages) {
          listedLanguages = true;
          Com_Printf(CON_CHANNEL_FILES, "Supported languages are:\n");
          for (int l = 0; l < FS_LANGUAGE_COUNT; l++) Com_Printf(CON_CHANNEL_FILES, "    %s\n", g_languages[l]);
        }
        continue;
      }
    }

    char zipPath[MAX_OSPATH];
    if (Com_sprintf(zipPath, sizeof(zipPath), "%s/%s", dirpath, name) < 0 ||
        strlen(dirpath) + 1 + a.name.size() >= sizeof(zipPath)) {
      continue;
    }
    pack_t *pack = FS_LoadZipFile(zipPath, name);
    if (!pack) {
      Com_PrintWarning(CON_CHANNEL_FILES, "%s is not a readable kxd archive; it is not used\n", zipPath);
      continue;
    }
    fs_packFiles += pack->numFiles;
    Ar_strncpyz(pack->gameName, gamedir, sizeof(pack->gameName));

    for (searchpath_t *sp = fs_searchpaths; sp; sp = sp->next) {
      if (sp->pack && !Ar_stricmp(sp->pack->baseName, pack->baseName)) {
        FS_ShutdownSearchpath(sp);
        break;
      }
    }

    auto *search = static_cast<searchpath_t *>(S_Malloc(sizeof(searchpath_t)));
    search->pack = pack;
    search->localized = a.localized;
    search->language = language;
    FS_InsertSearchpath(search);
    if (a.localized) Cvar_SetInt(loc_language, language);
  }
}
