// CConvert2DynamicController: "Convert to Dynamic" of a basic disk. Offered for every writable
// basic MBR or GPT disk; when chosen it plans the conversion on the disks (nothing written): a
// disk that cannot become dynamic is refused in words that say why. Otherwise the confirmation
// says which volume each partition becomes and which group the disk joins, and the queued
// operation's model shows the disk as the dynamic disk it becomes.
#pragma once

#include "COperationControllerBase.h"

namespace panelhost {

class CConvert2DynamicController : public COperationControllerBase {
public:
    static const char* MomClassName() { return "CConvert2DynamicController"; }
    using COperationControllerBase::COperationControllerBase;
    bool IsApplicable(IManagerItem* item) override;
    IObject* DoUI(QWidget* parent) override;
};

}  // namespace panelhost
