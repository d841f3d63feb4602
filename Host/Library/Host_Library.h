// Native libraries: shared objects loaded into the process, their entry points looked up by name,
// and unloaded again. Only absolute paths are loaded, so that the system's library search (its
// path variables, its cache, the working directory) never decides which file runs; the runner
// decides which paths may be loaded at all.
#pragma once

#include <string>

// Why a load failed: the system's error number when it gave one (0 otherwise) and its text.
struct HostLibraryError {
    int code = 0;
    std::string text;
};

class HostLibraries {
public:
    virtual ~HostLibraries() = default;
    // Loads the library at an absolute path with every symbol bound at once and kept local to it;
    // null (with the reason) for a relative path or a file the system cannot load. Loading a path
    // already loaded gives the same library again, which then needs one more Close.
    virtual void* Open(const char* absolutePath, HostLibraryError* error) = 0;
    // The address of an exported symbol, or null.
    virtual void* Symbol(void* library, const char* name) = 0;
    // Gives up one load of the library (null is ignored).
    virtual void Close(void* library) = 0;
};

// The system's loader unless another was installed.
HostLibraries& Host_Libraries();
// Installs the loader that Host_Libraries answers (null goes back to the system's). The caller
// keeps it alive while installed.
void Host_Libraries_Install(HostLibraries* libraries);
