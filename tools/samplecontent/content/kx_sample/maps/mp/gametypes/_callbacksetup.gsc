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
CodeCallback_PlayerDamage(inflictor, attacker, damage, damageFlags, meansOfDeath, weapon, point, direction, hitLocation, timeOffset)
{
	[[level.callbackPlayerDamage]](inflictor, attacker, damage, damageFlags, meansOfDeath, weapon, point, direction, hitLocation, timeOffset);
}

CodeCallback_PlayerKilled(inflictor, attacker, damage, meansOfDeath, weapon, direction, hitLocation, timeOffset, deathAnimDuration)
{
	[[level.callbackPlayerKilled]](inflictor, attacker, damage, meansOfDeath, weapon, direction, hitLocation, timeOffset, deathAnimDuration);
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
// type replaces one of them.
SetupCallbacks()
{
	level.callbackStartGameType = maps\mp\gametypes\_arena::Callback_StartGameType;
	level.callbackPlayerConnect = maps\mp\gametypes\_arena::Callback_PlayerConnect;
	level.callbackPlayerDisconnect = maps\mp\gametypes\_arena::Callback_PlayerDisconnect;
	level.callbackPlayerDamage = maps\mp\gametypes\_arena::Callback_PlayerDamage;
	level.callbackPlayerKilled = maps\mp\gametypes\_arena::Callback_PlayerKilled;
	level.callbackPlayerLastStand = maps\mp\gametypes\_arena::Callback_PlayerLastStand;
}
