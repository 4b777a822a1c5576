// Structs: objects with fields, shared by reference; a method call makes the object self.
// (A field cannot begin with "size": ".size" is the size operator, so s.size2 is s.size then 2.)
main()
{
	s = spawnstruct();
	s.name = "box";
	s.count = 3;
	t = s;
	t.count = 4;
	println("shared", s.name, s.count);
	println("missing", isdefined(s.nothing));
	s.name = undefined;
	println("cleared", isdefined(s.name));
	s grow(5);
	println("method", s.count);
	println("value", s describe());
	level.counter = 1;
	level.counter++;
	println("level", level.counter);
	self.tag = "level is self";
	println("self", level.tag);
}

grow(n)
{
	self.count = self.count + n;
}

describe()
{
	return "size " + self.count;
}
