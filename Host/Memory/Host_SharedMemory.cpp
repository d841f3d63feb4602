/*
 * Shares memory between processes through an anonymous file: one side creates, sizes and maps it,
 * and the other maps the same file from the inherited descriptor.
 */
#include "Host/Memory/Host_SharedMemory.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

void* Host_SharedMemory_Create(size_t bytes, int* descriptor, int* error) {
    // No close-on-exec: the descriptor is what the child inherits.
    const int fd = ::memfd_create("runner-block", 0);
    if (fd < 0) {
        *error = errno;
        return nullptr;
    }
    // A new memfd is empty; this gives it its length and makes the bytes read as zero.
    if (::ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        *error = errno;
        ::close(fd);
        return nullptr;
    }
    void* view = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        *error = errno;
        ::close(fd);
        return nullptr;
    }
    *descriptor = fd;
    return view;
}

// The descriptor stays open on success and on failure, so closing it is up to the caller.
void* Host_SharedMemory_MapInherited(int descriptor, size_t bytes, int* error) {
    struct stat info {};
    // For a negative descriptor fstat is not called, so errno would be stale and EBADF is given
    // instead.
    if (descriptor < 0 || ::fstat(descriptor, &info) != 0) {
        *error = descriptor < 0 ? EBADF : errno;
        return nullptr;
    }
    // Touching bytes past the end of a shorter file would raise SIGBUS.
    if (!S_ISREG(info.st_mode) || info.st_size < static_cast<off_t>(bytes)) {
        *error = EINVAL;
        return nullptr;
    }
    void* view = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    if (view == MAP_FAILED) {
        *error = errno;
        return nullptr;
    }
    return view;
}
