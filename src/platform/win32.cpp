// The Windows implementation of platform.h: the byte-string ("A") Win32 calls
// that the rest of the program relies on, called as they are, but for the
// names that it reads from the system, which win32_names.cpp holds against
// their wide forms. These two files are the only ones that see <windows.h>.
// Our record SYSTEMTIME shares its name with the Windows one, which is
// therefore written ::SYSTEMTIME here.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

#include "platform/platform.h"

// The command line is cut by our own splitter from GetCommandLineA; the C
// runtime must not expand wildcards into its own argument vector first, which
// would list the whole directory for nothing before the run starts.
extern "C" {
int _dowildcard = 0;  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp) the runtime's own name
}

namespace platform {

namespace {

HANDLE StandardHandle(Stream stream) {
    return GetStdHandle(stream == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

// Longest module path that GetModuleFileNameA can hand out ("\\?\" paths
// included); the buffer grows up to this size.
constexpr DWORD kModulePathLimit = 32768;

}  // namespace

void StartUp() {
    // Nothing to set up: Windows hands out paths and takes message bytes in
    // the ANSI code page as it is, and the locale is never changed.
}

int RawCommandLine(std::string& commandLine, std::string& modulePath) {
    const char* line = GetCommandLineA();
    commandLine.assign(line != nullptr ? line : "");

    // GetModuleFileNameA truncates silently to the buffer (returning its full
    // size), so a result that fills the buffer means: try a larger one.
    modulePath.clear();
    for (DWORD size = MAX_PATH; size <= kModulePathLimit; size *= 2) {
        std::string buffer(size, '\0');
        DWORD length = GetModuleFileNameA(nullptr, buffer.data(), size);
        if (length == 0) {
            break;
        }
        if (length < size) {
            buffer.resize(length);
            modulePath.swap(buffer);
            break;
        }
    }
    return 1;
}

int AnsiLeadBytes(LeadByteTable& table) {
    table = LeadByteTable();
    CPINFO info;
    if (GetCPInfo(GetACP(), &info) == 0) {
        return 0;
    }
    // LeadByte holds inclusive (first, last) range pairs, ended by a pair of
    // zero bytes; a single-byte code page has none.
    for (int i = 0; i + 1 < MAX_LEADBYTES; i += 2) {
        unsigned first = info.LeadByte[i];
        unsigned last = info.LeadByte[i + 1];
        if (first == 0 && last == 0) {
            break;
        }
        for (unsigned byte = first; byte <= last && byte < 256; ++byte) {
            table.isLead[byte] = true;
        }
    }
    return 1;
}

Conventions BuildConventions() {
    return Conventions::Windows;
}

int ReadPathRules(PathRules& rules) {
    rules = PathRulesOf(Conventions::Windows, LeadByteTable());
    return AnsiLeadBytes(rules.leadBytes);
}

// Our record and the Windows one have the same fields under the same names.
template <typename To, typename From>
void CopyTimeFields(To& to, const From& from) {
    to.wYear = from.wYear;
    to.wMonth = from.wMonth;
    to.wDayOfWeek = from.wDayOfWeek;
    to.wDay = from.wDay;
    to.wHour = from.wHour;
    to.wMinute = from.wMinute;
    to.wSecond = from.wSecond;
    to.wMilliseconds = from.wMilliseconds;
}

void LocalTime(Moment& moment) {
    // The local fields are all that Windows converts; the instant is left
    // at zero.
    ::SYSTEMTIME now;
    GetLocalTime(&now);
    moment = Moment();
    CopyTimeFields(moment.localTime, now);
}

// Windows keeps nothing of a listed directory beyond the listing's prefix
// and its entries, so no listing holds one to end.
struct ListedDirectory {};

void EndListedDirectory(ListedDirectory* listed) {
    delete listed;  // NOLINT(cppcoreguidelines-owning-memory) never made here; a null one is nothing to end
}

namespace {

// The shell takes "?" and "*" in either of its paths as wildcards and acts on
// whatever they match, so no path that holds one reaches it, nor SetFileTime,
// whose path names one entry. No Windows name holds either, and neither is
// ever the second byte of a double-byte character in the code pages that
// Windows offers, so the bytes are looked at one by one.
bool HoldsWildcard(const std::string& path) {
    return path.find_first_of("?*") != std::string::npos;
}

// 1 when something stands under the path. The wide call is asked, since a
// byte-string call cuts its path at MAX_PATH where the shell may not have.
int PathExists(const std::string& path) {
    const int length = static_cast<int>(path.size());
    const int wideLength = MultiByteToWideChar(CP_ACP, 0, path.data(), length, nullptr, 0);
    if (wideLength <= 0) {
        return 0;
    }
    std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
    if (MultiByteToWideChar(CP_ACP, 0, path.data(), length, wide.data(), wideLength) != wideLength) {
        return 0;
    }
    return GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES ? 1 : 0;
}

// One shell request: one source, one destination, FOF_SILENT alone. The
// shell reports 0 when it has done the job, and the job is done once the
// destination is there.
int ShellOperation(UINT func, const std::string& source, const std::string& destination) {
    if (HoldsWildcard(source) || HoldsWildcard(destination)) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    // Each list is one path, then one NUL that ends it and one that ends the
    // list (the string's own terminator comes on top and is not needed).
    std::string from = source + std::string(2, '\0');
    std::string to = destination + std::string(2, '\0');

    SHFILEOPSTRUCTA request = {};
    request.hwnd = nullptr;
    request.wFunc = func;
    request.pFrom = from.c_str();
    request.pTo = to.c_str();
    // No progress display, but the shell's own confirmations and error
    // handling stay, so an existing destination is never silently replaced.
    request.fFlags = FOF_SILENT;
    const int result = SHFileOperationA(&request);
    if (result != 0) {
        // The shell returns its reason rather than leaving it for
        // GetLastError, so it is put there for LastFailure.
        SetLastError(static_cast<DWORD>(result));
        return 0;
    }
    // A shell that found nothing to act on may still report success; what
    // left no destination was not done, and the failed look says why.
    if (PathExists(destination) != 1) {
        return 0;
    }
    return 1;
}

// The path of an entry of the listing.
std::string EntryPath(const Listing& listing, std::size_t entry) {
    return listing.prefix + listing.matches.cFileName(entry);
}

// Sets a path's times to the local moment, converted as the system
// converts local time now.
int SetPathTimes(const std::string& path, const SYSTEMTIME& localTime) {
    if (HoldsWildcard(path)) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    ::SYSTEMTIME local;
    CopyTimeFields(local, localTime);

    FILETIME localFileTime;
    if (SystemTimeToFileTime(&local, &localFileTime) == 0) {
        return 0;
    }
    // Converted with the offset between local time and UTC that applies now.
    FILETIME utcFileTime;
    if (LocalFileTimeToFileTime(&localFileTime, &utcFileTime) == 0) {
        return 0;
    }

    // Checked on the path at the time of the call, so a folder just renamed
    // or copied with -f -t is opened as a folder.
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return 0;
    }
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        flags |= FILE_FLAG_BACKUP_SEMANTICS;  // the only way to open a folder
    }

    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    BOOL set = SetFileTime(file, &utcFileTime, &utcFileTime, &utcFileTime);
    // The reason of a failed SetFileTime outlives the close of the handle.
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (set == 0) {
        SetLastError(error);
        return 0;
    }
    return 1;
}

}  // namespace

namespace {

// Sets the new entry's times once the shell has done its job, on the new
// path, and says how that went.
void SetNewTimes(const std::string& destination, const Moment& newTimes, TimesOutcome& times) {
    times.set = SetPathTimes(destination, newTimes.localTime);
    if (times.set != 1) {
        times.failure = LastFailure();
    }
}

}  // namespace

int CopyEntry(const Listing& listing, std::size_t entry, const std::string& newName, const Moment* newTimes,
              int /*folderWorkers*/, TimesOutcome& times) {
    times = TimesOutcome();
    const std::string destination = listing.prefix + newName;
    const int done = ShellOperation(FO_COPY, EntryPath(listing, entry), destination);
    if (done == 1 && newTimes != nullptr) {
        SetNewTimes(destination, *newTimes, times);
    }
    return done;
}

int RenameEntry(const Listing& listing, std::size_t entry, const std::string& newName, const Moment* newTimes,
                TimesOutcome& times) {
    times = TimesOutcome();
    const std::string destination = listing.prefix + newName;
    const int done = ShellOperation(FO_RENAME, EntryPath(listing, entry), destination);
    if (done == 1 && newTimes != nullptr) {
        SetNewTimes(destination, *newTimes, times);
    }
    return done;
}

int CheckEntryTimes(const Listing& /*listing*/, std::size_t /*entry*/) {
    // The trial run is the Linux build's alone: nothing here asks.
    return 1;
}

int CheckCopyOrRename(const Listing& /*listing*/, std::size_t /*entry*/, const std::string& /*newName*/,
                      int /*copy*/, int /*withTimes*/, TimesOutcome& times) {
    // The trial run is the Linux build's alone: nothing here asks.
    times = TimesOutcome();
    times.set = 1;
    return 1;
}

int SetEntryTimes(const Listing& listing, std::size_t entry, const Moment& moment) {
    return SetPathTimes(EntryPath(listing, entry), moment.localTime);
}

int WriteStream(Stream stream, const char* bytes, std::size_t count) {
    HANDLE handle = StandardHandle(stream);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return 0;
    }
    // A pipe may take fewer bytes than offered, so write until all are out;
    // a failure (or a write that takes nothing) ends it unreported.
    while (count > 0) {
        DWORD chunk = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
        DWORD written = 0;
        if (WriteFile(handle, bytes, chunk, &written, nullptr) == 0 || written == 0) {
            return 0;
        }
        bytes += written;
        count -= written;
    }
    return 1;
}

