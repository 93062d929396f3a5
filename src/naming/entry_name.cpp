// The new name of a listed entry, composed from its name alone once the
// listing's prefix is split, so that the work for each entry is in
// proportion to its name and not to its whole path.
#include <string>

#include "naming/naming.h"

void SplitPrefix(const std::string& prefix, const platform::PathRules& rules, PrefixSplit& split) {
    split.text = prefix;
    const bool drive =
        prefix.size() >= 2 && !rules.leadBytes.isLead[static_cast<unsigned char>(prefix[0])] && prefix[1] == ':';
    split.directoryLength = prefix.size() - (drive ? 2 : 0);
    split.namesBeginComponent = AfterLastSeparator(prefix, rules) == prefix.size() ? 1 : 0;
}

namespace {

// The new name of an entry whose name begins a component after the prefix,
// composed from the name alone; 0 where the whole path's split would not be
// whole.
int ComposeFromName(const PrefixSplit& prefix, const char* name, std::size_t nameLength, int stampFirst,
                    const std::string& stampText, const platform::PathRules& rules, std::string& newName) {
    // The split of the whole path reads at most splitLimit bytes (260 on
    // Windows), so a longer path cannot be split whole.
    const std::size_t splitLimit = rules.splitLimit < kSplitCapacity ? rules.splitLimit : kSplitCapacity;
    if (prefix.text.size() + nameLength > splitLimit) {
        return 0;
    }
    // The same reading as SplitPath's, from the name's start: where each
    // character starts, and a lead byte whose second byte is missing ends
    // what can be split. The name holds no drive: the path's second byte
    // lies in the prefix.
    // Only the marks of the characters' starts are written and read.
    unsigned char isLeadAt[kSplitCapacity + 1];
    std::size_t starts[kSplitCapacity];
    std::size_t count = 0;
    for (std::size_t i = 0; i < nameLength;) {
        const unsigned char byte = static_cast<unsigned char>(name[i]);
        bool takesNext = rules.leadBytes.isLead[byte];
        if (takesNext && rules.separatorAlwaysSeparates == 1 && i + 1 < nameLength &&
            rules.isSeparator[static_cast<unsigned char>(name[i + 1])]) {
            takesNext = false;
        }
        starts[count++] = i;
        isLeadAt[i] = takesNext ? 1 : 0;
        if (takesNext) {
            if (i + 1 >= nameLength || name[i + 1] == '\0') {
                return 0;  // the last character is cut off
            }
            i += 2;
        } else {
            i += 1;
        }
    }
    auto plainAt = [&](std::size_t idx) { return isLeadAt[starts[idx]] ? '\0' : name[starts[idx]]; };
    // A dot at the start, or a second dot right after one there, makes
    // what is left "." or "..", which the split counts as directory.
    auto dotComponentEnds = [&](std::size_t idx) {
        return idx == 0 || (idx == 1 && plainAt(0) == '.');
    };
    std::size_t end = nameLength;
    std::size_t extBegin = nameLength;
    std::size_t baseBegin = 0;
    std::size_t k = count;
    while (k > 0) {
        const std::size_t pos = starts[k - 1];
        const char c = plainAt(k - 1);
        if (c == '.' && pos + 1 == end && dotComponentEnds(k - 1)) {
            baseBegin = end;
            break;
        }
        if (c == '.' && extBegin == nameLength) {
            extBegin = pos;
            end = pos;
        } else if (rules.isSeparator[static_cast<unsigned char>(c)]) {
            return 0;  // a name of one component holds no separator
        }
        --k;
    }
    const std::size_t baseLength = end - baseBegin;
    if (baseLength > rules.partLimit || nameLength - extBegin > rules.partLimit ||
        prefix.directoryLength + baseBegin > rules.partLimit) {
        return 0;  // the split would cut a part short
    }
    newName.reserve(nameLength + stampText.size());
    newName.append(name, baseBegin);
    if (stampFirst == 1) {
        newName += stampText;
        newName.append(name + baseBegin, baseLength);
    } else {
        newName.append(name + baseBegin, baseLength);
        newName += stampText;
    }
    newName.append(name + extBegin, nameLength - extBegin);
    return prefix.text.size() + newName.size() <= rules.pathLimit ? 1 : 0;
}

}  // namespace

int ComposeEntryName(const PrefixSplit& prefix, const char* name, std::size_t nameLength, int stampFirst,
                     const std::string& stampText, const platform::PathRules& rules, std::string& newName,
                     std::string& destination) {
    newName.clear();
    if (prefix.namesBeginComponent == 1 &&
        ComposeFromName(prefix, name, nameLength, stampFirst, stampText, rules, newName) == 1) {
        destination.assign(prefix.text).append(newName);
        return 1;
    }
    // The whole path's split, where the name alone cannot tell: the
    // destination it gives is what the run shows, and its new name is
    // what follows the prefix, when it begins with the prefix at all.
    const int whole =
        ComposeNewName(prefix.text + std::string(name, nameLength), stampFirst, stampText, rules, destination);
    newName.clear();
    if (destination.compare(0, prefix.text.size(), prefix.text) == 0) {
        newName.assign(destination, prefix.text.size(), std::string::npos);
    }
    return whole;
}

int IsOneComponent(const std::string& name, const platform::PathRules& rules) {
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) {
        return 0;
    }
    return AfterLastSeparator(name, rules) == 0 && !rules.isSeparator[static_cast<unsigned char>(name[0])] ? 1 : 0;
}
