// The script function library: native functions, script loading and the script extensions.
// Main thread.
#pragma once

// Runs the user scripts that extensions queued since the last game step.
void ScrExt_RunPendingUserScripts();
