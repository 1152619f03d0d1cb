// Fontconfig keeps part of its process-wide configuration where LeakSanitizer cannot see it,
// so every program that loads fonts and exits without FcFini() "leaks" it (a few hundred
// bytes, once). Calling FcFini() at exit is not an option while window threads may still use
// fonts. Linked into the test programs that draw text.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
