// The POSIX implementation of the platform operations. It does on Linux the
// job that the Win32 calls do on Windows, with one rule above all: an
// existing entry is never replaced, and a copy that fails leaves nothing
// behind that it created.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif

#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>

namespace platform {

namespace {

enum class Codeset { SingleByte, Utf8, DoubleByte };

bool localeKnown = false;
Codeset codeset = Codeset::SingleByte;
LeadByteTable leadTable;

// Compares codeset names as their spellings vary: case, "-" and "_" aside.
std::string NormalCodesetName(const char* name) {
    std::string out;
    for (; *name != '\0'; ++name) {
        char c = *name;
        if (c == '-' || c == '_') {
            continue;
        }
        out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return out;
}

bool SameName(const char* name, const char* normalName) {
    return NormalCodesetName(name) == normalName;
}

bool IsShiftJisCodeset(const char* name) {
    return SameName(name, "SHIFTJIS") || SameName(name, "SJIS") || SameName(name, "CP932") ||
           SameName(name, "WINDOWS31J");
}

// The byte length of the character that starts at s (at most n bytes left).
std::size_t CharWidth(const char* s, std::size_t n) {
    unsigned char b = static_cast<unsigned char>(*s);
    std::size_t width = 1;
    if (codeset == Codeset::DoubleByte) {
        width = leadTable.isLead[b] ? 2 : 1;
    } else if (codeset == Codeset::Utf8) {
        width = b >= 0xF0 && b <= 0xF7 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        if (b > 0xF7) {
            width = 1;
        }
        for (std::size_t i = 1; i < width && i < n; ++i) {
            if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
                return i;
            }
        }
    }
    return width < n ? width : n;
}

// Matches a name against a last component in which * stands for any run of
// characters and ? for exactly one; everything else compares byte for byte.
bool WildcardMatch(const char* pattern, std::size_t patternLength, const char* name, std::size_t nameLength) {
    std::size_t p = 0;
    std::size_t s = 0;
    std::size_t starPattern = 0;
    std::size_t starName = 0;
    bool haveStar = false;
    while (s < nameLength) {
        if (p < patternLength) {
            std::size_t pw = CharWidth(pattern + p, patternLength - p);
            std::size_t sw = CharWidth(name + s, nameLength - s);
            if (pw == 1 && pattern[p] == '*') {
                haveStar = true;
                starPattern = ++p;
                starName = s;
                continue;
            }
            if (pw == 1 && pattern[p] == '?') {
                p += 1;
                s += sw;
                continue;
            }
            if (pw == sw && std::memcmp(pattern + p, name + s, pw) == 0) {
                p += pw;
                s += sw;
                continue;
            }
        }
        if (!haveStar) {
            return false;
        }
        starName += CharWidth(name + starName, nameLength - starName);
        s = starName;
        p = starPattern;
    }
    while (p < patternLength && pattern[p] == '*') {
        ++p;
    }
    return p == patternLength;
}

// Splits a search path into the directory to list and the last component,
// at the last "/" or "\" that is not part of a double-byte character.
void SplitSearchPath(const std::string& searchPath, std::string& directory, std::string& pattern) {
    std::size_t lastSeparator = std::string::npos;
    for (std::size_t i = 0; i < searchPath.size();) {
        char c = searchPath[i];
        if (c == '/' || c == '\\') {
            lastSeparator = i;
        }
        i += (codeset == Codeset::DoubleByte) ? CharWidth(searchPath.c_str() + i, searchPath.size() - i) : 1;
    }
    if (lastSeparator == std::string::npos) {
        directory = ".";
        pattern = searchPath;
        return;
    }
    directory = searchPath.substr(0, lastSeparator + 1);
    pattern = searchPath.substr(lastSeparator + 1);
}

bool HasWildcard(const std::string& pattern) {
    for (std::size_t i = 0; i < pattern.size();) {
        std::size_t w = CharWidth(pattern.c_str() + i, pattern.size() - i);
        if (w == 1 && (pattern[i] == '*' || pattern[i] == '?')) {
            return true;
        }
        i += w;
    }
    return false;
}

// The folder bit of an entry as stat(2) sees it, so that a link to a folder
// counts as a folder. The listing's type settles most entries without a call.
std::uint32_t EntryAttributes(int directoryFd, const char* name, unsigned char type) {
    if (type == DT_DIR) {
        return kFolderAttribute;
    }
    if (type != DT_LNK && type != DT_UNKNOWN) {
        return 0;
    }
    struct stat st;
    if (fstatat(directoryFd, name, &st, 0) == 0 && S_ISDIR(st.st_mode)) {
        return kFolderAttribute;
    }
    return 0;
}

void AddMatch(MatchList& matches, const char* name, std::uint32_t attributes, bool listedAsFile) {
    FindEntry entry;
    entry.nameOffset = static_cast<std::uint32_t>(matches.names.size());
    entry.dwFileAttributes = attributes;
    entry.listedAsFile = listedAsFile ? 1 : 0;
    matches.names.append(name);
    matches.names.push_back('\0');
    matches.entries.push_back(entry);
}

// Lists the entries that the search path matches; stops after the first when
// firstOnly is set. Returns 1 when at least one entry matched.
int Search(const std::string& searchPath, MatchList* matches) {
    std::string directory;
    std::string pattern;
    SplitSearchPath(searchPath, directory, pattern);
    if (pattern.empty()) {
        return 0;
    }
    if (!HasWildcard(pattern)) {
        // A plain name matches only the entry of exactly that name, so one
        // look-up replaces the listing of a possibly large directory.
        std::string path = directory + pattern;
        struct stat st;
        if (fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return 0;
        }
        if (matches != nullptr) {
            std::uint32_t attributes = 0;
            if (S_ISDIR(st.st_mode)) {
                attributes = kFolderAttribute;
            } else if (S_ISLNK(st.st_mode)) {
                attributes = EntryAttributes(AT_FDCWD, path.c_str(), DT_LNK);
            }
            AddMatch(*matches, pattern.c_str(), attributes, S_ISREG(st.st_mode));
        }
        return 1;
    }
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) {
        return 0;
    }
    int found = 0;
    const int directoryFd = dirfd(dir);
    for (;;) {
        errno = 0;
        struct dirent* entry = readdir(dir);
        if (entry == nullptr) {
            break;
        }
        if (!WildcardMatch(pattern.data(), pattern.size(), entry->d_name, std::strlen(entry->d_name))) {
            continue;
        }
        found = 1;
        if (matches == nullptr) {
            break;
        }
        AddMatch(*matches, entry->d_name, EntryAttributes(directoryFd, entry->d_name, entry->d_type),
                 entry->d_type == DT_REG);
    }
    closedir(dir);
    return found;
}

// --- Copying -------------------------------------------------------------

// What a copy has created so far, so that a failure can remove exactly that.
struct Created {
    std::string path;
    bool isDirectory;
};

void RemoveCreated(std::vector<Created>& created) {
    for (std::size_t i = created.size(); i > 0; --i) {
        const Created& item = created[i - 1];
        if (item.isDirectory) {
            rmdir(item.path.c_str());
        } else {
            unlink(item.path.c_str());
        }
    }
    created.clear();
}

bool WriteAll(int fd, const char* bytes, std::size_t count) {
    while (count > 0) {
        ssize_t written = write(fd, bytes, count);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

// Copies the data of an open regular file into a new, empty file.
bool CopyData(int from, int to, off_t size) {
    off_t done = 0;
    while (done < size) {
        ssize_t copied = copy_file_range(from, nullptr, to, nullptr, static_cast<std::size_t>(size - done), 0);
        if (copied < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (done == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                              errno == EPERM)) {
                break;  // no kernel copy here: the read loop does it all
            }
            return false;
        }
        if (copied == 0) {
            break;  // the source became shorter; what follows reads the rest
        }
        done += copied;
    }
    // The read loop finishes what the kernel copy did not do, and reads to
    // the end so that a source that grew is copied whole.
    static char buffer[1 << 17];
    for (;;) {
        ssize_t got = read(from, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (got == 0) {
            return true;
        }
        if (!WriteAll(to, buffer, static_cast<std::size_t>(got))) {
            return false;
        }
    }
}

// Copies an open regular source into a destination that must not exist.
bool CopyOpenFile(int from, const struct stat& st, const std::string& destination, std::vector<Created>& created) {
    int to = open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (to < 0) {
        return false;
    }
    created.push_back({destination, false});
    bool ok = CopyData(from, to, st.st_size);
    if (ok) {
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1] = st.st_mtim;
        ok = fchmod(to, st.st_mode & 0777) == 0 && futimens(to, times) == 0;
    }
    if (close(to) != 0) {
        ok = false;
    }
    return ok;
}

bool CopyFileAt(const std::string& source, bool followLink, const std::string& destination,
                std::vector<Created>& created) {
    // O_NONBLOCK keeps the open from waiting on a FIFO or a device that
    // slipped in; only a regular file is read.
    int flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    int from = open(source.c_str(), flags);
    if (from < 0) {
        return false;
    }
    struct stat st;
    // O_NONBLOCK has no effect on a regular file, so it is left set rather
    // than cleared with two more calls per copied file.
    bool ok = fstat(from, &st) == 0 && S_ISREG(st.st_mode);
    ok = ok && CopyOpenFile(from, st, destination, created);
    close(from);
    return ok;
}

bool CopyTree(const std::string& source, const struct stat& sourceStat, const std::string& destination,
              std::vector<Created>& created);

bool CopyTreeEntry(const std::string& source, const std::string& destination, std::vector<Created>& created) {
    struct stat st;
    if (lstat(source.c_str(), &st) != 0) {
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        // Links inside a copied folder are copied as links, never followed.
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        ssize_t length = readlink(source.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
            return false;
        }
        target.resize(static_cast<std::size_t>(length));
        if (symlink(target.c_str(), destination.c_str()) != 0) {
            return false;
        }
        created.push_back({destination, false});
        return true;
    }
    if (S_ISDIR(st.st_mode)) {
        return CopyTree(source, st, destination, created);
    }
    if (S_ISREG(st.st_mode)) {
        return CopyFileAt(source, false, destination, created);
    }
    if (S_ISFIFO(st.st_mode)) {
        if (mkfifo(destination.c_str(), st.st_mode & 0777) != 0) {
            return false;
        }
        created.push_back({destination, false});
        return true;
    }
    return false;  // sockets and devices are not copied
}

bool CopyTree(const std::string& source, const struct stat& sourceStat, const std::string& destination,
              std::vector<Created>& created) {
    if (mkdir(destination.c_str(), 0700) != 0) {
        return false;
    }
    created.push_back({destination, true});
    DIR* dir = opendir(source.c_str());
    if (dir == nullptr) {
        return false;
    }
    bool ok = true;
    for (;;) {
        errno = 0;
        struct dirent* entry = readdir(dir);
        if (entry == nullptr) {
            ok = ok && errno == 0;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        if (!CopyTreeEntry(source + "/" + entry->d_name, destination + "/" + entry->d_name, created)) {
            ok = false;
            break;
        }
    }
    closedir(dir);
    if (ok) {
        // The folder's own mode is set last, so that a read-only source folder
        // still lets its contents be written into the copy.
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1] = sourceStat.st_mtim;
        ok = chmod(destination.c_str(), sourceStat.st_mode & 0777) == 0 &&
             utimensat(AT_FDCWD, destination.c_str(), times, 0) == 0;
    }
    return ok;
}

int Copy(const std::string& source, const std::string& destination) {
    struct stat st;
    if (stat(source.c_str(), &st) != 0) {
        return errno != 0 ? errno : 1;
    }
    std::vector<Created> created;
    bool ok = false;
    if (S_ISDIR(st.st_mode)) {
        ok = CopyTree(source, st, destination, created);
    } else if (S_ISREG(st.st_mode)) {
        ok = CopyFileAt(source, true, destination, created);
    }
    if (!ok) {
        RemoveCreated(created);
        return 1;
    }
    return 0;
}

int Rename(const std::string& source, const std::string& destination) {
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return errno;
    }
    // Without an exclusive rename, a file is given its new name by a link,
    // which fails on an existing name, and then loses the old one. A folder
    // cannot be linked, and is rather left as it is than risk a replace.
    struct stat st;
    if (lstat(source.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        return 1;
    }
    if (link(source.c_str(), destination.c_str()) != 0) {
        return errno != 0 ? errno : 1;
    }
    if (unlink(source.c_str()) != 0) {
        int saved = errno;
        unlink(destination.c_str());
        return saved != 0 ? saved : 1;
    }
    return 0;
}

int FdOf(Stream stream) {
    return stream == Stream::Output ? STDOUT_FILENO : STDERR_FILENO;
}

}  // namespace

void StartUp() {
    localeKnown = std::setlocale(LC_CTYPE, "") != nullptr;
    // A write past a file-size limit or into a closed pipe must fail as a
    // call, so that the entry fails and the run goes on, rather than end the
    // process by a signal.
    // Setting SIG_IGN for a valid signal cannot fail, so the results are not read.
    std::signal(SIGXFSZ, SIG_IGN);  // NOLINT(cert-err33-c) cannot fail, see above
    std::signal(SIGPIPE, SIG_IGN);  // NOLINT(cert-err33-c) cannot fail, see above

    leadTable = LeadByteTable();
    codeset = Codeset::SingleByte;
    const char* name = nl_langinfo(CODESET);
    if (name != nullptr && SameName(name, "UTF8")) {
        codeset = Codeset::Utf8;
    } else if (MB_CUR_MAX > 1) {
        // A double-byte codeset: a lead byte is one that leaves a character
        // incomplete on its own.
        for (int b = 0x80; b <= 0xFF; ++b) {
            char byte = static_cast<char>(b);
            std::mbstate_t state{};
            if (std::mbrlen(&byte, 1, &state) == static_cast<std::size_t>(-2)) {
                leadTable.isLead[b] = true;
                codeset = Codeset::DoubleByte;
            }
        }
    }
}

int GetRawCommandLine(std::string& /*commandLine*/, std::string& /*modulePath*/) {
    return 0;
}

int GetAnsiLeadBytes(LeadByteTable& table) {
    table = leadTable;
    return localeKnown ? 1 : 0;
}

char PathSeparator() {
    return '/';
}

int GetCurrentDirectoryA(std::string& directory) {
    std::vector<char> buffer(4096);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size()) != nullptr) {
            directory.assign(buffer.data());
            return 1;
        }
        if (errno != ERANGE || buffer.size() > (1u << 20)) {
            return 0;
        }
        buffer.resize(buffer.size() * 2);
    }
}

