# Chaos game: points thrown toward the corners of a polygon build a fractal,
# counted on a small grid.  Our own linear congruential generator keeps the
# sequence the same everywhere.
import sys

# The work grows linearly with SCALE (the first argument; fractions for
# instruction counts).
SCALE = float(sys.argv[1]) if len(sys.argv) > 1 else 1.0


def scaled(n):
    return max(1, round(n * SCALE))


class Point:
    __slots__ = ("x", "y")

    def __init__(self, x, y):
        self.x = x
        self.y = y

    def toward(self, other, ratio):
        return Point(self.x + (other.x - self.x) * ratio, self.y + (other.y - self.y) * ratio)


class Rng:
    def __init__(self, seed):
        self.state = seed

    def below(self, n):
        self.state = (self.state * 1103515245 + 12345) & 0x3FFFFFFF
        return (self.state >> 8) % n


def chaos(iterations, size):
    corners = [Point(0.0, 0.0), Point(1.0, 0.0), Point(0.5, 0.866), Point(0.1, 0.7), Point(0.9, 0.7)]
    grid = [[0] * size for _ in range(size)]
    rng = Rng(42)
    p = Point(0.3, 0.3)
    for _ in range(iterations):
        p = p.toward(corners[rng.below(len(corners))], 0.5)
        gx = int(p.x * (size - 1))
        gy = int(p.y * (size - 1))
        grid[gy][gx] += 1
    return sum(1 for row in grid for c in row if c)


total = 0
for _ in range(scaled(10)):
    total += chaos(40000, 64)
print("chaos", total)
