// The auto-updater: asks the update server (over https only) whether a newer version exists,
// downloads the listed files that differ beside the installed ones as ".new", checks each one's
// signature with the update key, moves the installed files aside as ".old", puts the new ones in
// place and restarts; any failure after the backups restores them and the server goes on.
// Nothing in the running server calls Sec_Update. Threads: the caller's thread, one update at a
// time (the lock file keeps out other processes; the tokenizer slots are not shared safely).
#pragma once

#include "core/q_shared.h"

enum {
  SEC_UPDATE_PATH_SIZE = 1024,
  SEC_UPDATE_NAME_SIZE = 256,
  SEC_UPDATE_SIGNATURE_SIZE = 4096,
  SEC_UPDATE_REPLY_MAX = 10239,  // bytes of the update reply that are read
  SEC_STRTOK_SLOTS = 100,
  SEC_UPDATE_STRTOK_SLOT = 42,
  SEC_UPDATE_POLL_MSEC = 20,
  SEC_UPDATE_LOCK_RETRY_SEC = 15,
  SEC_UPDATE_LOCK_WAIT_SEC = 240,
};

// One listed file; a singly linked list in reply order.
struct secUpdateFile_t {
  char name[SEC_UPDATE_NAME_SIZE];
  int size;
  char signature[SEC_UPDATE_SIGNATURE_SIZE];
  int needed;
  int existed;  // an installed copy was there before the update began
  secUpdateFile_t *next;
};

// What an update reply says once parsed.
struct secUpdateReply_t {
  int major;
  int minor;
  char baseUrl[SEC_UPDATE_PATH_SIZE];
  secUpdateFile_t *files;
};

// Where files go and how the updater ends. The defaults are fs_homepath, the executable's folder,
// its file name and Sys_Restart; tests replace them.
struct secUpdateEnvironment_t {
  const char *homePath;
  const char *binPath;
  const char *execPath;
  const char *execName;
  void (*restart)(const char *reason);
};
void Sec_SetUpdateEnvironment(const secUpdateEnvironment_t *environment);

void Sec_Update();
// 1 when the update went through (the program is then restarted), 0 otherwise.
int Sec_UpdateRun();
// Parses an update reply (at most SEC_UPDATE_REPLY_MAX bytes are read). 1 and the reply, or 0
// (and a warning) for a corrupt one; the list is freed with Sec_FreeFileList.
int Sec_ParseUpdateReply(const char *text, int length, secUpdateReply_t *reply);
secUpdateFile_t *Sec_ParseLine(const char *line);
void Sec_FreeFileList(secUpdateFile_t *list);
// "a.b" as two numbers; 0 when the text is not of that form.
int Sec_ParseVersion(const char *text, int *major, int *minor);
char *Sec_StrTok(char *text, const char *delimiters, int slot);
int Sec_VerifyFile(const void *data, int length, const char *signature);
// The folder's path and the name joined; name "Zarvo-Morrow" stands for the running executable.
void Sec_GetStoreFilename(const char *name, char *out, int size);
int Sec_DownloadFile(const char *baseUrl, secUpdateFile_t *file);
int Sec_BuildNeededList(secUpdateFile_t *list);
