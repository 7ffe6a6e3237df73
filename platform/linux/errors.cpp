// The last error of each thread, and the Windows codes for errno values.
//
// What may be here: GetLastError and SetLastError, and the translation from errno. Which call
// gives which code is decided where the call is made; this file only knows errno.
#include <errno.h>
#include <sys/stat.h>

#include "platform/linux/internal.h"

namespace qvk::layer {

namespace {
thread_local DWORD tLastError = ERROR_SUCCESS;  // per thread, as on Windows

// The Windows code of each errno a call can fail with, one row each; any other is
// ERROR_INVALID_PARAMETER (EINVAL, ESPIPE, EOVERFLOW and the rest).
struct ErrnoRow {
  int error;
  DWORD code;
};
constexpr ErrnoRow kErrnoCodes[] = {
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},
    {EROFS, kErrorWriteProtect},
    {EBADF, ERROR_INVALID_HANDLE},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EEXIST, ERROR_FILE_EXISTS},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},
    {EFBIG, ERROR_DISK_FULL},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {ELOOP, kErrorCantResolve},
    {EFAULT, kErrorNoAccess},
    {ENXIO, kErrorNotReady},
    {ENODEV, kErrorNotReady},
    {EIO, ERROR_READ_FAULT},
    {ETXTBSY, ERROR_SHARING_VIOLATION},
    {EBUSY, ERROR_SHARING_VIOLATION},
};

}  // namespace

void SetError(DWORD code) { tLastError = code; }

DWORD LayerGetLastError() { return tLastError; }
void LayerSetLastError(DWORD code) { tLastError = code; }

DWORD ErrorFromErrno(int error) {  // a failure's errno: never 0, and never answered as success
  for (const ErrnoRow& row : kErrnoCodes)
    if (row.error == error) return row.code;
  return ERROR_INVALID_PARAMETER;
}

DWORD PathErrorFromErrno(int error, const std::string& path) {
  if (error != ENOENT) return ErrorFromErrno(error);
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;  // the entry, not its trailing separator
  size_t slash = path.rfind('/', end - 1);
  // A relative path has its folder in the working folder; the layer's own paths are absolute.
  if (slash == std::string::npos) return ERROR_FILE_NOT_FOUND;  // GCOVR_EXCL_BR_LINE: see above
  std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  struct stat st;
  if (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
  return ERROR_PATH_NOT_FOUND;
}

}  // namespace qvk::layer
