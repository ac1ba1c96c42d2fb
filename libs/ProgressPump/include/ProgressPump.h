// The progress library: CCallBackOperate reports the progress of a long disk step to a
// caller-supplied callback and keeps the calling thread's event loop alive while it waits.
#pragma once

#include <cstdint>

#define DW_PROGRESSPUMP_EXPORT __attribute__((visibility("default")))

// One progress report: the kind of report and the current child operation's value (0-100).
struct tagOC_PARAM {
    uint32_t type;   // OC_TYPE_*
    uint32_t value;  // current value of the child operation
    uint32_t total;  // the value that means done (100)
    void* reserved;
};
enum : uint32_t { OC_TYPE_PROGRESS = 1, OC_TYPE_MESSAGE_LOOP = 2 };

// The caller's callback: returns 0 to go on.
using OC_CALLBACK = uint32_t (*)(tagOC_PARAM* param, void* context);

class DW_PROGRESSPUMP_EXPORT CCallBackOperate {
public:
    CCallBackOperate(OC_CALLBACK callback, void* context);

    // Serves the calling thread's pending Qt events (when it runs the application's event
    // loop) and tells the callback that the caller is still waiting.
    void DoMessageLoop();
    // Moves the child operation forward by `step`, capped at 100, and reports it.
    void IncrementCurChildOperation(uint32_t step);
    // Sets the child operation's value, capped at 100, and reports it.
    void SetCurChildOperationValue(uint32_t value);
    uint32_t GetCurChildOperationValue() const { return m_value; }

private:
    void Report(uint32_t type);

    OC_CALLBACK m_callback;
    void* m_context;
    uint32_t m_value = 0;
};
