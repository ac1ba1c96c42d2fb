// A statistics library that exports only the event call (and a counter for the test).
#include <cstdint>

namespace {
int g_sent = 0;
}

extern "C" __attribute__((visibility("default"))) bool AliyunSendInfo(uint8_t, uint8_t, ...) {
    ++g_sent;
    return true;
}
extern "C" __attribute__((visibility("default"))) int FakeSentCount() { return g_sent; }
