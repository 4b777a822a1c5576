// The rules the sample game types share: players join, spawn at a spawn point of the game type
// with the sample rifle, pistol and two frag grenades, take damage through finishplayerdamage (that step is
// _callbacksetup's damage callback, run at every hit), score a point per kill (in _callbacksetup's
// killed callback, which uses logName, endMatch and respawnLater from here),
// leave a corpse where they fall and come back a few seconds after they die. In a team game players are put on the smaller team,
// cannot hurt team mates, and every kill scores for the killer's team. The match ends at its score
// limit or its time limit; the level then ends and the server's map rotation picks the next one.
//
// Settings (cvars, read at the start of each level; <gametype> is the value of g_gametype):
//   scr_<gametype>_scorelimit  kills (free for all) or team kills that win; 0: no limit
//   scr_<gametype>_timelimit   minutes a match lasts (fractions allowed: 0.5 is half a minute); 0: no limit
//   scr_bots                   bots the game type adds to the match (see _bots.gsc)

// spawnClassname: the class of the map's spawn points for this game type; the limits a game type
// leaves out are 0 (no limit).
init(spawnClassname, teamBased, defaultScoreLimit, defaultTimeLimit)
{
	if (!isdefined(defaultScoreLimit))
		defaultScoreLimit = 0;
	if (!isdefined(defaultTimeLimit))
		defaultTimeLimit = 0;
	level.spawnClassname = spawnClassname;
	level.teamBased = teamBased;
	level.respawnDelay = 3;
	level.intermissionTime = 5;
	level.matchEnded = false;
	level.gametype = getdvar("g_gametype");
	level.scoreLimit = limitSetting("scorelimit", defaultScoreLimit);
	level.timeLimit = limitSetting("timelimit", defaultTimeLimit);
	level.primaryWeapon = "sample_rifle_mp";
	level.sidearmWeapon = "sample_pistol_mp";
	level.grenadeWeapon = "sample_frag_mp";
	// The weapons players get (and the launcher, for scripts to give): registered while the level
	// initializes, so that later gives find them.
	precacheitem(level.primaryWeapon);
	precacheitem(level.sidearmWeapon);
	precacheitem(level.grenadeWeapon);
	precacheitem("sample_launcher_mp");
	// Every player's body: its bones carry the hit boxes bullets find.
	level.bodyModel = "body_sample";
	precachemodel(level.bodyModel);
	maps\mp\gametypes\_callbacksetup::SetupCallbacks();
}

// The cvar scr_<gametype>_<name>, made with its default when the operator has not set it; the
// score limit is a whole number, the time limit may be a fraction of a minute.
limitSetting(name, defaultValue)
{
	cvar = "scr_" + level.gametype + "_" + name;
	if (getdvar(cvar) == "")
		setdvar(cvar, "" + defaultValue);
	if (name == "timelimit")
		value = getdvarfloat(cvar);
	else
		value = getdvarint(cvar);
	if (value < 0)
		value = 0;
	return value;
}

Callback_StartGameType()
{
	if (level.teamBased)
	{
		setteamscore("allies", 0);
		setteamscore("axis", 0);
	}
	level.spawnpoints = getentarray(level.spawnClassname, "classname");
	if (!level.spawnpoints.size)
	{
		logprint("The map has no " + level.spawnClassname + " spawn points: players start at the centre of the world\n");
	}
	else
	{
		// Spawn points stand on the floor below them, as high as a player fits.
		for (i = 0; i < level.spawnpoints.size; i++)
			level.spawnpoints[i] placespawnpoint();
	}
	logprint("Rules: " + level.gametype + " scorelimit " + level.scoreLimit + " timelimit " + level.timeLimit + "\n");
	if (level.timeLimit > 0)
		level thread timeLimitWatch();
	level thread maps\mp\gametypes\_bots::init();
}

// A name as a game log field: the log separates its fields by ';', so one in the name is ':'.
logName(name)
{
	return StrReplace(name, ";", ":");
}

