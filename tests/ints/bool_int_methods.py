# bool's values reach int's methods as the ints 0 and 1.
print(True.bit_length(), False.bit_length())
print(True.to_bytes(2, "little"), False.to_bytes(1, "big"), True.to_bytes(1, "big"))
print(int.bit_length(True), int.to_bytes(True, 1, "little"))
print(True + True, True * 5, -True, ~False)
