// The English texts of the engine's own messages in the sample content: one table, written both as
// the string package of the English archive (zone files off) and as localize entries of the
// localized start-up zone (zone files on). Any thread.
#pragma once

#include <string>

struct SampleString {
  const char *reference;  // as the engine asks for it: FILEKEY_NAME
  const char *english;    // "&&1" stands for the message's argument
};

extern const SampleString kSampleStrings[];
extern const int kSampleStringCount;

// The game path of the package inside the English archive, and its text.
constexpr char SAMPLE_STRINGS_PATH[] = "localizedstrings/exe.str";
std::string SampleStrings_Package();
