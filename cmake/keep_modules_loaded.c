/* Linked into the programs of the AddressSanitizer build only (cmake/Brelk.cmake).
 *
 * LeakSanitizer looks for leaks when the program ends. A module unloaded before then (Mesa's
 * GL driver and its vendor library go when the X connection closes) takes its globals with it,
 * so everything they still held is reported as leaked, from frames that can no longer be named
 * and so cannot be told apart or suppressed. Unloading nothing keeps those globals and names. */

int dlclose(void* handle);

int dlclose(void* handle) {
    (void)handle;
    return 0;
}
