// Strings: escapes, sizes, characters by index, localized references kept as references.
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
}
