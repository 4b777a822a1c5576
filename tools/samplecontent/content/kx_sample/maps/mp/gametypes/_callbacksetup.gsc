// The engine's entry points into the game scripts. The engine calls these by name at fixed moments
// of a level and of a player's life; each hands on to the function that the game type stored in
// level, so that a game type changes the rules without changing this file.

CodeCallback_StartGameType()
{
	// A fast restart keeps the level and its scripts: the game type starts once per level.
	if (isdefined(level.gametypestarted) && level.gametypestarted)
		return;
	level.gametypestarted = true;

	[[level.callbackStartGameType]]();
}

CodeCallback_PlayerConnect()
{
	self endon("disconnect");
	[[level.callbackPlayerConnect]]();
}

CodeCallback_PlayerDisconnect()
{
	// Ends the player's own threads (they wait with endon("disconnect")) before the entity goes.
	self notify("disconnect");
	[[level.callbackPlayerDisconnect]]();
}

// The damage, death and last-stand rules run to their end without waiting (what they start to
// happen later, a respawn, ends itself at a disconnect), so these set no endon: a hit costs no
// notify entry of its own.
//
// Damage comes at every hit, so the shared rules' damage step is written here rather than handed
// its ten arguments once more; a game type that sets level.callbackPlayerDamage replaces it.
CodeCallback_PlayerDamage(inflictor, attacker, damage, damageFlags, meansOfDeath, weapon, point, direction, hitLocation, timeOffset)
{
	if (isdefined(level.callbackPlayerDamage))
	{
		[[level.callbackPlayerDamage]](inflictor, attacker, damage, damageFlags, meansOfDeath, weapon, point, direction, hitLocation, timeOffset);
		return;
	}
	if (self.sessionstate != "playing" || level.matchEnded)
		return;
	if (level.teamBased && isdefined(attacker) && isplayer(attacker) && attacker != self && attacker.sessionteam == self.sessionteam)
		return;
	if (damage < 1)
		damage = 1;
	self finishplayerdamage(inflictor, attacker, damage, damageFlags, meansOfDeath, weapon, point, direction, hitLocation, timeOffset);
}

// A kill's rules are written here for the same reason, and a game type that sets
// level.callbackPlayerKilled replaces them.
CodeCallback_PlayerKilled(inflictor, attacker, damage, meansOfDeath, weapon, direction, hitLocation, timeOffset, deathAnimDuration)
{
	if (isdefined(level.callbackPlayerKilled))
	{
		[[level.callbackPlayerKilled]](inflictor, attacker, damage, meansOfDeath, weapon, direction, hitLocation, timeOffset, deathAnimDuration);
		return;
	}
	self.sessionstate = "dead";
	self.deaths++;
	// The body stays where the player fell, playing its death animation: a corpse for as long as
	// the animation lasts, then a body nobody collides with until its slot is taken again.
	self cloneplayer(deathAnimDuration);
	if (isdefined(attacker) && isplayer(attacker) && attacker != self)
	{
		attacker.kills++;
		attacker.score++;
		// logprint joins its arguments itself: no joined text is made in the string table per kill.
		logprint("K;", maps\mp\gametypes\_arena::logName(attacker.name), ";", maps\mp\gametypes\_arena::logName(self.name), ";", weapon, ";", meansOfDeath, ";", hitLocation, "\n");
		if (level.teamBased)
		{
			team = attacker.sessionteam;
			setteamscore(team, getteamscore(team) + 1);
			if (level.scoreLimit > 0 && getteamscore(team) >= level.scoreLimit)
				level thread maps\mp\gametypes\_arena::endMatch(team, undefined, "score limit");
		}
		else if (level.scoreLimit > 0 && attacker.score >= level.scoreLimit)
		{
			level thread maps\mp\gametypes\_arena::endMatch(undefined, attacker, "score limit");
		}
	}
	if (!level.matchEnded)
		self thread maps\mp\gametypes\_arena::respawnLater();
}

CodeCallback_PlayerLastStand(inflictor, attacker, damage, meansOfDeath, weapon, direction, hitLocation, timeOffset, deathAnimDuration)
{
	[[level.callbackPlayerLastStand]](inflictor, attacker, damage, meansOfDeath, weapon, direction, hitLocation, timeOffset, deathAnimDuration);
}

// Console commands added with addscriptcommand arrive here, with the player who typed them as self
// when a player did.
CodeCallback_ScriptCommand(command, arguments)
{
	if (isdefined(level.callbackScriptCommand))
		[[level.callbackScriptCommand]](command, arguments);
}

// The game type's main calls this first: the sample rules handle every callback until the game
// type replaces one of them (damage's and a kill's rules are CodeCallback_PlayerDamage's and
// CodeCallback_PlayerKilled's own while level.callbackPlayerDamage and level.callbackPlayerKilled
// stay undefined).
SetupCallbacks()
{
	level.callbackStartGameType = maps\mp\gametypes\_arena::Callback_StartGameType;
	level.callbackPlayerConnect = maps\mp\gametypes\_arena::Callback_PlayerConnect;
	level.callbackPlayerDisconnect = maps\mp\gametypes\_arena::Callback_PlayerDisconnect;
	level.callbackPlayerLastStand = maps\mp\gametypes\_arena::Callback_PlayerLastStand;
}
