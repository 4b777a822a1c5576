// Bots for the sample game types: the cvar scr_bots asks for that many (0 by default). Each bot
// walks towards the nearest enemy it knows of, turns to it, and fires while it sees it; with
// nobody to fight it walks to a random spawn point. Bots are players like any other: they spawn,
// die and respawn through the game type's own rules.

init()
{
	if (getdvar("scr_bots") == "")
		setdvar("scr_bots", "0");
	wanted = getdvarint("scr_bots");
	// Players joining from the map start's connections come first.
	wait 1;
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
	firing = false;
	wanderTarget = undefined;
	while (self.sessionstate == "playing" && !level.matchEnded)
	{
		enemy = nearestEnemy();
		if (isdefined(enemy))
		{
			wanderTarget = undefined;
			self botlookatplayer(enemy);
			sees = sighttracepassed(eyeOf(self), eyeOf(enemy), false, self);
			if (sees != firing)
			{
				if (sees)
					self botaction("+fire");
				else
					self botaction("-fire");
				firing = sees;
			}
			// Close in to a fighting distance, then hold the ground.
			if (distance(self.origin, enemy.origin) > 256)
				self botmoveto(enemy.origin);
			else
				self botmoveto(self.origin);
		}
		else
		{
			if (firing)
			{
				self botaction("-fire");
				firing = false;
			}
			if (!isdefined(wanderTarget) || distance2d(self.origin, wanderTarget) < 32)
			{
				wanderTarget = level.spawnpoints[randomint(level.spawnpoints.size)].origin;
				self botmoveto(wanderTarget);
			}
		}
		wait 0.1;
	}
	if (firing)
		self botaction("-fire");
}

// The nearest living player of another team (any other player in a free-for-all).
nearestEnemy()
{
	best = undefined;
	bestDistance = 0;
	players = getentarray("player", "classname");
	for (i = 0; i < players.size; i++)
	{
		other = players[i];
		if (other == self || other.sessionstate != "playing")
			continue;
		if (level.teamBased && other.sessionteam == self.sessionteam)
			continue;
		d = distancesquared(self.origin, other.origin);
		if (!isdefined(best) || d < bestDistance)
		{
			best = other;
			bestDistance = d;
		}
	}
	return best;
}

// Where a standing player's eye is: above its origin, at the height of a standing view.
eyeOf(player)
{
	return player.origin + (0, 0, 60);
}
