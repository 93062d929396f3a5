// Which build the suite runs against, and how that build sees paths.
#include "target.h"

#include <grp.h>
#include <iconv.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace e2e {

namespace {

// An unset variable matches no value, not even an empty one, and the comparison is exact,
// including case.
bool EnvIs(const char* name, const char* value) {
    const char* set = std::getenv(name);
    return set != nullptr && std::string(set) == value;
}

}  // namespace

bool IsWindows() {
    return EnvIs("DATEMARK_TARGET", "windows");
}

std::size_t HeldOutputBytes() {
    return IsWindows() ? 512 : std::size_t{64} << 10;
}

int EntriesFillingHeldOutput(std::size_t lineBytes, int atLeast) {
    // The division rounds down, so one is added: at 100 bytes an entry, Linux gives 196608 / 100 =
    // 1966, then 1967. lineBytes must not be zero.
    return std::max(atLeast, static_cast<int>(3 * HeldOutputBytes() / lineBytes) + 1);
}

bool SkipsAreFailures() {
    return EnvIs("DATEMARK_REQUIRE_WINDOWS", "1");
}

bool IsRoot() {
    return geteuid() == 0;
}

std::string Convert(const std::string& text, const char* from, const char* to) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return std::string();
    }
    // Room for text that grows in conversion; if it still ran out, iconv would fail and the result
    // would be empty.
    std::string out(text.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char* outPtr = &out[0];
    std::size_t outLeft = out.size();
    std::size_t result = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    // Input that is invalid or cut off inside a character also ends here, and what was already
    // converted is dropped.
    if (result == static_cast<std::size_t>(-1)) {
        return std::string();
    }
    // iconv lowered outLeft by what it wrote: three ASCII letters leave 25 of 28 bytes, so 3
    // remain.
    out.resize(out.size() - outLeft);
    return out;
}

std::string ProgramPath(const std::string& linuxPath) {
    if (!IsWindows()) {
        return linuxPath;
    }
    std::string path = "Z:" + linuxPath;
    // Done while the text is UTF-8, where a slash byte is never part of a longer character.
    std::replace(path.begin(), path.end(), '/', '\\');
    return ProgramBytes(path);
}

std::string ProgramBytes(const std::string& utf8) {
    if (!IsWindows()) {
        return utf8;
    }
    return Convert(utf8, "UTF-8", "CP932");
}

uid_t NobodyUid() {
    struct passwd* pw = getpwnam("nobody");
    return pw != nullptr ? pw->pw_uid : 65534;
}

gid_t NobodyGid() {
    struct group* gr = getgrnam("nogroup");
    // Systems without a group of this name get the fallback number.
    return gr != nullptr ? gr->gr_gid : 65534;
}

}  // namespace e2e