// The walk stays in one thread: its acts and the console were made for one.
int ParallelWorkers(const Listing& /*listing*/, int /*copies*/) {
    return 1;
}

// Nothing is held: a console's Ctrl+C ends the run as it always did.
void BlockStopSignalsInThread() {}

void HoldStops(int /*hold*/) {}

int StopArrived() {
    return 0;
}

int CutOffByStop(const Failure& /*failure*/) {
    return 0;
}

int FailureMayPassAlone(const Failure& /*failure*/) {
    return 0;
}

void KeepStopNotice(const Listing& /*listing*/, const std::string& /*before*/, const std::string& /*after*/) {
    // A console's interrupt ends the process at once, with nothing removed.
}

// The listing is taken whole at its start, and no copy is ever taken back:
// the walk acts in one thread, in the order of the whole listing.
int StartListing(const std::string& searchPath, std::size_t prefixEnd, std::size_t currentDirectoryEnd,
                 Listing& listing) {
    return ListMatches(searchPath, prefixEnd, currentDirectoryEnd, listing);
}

ListingStep ListMore(Listing& /*listing*/, std::size_t /*most*/, int /*mayGrow*/) {
    return ListingStep::Complete;
}

Made LastMade() {
    return Made();
}

int TakeBackCopy(const Listing& /*listing*/, std::size_t /*entry*/, const std::string& /*newName*/,
                 const Made& /*made*/) {
    return 0;
}

