// Arrays: made empty with [], grown by assignment, indexed by ints and strings. An array is a
// value: assigning it copies it when either copy changes (copy on write).
main()
{
	a = [];
	a[0] = "zero";
	a[1] = "one";
	a[a.size] = "two";
	println("size", a.size, a[0], a[2]);
	b = a;
	b[0] = "changed";
	println("copy", a[0], b[0], a.size, b.size);
	a[1] = undefined;
	println("removed", a.size, isdefined(a[1]));
	m = [];
	m["red"] = 1;
	m["blue"] = 2;
	println("keys", m["red"], m["blue"], m.size, isdefined(m["green"]));
	grid = [];
	grid[0] = [];
	grid[0][1] = 5;
	grid[0][1] += 2;
	println("nested", grid[0][1], grid.size, grid[0].size);
	sum = 0;
	for (i = 0; i < 10; i++)
		a[i] = i * i;
	for (i = 0; i < a.size; i++)
		sum += a[i];
	println("sum", sum);
	// The game array: set up with the game, written through like any array.
	game["round"] = 1;
	game["round"] += 2;
	game[0] = [];
	game[0][1] = "x";
	println("game", game.size, game["round"], game[0][1], isdefined(game["none"]));
}
