# A flash chip that fails to erase: the data cannot reach flash, and closing,
# flushing and syncing say so (OSError EIO) instead of reporting success; once
# the chip works again a retry writes everything out.
# env: ZV_FLASH_FAIL_ERASE_AT=1
import os

# mtools: /from_mtools.txt = "rewritten on the board\n"
# mtools: /second.txt = "second"

f = open("/from_mtools.txt", "w")
f.write("rewritten on the board\n")
try:
    f.close()
    print("closed")
except OSError as e:
    print("close failed:", e.errno)
f.close()
print("closed on retry")
print(open("/from_mtools.txt").read(), end="")
with open("/second.txt", "w") as g:
    g.write("second")
os.sync()
print(sorted(os.listdir("/")))
