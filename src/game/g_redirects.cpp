// The game log's and the chat's listeners: up to four functions each, which other services (the
// TCP remote console) register to receive every game-log line and every chat line.
#include "core/common.h"
#include "game/game.h"

namespace {

// Keeps two small callback tables and passes each line on to the functions in them. Both
// registrations go through one template that takes the first null slot, and both dispatchers walk
// their table in slot order and stop at the first null. That stop is valid because slots fill from
// the front and nothing here empties one.
constexpr int MAX_REDIRECTDESTINATIONS = 4;

gameLogRedirect_t logDestinations[MAX_REDIRECTDESTINATIONS];
chatRedirect_t chatDestinations[MAX_REDIRECTDESTINATIONS];

template <typename F>
int AddRedirect(F (&slots)[MAX_REDIRECTDESTINATIONS], F function, const char *twice, const char *full) {
  for (int i = 0; i < MAX_REDIRECTDESTINATIONS; ++i) {
    // Tested before the empty slot is looked for: with A and B stored, adding B again stops at
    // slot 1. A null function equals the first empty slot and ends here too.
    if (slots[i] == function) Com_Error(ERR_FATAL, "%s", twice);
    if (!slots[i]) {
      slots[i] = function;
      // The handle is the slot's index, 0 to 3.
      return i;
    }
  }
  Com_Error(ERR_FATAL, "%s", full);
}

}  // namespace

int G_PrintAddRedirect(gameLogRedirect_t function) {
  return AddRedirect(logDestinations, function,
                     "G_PrintAddRedirect: Attempt to add an already defined redirect function twice.",
                     "G_PrintAddRedirect: Out of redirect handles. Increase MAX_REDIRECTDESTINATIONS to add more "
                     "redirect destinations");
}

void G_PrintRedirect(const char *text, int length) {
  for (gameLogRedirect_t function : logDestinations) {
    if (!function) break;
    function(text, length);
  }
}

int G_AddChatRedirect(chatRedirect_t function) {
  return AddRedirect(chatDestinations, function,
                     "G_AddChatRedirect: Attempt to add an already defined redirect function twice.",
                     "G_AddChatRedirect: Out of redirect handles. Increase MAX_REDIRECTDESTINATIONS to add more "
                     "redirect destinations");
}

void G_ChatRedirect(const char *text, int clientNum, int mode) {
  for (chatRedirect_t function : chatDestinations) {
    if (!function) break;
    function(text, clientNum, mode);
  }
}
