// Screenshots and module lists of players, as the optional anti-cheat module hands them over: file
// names for a player's screenshots, the arrival announcements, the operator command "getmodules"
// and the screenshot command handler. Nothing is requested from a client. Main thread only.
#pragma once

#include "core/q_shared.h"

struct client_s;

enum { SCREENSHOT_NAME_CHARS = 64 };

// "getmodules <user>|all" (power 45); "getss" is the same for screenshots and is not registered.
void SV_GetModules_f();
void SV_GetSS_f();
// Null: every client; prints "Modules for all requested\n". A client: nothing further.
void BuildModuleRequests(client_s *cl);
// Null: every client in the world, each with its player name. Name null or empty: the player name.
void SV_ScreenshotClient(client_s *cl, const char *name);
// name (64 bytes, in/out): empty becomes the player name, then every unsafe character "_". path
// (64 bytes): the first "screenshots/<name><4 digits>.jpg" that exists neither below the home nor
// below the base path; true when all 10,000 exist.
arboolean SV_ScreenshotBuildName(client_s *cl, char *name, char *path);
// "%s%i%i%i%i"; numbers above 9999 give "screenshot9999.jpg".
void SV_SSFilename(int number, const char *base, char *out, int size);
void ValidateFilename(char *text);
// "_" for control characters, the blank, bytes of 0x80 and above, and . " * / : < > ? \ |.
char FilenameCharValidate(char c);
// An arriving file name stays below the home path and can be quoted on a command line: not empty,
// not absolute, no "..", no backslash, colon, double quote or control character.
arboolean SV_IsSafeArrivalName(const char *name);
// Raises "OnScreenshotArrived" with "<fs_homepath>/<file name>" and starts sv_screenshotArrivedCmd
// with that path; an unsafe name is refused with a warning.
void SV_ScreenshotArrived(client_s *cl, const char *filename);
// Raises "OnModuleLoaded" with the two values unchanged.
void SV_ModuleArrived(client_s *cl, int value1, int value2);
