#!/usr/bin/env python3
"""Runs the programs of tests/fat/ on the internal drive of a flash image.

Each script gets a fresh 2 MiB image whose filesystem partition (0x181000,
1008 sectors) holds a volume made by mkfs.fat with a few files put there by
mtools (a script named blank_*.py instead starts from an erased chip, so the
firmware creates its drive).  The script is copied onto the drive and run
with `zorvant run --flash IMAGE /test.py`; its output must match
<script>.py.exp.  Afterwards:
  - fsck.fat -n finds the drive clean;
  - every "# mtools: PATH = EXPR" line of the script names a file that mtype
    reads from the drive with the contents EXPR (a Python expression);
  - "# env: NAME=VALUE" lines set switches of the flash chip stand-in (fault
    injection) for the script's run;
  - every "# image: PATH" line names a FAT image the script left on the drive
    (a block device's contents): it is copied out, must be clean for
    fsck.fat -n, and "# mtools-image: PATH :: INNER = EXPR" lines are
    checked inside it the same way.
Only the Python standard library and dosfstools/mtools are used.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PART_OFFSET = 0x181000
PART_SECTORS = 1008
IMAGE_SIZE = 2 * 1024 * 1024
ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="0")

SEEDED_FILES = {
    "::/from_mtools.txt": b"written by mtools\n",
    "::/lib/mtools_module.py": b"VALUE = 'imported from a file mtools wrote'\n",
}


def tool(args, **kw):
    return subprocess.run(args, env=ENV, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=60, **kw)


def must(args):
    p = tool(args)
    if p.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(args), p.stdout.decode(errors="replace")))
    return p.stdout


def make_image(tmp, blank):
    img = os.path.join(tmp, "flash.img")
    with open(img, "wb") as f:
        f.write(b"\xff" * IMAGE_SIZE)
    if blank:
        return img
    part = os.path.join(tmp, "part.img")
    must(["mkfs.fat", "-F", "12", "-n", "ZORVANTIX", "-C", part, str(PART_SECTORS // 2)])
    must(["mmd", "-i", part, "::/lib"])
    for dest, data in SEEDED_FILES.items():
        src = os.path.join(tmp, "seed")
        with open(src, "wb") as f:
            f.write(data)
        must(["mcopy", "-i", part, src, dest])
        os.unlink(src)
    with open(part, "rb") as f:
        vol = f.read()
    with open(img, "r+b") as f:
        f.seek(PART_OFFSET)
        f.write(vol)
    os.unlink(part)
    return img


def drive(img):
    return "%s@@%d" % (img, PART_OFFSET)


def extract_partition(img, out):
    with open(img, "rb") as f:
        f.seek(PART_OFFSET)
        data = f.read(PART_SECTORS * 512)
    with open(out, "wb") as f:
        f.write(data)


def check_contents(image_spec, lines, pattern, problems, what):
    for m in re.finditer(pattern, lines, re.M):
        path, expr = m.group(1).strip(), m.group(2).strip()
        want = eval(expr, {})
        if isinstance(want, str):
            want = want.encode()
        p = tool(["mtype", "-i", image_spec, "::" + path])
        if p.returncode != 0:
            problems.append("%s: mtype %s failed: %s" % (what, path, p.stdout.decode(errors="replace").strip()))
        elif p.stdout != want:
            problems.append("%s: %s holds %r..., expected %r..." % (what, path, p.stdout[:40], want[:40]))


def run_script(binary, script, timeout):
    name = os.path.basename(script)
    problems = []
    with open(script, encoding="utf-8") as f:
        source = f.read()
    with open(script + ".exp", "rb") as f:
        expected = f.read()
    tmp = tempfile.mkdtemp(prefix="zv_fat_")
    try:
        blank = name.startswith("blank_")
        img = make_image(tmp, blank)
        if not blank:
            # Partition offsets only work on an image file mtools can write.
            must(["mcopy", "-i", drive(img), script, "::/test.py"])
        else:
            # The firmware creates the drive first; the program comes after.
            p = subprocess.run([binary, "--flash", img, "-c", "pass"], stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=timeout)
            if p.returncode != 0:
                return [name + ": creating the drive failed: " + p.stderr.decode(errors="replace")]
            must(["mcopy", "-i", drive(img), script, "::/test.py"])
        env = dict(os.environ)
        env.update(re.findall(r"^# env: (\w+)=(\S*)$", source, re.M))
        try:
            p = subprocess.run([binary, "run", "--flash", img, "/test.py"], stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=timeout, env=env)
        except subprocess.TimeoutExpired:
            return [name + ": timed out"]
        if p.stdout != expected:
            exp_lines = expected.decode(errors="replace").splitlines()
            got_lines = p.stdout.decode(errors="replace").splitlines()
            for i in range(max(len(exp_lines), len(got_lines))):
                e = exp_lines[i] if i < len(exp_lines) else "<end>"
                g = got_lines[i] if i < len(got_lines) else "<end>"
                if e != g:
                    problems.append("%s: line %d: expected %r, got %r" % (name, i + 1, e, g))
                    break
            if p.stderr:
                problems.append("%s: stderr: %s" % (name, p.stderr.decode(errors="replace")[-500:]))
        part = os.path.join(tmp, "part.img")
        extract_partition(img, part)
        fsck = tool(["fsck.fat", "-n", part])
        if fsck.returncode != 0:
            problems.append("%s: fsck.fat -n: %s" % (name, fsck.stdout.decode(errors="replace")))
        check_contents(drive(img), source, r"^# mtools: (\S[^=]*?) = (.*)$", problems, name)
        for m in re.finditer(r"^# image: (\S+)$", source, re.M):
            inner = os.path.join(tmp, "inner.img")
            p = tool(["mcopy", "-n", "-i", drive(img), "::" + m.group(1), inner])
            if p.returncode != 0:
                problems.append("%s: copying %s out failed" % (name, m.group(1)))
                continue
            fsck = tool(["fsck.fat", "-n", inner])
            if fsck.returncode != 0:
                problems.append("%s: fsck.fat -n %s: %s" % (name, m.group(1), fsck.stdout.decode(errors="replace")))
            check_contents(inner, source, r"^# mtools-image: " + re.escape(m.group(1)) + r" :: (\S[^=]*?) = (.*)$",
                           problems, name + " " + m.group(1))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return problems


def check_command_line(binary, timeout):
    """The --flash option itself: a missing image is made (and its drive
    created), -c runs on the drive, a file missing from the drive is an
    error of the command line (status 2), not of the program."""
    problems = []
    tmp = tempfile.mkdtemp(prefix="zv_fat_cli_")
    try:
        img = os.path.join(tmp, "new.img")
        p = subprocess.run([binary, "--flash", img, "-c", "import os; print(sorted(os.listdir('/')))"],
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        want = b"['.Trash-1000', '.Trashes', '.fseventsd', '.metadata_never_index', 'code.py', 'lib', 'sd', " \
               b"'settings.toml']\n"
        if p.returncode != 0 or p.stdout != want or os.path.getsize(img) != IMAGE_SIZE:
            problems.append("--flash on a new image: %r %r" % (p.stdout, p.stderr))
        p = subprocess.run([binary, "run", "--flash", img, "/code.py"], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=timeout)
        if p.returncode != 0 or p.stdout != b"Hello World!\n":
            problems.append("run --flash /code.py: %r %r" % (p.stdout, p.stderr))
        p = subprocess.run([binary, "run", "--flash", img, "/missing.py"], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=timeout)
        if p.returncode != 2 or b"missing.py" not in p.stderr:
            problems.append("run --flash /missing.py: status %s %r" % (p.returncode, p.stderr))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return problems


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--binary", required=True)
    ap.add_argument("--timeout", type=float, default=30)
    ap.add_argument("scripts", nargs="*")
    args = ap.parse_args()
    scripts = args.scripts or sorted(
        os.path.join(HERE, n) for n in os.listdir(HERE)
        if n.endswith(".py") and not n.startswith(("run_", "_", "power_cut")))
    failed = 0
    for script in scripts:
        problems = run_script(os.path.abspath(args.binary), script, args.timeout)
        for line in problems:
            print(line)
        failed += bool(problems)
    if not args.scripts:
        problems = check_command_line(os.path.abspath(args.binary), args.timeout)
        for line in problems:
            print(line)
        failed += bool(problems)
        scripts = scripts + ["the command line"]
    print("%d passed, %d failed" % (len(scripts) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
