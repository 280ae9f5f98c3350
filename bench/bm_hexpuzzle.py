# A hexagon puzzle solver: tiles numbered 0-6 must be placed on a hexagonal
# board so that every tile's number equals the count of its occupied
# neighbours.  The puzzle is made from a hidden placement; the solver counts
# every placement of the tile multiset by backtracking with pruning.
import sys

# The work grows linearly with SCALE (the first argument; fractions for
# instruction counts).
SCALE = float(sys.argv[1]) if len(sys.argv) > 1 else 1.0


def scaled(n):
    return max(1, round(n * SCALE))

RADIUS = 2
CELLS = [(q, r) for q in range(-RADIUS, RADIUS + 1) for r in range(-RADIUS, RADIUS + 1)
         if abs(q + r) <= RADIUS]
INDEX = {c: i for i, c in enumerate(CELLS)}
DIRS = [(1, 0), (-1, 0), (0, 1), (0, -1), (1, -1), (-1, 1)]
NEIGH = [[INDEX[(q + dq, r + dr)] for dq, dr in DIRS if (q + dq, r + dr) in INDEX] for q, r in CELLS]


def make_puzzle(filled):
    fill = set(filled)
    return sorted(sum(1 for n in NEIGH[i] if n in fill) for i in filled)


class Solver:
    def __init__(self, tiles):
        self.counts = [0] * 7
        for t in tiles:
            self.counts[t] += 1
        self.remaining = len(tiles)
        self.board = [-1] * len(CELLS)   # -1 undecided, -2 empty, else tile number
        self.solutions = 0
        self.nodes = 0

    def consistent(self, i):
        # every decided tile near i must still be able to reach its number
        for c in [i] + NEIGH[i]:
            v = self.board[c]
            if v < 0:
                continue
            filled = undecided = 0
            for n in NEIGH[c]:
                b = self.board[n]
                if b >= 0:
                    filled += 1
                elif b == -1:
                    undecided += 1
            if filled > v or filled + undecided < v:
                return False
        return True

    def solve(self, i):
        self.nodes += 1
        if self.remaining == 0:
            for j in range(i, len(CELLS)):
                self.board[j] = -2
            ok = all(self.consistent(j) for j in range(len(CELLS)))
            for j in range(i, len(CELLS)):
                self.board[j] = -1
            if ok:
                self.solutions += 1
            return
        if len(CELLS) - i < self.remaining:
            return
        for t in range(7):
            if self.counts[t]:
                self.counts[t] -= 1
                self.remaining -= 1
                self.board[i] = t
                if self.consistent(i):
                    self.solve(i + 1)
                self.board[i] = -1
                self.counts[t] += 1
                self.remaining += 1
        self.board[i] = -2
        if self.consistent(i):
            self.solve(i + 1)
        self.board[i] = -1


def run(filled):
    s = Solver(make_puzzle(filled))
    s.solve(0)
    return s.solutions, s.nodes


total = 0
for _ in range(scaled(1)):
    for filled in ([0, 1, 3, 4, 5, 8, 9, 10, 14, 15], [2, 3, 6, 7, 8, 11, 12, 13, 16]):
        sols, nodes = run(filled)
        total += sols * 1000 + nodes
print("hexpuzzle", total)
