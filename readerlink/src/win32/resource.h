// Resource numbers of ReaderLink.dll.
#pragma once

#define IDS_SOCKETS_FAILED 101  // shown when the socket layer cannot start
