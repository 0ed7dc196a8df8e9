#!/usr/bin/python3
# A pass-through file system over BACKING mounted at MOUNT, slow where the log is: every open,
# write and flush of a file whose name ends in ".log" waits DELAY_MS first, as a log on a
# network share that stalls would. Everything else passes straight through. SUFFIX names other
# files to slow instead ("" for every file).
#   slowfs.py BACKING MOUNT DELAY_MS [SUFFIX]   (foreground; unmount with fusermount3 -u MOUNT)
import errno
import os
import sys
import time

from fusepy import FUSE, FuseOSError, Operations


class SlowLog(Operations):
    def __init__(self, root, delay, suffix=".log"):
        self.root = root
        self.delay = delay
        self.suffix = suffix

    def _path(self, path):
        return os.path.join(self.root, path.lstrip("/"))

    def _slow(self, path):
        if path.endswith(self.suffix):
            time.sleep(self.delay)

    def access(self, path, mode):
        if not os.access(self._path(path), mode):
            raise FuseOSError(errno.EACCES)

    def getattr(self, path, fh=None):
        st = os.lstat(self._path(path))
        return {key: getattr(st, key) for key in ("st_atime", "st_ctime", "st_gid", "st_mode", "st_mtime",
                                                  "st_nlink", "st_size", "st_uid")}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self._path(path))

    def statfs(self, path):
        st = os.statvfs(self._path(path))
        return {key: getattr(st, key) for key in ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail",
                                                  "f_ffree", "f_files", "f_flag", "f_frsize", "f_namemax")}

    def chmod(self, path, mode):
        os.chmod(self._path(path), mode)

    def chown(self, path, uid, gid):
        os.chown(self._path(path), uid, gid)

    def utimens(self, path, times=None):
        os.utime(self._path(path), times)

    def mkdir(self, path, mode):
        os.mkdir(self._path(path), mode)

    def rmdir(self, path):
        os.rmdir(self._path(path))

    def unlink(self, path):
        os.unlink(self._path(path))

    def rename(self, old, new):
        os.rename(self._path(old), self._path(new))

    def truncate(self, path, length, fh=None):
        with open(self._path(path), "r+b") as f:
            f.truncate(length)

    def open(self, path, flags):
        self._slow(path)
        return os.open(self._path(path), flags)

    def create(self, path, mode, fi=None):
        self._slow(path)
        return os.open(self._path(path), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)

    def read(self, path, length, offset, fh):
        return os.pread(fh, length, offset)

    def write(self, path, data, offset, fh):
        self._slow(path)
        return os.pwrite(fh, data, offset)

    def flush(self, path, fh):
        self._slow(path)

    def fsync(self, path, datasync, fh):
        if datasync:
            os.fdatasync(fh)
        else:
            os.fsync(fh)

    def release(self, path, fh):
        os.close(fh)


if __name__ == "__main__":
    backing, mount, delay = sys.argv[1], sys.argv[2], float(sys.argv[3]) / 1000.0
    suffix = sys.argv[4] if len(sys.argv) > 4 else ".log"
    FUSE(SlowLog(os.path.abspath(backing), delay, suffix), mount, foreground=True, nothreads=False)
