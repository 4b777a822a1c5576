// The launcher library's one export. A game client process loads launcher.so and calls
// StartLauncher once, from any one thread; the library keeps no state between calls.
#pragma once

// The host process's flag, an exported `int` of the host that the launcher sets to 1 before it
// loads the client library.
#define LAUNCHER_HOST_FLAG_SYMBOL "ZarvoLauncherHostFlag"

extern "C" {
// 1 when the newest installed client library was loaded and answered its version query, else 0
// after one message on standard error.
__attribute__((visibility("default"))) int StartLauncher(void);
}
