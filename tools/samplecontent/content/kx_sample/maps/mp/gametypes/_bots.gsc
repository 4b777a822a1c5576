// Bots for the sample game types: the cvar scr_bots asks for that many (0 by default). A bot that
// sees an enemy turns to it, aims down the sight and fires (now and then throwing a grenade), closing in to a fighting distance and
// side-stepping there; without an enemy in sight it runs from spawn point to spawn point (picking
// another when it is stuck against cover), which brings it round the crates and pillars to the
// others. Bots are players like any other: they spawn, die and respawn through the game type's
// own rules.

init()
{
	if (getdvar("scr_bots") == "")
		setdvar("scr_bots", "0");
	wanted = getdvarint("scr_bots");
	// The bots' enemies are listed by one thread for all of them.
	if (wanted > 0)
		level thread keepTargets();
	// Players joining from the map start's connections come first.
	wait 1;
	// A restart of the map keeps the bots it had: they play on, and only the rest are added.
	players = getentarray("player", "classname");
	for (i = 0; i < players.size; i++)
	{
		if (players[i].isbot && wanted > 0)
		{
			players[i] thread botLife();
			wanted--;
		}
	}
	for (i = 0; i < wanted; i++)
	{
		bot = addtestclient();
		if (!isdefined(bot))
		{
			logprint("Bots: no free slot for bot " + (i + 1) + " of " + wanted + "\n");
			break;
		}
		bot thread botLife();
		wait 0.1;
	}
}

botLife()
{
	self endon("disconnect");
	// A bot kept by a restart still holds what the last level's threads pressed: they ended
	// without letting go. A player who spawned holding the trigger or reload neither moves nor
	// fires until both are let go, and a bot that sees an enemy at once would hold the trigger
	// for good; so they are let go for a frame before the bot fights.
	self botaction("-fire");
	self botaction("-ads");
	self botaction("-reload");
	self botaction("-frag");
	wait 0.05;
	// A bot kept by a restart may be playing already.
	if (self.sessionstate == "playing")
		self thread botFight();
	for (;;)
	{
		self waittill("spawned_player");
		self thread botFight();
	}
}

// One life of a bot: steer ten times a second until it dies. What a bot carries from one tick to
// the next (its enemy, where its scan goes on, whether it aims or reloads) lives in locals of this
// thread, cheaper to read than fields of the player; the tick's own values live in the calls it
// makes, as a waiting thread's locals are saved at every wait. botThrowing is a field, as the
// grenade's own thread clears it.
botFight()
{
	self endon("disconnect");
	self endon("spawned_player");
	self.botThrowing = false;
	aiming = false;
	reloading = false;
	enemy = undefined;
	scanAt = 0;
	wanderTarget = undefined;
	lastOrigin = self.origin;
	stuckTicks = 0;
	strafe = 1;
	ticks = 0;
	// A standing player's eye above its origin. A vector written out in the code is made anew
	// each time it is reached; one held in a local is shared.
	up = (0, 0, 60);
	// Whom it fights: any other player in a free-for-all (the list under "all", with the bot
	// itself on it), the other team in a team game (the list under that team's name); a player
	// keeps its team for a life. A bot looks at no more than a few of them a tick (and at the
	// enemy it had), taking the next few on the next tick, so that a full server's bots cost the
	// same per bot as a few: eight in a free-for-all, four of the other team in a team game
	// (about the enemies among eight players). With no more than that it looks at all of them, in
	// order, every tick.
	looks = 4;
	if (!level.teamBased)
	{
		side = "all";
		looks = 8;
	}
	else if (self.sessionteam == "allies")
		side = "axis";
	else
		side = "allies";
	while (self.sessionstate == "playing" && !level.matchEnded)
	{
		ticks++;
		// Scripts move nobody: the origin read now holds for the whole tick.
		origin = self.origin;
		// The first of this tick's few: the one after the last tick's.
		start = 0;
		listed = level.botTargets[side].size;
		if (listed > looks)
		{
			if (scanAt < listed)
				start = scanAt;
			scanAt = start + looks;
		}
		enemy = self nearestEnemyInSight(origin + up, up, enemy, side, looks, start);
		if (isdefined(enemy))
		{
			wanderTarget = undefined;
			self botlookatplayer(enemy);
			// Aiming down the sight with the trigger held.
			if (!aiming)
			{
				self botaction("+ads");
				self botaction("+fire");
				aiming = true;
			}
			// An empty magazine is reloaded: reload is pressed for one step.
			if (reloading)
			{
				self botaction("-reload");
				reloading = false;
			}
			else if (self getweaponammoclip(self getcurrentweapon()) == 0)
			{
				self botaction("+reload");
				reloading = true;
			}
			// Now and then a grenade at an enemy not too near (256 units: 65536 squared).
			away = distancesquared(origin, enemy.origin);
			if (!self.botThrowing && randomint(40) == 0 && away > 65536)
				self thread throwGrenade();
			// Close in to a fighting distance (384 units: 147456 squared), then step from side to
			// side there.
			if (away > 147456)
			{
				self botmoveto(enemy.origin);
			}
			else
			{
				if (ticks % 15 == 0)
					strafe = 0 - strafe;
				self botmoveto(origin + anglestoright(self getplayerangles()) * (48 * strafe));
			}
		}
		else
		{
			if (aiming)
			{
				self botaction("-fire");
				self botaction("-ads");
				aiming = false;
			}
			// Stuck against cover for a second: another spawn point.
			if (distancesquared(origin, lastOrigin) < 16)
				stuckTicks++;
			else
				stuckTicks = 0;
			if (!isdefined(wanderTarget) || distance2d(origin, wanderTarget) < 48 || stuckTicks >= 10)
			{
				wanderTarget = level.spawnpoints[randomint(level.spawnpoints.size)].origin;
				stuckTicks = 0;
			}
			self botmoveto(wanderTarget);
			self botlookat(wanderTarget + up, 0.2);
		}
		lastOrigin = origin;
		wait 0.1;
	}
	if (aiming)
	{
		self botaction("-fire");
		self botaction("-ads");
	}
}

