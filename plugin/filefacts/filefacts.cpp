// The folderitem file-facts methods.
#include "plugin/filefacts/filefacts.h"

#include "plugin/frame/host_entries.h"
#include "plugin/frame/strings.h"
#include "plugin/frame/win32_calls.h"

namespace qvk {

double folderitem_PhysicalFileDataLengthQVK(REALfolderItem) { return 0; }
double folderitem_LogicalFileDataLengthQVK(REALfolderItem) { return 0; }
double folderitem_PhysicalFileResLengthQVK(REALfolderItem) { return 0; }
double folderitem_LogicalFileResLengthQVK(REALfolderItem) { return 0; }
double folderitem_PhysicalFileTotalLengthQVK(REALfolderItem) { return 0; }
double folderitem_LogicalFileTotalLengthQVK(REALfolderItem) { return 0; }
bool folderitem_IsCompressedFileQVK(REALfolderItem) { return false; }
bool folderitem_IsEncryptedFileQVK(REALfolderItem) { return false; }
double folderitem_CompressedFileLengthQVK(REALfolderItem) { return 0; }
void folderitem_DeleteResourceForkQVK(REALfolderItem) {}
void folderitem_DeleteDataForkQVK(REALfolderItem) {}

}  // namespace qvk
