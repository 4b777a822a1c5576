// Files that hold passwords, accounts or players' addresses: created readable by the owner only,
// and pushed to the disk before they replace an older copy. Any thread.
#pragma once

#include <cstdio>

#include "core/q_shared.h"

// Makes ospath a new, empty file with mode 0600, replacing whatever was there (a symbolic link
// is replaced, never followed), and returns it open for binary writing: the descriptor that
// created the file is the one written through, so nothing can be swapped in between. Null on
// failure.
FILE *Sys_CreatePrivateFile(const char *ospath);
// Opens ospath for appending, creating it with mode 0600 and narrowing an existing file to 0600
// (a symbolic link is refused, never followed). Null on failure.
FILE *Sys_OpenPrivateAppendFile(const char *ospath);
// The same, emptying the file first: for a log that starts anew (still written at its end).
FILE *Sys_OpenPrivateWriteFile(const char *ospath);
// Flushes the stream and the file's data to the disk; 0 when any write to it failed.
arboolean Sys_SyncFile(FILE *f);
// Pushes the folder that holds ospath to the disk, so that a rename into it survives a crash.
arboolean Sys_SyncDirectoryOf(const char *ospath);
