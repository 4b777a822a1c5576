// Server-side demos of client slots: everything a client receives, written to
// "demos/<name>.dm_1" below the home path. Main thread only.
#pragma once

#include "core/arshared.h"

struct client_s;

void SV_StopRecord(client_s *cl);
void SV_DemoSystemShutdown();
// Starts a recording; name null or empty gives "demo".
void SV_RecordClient(client_s *cl, const char *name);
void SV_Record_f();
void SV_StopRecord_f();
// A message as sent (first 4 bytes plain, the rest Huffman-coded), while the client records.
void SV_WriteDemoMessageForClient(const byte *data, int length, client_s *cl);
// Whether SV_WriteDemoMessageForClient would write cl's messages.
bool SV_DemoRecordsMessages(client_s *cl);
// The player's position and view after one user command.
void SV_WriteDemoArchive(client_s *cl);
// "%s%i%i%i%i": the base name and the number as four digits.
void SV_DemoFilename(int number, const char *base, char *out, int size);
// Whether a demo name given by an operator may become part of a path: no "..", no folder
// separator and no drive letter.
arboolean SV_IsSafeDemoName(const char *name);
// The command line "\"<fs_homepath>/apps/<program>\" \"<fs_homepath>/<path>\"" (cut to size);
// false with a warning for a program containing "..", or a path containing a double quote.
arboolean SV_CompletedProgramLine(const char *program, const char *path, char *line, int size);
// Starts that command line; nothing in secure mode.
void SV_StartCompletedProgram(const char *program, const char *path);
