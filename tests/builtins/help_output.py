# help(): the welcome text, the module list in four columns, an object.
help()
help("modules")


class Point:
    x = 1


help(Point)
