/* The body of the three forwarding DLLs: their exports are forwarders (see
 * the .def files), so all they need is an entry point. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