void KeepHeldOutput(const char* /*bytes*/, std::size_t /*count*/) {
    // A console's interrupt ends the process as it stands, held bytes and
    // all, as the Windows runtime does for any program.
}

int IsCharacterDevice(Stream stream) {
    return GetFileType(StandardHandle(stream)) == FILE_TYPE_CHAR ? 1 : 0;
}

void ReadConsoleRules(ConsoleRules& rules) {
    // The streams are in text mode, and the catalogue's Shift-JIS bytes go
    // out as they are; the console shows them in its own output code page.
    rules.lineEnd = "\r\n";
    rules.form = CatalogueForm::StoredBytes;
    rules.heldOutputBytes = 512;
}

void ReadCommandRules(CommandRules& rules) {
    rules = CommandRulesOf(Conventions::Windows);
}

int ConvertCatalogueText(const std::string& shiftJisText, std::string& converted) {
    // Never needed here, since the stored bytes are written.
    converted = shiftJisText;
    return 1;
}

Failure LastFailure() {
    Failure failure;
    failure.code = static_cast<int>(GetLastError());
    char text[512];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  static_cast<DWORD>(failure.code), 0, text, sizeof text, nullptr);
    // The system's texts end in a line end, which a message adds itself.
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' ')) {
        --length;
    }
    failure.text.assign(text, length);
    return failure;
}

Failure PathTooLong() {
    // The console command names no reason, so the code alone is enough.
    Failure failure;
    failure.code = ERROR_FILENAME_EXCED_RANGE;
    return failure;
}

void EndProcess(int status) {
    ExitProcess(static_cast<UINT>(status));
}

}  // namespace platform
