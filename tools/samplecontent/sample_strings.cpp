// The engine's message texts of the sample content. Drop reasons, restart reasons and map load
// errors the server shows or sends; the package's file key "EXE" is the part of each reference
// before its first '_'.
#include "sample_strings.h"

#include <cstring>

const SampleString kSampleStrings[] = {
    {"EXE_DISCONNECTED", "disconnected"},
    {"EXE_LEFTGAME", "left the game"},
    {"EXE_TIMEDOUT", "timed out"},
    {"EXE_SERVERCOMMANDOVERFLOW", "too many commands from the server were not acknowledged"},
    {"EXE_SERVERQUIT", "The server quit"},
    {"EXE_SERVERRESTARTTIMEWRAP", "The server restarted: its clock ran out"},
    {"EXE_SERVERRESTARTMISC", "The server restarted: &&1"},
    {"EXE_ERR_COULDNT_LOAD", "Couldn't load &&1"},
    {"EXE_ERR_WRONG_MAP_VERSION_NUM", "&&1 is a map file of a version this server cannot read"},
};
const int kSampleStringCount = sizeof(kSampleStrings) / sizeof(kSampleStrings[0]);

namespace {

constexpr char kFileKey[] = "EXE_";

}  // namespace

std::string SampleStrings_Package() {
  std::string text =
      "// English texts of the engine's own messages (written by the sample-content generator).\n"
      "VERSION \"1\"\n"
      "FILENOTES \"Engine messages of the sample content\"\n";
  for (int i = 0; i < kSampleStringCount; ++i) {
    const SampleString &s = kSampleStrings[i];
    text += "\nREFERENCE " + std::string(s.reference + strlen(kFileKey)) + "\n";
    text += "LANG_ENGLISH \"" + std::string(s.english) + "\"\n";
  }
  return text + "\nENDMARKER\n";
}
