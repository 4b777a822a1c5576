// Locals of the running functions: they keep their values across a callee's wait, an inline
// thread's pause, a block's end and the uses that make them variables of the pool (x++ on a
// non-integer, an element store, a field of a struct held in a local); a function ended by its
// endon releases its locals, and the caller's stay. A field of a local is read and written where
// the local is, before and after a wait moves the locals into the pool.
main()
{
	a = "left";
	b = 7;
	c = spawnstruct();
	c.tag = "struct in a local";
	n = sum(3, 4);
	println("sum", n, a, b, c.tag);
	w = waiter(b, "arg");
	println("after the callee waited", w, a, b, c.tag);
	level thread pauser("t");
	println("after an inline thread paused", a, b);
	level thread mixed();
	for (i = 0; i < 3; i++)
	{
		s = "x" + i;
		for (j = 0; j < 2; j++)
			s = s + j;
		println("block", i, s);
	}
	e = ended();
	println("ended by its endon", isdefined(e), a);
	level notify("go");
	wait 0.1;
	f = "later";
	println("after main waited", a, b, c.tag, f, i);
	u = undefined;
	u++;
	println("done", isdefined(u));
	fields(spawnstruct(), "p");
}

sum(x, y)
{
	z = x + y;
	z++;
	z--;
	return z;
}

waiter(p, q)
{
	r = p * 2;
	wait 0.05;
	r++;
	return q + r;
}

pauser(name)
{
	k = name + "!";
	wait 0.05;
	println("inline thread resumed", k, name);
}

mixed()
{
	m = 1;
	arr = [];
	arr[0] = m;
	t = "newer";
	arr[1] = t;
	{
		inner = arr.size;
		println("mixed", m, t, arr[0], arr[1], inner);
	}
	level waittill("go", v);
	println("mixed woke", v, m, t, arr.size);
}

ended()
{
	level endon("stop");
	held = spawnstruct();
	held.x = 1;
	s = "held";
	level notify("stop");
	println("not reached");
	return 1;
}

fields(given, tag)
{
	first = spawnstruct();
	first.name = "first";
	n = 3;
	second = spawnstruct();
	second.name = "second";
	given.name = tag;
	println("fields", first.name, n, second.name, given.name);
	second.name = second.name + "+";
	wait 0.05;
	first.name = first.name + "!";
	println("fields after a wait", first.name, n, second.name, given.name);
}
