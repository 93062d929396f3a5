// The names that the Windows build reads from the system, each held against
// its wide form: the command line as typed, the current directory and the
// entries of a listing. The byte-string calls hand out what the ANSI code
// page's best fit makes of a name ("e" for "é", "\" for "¥", "?" for what it
// cannot show at all), which may name another file, another folder or a
// wildcard; here each name is converted from the wide one with no best fit,
// so that only a name that the code page holds exactly is taken as it is.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cwchar>
#include <string>

#include "platform/platform.h"

namespace platform {

namespace {

// Converts wide text to the ANSI code page with no best fit and no default
// character. Returns 1 and the bytes when every character is one that the
// code page holds exactly, which converting back proves; 0 otherwise.
int ExactAnsi(const wchar_t* text, int length, std::string& bytes) {
    bytes.clear();
    if (length == 0) {
        return 1;
    }
    const UINT codePage = GetACP();
    // UTF-8 holds every character but a lone surrogate, and takes neither
    // the flag nor the question whether the default character was used.
    const bool utf8 = codePage == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* askUsedDefault = utf8 ? nullptr : &usedDefault;
    const int size = WideCharToMultiByte(codePage, flags, text, length, nullptr, 0, nullptr, askUsedDefault);
    if (size <= 0) {
        return 0;
    }
    bytes.resize(static_cast<std::size_t>(size));
    usedDefault = FALSE;
    if (WideCharToMultiByte(codePage, flags, text, length, bytes.data(), size, nullptr, askUsedDefault) != size ||
        usedDefault != FALSE) {
        bytes.clear();
        return 0;
    }
    std::wstring back(static_cast<std::size_t>(length), L'\0');
    if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, back.data(), length) != length ||
        back.compare(0, back.size(), text, static_cast<std::size_t>(length)) != 0) {
        bytes.clear();
        return 0;
    }
    return 1;
}

// 1 when a path that ends in this name names the entry itself: the name
// holds no wildcard and no separator, which no Windows name holds, and does
// not end in a dot or a blank, which the system drops from a path, so that
// "x." would name "x" and "..." the folder it lies in. "." and ".." are the
// walk's to pass over.
int PathCarriesName(const wchar_t* name) {
    if (std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0) {
        return 1;
    }
    const std::size_t length = std::wcslen(name);
    if (length == 0 || std::wcspbrk(name, L"\\/?*") != nullptr) {
        return 0;
    }
    return name[length - 1] == L'.' || name[length - 1] == L' ' ? 0 : 1;
}

// The wide search over the same search path, read one entry behind the other
// as the byte-string search is read, so that both list the same directory
// in the same order: the byte-string calls are the wide ones with each name
// converted. An entry whose two forms do not agree is never taken, so a
// directory that changes between the two searches can only cost a name that
// was listed, never lead to one that was not.
struct WideSearch {
    HANDLE handle = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW entry = {};
    bool atEntry = false;
};

void OpenWideSearch(WideSearch& search, const std::string& searchPath) {
    const int length = static_cast<int>(searchPath.size());
    const int wideLength = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, searchPath.data(), length, nullptr, 0);
    if (wideLength <= 0) {
        return;
    }
    std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, searchPath.data(), length, wide.data(), wideLength) !=
        wideLength) {
        return;
    }
    search.handle = FindFirstFileW(wide.c_str(), &search.entry);
    search.atEntry = search.handle != INVALID_HANDLE_VALUE;
}

