// A library without a GetModule export.
extern "C" __attribute__((visibility("default"))) int NotAnEntry() { return 1; }
