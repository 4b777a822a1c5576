// Lists a native builds (made, then added to element by element, as getentarray builds its own)
// against the same lists built by the script element by element: over pseudo-random values and
// changes, each reads, sizes, changes and lists its keys as the other does.
main()
{
	level.seed = 11;
	same = 0;
	for (round = 0; round < 60; round++)
	{
		n = next(8);
		v = [];
		kind = [];
		for (i = 0; i < 7; i++)
		{
			v[i] = value(i);
			if (level.madeStruct)
				kind[i] = "struct";
		}
		if (n == 0) native = nativelist();
		else if (n == 1) native = nativelist(v[0]);
		else if (n == 2) native = nativelist(v[0], v[1]);
		else if (n == 3) native = nativelist(v[0], v[1], v[2]);
		else if (n == 4) native = nativelist(v[0], v[1], v[2], v[3]);
		else if (n == 5) native = nativelist(v[0], v[1], v[2], v[3], v[4]);
		else if (n == 6) native = nativelist(v[0], v[1], v[2], v[3], v[4], v[5]);
		else native = nativelist(v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
		built = [];
		for (i = 0; i < n; i++)
			built[i] = v[i];
		first = describe(native, kind) + " | " + describe(built, kind);
		// The same changes to both: a write to a key inside, at the end or past it, a string key,
		// a removal, and a copy written through.
		for (step = 0; step < 3; step++)
		{
			op = next(5);
			key = next(n + 2);
			x = next(100);
			if (op == 0)
			{
				native[key] = x;
				built[key] = x;
				kind[key] = undefined;
			}
			else if (op == 1)
			{
				native["k" + x] = key;
				built["k" + x] = key;
			}
			else if (op == 2)
			{
				native[key] = undefined;
				built[key] = undefined;
				kind[key] = undefined;
			}
			else if (op == 3)
			{
				end = native.size;
				native[end] = "end" + x;
				built[end] = "end" + x;
				kind[end] = undefined;
			}
			else
			{
				copy = native;
				copy[key] = "copied";
				other = built;
				other[key] = "copied";
				copyKind = kind;
				copyKind[key] = undefined;
				if (describe(copy, copyKind) != describe(other, copyKind))
					println("copies differ", round, describe(copy, copyKind), describe(other, copyKind));
			}
		}
		a = describe(native, kind);
		b = describe(built, kind);
		if (a == b)
			same++;
		else
			println("round", round, "differs:", a, "against", b);
		if (round < 3)
			println(first, "then", a);
	}
	println("the same in", same, "of 60 rounds");
}

next(n)
{
	level.seed = (level.seed * 1103 + 12345) % 65536;
	return level.seed % 251 % n;
}

value(i)
{
	level.madeStruct = false;
	k = next(6);
	if (k == 0)
		return next(1000);
	if (k == 1)
		return next(1000) / 8;
	if (k == 2)
		return "s" + next(100);
	if (k == 3)
		return (next(10), i, 2);
	if (k == 4)
		return 0 - next(50);
	s = spawnstruct();
	s.tag = "struct" + next(100);
	level.madeStruct = true;
	return s;
}

describe(a, kind)
{
	text = "" + a.size + ":";
	keys = getarraykeys(a);
	for (i = 0; i < keys.size; i++)
	{
		e = a[keys[i]];
		if (isdefined(kind[keys[i]]))
			text = text + " " + keys[i] + "=" + e.tag;
		else
			text = text + " " + keys[i] + "=" + e;
	}
	return text;
}
