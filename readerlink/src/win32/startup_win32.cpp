// Library start-up on Windows: the socket layer is started when the DLL is
// loaded. Without it no TCP connection can work, so a failure is shown to the
// user and the load fails: a program linked against the DLL does not start.
#include <winsock2.h>
#include <windows.h>

#include "resource.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    WSADATA data{};
    if (WSAStartup(MAKEWORD(1, 1), &data) == 0) {
        if (data.wVersion == MAKEWORD(1, 1))
            return TRUE;
        WSACleanup();
    }
    wchar_t text[128] = L"";
    if (LoadStringW(instance, IDS_SOCKETS_FAILED, text, 128) <= 0)
        lstrcpynW(text, L"Windows sockets failed to start.", 128);
    MessageBoxW(nullptr, text, L"ReaderLink", MB_OK | MB_ICONERROR);
    return FALSE;
}
