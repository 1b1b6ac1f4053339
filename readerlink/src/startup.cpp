// Library start-up. The reader's original platform had to start its socket
// layer when the library was loaded and refused to load without it; POSIX
// sockets need no start-up, so the rule is kept as a load-time step that
// cannot fail (and shows nothing).

namespace {

struct ReaderLinkApp {
    ReaderLinkApp() { (void)InitInstance(); }
    static bool InitInstance()
    {
        // Nothing to start. TransportMode is constant-initialised to TCP, so
        // it is right even for an open made from another load-time initialiser.
        return true;
    }
};

const ReaderLinkApp theApp;

}  // namespace
