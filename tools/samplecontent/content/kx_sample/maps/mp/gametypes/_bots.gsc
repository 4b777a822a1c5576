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
	// A bot kept by a restart may be playing already.
	if (self.sessionstate == "playing")
		self thread botFight();
	for (;;)
	{
		self waittill("spawned_player");
		self thread botFight();
	}
}

// One life of a bot: steer ten times a second until it dies.
botFight()
{
	self endon("disconnect");
	self endon("spawned_player");
	self.botAiming = false;
	self.botReloading = false;
	self.botThrowing = false;
	self.botScanAt = 0;
	wanderTarget = undefined;
	lastOrigin = self.origin;
	stuckTicks = 0;
	strafe = 1;
	ticks = 0;
	while (self.sessionstate == "playing" && !level.matchEnded)
	{
		ticks++;
		enemy = visibleEnemy();
		if (isdefined(enemy))
		{
			wanderTarget = undefined;
			self botlookatplayer(enemy);
			if (!self.botAiming)
				self setAiming(true);
			self keepLoaded();
			// Now and then a grenade at an enemy not too near (256 units: 65536 squared).
			away = distancesquared(self.origin, enemy.origin);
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
				right = anglestoright(self getplayerangles());
				self botmoveto(self.origin + vector_scale(right, 48 * strafe));
			}
		}
		else
		{
			if (self.botAiming)
				self setAiming(false);
			// Stuck against cover for a second: another spawn point.
			if (distancesquared(self.origin, lastOrigin) < 16)
				stuckTicks++;
			else
				stuckTicks = 0;
			if (!isdefined(wanderTarget) || distance2d(self.origin, wanderTarget) < 48 || stuckTicks >= 10)
			{
				wanderTarget = level.spawnpoints[randomint(level.spawnpoints.size)].origin;
				stuckTicks = 0;
			}
			self botmoveto(wanderTarget);
			self botlookat(wanderTarget + (0, 0, 60), 0.2);
		}
		lastOrigin = self.origin;
		wait 0.1;
	}
	self setAiming(false);
}

// Aiming down the sight with the trigger held, or neither.
setAiming(on)
{
	if (self.botAiming == on)
		return;
	self.botAiming = on;
	if (on)
	{
		self botaction("+ads");
		self botaction("+fire");
	}
	else
	{
		self botaction("-fire");
		self botaction("-ads");
	}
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

// An empty magazine is reloaded: reload is pressed for one step.
keepLoaded()
{
	if (self.botReloading)
	{
		self botaction("-reload");
		self.botReloading = false;
	}
	else if (self getweaponammoclip(self getcurrentweapon()) == 0)
	{
		self botaction("+reload");
		self.botReloading = true;
	}
}

// The nearest living enemy in sight (another team, or any other player in a free-for-all). The
// players a bot may fight are listed for every bot at most once a tenth of a second (as often as
// a bot steers), with their eyes; a bot then looks at no more than a few of them a tick (and at
// the enemy it had), taking the next few on the next tick, so that a full server's bots cost the
// same per bot as a few: eight in a free-for-all, four of the other team in a team game (about
// the enemies among eight players). With no more than that it looks at all of them, in order,
// every tick.
visibleEnemy()
{
	// A restart of the map starts its time again: a list from before it is made again too.
	now = gettime();
	if (!isdefined(level.botScanTime) || now - level.botScanTime >= 100 || now < level.botScanTime)
		listTargets(now);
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
	scan = level.botTargets[side];
	eyes = level.botEyes[side];
	eye = self.origin + (0, 0, 60);
	best = undefined;
	bestDistance = 0;
	count = scan.size;
	start = 0;
	if (count > looks)
	{
		start = self.botScanAt;
		if (start >= count)
			start = 0;
		self.botScanAt = start + looks;
		// The enemy it had stays its enemy while it is in sight, whichever few it looks at.
		other = self.botEnemy;
		if (isdefined(other) && other.sessionstate == "playing" && (!level.teamBased || other.sessionteam != self.sessionteam))
		{
			otherEye = eyeOf(other);
			if (sighttracepassed(eye, otherEye, false, self))
			{
				best = other;
				bestDistance = distancesquared(eye, otherEye);
			}
		}
	}
	else
		looks = count;
	for (n = 0; n < looks; n++)
	{
		i = start + n;
		if (i >= count)
			i -= count;
		other = scan[i];
		// Nearer than the best so far, still here and playing (it may have left or died since the
		// list was made) and in sight; in a free-for-all the bot itself is on the list.
		away = distancesquared(eye, eyes[i]);
		if (isdefined(best) && away >= bestDistance)
			continue;
		if (!isdefined(other) || other == self || other.sessionstate != "playing")
			continue;
		if (!sighttracepassed(eye, eyes[i], false, self))
			continue;
		best = other;
		bestDistance = away;
	}
	self.botEnemy = best;
	return best;
}

// The players playing now with their eyes, listed by the first bot that asks after 100 ms: in a
// team game those of each team (under its name: the enemies of the other team), in a free-for-all
// all of them (under "all").
listTargets(now)
{
	allies = [];
	alliesEyes = [];
	axis = [];
	axisEyes = [];
	players = getentarray("player", "classname");
	for (i = 0; i < players.size; i++)
	{
		player = players[i];
		if (player.sessionstate != "playing")
			continue;
		// Outside a team game every player goes on the first list.
		if (!level.teamBased || player.sessionteam == "allies")
		{
			alliesEyes[allies.size] = eyeOf(player);
			allies[allies.size] = player;
		}
		else if (player.sessionteam == "axis")
		{
			axisEyes[axis.size] = eyeOf(player);
			axis[axis.size] = player;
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
	level.botScanTime = now;
}

// Where a standing player's eye is: above its origin, at the height of a standing view.
eyeOf(player)
{
	return player.origin + (0, 0, 60);
}

vector_scale(v, s)
{
	return (v[0] * s, v[1] * s, v[2] * s);
}
