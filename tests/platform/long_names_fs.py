#!/usr/bin/python3
# A read-only FUSE file system of names longer than 255 bytes, as NTFS holds them through FUSE
# (255 UTF-16 units, up to 765 bytes of UTF-8): the folders "中" x 200 (600 bytes) holding a of
# 1,000 bytes, "中" x 100 holding c of 30 bytes and "中" x 85 holding b of 7 bytes. It gives no
# inode numbers: every entry is listed with the same one. Usage: long_names_fs.py MOUNTPOINT; it
# stays in the foreground until unmounted.
import errno
import stat
import sys

from fusepy import FUSE, FuseOSError, Operations

LONG, LONGER, SHORT = "中" * 100, "中" * 200, "中" * 85
FOLDERS = {"/": [LONGER, LONG, SHORT], "/" + LONGER: ["a"], "/" + LONG: ["c"], "/" + SHORT: ["b"]}
FILES = {"/" + LONGER + "/a": 1000, "/" + LONG + "/c": 30, "/" + SHORT + "/b": 7}


class LongNames(Operations):
    def getattr(self, path, fh=None):
        if path in FOLDERS:
            return {"st_mode": stat.S_IFDIR | 0o755, "st_nlink": 2}
        if path in FILES:
            return {"st_mode": stat.S_IFREG | 0o644, "st_nlink": 1, "st_size": FILES[path]}
        raise FuseOSError(errno.ENOENT)

    def readdir(self, path, fh):
        return [".", ".."] + FOLDERS[path]

    def read(self, path, size, offset, fh):
        return b"x" * max(0, min(size, FILES[path] - offset))


if __name__ == "__main__":
    FUSE(LongNames(), sys.argv[1], foreground=True, ro=True)
