// The folder of the running program: the place every relative resource path starts from.
#pragma once

#include <string>

#include "LogWriter.h"

namespace dw {
// The running program's folder, without a closing slash; "." when it cannot be read.
LOGSINK_EXPORT std::string ProgramFolder();
}  // namespace dw