// The nearest living enemy in sight of the eye among the few of the list from start on, or the
// enemy the bot had, which stays its enemy while it is in sight, whichever few it looks at (up:
// the height of an eye above its player's origin).
nearestEnemyInSight(eye, up, had, side, looks, start)
{
	scan = level.botTargets[side];
	eyes = level.botEyes[side];
	count = scan.size;
	best = undefined;
	// Farther than any two points of a map: the first one in sight is the nearest so far.
	bestDistance = 1E30;
	if (count > looks)
	{
		if (isdefined(had) && had.sessionstate == "playing" && (side == "all" || had.sessionteam == side))
		{
			hadEye = had.origin + up;
			if (sighttracepassed(eye, hadEye, false, self))
			{
				best = had;
				bestDistance = distancesquared(eye, hadEye);
			}
		}
	}
	else
		looks = count;
	i = start;
	for (n = 0; n < looks; n++)
	{
		other = scan[i];
		otherEye = eyes[i];
		i++;
		if (i == count)
			i = 0;
		// Nearer than the best so far, still here and playing (it may have left or died since the
		// list was made) and in sight; in a free-for-all the bot itself is on the list.
		away = distancesquared(eye, otherEye);
		if (away >= bestDistance)
			continue;
		if (!isdefined(other) || other == self || other.sessionstate != "playing")
			continue;
		if (!sighttracepassed(eye, otherEye, false, self))
			continue;
		best = other;
		bestDistance = away;
	}
	return best;
}

// Frag held for half a second (cooking it), then thrown.
throwGrenade()
{
	self endon("disconnect");
	self.botThrowing = true;
	self botaction("+frag");
	wait 0.5;
	self botaction("-frag");
	wait 1;
	self.botThrowing = false;
}

// The players a bot may fight, with their eyes, listed for all bots ten times a second (as often
// as a bot steers) while the match goes on, the first time before any bot steers.
keepTargets()
{
	while (!level.matchEnded)
	{
		listTargets();
		wait 0.1;
	}
}

// The players playing now with their eyes: in a team game those of each team (under its name:
// the enemies of the other team), in a free-for-all all of them (under "all").
listTargets()
{
	allies = [];
	alliesEyes = [];
	axis = [];
	axisEyes = [];
	// Each list's length is counted here rather than asked of the list at every player.
	alliesCount = 0;
	axisCount = 0;
	// Held in a local, the vector is made once for the whole list.
	up = (0, 0, 60);
	players = getentarray("player", "classname");
	count = players.size;
	if (level.teamBased)
	{
		for (i = 0; i < count; i++)
		{
			player = players[i];
			if (player.sessionstate != "playing")
				continue;
			team = player.sessionteam;
			// Where a standing player's eye is: above its origin, at the height of a standing view.
			if (team == "allies")
			{
				alliesEyes[alliesCount] = player.origin + up;
				allies[alliesCount] = player;
				alliesCount++;
			}
			else if (team == "axis")
			{
				axisEyes[axisCount] = player.origin + up;
				axis[axisCount] = player;
				axisCount++;
			}
		}
	}
	else
	{
		// Outside a team game every player goes on the one list.
		for (i = 0; i < count; i++)
		{
			player = players[i];
			if (player.sessionstate != "playing")
				continue;
			alliesEyes[alliesCount] = player.origin + up;
			allies[alliesCount] = player;
			alliesCount++;
		}
	}
	targets = [];
	eyes = [];
	if (level.teamBased)
	{
		targets["allies"] = allies;
		eyes["allies"] = alliesEyes;
		targets["axis"] = axis;
		eyes["axis"] = axisEyes;
	}
	else
	{
		targets["all"] = allies;
		eyes["all"] = alliesEyes;
	}
	level.botTargets = targets;
	level.botEyes = eyes;
}
