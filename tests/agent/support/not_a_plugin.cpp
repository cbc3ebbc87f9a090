// A shared library that is no device plug-in: it has no get_providers.
extern "C" int kpx_not_a_plugin() { return 42; }
