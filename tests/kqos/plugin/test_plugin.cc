// A plug-in that the tests load by name through the OS layer.
extern "C" __attribute__((visibility("default"))) int kq_test_plugin_answer() { return PLUGIN_ANSWER; }
