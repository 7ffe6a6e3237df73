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
}

void SetError(DWORD code) { tLastError = code; }

DWORD LayerGetLastError() { return tLastError; }
void LayerSetLastError(DWORD code) { tLastError = code; }

DWORD ErrorFromErrno(int error) {
  switch (error) {  // a failure's errno: never 0, and never answered as success
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EROFS:
      return kErrorWriteProtect;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ELOOP:
      return kErrorCantResolve;
    case EFAULT:
      return kErrorNoAccess;
    case ENXIO:
    case ENODEV:
      return kErrorNotReady;
    case EIO:
      return ERROR_READ_FAULT;
    case ETXTBSY:
    case EBUSY:
      return ERROR_SHARING_VIOLATION;
    default:
      return ERROR_INVALID_PARAMETER;  // EINVAL, ESPIPE, EOVERFLOW and the rest
  }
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
