// A statistics library that exports none of the names the binding looks for.
extern "C" __attribute__((visibility("default"))) int FakeUnrelatedExport() { return 0; }
