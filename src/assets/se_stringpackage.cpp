// String packages: the ".str" files below "localizedstrings" read into one table of
// file-key_REFERENCE texts, answering references when zone files are not in use. Main thread.
#include <cctype>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <vector>
#include <memory>
#include <string>

#include "assets/assets.h"
#include "assets/se_local.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/filesystem.h"

namespace {

// Builds a table of localized texts keyed by file name and reference, and answers lookups from it.
// SE_LoadLanguage empties the table, gathers the paths into one list and gives them one by one to
// SE_Load, which cuts a file into lines for SE_ParseLine. What a line means depends on the lines
// before it, so the current reference, the latest English text and the file's key and language
// stay in the shared TheStringPackage between calls. The loading functions return null on success
// and an error text otherwise; the first error ends the load.
constexpr int LINE_CHARS = 16384;
constexpr int PATH_CHARS = 64;
constexpr int REFERENCE_CHARS = 256;
constexpr int LANGUAGE_NAME_CHARS = 1024;
constexpr int STR_VERSION = 1;

// A REFERENCE line creates the entry with empty texts and a later LANG_ line fills text, so a
// reference without a LANG_ line reads as an empty string.
struct SE_Entry_s {
  std::string text;
  std::string bracketed;
  int flags;
};

struct CWordixPackage {
  // Cleared at each file's start and set by its ENDMARKER line; SE_Load reports a file that ends
  // without it as truncated.
  int endMarker = 0;
  std::string reference;
  std::string lastEnglish;
  std::string fileKey;
  std::string fileLanguage;
  int fileIsEnglish = 0;
  std::map<std::string, SE_Entry_s> strings;
  int bracketed = 0;
};

std::unique_ptr<CWordixPackage> TheStringPackage;
// Backs the error pointers handed out: a returned text stays good until the next error is written
// here.
std::string g_error;

// The value after a keyword: blanks and one double quote removed on both sides.
std::string SE_Value(const char *p) {
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '"') ++p;
  std::string value = p;
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  // One quote goes from each side, after the outer blanks, so blanks inside the quotes survive:
  // "Go " keeps its last blank.
  if (!value.empty() && value.back() == '"') value.pop_back();
  return value;
}

void SE_TrimRight(std::string &line) {
  while (!line.empty() && isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
}

// Drops a "//" comment that does not stand inside double quotes.
void SE_StripComment(std::string &line) {
  // An even count so far means the position is outside a quoted text: "a//b" keeps its slashes,
  // while a // after the closing quote cuts the line.
  int quotes = 0;
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    if (line[i] == '"') ++quotes;
    if (line[i] == '/' && line[i + 1] == '/' && quotes % 2 == 0) {
      line.resize(i);
      return;
    }
  }
}

// Matches a prefix, not a whole word: LANG_ENGLISH matches LANG_ and rest is left at ENGLISH. rest
// points into line, so it must not outlive it, and it is not set on a mismatch.
bool SE_Keyword(const std::string &line, const char *keyword, const char **rest) {
  const size_t len = strlen(keyword);
  if (Ar_stricmpn(line.c_str(), keyword, static_cast<int>(len))) return false;
  *rest = line.c_str() + len;
  return true;
}

// Requires a digit after each && and no digit twice: "&&1 of &&2" passes, while "&&1 &&1", "&&x"
// and a trailing && fail. A lone & is plain text.
bool SE_CheckFormat(const std::string &text) {
  bool seen[10] = {};
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '&' || text[i + 1] != '&') continue;
    if (i + 2 >= text.size() || !isdigit(static_cast<unsigned char>(text[i + 2]))) return false;
    const int digit = text[i + 2] - '0';
    if (seen[digit]) return false;
    seen[digit] = true;
    // Moves to the digit and the loop's own step passes it, so the second && of "&&1&&2" is found
    // as well.
    i += 2;
  }
  return true;
}

std::string SE_Key(const std::string &reference) { return TheStringPackage->fileKey + "_" + reference; }

