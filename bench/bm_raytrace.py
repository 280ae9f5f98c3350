# A small ray tracer: spheres and a plane, diffuse and specular light,
# shadows and one reflection, rendered to a checksum of pixel values.
import sys
import math

# The work grows linearly with SCALE (the first argument; fractions for
# instruction counts).
SCALE = float(sys.argv[1]) if len(sys.argv) > 1 else 1.0


def scaled(n):
    return max(1, round(n * SCALE))


class Vec:
    __slots__ = ("x", "y", "z")

    def __init__(self, x, y, z):
        self.x = x
        self.y = y
        self.z = z

    def __add__(self, o):
        return Vec(self.x + o.x, self.y + o.y, self.z + o.z)

    def __sub__(self, o):
        return Vec(self.x - o.x, self.y - o.y, self.z - o.z)

    def scale(self, k):
        return Vec(self.x * k, self.y * k, self.z * k)

    def dot(self, o):
        return self.x * o.x + self.y * o.y + self.z * o.z

    def length(self):
        return math.sqrt(self.dot(self))

    def normalized(self):
        return self.scale(1.0 / self.length())


class Ray:
    def __init__(self, origin, direction):
        self.origin = origin
        self.direction = direction.normalized()

    def at(self, t):
        return self.origin + self.direction.scale(t)


class Sphere:
    def __init__(self, centre, radius, colour, shine):
        self.centre = centre
        self.radius = radius
        self.colour = colour
        self.shine = shine

    def hit(self, ray):
        oc = ray.origin - self.centre
        b = oc.dot(ray.direction)
        c = oc.dot(oc) - self.radius * self.radius
        disc = b * b - c
        if disc < 0:
            return None
        root = math.sqrt(disc)
        t = -b - root
        if t > 1e-4:
            return t
        t = -b + root
        return t if t > 1e-4 else None

    def normal(self, p):
        return (p - self.centre).normalized()


class Plane:
    def __init__(self, point, normal, colour, shine):
        self.point = point
        self.n = normal.normalized()
        self.colour = colour
        self.shine = shine

    def hit(self, ray):
        d = ray.direction.dot(self.n)
        if abs(d) < 1e-6:
            return None
        t = (self.point - ray.origin).dot(self.n) / d
        return t if t > 1e-4 else None

    def normal(self, p):
        return self.n


class Scene:
    def __init__(self):
        self.objects = [
            Sphere(Vec(0.0, 1.0, 5.0), 1.0, Vec(0.9, 0.2, 0.2), 0.3),
            Sphere(Vec(-2.0, 0.7, 6.0), 0.7, Vec(0.2, 0.9, 0.2), 0.5),
            Sphere(Vec(2.0, 0.5, 4.5), 0.5, Vec(0.2, 0.2, 0.9), 0.1),
            Plane(Vec(0.0, 0.0, 0.0), Vec(0.0, 1.0, 0.0), Vec(0.8, 0.8, 0.8), 0.2),
        ]
        self.light = Vec(-3.0, 5.0, 1.0)

    def nearest(self, ray):
        best, best_t = None, 1e30
        for o in self.objects:
            t = o.hit(ray)
            if t is not None and t < best_t:
                best, best_t = o, t
        return best, best_t

    def trace(self, ray, depth):
        obj, t = self.nearest(ray)
        if obj is None:
            return Vec(0.1, 0.1, 0.2)
        p = ray.at(t)
        n = obj.normal(p)
        to_light = (self.light - p).normalized()
        shadow, st = self.nearest(Ray(p, to_light))
        lit = 0.0 if shadow is not None and st < (self.light - p).length() else max(0.0, n.dot(to_light))
        colour = obj.colour.scale(0.1 + 0.9 * lit)
        if depth > 0 and obj.shine > 0:
            refl = ray.direction - n.scale(2 * ray.direction.dot(n))
            colour = colour.scale(1 - obj.shine) + self.trace(Ray(p, refl), depth - 1).scale(obj.shine)
        return colour


def render(w, h):
    scene = Scene()
    eye = Vec(0.0, 1.0, 0.0)
    total = 0
    for j in range(h):
        for i in range(w):
            d = Vec((i - w / 2) / w, (h / 2 - j) / h, 1.0)
            c = scene.trace(Ray(eye, d), 1)
            total += int(min(c.x, 1.0) * 255) + int(min(c.y, 1.0) * 255) + int(min(c.z, 1.0) * 255)
    return total


total = 0
for _ in range(scaled(12)):
    total += render(50, 38)
print("raytrace", total)