// 1 when the byte-string entry's cFileName is exactly the real name of the
// wide search's entry at the same place, of the same type, and a path made
// with it names that entry; the wide search moves on to its next entry.
int NamesTheEntry(WideSearch& search, const WIN32_FIND_DATAA& entry) {
    if (!search.atEntry) {
        return 0;
    }
    std::string exact;
    const int named = ((entry.dwFileAttributes ^ search.entry.dwFileAttributes) & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                      ExactAnsi(search.entry.cFileName, static_cast<int>(std::wcslen(search.entry.cFileName)),
                                exact) == 1 &&
                      exact == entry.cFileName && PathCarriesName(search.entry.cFileName) == 1;
    search.atEntry = FindNextFileW(search.handle, &search.entry) != 0;
    return named;
}

void CloseWideSearch(WideSearch& search) {
    if (search.handle != INVALID_HANDLE_VALUE) {
        FindClose(search.handle);
    }
}

}  // namespace

int TypedCommandLine(std::string& line, std::size_t& heldFrom) {
    line.clear();
    heldFrom = 0;
    const wchar_t* wide = GetCommandLineW();
    if (wide == nullptr || ExactAnsi(wide, static_cast<int>(std::wcslen(wide)), line) == 1) {
        return 1;
    }
    // One character at a time, a surrogate pair as one, so that every
    // character that the code page holds keeps its bytes in their place.
    std::string bytes;
    for (const wchar_t* at = wide; *at != L'\0';) {
        const int length = IS_HIGH_SURROGATE(at[0]) && IS_LOW_SURROGATE(at[1]) ? 2 : 1;
        if (ExactAnsi(at, length, bytes) == 1) {
            line += bytes;
        } else {
            line += '?';
            heldFrom = line.size();
        }
        at += length;
    }
    return 1;
}

int CurrentDirectory(std::string& directory) {
    // The directory is read into 260 bytes. The call returns the length without the NUL
    // when the path fits, and the size it would need (NUL included, so at
    // least 261) when it does not; a path that does not fit counts as failure.
    char buffer[MAX_PATH];
    DWORD length = GetCurrentDirectoryA(MAX_PATH, buffer);
    if (length == 0 || length > MAX_PATH - 1) {
        if (length != 0) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);  // it exists, but does not fit
        }
        directory.clear();
        return 0;
    }
    directory.assign(buffer, length);
    // Each wide character takes at least one byte, so the wide name fits in
    // as many characters as its bytes took. One that the code page does not
    // hold exactly would lead the run into the folder of its best-fit name.
    wchar_t wide[MAX_PATH];
    const DWORD wideLength = GetCurrentDirectoryW(MAX_PATH, wide);
    std::string exact;
    if (wideLength == 0 || wideLength > MAX_PATH - 1 || ExactAnsi(wide, static_cast<int>(wideLength), exact) != 1 ||
        exact != directory) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        directory.clear();
        return 0;
    }
    return 1;
}

// The search path is handed to the system whole, as the current directory's
// name and the target joined, so currentDirectoryEnd is not needed, and a
// search that fails is always one that found nothing.
int AnyMatch(const std::string& searchPath, std::size_t /*prefixEnd*/, std::size_t /*currentDirectoryEnd*/,
             SearchFailure& failure) {
    failure = SearchFailure();
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA(searchPath.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        return 0;
    }
    FindClose(search);
    return 1;
}

int ListMatches(const std::string& searchPath, std::size_t prefixEnd, std::size_t /*currentDirectoryEnd*/,
                Listing& listing) {
    MatchList& matches = listing.matches;
    matches.names.clear();
    matches.entries.clear();
    listing.prefix.assign(searchPath, 0, prefixEnd);
    listing.failure = SearchFailure();
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA(searchPath.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        return 0;
    }
    WideSearch wide;
    OpenWideSearch(wide, searchPath);
    do {
        FindEntry found;
        found.nameOffset = matches.names.size();
        found.dwFileAttributes = entry.dwFileAttributes;
        found.unnamable = NamesTheEntry(wide, entry) == 1 ? 0 : 1;
        matches.names.append(entry.cFileName);
        matches.names.push_back('\0');
        matches.entries.push_back(found);
    } while (FindNextFileA(search, &entry) != 0);
    FindClose(search);
    CloseWideSearch(wide);
    return 1;
}

}  // namespace platform
