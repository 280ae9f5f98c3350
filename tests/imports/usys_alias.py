# usys is another name for sys.
import sys
import usys
print(usys is sys)
