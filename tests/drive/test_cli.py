"""zorvant drive on a flash image with no board running: the commands, their
errors, watch and mount."""

import os
import shutil
import signal
import subprocess
import time
import unittest

from _harness import BINARY, DriveTest, drive, formatted_image, image_filesystem, wait_until


class Commands(DriveTest):
    def setUp(self):
        super().setUp()
        formatted_image(self.image, self.tmp)

    def test_round_trip(self):
        code = self.host_file("code.py", b'print("hi")\n')
        big = self.host_file("data.bin", bytes(range(256)) * 600)  # 150 KiB over many clusters
        steps = [
            (("put", code), 0, b""),
            (("mkdir", "lib"), 0, b""),
            (("put", big, "/lib"), 0, b""),  # into a directory: its own name
            (("cat", "code.py"), 0, b'print("hi")\n'),
            (("cat", "/lib/data.bin"), 0, bytes(range(256)) * 600),
        ]
        for args, status, out in steps:
            with self.subTest(args=args):
                rc, got, err = drive(self.image, *args)
                self.assertEqual((rc, err), (status, ""))
                self.assertEqual(got, out)
        rc, out, _ = drive(self.image, "ls")
        lines = out.decode().splitlines()
        self.assertEqual([l.split()[-1] for l in lines], ["code.py", "lib/"])
        self.assertEqual(lines[0].split()[0], "12")
        rc, out, _ = drive(self.image, "ls", "lib")
        self.assertEqual(out.decode().split()[0], str(256 * 600))
        # get: to a named file, and into a folder under its own name
        dest = os.path.join(self.tmp, "out")
        os.mkdir(dest)
        self.assertEqual(drive(self.image, "get", "lib/data.bin", dest)[0], 0)
        with open(os.path.join(dest, "data.bin"), "rb") as f:
            self.assertEqual(f.read(), bytes(range(256)) * 600)
        self.assertEqual(drive(self.image, "get", "code.py", os.path.join(dest, "c.py"))[0], 0)
        # df counts what is there
        rc, out, _ = drive(self.image, "df")
        label, size, used, free = out.decode().splitlines()[1].split()
        self.assertEqual(label, "ZORVANTIX")
        self.assertGreaterEqual(int(used), 150)
        self.assertEqual(int(size), int(used) + int(free))
        # rm: a file, then the emptied directory
        self.assertEqual(drive(self.image, "rm", "lib/data.bin")[0], 0)
        self.assertEqual(drive(self.image, "rm", "lib")[0], 0)
        rc, out, _ = drive(self.image, "ls")
        self.assertEqual([l.split()[-1] for l in out.decode().splitlines()], ["code.py"])

    def test_errors(self):
        big = self.host_file("big.bin", b"\x5a" * (600 * 1024))
        self.host_file("d/x", b"")
        drive(self.image, "mkdir", "full")
        drive(self.image, "put", self.host_file("f.txt", b"x"), "/full/f.txt")
        cases = [
            (("cat", "/missing.py"), "no such file on the drive: /missing.py"),
            (("get", "nothere"), "no such file on the drive: /nothere"),
            (("rm", "/missing"), "no such file or directory on the drive: /missing"),
            (("ls", "/nodir"), "no such file or directory on the drive: /nodir"),
            (("put", big), "the drive is full"),
            (("put", os.path.join(self.tmp, "nofile")), "cannot read"),
            (("put", os.path.join(self.tmp, "d")), "is a directory"),
            (("mkdir", "full"), "already exists on the drive: /full"),
            (("rm", "full"), "the directory is not empty: /full"),
            (("cat", "full"), "is a directory on the drive: /full"),
        ]
        before = image_filesystem(self.image)
        for args, message in cases:
            with self.subTest(args=args):
                rc, out, err = drive(self.image, *args)
                self.assertEqual(rc, 1)
                self.assertIn(message, err)
                self.assertEqual(err.count("\n"), 1)  # one plain line
        # nothing was changed by the refused commands
        self.assertEqual(image_filesystem(self.image), before)

    def test_no_board_and_no_image(self):
        for args in (("ls",), ("cat", "code.py"), ("df",)):
            rc, out, err = drive(os.path.join(self.tmp, "none.img"), *args)
            self.assertEqual(rc, 1)
            self.assertIn("no board is running on", err)
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "none.img")))

    def test_unformatted_image(self):
        with open(self.image, "r+b") as f:
            f.seek(0x181000)
            f.write(b"\xff" * 4096)
        rc, _, err = drive(self.image, "ls")
        self.assertEqual(rc, 1)
        self.assertIn("there is no FAT filesystem", err)
        formatted_image(self.image, self.tmp)  # for the closing fsck

    def test_only_changed_blocks_are_written(self):
        code = self.host_file("code.py", b"print(1)\n" * 100)
        drive(self.image, "put", code)
        with open(self.image, "rb") as f:
            before = f.read()
        self.assertEqual(drive(self.image, "put", code)[0], 0)  # the same file again
        with open(self.image, "rb") as f:
            self.assertEqual(f.read(), before)
        self.host_file("code.py", b"print(2)\n" + b"print(1)\n" * 99)
        drive(self.image, "put", code)
        with open(self.image, "rb") as f:
            after = f.read()
        changed = [i for i in range(0, len(after), 512) if after[i:i + 512] != before[i:i + 512]]
        # the data block and the directory entry's block
        self.assertLessEqual(len(changed), 2, changed)


