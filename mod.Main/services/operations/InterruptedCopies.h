// The start-up question about interrupted clones and migrations (CUIPublic::OfferInterruptedCopies)
// finishes a job with the copy engine; a copy made smaller than its source needs the resizer,
// which lives in the UI-manager library: the library hands it in when it starts.
#pragma once

#include "CCopyJobRunner.h"
#include "DwServicesExport.h"

DWSERVICES_EXPORT void SetInterruptedCopyShrinker(copyengine::CCopyJobRunner::Shrinker shrinker);
