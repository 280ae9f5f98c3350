# help(): the welcome text, the module list in four columns, an object.
help()
help("modules")
help(1.5)