class BeforeTheFirstBoot(DriveTest):
    def test_put_makes_the_drive_a_first_boot_makes(self):
        from _harness import blank_image
        for start in ("missing", "erased"):
            with self.subTest(start=start):
                if start == "erased":
                    blank_image(self.image)
                elif os.path.exists(self.image):
                    os.unlink(self.image)
                # reading does not create anything
                rc, _, err = drive(self.image, "ls")
                self.assertEqual(rc, 1)
                rc, _, err = drive(self.image, "put", self.host_file("code.py", b"print('mine')\n"))
                self.assertEqual((rc, err), (0, ""))
                rc, out, _ = drive(self.image, "ls")
                names = [l.split()[-1] for l in out.decode().splitlines()]
                self.assertEqual(sorted(names), sorted([".fseventsd/", ".metadata_never_index", ".Trashes",
                                                        ".Trash-1000", "sd/", "settings.toml", "code.py", "lib/"]))
                self.assertEqual(drive(self.image, "cat", "code.py")[1], b"print('mine')\n")
                self.assertEqual(drive(self.image, "df")[1].splitlines()[1].split()[0], b"ZORVANTIX")


class Watch(DriveTest):
    def setUp(self):
        super().setUp()
        formatted_image(self.image, self.tmp)

    def test_mirrors_changes(self):
        src = os.path.join(self.tmp, "mycode")
        os.makedirs(os.path.join(src, "lib"))
        with open(os.path.join(src, "code.py"), "w") as f:
            f.write("print('one')\n")
        with open(os.path.join(src, ".hidden.swp"), "w") as f:
            f.write("editor state")
        p = self.spawn([BINARY, "drive", "--flash", self.image, "watch", src], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True)
        self.assertTrue(p.stdout.readline().startswith("put /code.py"))
        self.assertIn("watching", p.stdout.readline())

        def drive_text(path):
            rc, out, _ = drive(self.image, "cat", path)
            return out.decode() if rc == 0 else None

        # an editor's save: write a temporary file, rename it over the old
        tmp = os.path.join(src, "code.py.tmp")
        with open(tmp, "w") as f:
            f.write("print('two')\n")
        os.rename(tmp, os.path.join(src, "code.py"))
        self.assertTrue(wait_until(lambda: drive_text("/code.py") == "print('two')\n"))
        with open(os.path.join(src, "lib", "helper.py"), "w") as f:
            f.write("X = 1\n")
        self.assertTrue(wait_until(lambda: drive_text("/lib/helper.py") == "X = 1\n"))
        os.makedirs(os.path.join(src, "new", "deep"))
        with open(os.path.join(src, "new", "deep", "m.py"), "w") as f:
            f.write("pass\n")
        self.assertTrue(wait_until(lambda: drive_text("/new/deep/m.py") == "pass\n"))
        os.unlink(os.path.join(src, "lib", "helper.py"))
        self.assertTrue(wait_until(lambda: drive_text("/lib/helper.py") is None))
        self.assertIsNone(drive_text("/.hidden.swp"))
        p.send_signal(signal.SIGTERM)
        self.assertEqual(p.wait(timeout=10), 0)

    def test_not_a_folder(self):
        rc, _, err = drive(self.image, "watch", os.path.join(self.tmp, "nope"))
        self.assertEqual(rc, 1)
        self.assertIn("is not a folder", err)


def fuse_usable():
    return os.path.exists("/dev/fuse") and shutil.which("fusermount3") is not None


class Mount(DriveTest):
    def setUp(self):
        super().setUp()
        if not fuse_usable():
            print("\nSKIPPED: FUSE is not available here (/dev/fuse or fusermount3 missing)")
            self.skipTest("FUSE is not available here (/dev/fuse or fusermount3 missing)")
        formatted_image(self.image, self.tmp)
        self.mnt = os.path.join(self.tmp, "mnt")
        os.mkdir(self.mnt)

    def tearDown(self):
        if os.path.ismount(self.mnt):
            subprocess.run(["fusermount3", "-u", self.mnt], timeout=10)
        super().tearDown()

    def test_files_through_the_folder(self):
        drive(self.image, "put", self.host_file("code.py", b"print('old')\n"))
        p = self.spawn([BINARY, "drive", "--flash", self.image, "mount", self.mnt], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True)
        if not wait_until(lambda: os.path.ismount(self.mnt)):
            p.terminate()
            out, err = p.communicate(timeout=10)
            self.skipTest("FUSE mount did not work here: " + err.strip())
        with open(os.path.join(self.mnt, "code.py")) as f:
            self.assertEqual(f.read(), "print('old')\n")
        # an editor's save through a temporary file and a rename
        with open(os.path.join(self.mnt, "code.tmp"), "w") as f:
            f.write("print('new')\n")
        os.rename(os.path.join(self.mnt, "code.tmp"), os.path.join(self.mnt, "code.py"))
        os.mkdir(os.path.join(self.mnt, "lib"))
        payload = os.urandom(70000)
        with open(os.path.join(self.mnt, "lib", "blob.bin"), "wb") as f:
            f.write(payload)
        self.assertEqual(sorted(os.listdir(self.mnt)), ["code.py", "lib"])
        self.assertEqual(os.path.getsize(os.path.join(self.mnt, "lib", "blob.bin")), 70000)
        with self.assertRaises(OSError):
            os.rmdir(os.path.join(self.mnt, "lib"))
        st = os.statvfs(self.mnt)
        self.assertGreater(st.f_blocks, st.f_bfree)
        subprocess.run(["fusermount3", "-u", self.mnt], check=True, timeout=10)
        self.assertEqual(p.wait(timeout=10), 0)
        self.assertEqual(drive(self.image, "cat", "code.py")[1], b"print('new')\n")
        self.assertEqual(drive(self.image, "cat", "lib/blob.bin")[1], payload)
        self.assertEqual(drive(self.image, "cat", "code.tmp")[0], 1)


if __name__ == "__main__":
    unittest.main()
