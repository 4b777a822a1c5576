// Functions: parameters (missing ones are undefined), return values, recursion, function values
// called through [[ ]], functions of other files by path or through #include.
#include programs\lib_math;

main()
{
	println("return", add(2, 3), add(2));
	println("recursion", fib(10));
	f = ::add;
	println("pointer", [[f]](4, 5));
	println("include", square(6));
	println("path", programs\lib_math::square(7));
	println("pointer to other file", twice(::inc, 10), twice(programs\lib_math::square, 3));
	println("nothing returned", isdefined(noreturn()));
	println("Case", CamelCase());
}

add(a, b)
{
	if (!isdefined(b))
		return "b missing";
	return a + b;
}

fib(n)
{
	if (n < 2)
		return n;
	return fib(n - 1) + fib(n - 2);
}

inc(x)
{
	return x + 1;
}

noreturn()
{
}

camelcase()
{
	return "names ignore case";
}
