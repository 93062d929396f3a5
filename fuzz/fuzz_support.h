// Shared pieces of the fuzz targets: the two lead-byte tables that every
// target runs under (those of the unit tests), and a check that stops the
// fuzzer with a readable message when a property fails.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "unit_support.h"

namespace fuzz {

// The tables of the unit tests, built once for the whole fuzzing run.
inline const platform::LeadByteTable& SingleByteTable() {
    static const platform::LeadByteTable table = ::SingleByteTable();
    return table;
}

inline const platform::LeadByteTable& CodePage932Table() {
    static const platform::LeadByteTable table = ::CodePage932Table();
    return table;
}

// The bytes in hexadecimal, so that a failing input can be read off the log.
inline std::string Hex(const std::string& bytes) {
    std::string out;
    char two[4];
    for (unsigned char byte : bytes) {
        std::snprintf(two, sizeof two, "%02X ", byte);
        out += two;
    }
    return out;
}

// abort() makes libFuzzer save the input as a crash artifact.
[[noreturn]] inline void Fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "property failed: %s\n  %s\n", what, detail.c_str());
    std::abort();
}

#define FUZZ_CHECK(condition, detail)              \
    do {                                           \
        if (!(condition)) {                        \
            ::fuzz::Fail(#condition, (detail));    \
        }                                          \
    } while (0)

// True when the forward reading of bytes [0, length) under the table ends
// on a character boundary, that is, not with a lead byte whose second byte
// is missing.
inline bool EndsOnBoundary(const std::string& bytes, const platform::LeadByteTable& table) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        i += table.isLead[static_cast<unsigned char>(bytes[i])] ? 2 : 1;
    }
    return i == bytes.size();
}

}  // namespace fuzz
