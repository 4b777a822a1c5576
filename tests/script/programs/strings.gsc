// Strings: escapes, sizes, characters by index, localized references kept as references, joined
// strings.
main()
{
	s = "tab\there";
	println(s);
	println("quote \"q\" and backslash \\ and \q");
	println("size", "hello".size, "".size);
	t = "abc";
	println("chars", t[0], t[2]);
	println("istring", &"GAME_WIN");
	u = "x";
	for (i = 0; i < 3; i++)
		u = u + i;
	println("built", u);
	// Each join is a string of its own; equal short texts share one id, so == compares them.
	w = "";
	for (i = 0; i < 6; i++)
		w = w + "ab";
	println("joined", w, w.size, w == "abababababab");
	list = "";
	for (i = 0; i < 4; i++)
	{
		part = "p" + i;
		list = list + part + "|";
	}
	println("parts", list, list.size);
	// Texts of 256 bytes or more are never shared: two equal ones are two strings.
	h = "";
	for (i = 0; i < 20; i++)
		h = h + "0123456789";
	l1 = h + h;
	l2 = h + h;
	println("long", l1.size, l1 == l2, l1 == l1, h + "" == h);
	// A join longer than 8,191 bytes with its terminator is an error, and its result undefined.
	big = "x";
	for (i = 0; i < 13; i++)
		big = big + big;
	println("too long", isdefined(big));
}
