// Calls within calls: each function of a chain of calls gets its caller's self (or the object a
// method is called on), and the chain comes back level by level when its deepest function waits,
// takes a parameter by reference, starts a thread, or is ended by its endon; a method's self that
// only the call held goes when the call returns.
main()
{
	s = spawnstruct();
	s.v = "s";
	println("self down the chain", s outer(), "and", s outer2());
	println("wait at the bottom", waitchain(3), s.v);
	a = [];
	println("reference at the bottom", refchain(a, 2), a[0], a[1], a[2]);
	println("temporary self", spawnstruct() tempself());
	println("thread at the bottom", threadchain(2));
	println("endon at the bottom", endchain(2));
	println("recursion", count(0, 20));
}

outer()
{
	return middle();
}

middle()
{
	return inner();
}

inner()
{
	return "v " + self.v;
}

outer2()
{
	t = spawnstruct();
	t.v = "t";
	return outer() + " " + t outer();
}

waitchain(n)
{
	if (n == 0)
	{
		wait 0.05;
		return "woke";
	}
	return waitchain(n - 1) + n;
}

refchain(a, n)
{
	a[a.size] = n;
	if (n > 0)
		refchain(a, n - 1);
	return a.size;
}

tempself()
{
	return isself();
}

isself()
{
	return isdefined(self);
}

threadchain(n)
{
	if (n == 0)
	{
		level thread pauser();
		return "started";
	}
	return threadchain(n - 1) + n;
}

pauser()
{
	wait 0.05;
	println("thread resumed");
}

endchain(n)
{
	if (n == 0)
	{
		level endon("cut");
		level notify("cut");
		return "not reached";
	}
	r = endchain(n - 1);
	return "[" + isdefined(r) + "]" + n;
}

count(i, n)
{
	if (i == n)
		return i;
	return count(i + 1, n);
}
