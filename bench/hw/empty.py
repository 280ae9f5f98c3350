# An empty program: the start-up time that the other runs are measured against.
