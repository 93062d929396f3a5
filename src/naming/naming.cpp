#include "naming/naming.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// Copies a part, cut to at most limit bytes without splitting a double-byte
// character. Positions of lead bytes are known from the forward scan.
std::string CopyPart(const std::string& path, std::size_t begin, std::size_t end, std::size_t limit,
                     const unsigned char* isLeadAt) {
    if (end - begin <= limit) {
        return path.substr(begin, end - begin);
    }
    std::size_t cut = begin;
    while (cut < end) {
        std::size_t width = isLeadAt[cut] ? 2 : 1;
        if (cut + width - begin > limit) {
            break;
        }
        cut += width;
    }
    return path.substr(begin, cut - begin);
}

// Where the last component of a path begins: after its last separator, or
// after the drive colon of a path that has no separator after it. The whole
// path is read, not only the part that a split would look at.
std::size_t LastComponentStart(const std::string& path, const platform::PathRules& rules) {
    const std::size_t start = AfterLastSeparator(path, rules);
    // The drive colon is the second byte of the path, standing by itself.
    const bool driveColon =
        path.size() >= 2 && !rules.leadBytes.isLead[static_cast<unsigned char>(path[0])] && path[1] == ':';
    return driveColon && start < 2 ? 2 : start;
}

}  // namespace

std::size_t AfterLastSeparator(const std::string& path, const platform::PathRules& rules) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < path.size();) {
        const unsigned char byte = static_cast<unsigned char>(path[i]);
        if (rules.isSeparator[byte]) {
            start = i + 1;
            i += 1;
            continue;
        }
        bool takesNext = rules.leadBytes.isLead[byte] && i + 1 < path.size();
        if (takesNext && rules.separatorAlwaysSeparates == 1 &&
            rules.isSeparator[static_cast<unsigned char>(path[i + 1])]) {
            takesNext = false;
        }
        i += takesNext ? 2 : 1;
    }
    return start;
}

void SplitPath(const std::string& path, const platform::PathRules& rules, PathParts& parts) {
    parts.drive.clear();
    parts.dir.clear();
    parts.name.clear();
    parts.ext.clear();

    // Work on at most the first splitLimit bytes (260 on Windows), never
    // ending inside a double-byte character, and mark where each character
    // starts.
    std::size_t full = std::strlen(path.c_str());
    const std::size_t splitLimit = rules.splitLimit < kSplitCapacity ? rules.splitLimit : kSplitCapacity;
    std::size_t length = full < splitLimit ? full : splitLimit;
    // Fixed arrays, large enough for the longest split of any build, so
    // that a split allocates nothing but its parts. Only the marks of the
    // bytes that the scan reaches are written and read.
    unsigned char isLeadAt[kSplitCapacity + 1];
    std::size_t starts[kSplitCapacity];
    std::size_t count = 0;
    std::size_t usable = 0;
    // The drive test below reads the first mark; it is set even where the
    // path is empty, so that no read can meet an unset mark.
    isLeadAt[0] = 0;
    for (std::size_t i = 0; i < length;) {
        unsigned char byte = static_cast<unsigned char>(path[i]);
        bool takesNext = rules.leadBytes.isLead[byte];
        if (takesNext && rules.separatorAlwaysSeparates == 1 && i + 1 < length &&
            rules.isSeparator[static_cast<unsigned char>(path[i + 1])]) {
            takesNext = false;  // the separator separates; the lead byte stands alone
        }
        if (takesNext) {
            if (i + 1 >= length || path[i + 1] == '\0') {
                break;  // a lead byte whose second byte is cut off or missing
            }
            isLeadAt[i] = 1;
            isLeadAt[i + 1] = 0;
            starts[count++] = i;
            i += 2;
        } else {
            isLeadAt[i] = 0;
            starts[count++] = i;
            i += 1;
        }
        usable = i;
    }

    // Scan backwards one character at a time. end marks where the part that
    // is still to be classified ends.
    std::size_t end = usable;
    bool extTaken = false;
    std::size_t dirEnd = 0;  // the directory is [dirBegin, dirEnd)
    bool haveDir = false;
    bool haveDrive = false;
    // The drive colon is the second byte of the path, standing by itself.
    const bool driveColon = usable >= 2 && !isLeadAt[0] && path[1] == ':';
    std::size_t k = count;
    while (k > 0) {
        std::size_t pos = starts[k - 1];
        char c = isLeadAt[pos] ? '\0' : path[pos];
        bool isDriveColon = driveColon && pos == 1;
        if (c == '.' && pos + 1 == end) {
            // A dot that ends what is left makes the last component "." or
            // ".." when it stands at the start, after a separator or the drive
            // colon, or after another dot that stands there.
            auto standsAtComponentStart = [&](std::size_t idx) {
                if (idx == 0) {
                    return true;
                }
                std::size_t prev = starts[idx - 1];
                if (isLeadAt[prev]) {
                    return false;
                }
                char p = path[prev];
                return rules.isSeparator[static_cast<unsigned char>(p)] || (p == ':' && prev == 1);
            };
            std::size_t idx = k - 1;
            bool dotComponent = standsAtComponentStart(idx);
            if (!dotComponent && idx > 0) {
                std::size_t prev = starts[idx - 1];
                if (!isLeadAt[prev] && path[prev] == '.' && standsAtComponentStart(idx - 1)) {
                    dotComponent = true;
                }
            }
            if (dotComponent) {
                dirEnd = end;
                haveDir = true;
                haveDrive = driveColon;
                break;
            }
        }
        if (c == '.' && !extTaken) {
            parts.ext = CopyPart(path, pos, end, rules.partLimit, isLeadAt);
            extTaken = true;
            end = pos;
        } else if (rules.isSeparator[static_cast<unsigned char>(c)]) {
            parts.name = CopyPart(path, pos + 1, end, rules.partLimit, isLeadAt);
            dirEnd = pos + 1;
            haveDir = true;
            haveDrive = driveColon;
            break;
        } else if (isDriveColon) {
            parts.name = CopyPart(path, pos + 1, end, rules.partLimit, isLeadAt);
            haveDrive = true;
            break;
        }
        --k;
    }
    if (k == 0) {
        // The start of the path: the whole rest is the base name.
        parts.name = CopyPart(path, 0, end, rules.partLimit, isLeadAt);
    }
    std::size_t dirBegin = haveDrive ? 2 : 0;
    if (haveDir && dirEnd > dirBegin) {
        parts.dir = CopyPart(path, dirBegin, dirEnd, rules.partLimit, isLeadAt);
    }
    if (haveDrive) {
        parts.drive = path.substr(0, kDriveLimit);
    }
}

