// Which build the suite runs against, how that build sees paths and names,
// and when a case that cannot run here is skipped.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace e2e {

// DATEMARK_TARGET=windows selects the Windows binary under Wine.
bool IsWindows();

// How many bytes of progress lines the program under test holds back when
// its standard output is a file or a pipe: 512 on Windows, 64 KiB on Linux.
std::size_t HeldOutputBytes();

// The number of entries whose progress lines, of about lineBytes for each
// entry's two, fill what the program holds back three times over, and never
// fewer than atLeast: a walk over them writes its output several times
// before it ends, so that a full pipe holds it up in the middle.
int EntriesFillingHeldOutput(std::size_t lineBytes, int atLeast);

// The path as the program under test sees it: unchanged on Linux, Z:\... with
// backslashes under Wine.
std::string ProgramPath(const std::string& linuxPath);

// The bytes that the program uses for a UTF-8 name: unchanged on Linux
// (UTF-8 locale), the CP932 bytes under Wine.
std::string ProgramBytes(const std::string& utf8);

// Converts between encodings with iconv; empty on failure.
std::string Convert(const std::string& text, const char* from, const char* to);

// Skips the current test with a clear reason, or fails it when
// DATEMARK_REQUIRE_WINDOWS=1 demands that nothing be skipped.
#define E2E_SKIP_OR_FAIL(reason)                                              \
    do {                                                                      \
        if (::e2e::SkipsAreFailures()) {                                     \
            FAIL() << "required but not possible here: " << (reason);        \
        }                                                                     \
        GTEST_SKIP() << (reason);                                             \
    } while (0)
bool SkipsAreFailures();

// Whether the suite runs as root, which mounting file systems, running as
// another user and reading past permission bits need.
bool IsRoot();

// Skips a case that needs root when the suite runs as another user, and
// says what root was needed for. Run as root, it never skips.
#define E2E_REQUIRE_ROOT(what)                                                \
    do {                                                                      \
        if (!::e2e::IsRoot()) {                                              \
            E2E_SKIP_OR_FAIL(std::string("needs root: ") + (what));          \
        }                                                                     \
    } while (0)

// Skips a case of an attack by another user on a run by root: it acts on
// the Linux build's own platform layer, and needs root for the run and the
// user nobody for the attacker.
#define E2E_REQUIRE_LINUX_ATTACK()                                            \
    do {                                                                      \
        if (::e2e::IsWindows()) {                                            \
            GTEST_SKIP() << "an attack by another user on a run by root is a Linux case"; \
        }                                                                     \
        E2E_REQUIRE_ROOT("the attacks need root for the run and the user nobody for the attacker"); \
    } while (0)

// Skips a case whose tool (a string literal) is not installed, or fails it
// where nothing may be skipped.
#define E2E_REQUIRE_TOOL(tool)                                                \
    do {                                                                      \
        if (::e2e::Shell("command -v " tool) != 0) {                         \
            E2E_SKIP_OR_FAIL(tool " is not installed");                      \
        }                                                                     \
    } while (0)

// The user id and group id of the user nobody.
uid_t NobodyUid();
gid_t NobodyGid();

}  // namespace e2e
