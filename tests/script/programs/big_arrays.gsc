// Arrays of thousands of elements. Their homes in the variable pool meet those of the other
// arrays and of the locals, so some elements sit in chains away from home. Elements are written
// new and over old values of every kind, read where present and absent, removed, counted with
// size, stepped with ++, and whole arrays are released with holes, strings, nested arrays and
// string keys in them.
main()
{
	squares = [];
	names = [];
	for (i = 0; i < 3000; i++)
	{
		squares[i] = (i * i) % 1000;
		names[i] = "n" + i;
	}
	println("built", squares.size, names.size, squares[2999], names[1234]);

	// Strings replaced by numbers, numbers by strings.
	for (i = 0; i < 3000; i += 2)
		names[i] = i;
	for (i = 1; i < 3000; i += 500)
		squares[i] = "s" + i;
	println("replaced", names[0], names[1], names[2998], squares[501], squares[502]);

	// Sums over present and absent keys.
	sum = 0;
	missing = 0;
	for (i = 0; i < 3500; i++)
	{
		if (!isdefined(names[i]))
			missing++;
		else if (i % 2 == 0)
			sum += names[i];
	}
	println("sum", sum, missing);

	// A copy taken while written, elements stepped in place.
	copy = squares;
	copy[5] = -1;
	copy[3000] = 7;
	squares[4]++;
	squares[4] += 10;
	println("copy", squares[5], copy[5], squares.size, copy.size, squares[4], copy[4]);

	// Removals make holes; the count follows.
	for (i = 0; i < 3000; i += 3)
		squares[i] = undefined;
	count = 0;
	for (i = 0; i < 3000; i++)
		if (isdefined(squares[i]))
			count++;
	println("holes", squares.size, count);

	// Nested arrays, an array in a struct's field, and string keys beside integer ones.
	grid = [];
	for (i = 0; i < 60; i++)
	{
		grid[i] = [];
		for (j = 0; j < 50; j++)
			grid[i][j] = i * j;
	}
	total = 0;
	for (i = 0; i < grid.size; i++)
		for (j = 0; j < grid[i].size; j++)
			total += grid[i][j];
	holder = spawnstruct();
	holder.list = [];
	for (i = 0; i < 2000; i++)
		holder.list[i] = i;
	mixed = [];
	for (i = 0; i < 200; i++)
	{
		mixed["k" + i] = i;
		mixed[i] = "v" + i;
	}
	println("nested", total, holder.list.size, holder.list[1999], mixed.size, mixed["k7"], mixed[7]);
	// A write through an undefined field makes the array; one through a string fails.
	holder.made[2] = 5;
	holder.made[2] += 1;
	holder.text = "abc";
	holder.text[0] = "x";
	println("made", holder.made.size, holder.made[2], holder.text);

	// Released whole, newest first.
	squares = [];
	names = undefined;
	grid = undefined;
	holder = undefined;
	mixed = undefined;
	copy = [];
	copy[0] = 1;
	println("released", squares.size, copy.size, copy[0]);
}