Callback_PlayerConnect()
{
	self waittill("begin");
	logprint("J;" + logName(self.name) + "\n");
	self.score = 0;
	self.kills = 0;
	self.deaths = 0;
	if (level.teamBased)
		self.sessionteam = smallerTeam(self);
	else
		self.sessionteam = "none";
	if (level.matchEnded)
		return;
	self spawnPlayer();
}

Callback_PlayerDisconnect()
{
}

// Without a last-stand perk in the sample there is nothing to do: the engine ends a player whose
// health is gone.
Callback_PlayerLastStand(inflictor, attacker, damage, meansOfDeath, weapon, direction, hitLocation, timeOffset, deathAnimDuration)
{
}

// The match's end runs in a thread of its own: its notify ends this thread.
timeLimitWatch()
{
	level endon("match_ended");
	wait level.timeLimit * 60;
	if (level.teamBased)
	{
		allies = getteamscore("allies");
		axis = getteamscore("axis");
		winner = "none";
		if (allies > axis)
			winner = "allies";
		else if (axis > allies)
			winner = "axis";
		level thread endMatch(winner, undefined, "time limit");
	}
	else
	{
		level thread endMatch(undefined, topPlayer(), "time limit");
	}
}

// Ends the match once: names the winner, lets everybody see it for the intermission, then ends
// the level, which hands over to the map rotation.
endMatch(winningTeam, winningPlayer, reason)
{
	if (level.matchEnded)
		return;
	level.matchEnded = true;
	level notify("match_ended");
	if (level.teamBased)
	{
		setwinningteam(winningTeam);
		logprint("MatchEnd;" + reason + ";" + winningTeam + ";" + getteamscore("allies") + ";" + getteamscore("axis") + "\n");
	}
	else
	{
		name = "none";
		if (isdefined(winningPlayer))
		{
			setwinningplayer(winningPlayer);
			name = winningPlayer.name;
		}
		logprint("MatchEnd;" + reason + ";" + name + "\n");
	}
	wait level.intermissionTime;
	exitlevel(false);
}

// The player with the most kills (the first one on a tie), undefined with nobody playing.
topPlayer()
{
	best = undefined;
	players = getentarray("player", "classname");
	for (i = 0; i < players.size; i++)
	{
		if (!isdefined(best) || players[i].score > best.score)
			best = players[i];
	}
	return best;
}

respawnLater()
{
	self endon("disconnect");
	wait level.respawnDelay;
	if (level.matchEnded)
		return;
	self spawnPlayer();
}

spawnPlayer()
{
	self.sessionstate = "playing";
	self.maxhealth = 100;
	self.health = self.maxhealth;
	if (level.spawnpoints.size)
	{
		spawnpoint = level.spawnpoints[randomint(level.spawnpoints.size)];
		self spawn(spawnpoint.origin, spawnpoint.angles);
	}
	else
	{
		self spawn((0, 0, 0), (0, 0, 0));
	}
	self setmodel(level.bodyModel);
	self giveLoadout();
	self notify("spawned_player");
}

giveLoadout()
{
	self takeallweapons();
	self giveweapon(level.primaryWeapon);
	self giveweapon(level.sidearmWeapon);
	// Two frag grenades in the offhand.
	self giveweapon(level.grenadeWeapon);
	self givemaxammo(level.primaryWeapon);
	self givemaxammo(level.sidearmWeapon);
	self setspawnweapon(level.primaryWeapon);
	self switchtoweapon(level.primaryWeapon);
}

// The team with fewer players besides the one joining; allies on a tie.
smallerTeam(joining)
{
	allies = 0;
	axis = 0;
	players = getentarray("player", "classname");
	for (i = 0; i < players.size; i++)
	{
		if (players[i] == joining)
			continue;
		if (players[i].sessionteam == "allies")
			allies++;
		else if (players[i].sessionteam == "axis")
			axis++;
	}
	if (axis < allies)
		return "axis";
	return "allies";
}
