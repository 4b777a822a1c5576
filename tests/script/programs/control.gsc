// Control flow: if/else (an else binds to the nearest if), while, for, break, continue, and
// switch on ints and strings with fall-through and default.
main()
{
	for (i = 0; i < 4; i++)
	{
		if (i == 1)
			continue;
		if (i == 3)
			break;
		println("for", i);
	}
	n = 0;
	while (1)
	{
		n++;
		if (n > 2)
			break;
	}
	println("while", n);
	if (n == 3)
		if (n == 4)
			println("never");
		else
			println("else of the inner if");
	for (k = 0; k < 5; k++)
		println("switch", k, classify(k));
	println("switch string", colour("red"), colour("blue"), colour("pink"));
	total = 0;
	for (;;)
	{
		total += 10;
		if (total >= 30)
			break;
	}
	println("endless for", total);
}

classify(k)
{
	switch (k)
	{
	case 0:
		return "zero";
	case 1:
	case 2:
		r = "small";
		break;
	default:
		r = "big";
		break;
	}
	return r;
}

colour(c)
{
	switch (c)
	{
	case "red":
		return 1;
	case "blue":
		return 2;
	}
	return 0;
}
