// Lets the real libserialport open a pseudo-terminal as if it were a serial port, for tests and the
// indicator simulator. libserialport (Linux) refuses a pseudo-terminal twice: it looks the device up under
// /sys/class/tty/<name> (lstat, then readlink), where /dev/pts/N has no entry, and it reads and sets the
// modem lines (TIOCMGET, TIOCMBIS, TIOCMBIC), which a pseudo-terminal answers with ENOTTY. This file
// answers exactly those questions for /dev/pts/N: a sysfs entry that looks present, and fixed modem lines.
// Every other call passes through to the C library unchanged.
//
// Two ways to use it: linked straight into a test executable (its definitions then come before the C
// library's for libserialport, also in the sanitizer build) or as a shared library through LD_PRELOAD.
// The terminal itself never links it.

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr char kSysfsPtsPrefix[] = "/sys/class/tty/pts/";
// Any link that names neither a USB nor a Bluetooth device makes libserialport call the port native.
constexpr char kSysfsLinkTarget[] = "../../devices/virtual/tty/pts";
// Unix98 pseudo-terminal slaves use majors 136 to 143.
constexpr unsigned int kFirstPtsMajor = 136;
constexpr unsigned int kLastPtsMajor = 143;
// What a connected null-modem line would show: both sides ready, carrier present.
constexpr int kFixedModemLines = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;

template <typename Function> Function nextDefinition(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// True for "/sys/class/tty/pts/N" when /dev/pts/N is a character device.
bool isPseudoTerminalSysfsEntry(const char* path) {
    if (!path || std::strncmp(path, kSysfsPtsPrefix, sizeof kSysfsPtsPrefix - 1) != 0)
        return false;
    const char* number = path + sizeof kSysfsPtsPrefix - 1;
    if (*number == '\0' || std::strlen(number) > 9)
        return false;
    for (const char* c = number; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
    }
    char device[32];
    std::snprintf(device, sizeof device, "/dev/pts/%s", number);
    struct stat status {};
    return stat(device, &status) == 0 && S_ISCHR(status.st_mode);
}

bool isPseudoTerminalSlave(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode))
        return false;
    const unsigned int deviceMajor = major(status.st_rdev);
    return deviceMajor >= kFirstPtsMajor && deviceMajor <= kLastPtsMajor;
}

void describeSysfsLink(struct stat* status) {
    std::memset(status, 0, sizeof *status);
    status->st_mode = S_IFLNK | 0777;
    status->st_nlink = 1;
    status->st_size = static_cast<off_t>(sizeof kSysfsLinkTarget - 1);
}

} // namespace

extern "C" {

// The C library's symbol before glibc 2.33; libserialport 0.1.1 on Debian 12 still calls it for lstat.
int __lxstat(int version, const char* path, struct stat* status);

int __lxstat(int version, const char* path, struct stat* status) {
    if (isPseudoTerminalSysfsEntry(path)) {
        describeSysfsLink(status);
        return 0;
    }
    using Function = int (*)(int, const char*, struct stat*);
    static const Function next = nextDefinition<Function>("__lxstat");
    return next(version, path, status);
}

int lstat(const char* __restrict path, struct stat* __restrict status) __THROW {
    if (isPseudoTerminalSysfsEntry(path)) {
        describeSysfsLink(status);
        return 0;
    }
    using Function = int (*)(const char*, struct stat*);
    static const Function next = nextDefinition<Function>("lstat");
    return next(path, status);
}

ssize_t readlink(const char* __restrict path, char* __restrict buffer, size_t size) __THROW {
    if (isPseudoTerminalSysfsEntry(path)) {
        // Like readlink(2): no terminating zero, cut at `size`.
        const size_t length = std::min(size, sizeof kSysfsLinkTarget - 1);
        std::memcpy(buffer, kSysfsLinkTarget, length);
        return static_cast<ssize_t>(length);
    }
    using Function = ssize_t (*)(const char*, char*, size_t);
    static const Function next = nextDefinition<Function>("readlink");
    return next(path, buffer, size);
}

int ioctl(int fd, unsigned long request, ...) __THROW {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);

    using Function = int (*)(int, unsigned long, void*);
    static const Function next = nextDefinition<Function>("ioctl");
    const int callerErrno = errno;
    const int result = next(fd, request, argument);
    if (result != -1 || errno != ENOTTY)
        return result;
    const bool modemLineRequest =
        request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
    if (!modemLineRequest || !isPseudoTerminalSlave(fd))
        return result;
    if (request == TIOCMGET)
        *static_cast<int*>(argument) = kFixedModemLines;
    // Setting a modem line on a pseudo-terminal changes nothing and succeeds.
    errno = callerErrno;
    return 0;
}

} // extern "C"