void GetLocalTime(SYSTEMTIME& localTime) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    localTime.wYear = static_cast<std::uint16_t>(local.tm_year + 1900);
    localTime.wMonth = static_cast<std::uint16_t>(local.tm_mon + 1);
    localTime.wDayOfWeek = static_cast<std::uint16_t>(local.tm_wday);
    localTime.wDay = static_cast<std::uint16_t>(local.tm_mday);
    localTime.wHour = static_cast<std::uint16_t>(local.tm_hour);
    localTime.wMinute = static_cast<std::uint16_t>(local.tm_min);
    localTime.wSecond = static_cast<std::uint16_t>(local.tm_sec);
    localTime.wMilliseconds = static_cast<std::uint16_t>(now.tv_nsec / 1000000);
}

int AnyMatch(const std::string& searchPath) {
    return Search(searchPath, nullptr);
}

int ListMatches(const std::string& searchPath, MatchList& matches) {
    matches.names.clear();
    matches.entries.clear();
    return Search(searchPath, &matches);
}

int SHFileOperationA(ShellFunc func, const std::string& source, const std::string& destination) {
    return func == ShellFunc::Copy ? Copy(source, destination) : Rename(source, destination);
}

int SetFileTimeFromLocal(const std::string& path, const SYSTEMTIME& localTime, int listedAsFile) {
    // The local moment as seconds, read as if it were UTC, then moved to UTC
    // by the offset that applies now.
    if (localTime.wMonth < 1 || localTime.wMonth > 12 || localTime.wDay < 1 || localTime.wDay > 31 ||
        localTime.wHour > 23 || localTime.wMinute > 59 || localTime.wSecond > 59 ||
        localTime.wMilliseconds > 999 || localTime.wYear < 1601) {
        return 0;
    }
    struct tm fields {};
    fields.tm_year = localTime.wYear - 1900;
    fields.tm_mon = localTime.wMonth - 1;
    fields.tm_mday = localTime.wDay;
    fields.tm_hour = localTime.wHour;
    fields.tm_min = localTime.wMinute;
    fields.tm_sec = localTime.wSecond;
    time_t asIfUtc = timegm(&fields);
    time_t now = time(nullptr);
    struct tm current;
    if (localtime_r(&now, &current) == nullptr) {
        return 0;
    }
    struct timespec times[2];
    times[0].tv_sec = asIfUtc - current.tm_gmtoff;
    times[0].tv_nsec = static_cast<long>(localTime.wMilliseconds) * 1000000L;
    times[1] = times[0];

    // An entry that the listing showed as a plain file is opened for writing
    // at once, which saves a stat per entry. Should it have become a folder,
    // a FIFO or a device since, this open is one that cannot block or read
    // (a folder or a FIFO without a reader refuses it), and whenever it
    // fails the full test below decides, as for any other entry.
    if (listedAsFile == 1) {
        int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            int result = futimens(fd, times) == 0 ? 1 : 0;
            close(fd);
            return result;
        }
    }

    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        return 0;
    }
    // As on Windows, the times are set through a handle opened for writing,
    // so an entry that the user may not write to fails and keeps its times.
    if (S_ISREG(st.st_mode)) {
        int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            return 0;
        }
        int result = futimens(fd, times) == 0 ? 1 : 0;
        close(fd);
        return result;
    }
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        return 0;
    }
    if (S_ISDIR(st.st_mode)) {
        int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            return 0;
        }
        int result = futimens(fd, times) == 0 ? 1 : 0;
        close(fd);
        return result;
    }
    // A FIFO, socket or device is never opened: opening one can block.
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 ? 1 : 0;
}

