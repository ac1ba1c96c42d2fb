// Size texts of the disk views, the operation panel and the messages: 1024-based units
// with fixed English unit words.
#pragma once

#include <QString>

#include <cstdint>

#include "DwServicesExport.h"

// "0 Byte", "%1 Bytes", "%1 KB", "%1 MB" (decimals only with mbPrecision; a value that
// rounds to 1024 MB reads "1.00 GB"), "%1 GB", "%1 TB" (cut toward zero to two decimals).
DWSERVICES_EXPORT QString FormatSize(int64_t bytes, int precision = 2, bool mbPrecision = false);
// As FormatSize, but terabytes are rounded to the given decimals instead of being cut.
DWSERVICES_EXPORT QString FormatSizeTb(uint64_t bytes, int precision = 2, bool mbPrecision = false);