// Handles one line; returns an error text or null.
const char *SE_ParseLine(const std::string &line, int forceEnglish) {
  CWordixPackage &pkg = *TheStringPackage;
  const char *rest = nullptr;
  if (SE_Keyword(line, "VERSION", &rest)) {
    const int version = atoi(SE_Value(rest).c_str());
    if (version != STR_VERSION) {
      g_error = va("Unexpected version number %d, expecting %d!\n", version, STR_VERSION);
      return g_error.c_str();
    }
    return nullptr;
  }
  if (SE_Keyword(line, "CONFIG", &rest) || SE_Keyword(line, "FILENOTES", &rest) || SE_Keyword(line, "NOTES", &rest) ||
      SE_Keyword(line, "FLAGS", &rest)) {
    return nullptr;
  }
  if (SE_Keyword(line, "REFERENCE", &rest)) {
    pkg.reference = SE_Value(rest);
    // emplace leaves an existing entry alone, so a second file with the same key keeps the text
    // already loaded until a LANG_ line replaces it.
    pkg.strings.emplace(SE_Key(pkg.reference), SE_Entry_s{"", "", 0});
    return nullptr;
  }
  if (SE_Keyword(line, "ENDMARKER", &rest)) {
    pkg.endMarker = 1;
    return nullptr;
  }
  if (SE_Keyword(line, "LANG_", &rest)) {
    if (pkg.reference.empty()) return "Error parsing file: Unexpected \"LANG_\"\n";
    std::string language;
    while (*rest && *rest != ' ' && *rest != '\t' && language.size() < LANGUAGE_NAME_CHARS - 1) language += *rest++;
    std::string raw = SE_Value(rest);
    std::string text;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == 'n') {
        text += '\n';
        ++i;
      } else {
        text += raw[i];
      }
    }
    // Checked before the language is looked at, so a bad text fails the load even when
    // forceEnglish would have dropped it.
    if (!SE_CheckFormat(text)) {
      g_error = "Illegal string format \"" + text + "\"";
      return g_error.c_str();
    }
    const bool english = !Ar_stricmp(language.c_str(), "english");
    if (!english && forceEnglish) return nullptr;
    SE_Entry_s &entry = pkg.strings[SE_Key(pkg.reference)];
    // In an English file each LANG_ line that gets here counts as English, whatever language it
    // names. The last text stored for a key wins.
    if (english || pkg.fileIsEnglish) {
      entry.text = text;
      pkg.lastEnglish = text;
    } else {
      // "#same" repeats the latest English text, so the English line has to stand first:
      // LANG_ENGLISH "OK" and then LANG_GERMAN "#same" stores OK.
      entry.text = !Ar_stricmp(text.c_str(), "#same") ? pkg.lastEnglish : text;
    }
    return nullptr;
  }
  g_error = "Unknown keyword at linestart: \"" + line + "\"\n";
  return g_error.c_str();
}

// For "localizedstrings/english/menu.str" the key is MENU and the language is english, the folder
// right above the file. A path without a slash gives an empty language.
void SE_StartFile(const char *path) {
  CWordixPackage &pkg = *TheStringPackage;
  const char *slash = strrchr(path, '/');
  const char *base = slash ? slash + 1 : path;
  char key[PATH_CHARS];
  Ar_strncpyz(key, base, sizeof(key));
  if (char *dot = strrchr(key, '.')) *dot = '\0';
  Ar_strupr(key);
  pkg.fileKey = key;
  std::string folder(path, slash ? static_cast<size_t>(slash - path) : 0);
  const size_t lastSlash = folder.rfind('/');
  pkg.fileLanguage = lastSlash == std::string::npos ? folder : folder.substr(lastSlash + 1);
  pkg.fileIsEnglish = !Ar_stricmp(pkg.fileLanguage.c_str(), "english");
  pkg.endMarker = 0;
}

