// Calls: every call gives its function a fresh set of parameters and locals, bound from the
// arguments in order (missing ones are undefined, extra ones an error); they go when it returns,
// together with the function's hold on self. Values of any kind pass in and out.
main()
{
	println("none", zero(), "one", one(1), "four", four(1, 2, 3, 4));
	println("missing", four(1, 2));
	println("kinds", kinds("text", (1, 2, 3), 1.5, 7));
	s = spawnstruct();
	s.v = 1;
	println("objects first", objects(s, [], "tail"), s.v);
	println("strings", strings("a", "b", "c"));
	println("many", many(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12));
	println("blocks", blocks(4));
	println("deep", depth(25));
	f = ::four;
	println("through a value", [[f]](5, 6, 7, 8));
	g = ::describe;
	println("method", s describe(), "through a value", s [[g]]());
	println("self dies with the call", fresh() describe());
	println("kept self", s.v);
	println("last holder", owner(fresh(), "tag"), "and", holders(s, "a", "b"), s.v);
	println("array out", out(3).size, "struct out", outstruct().w);
	println("endon in a call", guarded("x"));
	println("too many", too(1, 2));
	println("again", four(4, 3, 2, 1));
}

zero()
{
	return 0;
}

one(a)
{
	return a;
}

four(a, b, c, d)
{
	if (!isdefined(c))
		return a + b + " and nothing";
	return a + b + c + d;
}

kinds(s, v, f, i)
{
	return s + " " + v + " " + f + " " + i;
}

objects(o, a, t)
{
	o.v = o.v + 1;
	a[a.size] = t;
	return a.size + " " + a[0];
}

strings(a, b, c)
{
	d = a + b;
	return d + c + d;
}

many(a, b, c, d, e, f, g, h, i, j, k, l)
{
	x = a + b + c + d;
	y = e + f + g + h;
	z = i + j + k + l;
	return x + " " + y + " " + z;
}

blocks(n)
{
	s = "";
	for (i = 0; i < n; i++)
	{
		t = i * 2;
		s = s + t;
	}
	return s;
}

depth(n)
{
	if (n == 0)
		return 0;
	return depth(n - 1) + 1;
}

describe()
{
	return "v " + self.v;
}

fresh()
{
	t = spawnstruct();
	t.v = "fresh";
	return t;
}

out(n)
{
	a = [];
	for (i = 0; i < n; i++)
		a[i] = i;
	return a;
}

outstruct()
{
	t = spawnstruct();
	t.w = "w";
	return t;
}

guarded(tag)
{
	level endon("never");
	return "returned " + tag;
}

// The oldest local holds the only reference to a struct, which goes after the newer locals.
owner(o, s)
{
	t = s + o.v;
	return t;
}

// Only the oldest holds an object here too, which others still hold.
holders(o, a, b)
{
	c = a + b + o.v;
	d = (1, 2, 3);
	return c + d;
}

too(a)
{
	return a;
}
