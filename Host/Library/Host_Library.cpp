/*
 * Loads shared objects through the dynamic loader and reports failures as a number with a text.
 * Open yields the handle that Symbol and Close take. An installed implementation replaces the
 * system one for callers of Host_Libraries.
 */
#include "Host/Library/Host_Library.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstring>

namespace {

class SystemLibraries final : public HostLibraries {
public:
    void* Open(const char* path, HostLibraryError* error) override {
        if (path == nullptr || path[0] != '/') {
            if (error) *error = HostLibraryError{EINVAL, "only absolute paths are loaded"};
            return nullptr;
        }
        // dlopen reports through dlerror and need not set errno, so an old value must be cleared
        // first. It is saved right after the call, before other calls can change it.
        errno = 0;
        void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        const int code = errno;
        if (library != nullptr) return library;
        if (error) {
            const char* text = dlerror();
            // A file the loader read and refused sets no number of its own.
            *error = HostLibraryError{code != 0 ? code : ENOEXEC, text != nullptr ? text : ""};
        }
        return nullptr;
    }

    void* Symbol(void* library, const char* name) override {
        if (library == nullptr || name == nullptr) return nullptr;
        return dlsym(library, name);
    }

    void Close(void* library) override {
        if (library != nullptr) dlclose(library);
    }
};

SystemLibraries g_system;
// Not owned; null selects g_system.
HostLibraries* g_installed = nullptr;

}  // namespace

HostLibraries& Host_Libraries() { return g_installed != nullptr ? *g_installed : g_system; }

void Host_Libraries_Install(HostLibraries* libraries) { g_installed = libraries; }
