# Go by Monte Carlo: on a 7x7 board, each candidate move is scored by random
# playouts to the end (stones captured when they lose their last liberty,
# no suicide, simple ko); the best move is played, game after game.
import sys

# The work grows linearly with SCALE (the first argument; fractions for
# instruction counts).
SCALE = float(sys.argv[1]) if len(sys.argv) > 1 else 1.0


def scaled(n):
    return max(1, round(n * SCALE))

SIZE = 7
EMPTY, BLACK, WHITE = 0, 1, 2


class Rng:
    def __init__(self, seed):
        self.state = seed

    def below(self, n):
        self.state = (self.state * 1103515245 + 12345) & 0x3FFFFFFF
        return (self.state >> 10) % n


NEIGHBOURS = []
for _p in range(SIZE * SIZE):
    _x, _y = _p % SIZE, _p // SIZE
    NEIGHBOURS.append([q for q, ok in ((_p - 1, _x > 0), (_p + 1, _x < SIZE - 1),
                                       (_p - SIZE, _y > 0), (_p + SIZE, _y < SIZE - 1)) if ok])


class Board:
    def __init__(self):
        self.cells = [EMPTY] * (SIZE * SIZE)
        self.ko = -1

    def copy(self):
        b = Board()
        b.cells = self.cells[:]
        b.ko = self.ko
        return b

    def group(self, p):
        colour = self.cells[p]
        stones = {p}
        liberties = set()
        todo = [p]
        while todo:
            q = todo.pop()
            for n in NEIGHBOURS[q]:
                c = self.cells[n]
                if c == EMPTY:
                    liberties.add(n)
                elif c == colour and n not in stones:
                    stones.add(n)
                    todo.append(n)
        return stones, liberties

    def legal(self, p, colour):
        if self.cells[p] != EMPTY or p == self.ko:
            return False
        for n in NEIGHBOURS[p]:
            if self.cells[n] == EMPTY:
                return True
        self.cells[p] = colour
        ok = len(self.group(p)[1]) > 0
        if not ok:
            other = 3 - colour
            for n in NEIGHBOURS[p]:
                if self.cells[n] == other and not self.group(n)[1]:
                    ok = True
                    break
        self.cells[p] = EMPTY
        return ok

    def play(self, p, colour):
        self.cells[p] = colour
        other = 3 - colour
        captured = []
        for n in NEIGHBOURS[p]:
            if self.cells[n] == other:
                stones, libs = self.group(n)
                if not libs:
                    for s in stones:
                        self.cells[s] = EMPTY
                    captured.extend(stones)
        self.ko = captured[0] if len(captured) == 1 else -1

    def eye_like(self, p, colour):
        return all(self.cells[n] == colour for n in NEIGHBOURS[p])

    def score(self):
        black = white = 0
        for p in range(SIZE * SIZE):
            c = self.cells[p]
            if c == BLACK:
                black += 1
            elif c == WHITE:
                white += 1
            else:
                if self.eye_like(p, BLACK):
                    black += 1
                elif self.eye_like(p, WHITE):
                    white += 1
        return black - white


def playout(board, colour, rng):
    passes = 0
    moves = 0
    while passes < 2 and moves < 120:
        empties = [p for p in range(SIZE * SIZE) if board.cells[p] == EMPTY]
        played = False
        while empties:
            i = rng.below(len(empties))
            p = empties[i]
            empties[i] = empties[-1]
            empties.pop()
            if not board.eye_like(p, colour) and board.legal(p, colour):
                board.play(p, colour)
                played = True
                break
        passes = 0 if played else passes + 1
        colour = 3 - colour
        moves += 1
    return board.score()


def best_move(board, colour, rng, tries):
    best, best_score = -1, None
    for p in range(SIZE * SIZE):
        if board.legal(p, colour) and not board.eye_like(p, colour):
            total = 0
            for _ in range(tries):
                b = board.copy()
                b.play(p, colour)
                total += playout(b, 3 - colour, rng)
            score = total if colour == BLACK else -total
            if best_score is None or score > best_score:
                best, best_score = p, score
    return best


def game(rng, moves, tries):
    board = Board()
    colour = BLACK
    for _ in range(moves):
        p = best_move(board, colour, rng, tries)
        if p < 0:
            break
        board.play(p, colour)
        colour = 3 - colour
    return board.score()


rng = Rng(7)
total = 0
for _ in range(scaled(3)):
    total += game(rng, 1, 3)
print("go", total)
