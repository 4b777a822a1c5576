// The non-volatile configuration file "nvconfig_v3.dat" in the home path: command powers, admin
// accounts and the server's own ban records that survive a restart ("nvconfig_v2.dat" is read when no v3 file exists; it is never
// written). Main thread only.
#pragma once

#define NV_CONFIG_FILE "nvconfig_v3.dat"
#define NV_CONFIG_FILE_OLD "nvconfig_v2.dat"

enum {
  NV_LINE_SIZE = 1024,          // longer lines are read, and parsed, in pieces of 1023 characters
  NV_WRITE_BUFFER_SIZE = 262144,
};

// Empties the admin list and loads the file (command powers are changed only by its lines).
void NV_LoadConfig();
// Rewrites "nvconfig_v3.dat" from the command powers and the admin accounts. Nothing is written
// while a load is under way, or when the settings do not fit the write buffer whole.
void NV_WriteConfig();
// 1 when the line was accepted (also with a warning), 0 for an error.
int NV_ParseConfigLine(char *line, int lineNumber);
// Appends text to the file text a writer builds (the command powers, the admin and ban records):
// what does not fit within size is cut, and the text stays NUL-ended. *length is the text's length
// so far, which the writer keeps from its first append on: an append then costs its own text,
// where measuring the buffer each time and padding it with zeros cost all 256 KiB per record.
void NV_AppendText(char *buffer, int size, int *length, const char *text);