// The ".str" files below the folder in every directory and archive of the search path, each path
// once, in path order (sub-folders of a folder before its files).
void SE_BuildFileList(const char *folder, std::string &list, int &count) {
  std::set<std::string> paths;
  const std::string prefix = std::string(folder) + "/";
  for (searchpath_t *sp = fs_searchpaths; sp; sp = sp->next) {
    if (sp->pack) {
      for (int i = 0; i < sp->pack->numFiles; ++i) {
        const char *name = sp->pack->entries[i].name;
        const size_t len = strlen(name);
        if (!Ar_stricmpn(name, prefix.c_str(), static_cast<int>(prefix.size())) && len > 4 &&
            !Ar_stricmp(name + len - 4, ".str") && len < PATH_CHARS) {
          paths.insert(name);
        }
      }
      continue;
    }
    if (!sp->dir) continue;
    const std::filesystem::path root = std::filesystem::path(sp->dir->path) / sp->dir->gamedir / folder;
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec)) continue;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.empty() || name[0] == '.') {
        if (it->is_directory(ec)) it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file(ec) || it->path().extension() != ".str") continue;
      // Gives files on disk the form of archive names, folder first and with forward slashes, so
      // the set can drop duplicates.
      const std::string relative = prefix + std::filesystem::relative(it->path(), root, ec).generic_string();
      if (relative.size() < PATH_CHARS) paths.insert(relative);
    }
  }
  // Sub-folders first: a path with more folders sorts before the files beside them.
  std::vector<std::string> ordered(paths.begin(), paths.end());
  // Files of one folder compare as equal and the stable sort keeps the set's order for them. The
  // order matters because later texts replace earlier ones: localizedstrings/english/menu.str is
  // loaded before localizedstrings/menu.str.
  std::stable_sort(ordered.begin(), ordered.end(), [](const std::string &a, const std::string &b) {
    const size_t da = a.rfind('/');
    const size_t db = b.rfind('/');
    const std::string fa = a.substr(0, da);
    const std::string fb = b.substr(0, db);
    if (fa == fb) return false;
    if (fa.compare(0, fb.size() + 1, fb + "/") == 0) return true;  // a lies below b's folder
    if (fb.compare(0, fa.size() + 1, fa + "/") == 0) return false;
    return fa < fb;
  });
  for (const std::string &path : ordered) {
    list += path;
    list += ';';
    ++count;
  }
}

}  // namespace

// Replaces a package that is already there with an empty one; SEH_Init_Wordix keeps it instead.
void SE_Init() { TheStringPackage = std::make_unique<CWordixPackage>(); }
void SE_ShutDown() { TheStringPackage.reset(); }

void SE_NewLanguage() {
  if (!TheStringPackage) SE_Init();
  TheStringPackage->strings.clear();
  TheStringPackage->endMarker = 0;
  TheStringPackage->reference.clear();
  TheStringPackage->lastEnglish.clear();
}

void SEH_Init_Wordix() {
  if (!TheStringPackage) SE_Init();
}

void SEH_Shutdown_Wordix() { SE_ShutDown(); }

const char *SE_Load(const char *path, int forceEnglish) {
  if (!TheStringPackage) SE_Init();
  void *data = nullptr;
  const int len = FS_ReadFile(path, &data);
  if (len < 0 || !data) {
    g_error = std::string("Unable to load \"") + path + "\"!";
    return g_error.c_str();
  }
  SE_StartFile(path);
  const char *text = static_cast<const char *>(data);
  const char *end = text + len;
  const char *p = text;
  while (p < end) {
    const char *eol = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
    const char *lineEnd = eol ? eol : end;
    // A longer line than the format allows is cut at its limit.
    std::string line(p, std::min<size_t>(static_cast<size_t>(lineEnd - p), LINE_CHARS - 1));
    p = lineEnd;
    while (p < end && (*p == '\n' || *p == '\r')) ++p;
    SE_TrimRight(line);
    SE_StripComment(line);
    // Takes off the blanks a removed comment leaves, so a line with nothing but a comment ends up
    // empty and is skipped.
    SE_TrimRight(line);
    if (line.empty()) continue;
    if (const char *error = SE_ParseLine(line, forceEnglish)) {
      // error may point into g_error itself; the new text is built in full before the assignment
      // overwrites it.
      g_error = std::string(error) + " in " + path;
      FS_FreeFile(data);
      return g_error.c_str();
    }
  }
  FS_FreeFile(data);
  if (!TheStringPackage->endMarker) {
    g_error = std::string("Truncated file, failed to find \"ENDMARKER\" at file end in file ") + path;
    return g_error.c_str();
  }
  return nullptr;
}

const char *SE_LoadLanguage(int forceEnglish) {
  SE_NewLanguage();
  std::string list;
  int count = 0;
  SE_BuildFileList("localizedstrings", list, count);
  size_t start = 0;
  while (start < list.size()) {
    const size_t sep = list.find(';', start);
    const std::string path = list.substr(start, sep - start);
    start = sep == std::string::npos ? list.size() : sep + 1;
    if (const char *error = SE_Load(path.c_str(), forceEnglish)) return error;
  }
  return nullptr;
}

// The pointer refers to the table's own text and is good until that entry is changed or the table
// is cleared. An unknown reference, an empty text and a missing package all give the same empty
// string.
const char *SE_GetString_LoadObj(const char *reference) {
  if (!TheStringPackage) return "";
  char key[REFERENCE_CHARS];
  Ar_strncpyz(key, reference, sizeof(key));
  Ar_strupr(key);
  auto it = TheStringPackage->strings.find(key);
  return it == TheStringPackage->strings.end() ? "" : it->second.text.c_str();
}