int SplitIsWhole(const std::string& path, const PathParts& parts) {
    std::size_t total = parts.drive.size() + parts.dir.size() + parts.name.size() + parts.ext.size();
    if (total != path.size()) {
        return 0;
    }
    return path.compare(0, parts.drive.size(), parts.drive) == 0 ? 1 : 0;
}

int SplitHoldsDirectory(const std::string& path, const PathParts& parts, const platform::PathRules& rules) {
    if (SplitIsWhole(path, parts) == 1) {
        return 1;
    }
    if (path.empty() || !rules.leadBytes.isLead[static_cast<unsigned char>(path.back())]) {
        return 0;
    }
    // Byte for byte, so that a part cut short elsewhere cannot pass for the
    // one missing byte at the end.
    const std::size_t kept = path.size() - 1;
    std::size_t at = 0;
    for (const std::string* part : {&parts.drive, &parts.dir, &parts.name, &parts.ext}) {
        if (at + part->size() > kept || path.compare(at, part->size(), *part) != 0) {
            return 0;
        }
        at += part->size();
    }
    return at == kept ? 1 : 0;
}

std::size_t DirectoryPrefixEnd(const std::string& path, const PathParts& parts, const platform::PathRules& rules) {
    // The split counts the leading dots of a name such as "..x" as
    // directory, so its parts alone would spell "...x" for that entry.
    const std::size_t start = rules.driveColonEndsComponent == 1 ? LastComponentStart(path, rules)
                                                                 : AfterLastSeparator(path, rules);
    const std::string_view last(path.data() + start, path.size() - start);
    if (last == "." || last == "..") {
        return parts.drive.size() + parts.dir.size();
    }
    return start;
}

std::string FormatStamp(const platform::SYSTEMTIME& localTime) {
    // Large enough for the widest values that 16-bit fields can hold, so an
    // impossible clock reading can never overrun it.
    char text[40];
    // NOLINTNEXTLINE(cert-err33-c) the buffer holds the widest result, so the count is not needed
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", localTime.wYear, localTime.wMonth,
                  localTime.wDay, localTime.wHour, localTime.wMinute, localTime.wSecond);
    return text;
}

namespace {

// The value of count digits at text, or -1 where one of them is no digit.
int DigitsValue(const char* text, std::size_t count) {
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

int DaysInMonth(int year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

int CarriesStamp(const std::string& baseName, int stampFirst) {
    const std::size_t kStampLength = 14;
    if (baseName.size() < kStampLength) {
        return 0;
    }
    const char* stamp = baseName.data() + (stampFirst == 1 ? 0 : baseName.size() - kStampLength);
    const int year = DigitsValue(stamp, 4);
    const int month = DigitsValue(stamp + 4, 2);
    const int day = DigitsValue(stamp + 6, 2);
    const int hour = DigitsValue(stamp + 8, 2);
    const int minute = DigitsValue(stamp + 10, 2);
    const int second = DigitsValue(stamp + 12, 2);
    if (year < 1 || month < 1 || month > 12 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59) {
        return 0;
    }
    return day >= 1 && day <= DaysInMonth(year, month) ? 1 : 0;
}

int ComposeNewName(const std::string& source, int stampFirst, const std::string& stampText,
                   const platform::PathRules& rules, std::string& destination) {
    PathParts parts;
    SplitPath(source, rules, parts);
    destination.clear();
    destination.reserve(source.size() + stampText.size());
    destination += parts.drive;
    destination += parts.dir;
    if (stampFirst == 1) {
        destination += stampText;
        destination += parts.name;
    } else {
        destination += parts.name;
        destination += stampText;
    }
    destination += parts.ext;
    if (SplitIsWhole(source, parts) != 1 || destination.size() > rules.pathLimit) {
        return 0;
    }
    return 1;
}
