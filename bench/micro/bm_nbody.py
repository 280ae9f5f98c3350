# A small n-body style float simulation (checksum rounded).
bodies = [[0.0, 0.0, 0.01, 0.0, 10.0], [1.0, 0.0, 0.0, 1.0, 1.0], [-1.0, 0.0, 0.0, -1.0, 1.0], [0.0, 2.0, -0.5, 0.0, 0.5]]

def step(dt):
    n = len(bodies)
    for i in range(n):
        bi = bodies[i]
        for j in range(i + 1, n):
            bj = bodies[j]
            dx = bi[0] - bj[0]
            dy = bi[1] - bj[1]
            d2 = dx * dx + dy * dy + 0.01
            mag = dt / (d2 * d2 ** 0.5)
            bi[2] -= dx * bj[4] * mag
            bi[3] -= dy * bj[4] * mag
            bj[2] += dx * bi[4] * mag
            bj[3] += dy * bi[4] * mag
    for b in bodies:
        b[0] += dt * b[2]
        b[1] += dt * b[3]

for _ in range(3000):
    step(0.001)
print(round(bodies[0][0], 2), round(bodies[1][1], 2))