void WriteFile(Stream stream, const char* bytes, std::size_t count) {
    WriteAll(FdOf(stream), bytes, count);
}

int IsCharacterDevice(Stream stream) {
    struct stat st;
    return fstat(FdOf(stream), &st) == 0 && S_ISCHR(st.st_mode) ? 1 : 0;
}

std::string ConvertCatalogueText(Stream stream, const std::string& shiftJisText) {
    if (isatty(FdOf(stream)) != 1) {
        return shiftJisText;
    }
    const char* name = nl_langinfo(CODESET);
    if (name == nullptr || IsShiftJisCodeset(name)) {
        return shiftJisText;
    }
    iconv_t converter = iconv_open(name, "CP932");
    // iconv_open reports failure as (iconv_t)-1, so the cast is the API's own.
    if (converter == reinterpret_cast<iconv_t>(-1)) {  // NOLINT(performance-no-int-to-ptr) see above
        return shiftJisText;
    }
    std::string out(shiftJisText.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(shiftJisText.data());
    std::size_t inLeft = shiftJisText.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    std::size_t result = iconv(converter, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(converter);
    if (result == static_cast<std::size_t>(-1) || inLeft != 0) {
        return shiftJisText;  // a codeset that cannot show the text gets the exact bytes
    }
    out.resize(out.size() - outLeft);
    return out;
}

void ExitProcess(int status) {
    std::exit(status);
}

}  // namespace platform
