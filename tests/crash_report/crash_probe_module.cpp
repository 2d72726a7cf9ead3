// A loadable module of the crash probe (never shipped): its crash happens in code that is not
// the executable's, as the desktop program's does in its module.
int* volatile g_module_nowhere = nullptr;

extern "C" __attribute__((noinline, visibility("default"))) void probe_module_write_through_null() {
  *g_module_nowhere = 42;
  asm volatile("" ::: "memory");
}
