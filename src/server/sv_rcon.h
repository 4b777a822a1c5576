// The remote console over UDP ("rcon <password> <command>" out-of-band lines answered with "print"
// packets), the binary status record the TCP remote console sends, and the team names both it and
// the status file show. SVC_RemoteCommand itself is declared with the out-of-band table
// (sv_packet.h). Main thread only; the output capture takes the print-redirection lock.
#pragma once

#include "core/q_shared.h"
#include "net/msg.h"
#include "net/net_address.h"

enum {
  RCON_REDIRECT_CHARS = 1024,    // output of a remote command is sent in pieces of this buffer
  RCON_COMMAND_CHARS = 1024,     // the command text after the word "rcon"
  RCON_MIN_PASSWORD_CHARS = 8,   // a shorter rcon_password (the empty default too) runs nothing
  // Refused attempts (a wrong password, or no usable rcon_password set), per sender host: this
  // many in a row ban the host for RCON_BAN_MSEC; one is forgotten every RCON_FAILURE_DRAIN_MSEC.
  RCON_BAN_FAILURES = 5,
  RCON_FAILURE_DRAIN_MSEC = 10000,
  RCON_BAN_MSEC = 300000,
  RCON_ADDRESS_SLOTS = 256,      // sender hosts remembered; the least recent is forgotten first
  // Refused attempts of all senders together: past this burst, every rcon line is dropped unchecked
  // until one is forgotten (one per RCON_GLOBAL_DRAIN_MSEC), so spoofed senders cannot guess faster.
  RCON_GLOBAL_FAILURE_BURST = 20,
  RCON_GLOBAL_DRAIN_MSEC = 100,
};

// The flush function of the output capture: sends "print\n<text>" to svs.redirectAddress.
void SV_FlushRedirect(const char *text, arboolean lastcall);
// Appends the status record (serverinfo, then one info string per connected slot, then 255);
// nothing while no map runs.
void SV_WriteRconStatus(msg_t *msg);
// Forgets every refused attempt and ban.
void SV_ClearRconLimits();
// Whether the limits drop rcon lines from this sender now (banned host, or all senders locked out).
arboolean SV_RconRefusesSender(const net_address_t *from);

// Equal texts, compared in a time that depends on neither text (texts of up to 8191 characters).
arboolean SV_RconPasswordsMatch(const char *given, const char *expected);
// The same over span bytes, for texts known to be shorter than span (a longer one never matches).
arboolean SV_RconTextsMatchWithin(const char *given, const char *expected, int span);
// A refused remote-console attempt of this sender (a wrong password or login, over UDP or TCP),
// counted by the limits above; a successful one forgets the host's refusals.
void SV_RconRecordRefusal(const net_address_t *from);
void SV_RconForgetRefusals(const net_address_t *from);

// The out-of-band line as it may be shown: an rcon line with its password replaced by "<set>" and
// its command shown as Cmd_SecretFreeText shows it (in buffer); any other line as it is.
const char *SV_RconSecretFreeLine(const char *line, char *buffer, int size);

// Team names as players see them: the built-in localization keys of g_TeamName_Axis and
// g_TeamName_Allies become their display names, anything else is shown as it is; "" when unset.
const char *SV_AxisTeamName();
const char *SV_AlliesTeamName();
