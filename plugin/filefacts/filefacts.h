// Facts about the one file a folder item names: lengths, compressed length, attribute flags,
// and the fork-deletion methods that do nothing. Every function is a folderitem extension
// method; nothing is held between calls.
#pragma once

#include "plugin/frame/records.h"

namespace qvk {

double folderitem_PhysicalFileDataLengthQVK(REALfolderItem item);
double folderitem_LogicalFileDataLengthQVK(REALfolderItem item);
double folderitem_PhysicalFileResLengthQVK(REALfolderItem item);
double folderitem_LogicalFileResLengthQVK(REALfolderItem item);
double folderitem_PhysicalFileTotalLengthQVK(REALfolderItem item);
double folderitem_LogicalFileTotalLengthQVK(REALfolderItem item);
bool folderitem_IsCompressedFileQVK(REALfolderItem item);
bool folderitem_IsEncryptedFileQVK(REALfolderItem item);
double folderitem_CompressedFileLengthQVK(REALfolderItem item);
void folderitem_DeleteResourceForkQVK(REALfolderItem item);
void folderitem_DeleteDataForkQVK(REALfolderItem item);

}  // namespace qvk
