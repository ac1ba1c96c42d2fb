// The words that tell a person why a clone or migration run failed: what went wrong, from the
// runner's result and the step the job was in, and what became of its record.
#pragma once

#include <QString>

#include "CCopyJobRunner.h"

namespace copyengine {

// Empty for kOk. A failed run has dropped its record (CCopyJobRunner::Run), a stopped one kept it.
QString CopyFailureText(CCopyJobRunner::Result result, CopyJob::Phase step);

}  // namespace copyengine
