# The smallest program: output reaches the console byte for byte.
print("hello")
print("hello", "world", sep=", ", end="!\n")
print()
print(1, 2.5, None, True, [1, 'a'], (2,), {'k': 3})
