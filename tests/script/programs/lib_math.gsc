// A library that other programs include or call by path.
square(x)
{
	return x * x;
}

twice(f, x)
{
	return [[f]](x) * 2;
}
