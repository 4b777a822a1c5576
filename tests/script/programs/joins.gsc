// Joins stored straight back into a local: the local's old text goes as the store would release
// it, and every other holder of the old text keeps it.
main()
{
	s = "";
	for (i = 0; i < 5; i++)
		s = s + "ab";
	println("constant", s, s.size);
	keep = s;
	s = s + "!";
	println("kept", keep, s);
	t = "-";
	s = s + t;
	println("two locals", s, t);
	s = s + s;
	println("itself", s);
	u = s + "?";
	println("other local", s, u);
	s = "<" + s;
	println("constant first", s);
	a = "same";
	b = "same";
	a = b + "x";
	println("equal texts", a, b);
	println("last local", last("q"), params("p", "r"));
	n = 0;
	w = "";
	for (i = 0; i < 3; i++)
	{
		w = "";
		for (j = 0; j < 4; j++)
			w = w + "cd";
		n += w.size;
	}
	println("nested", n, w);
	st = spawnstruct();
	st.f = "f";
	st.f = st.f + "g";
	println("field", st.f);
	big = "x";
	for (i = 0; i < 12; i++)
		big = big + big;
	// 4,096 + 102 * 40 characters fit in 8,191 bytes; the next constant is too long for them.
	for (i = 0; i < 103; i++)
		big = big + "0123456789012345678901234567890123456789";
	println("too long", isdefined(big));
}

// Its only local is the newest, stored with the short form of the store.
last(x)
{
	x = x + "z";
	x = x + x;
	return x;
}

params(p, r)
{
	r = r + "1";
	p = p + r;
	return p + "|" + r;
}
