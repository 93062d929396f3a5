// Shared helpers of the unit tests: lead-byte tables and the path rules of
// both builds with any of them, so that the double-byte and separator rules can be checked on
// any machine whatever its locale, and a readable form of byte strings for
// failure messages.
#pragma once

#include <cstdio>
#include <string>

#include "platform/platform.h"

// A code page whose characters are all one byte long.
inline platform::LeadByteTable SingleByteTable() {
    return platform::LeadByteTable();
}

// Code page 932 (Shift-JIS): lead bytes 0x81-0x9F and 0xE0-0xFC.
inline platform::LeadByteTable CodePage932Table() {
    platform::LeadByteTable table;
    for (int byte = 0x81; byte <= 0x9F; ++byte) {
        table.isLead[byte] = true;
    }
    for (int byte = 0xE0; byte <= 0xFC; ++byte) {
        table.isLead[byte] = true;
    }
    return table;
}

// The path rules of each build, as the builds themselves read them, with
// the lead bytes of the case's own code page.
inline platform::PathRules WindowsPathRules(const platform::LeadByteTable& table) {
    return platform::PathRulesOf(platform::Conventions::Windows, table);
}
inline platform::PathRules PosixPathRules(const platform::LeadByteTable& table) {
    return platform::PathRulesOf(platform::Conventions::Linux, table);
}

// The bytes with everything outside printable ASCII escaped, and long runs
// of one byte shortened, so that a failing case can be told from its trace.
inline std::string Printable(const std::string& bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t run = 1;
        while (i + run < bytes.size() && bytes[i + run] == bytes[i]) {
            ++run;
        }
        unsigned char byte = static_cast<unsigned char>(bytes[i]);
        std::string one;
        if (byte >= 0x20 && byte < 0x7F) {
            one = std::string(1, static_cast<char>(byte));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            one = hex;
        }
        if (run > 8) {
            out += one + "{" + std::to_string(run) + "}";
        } else {
            for (std::size_t k = 0; k < run; ++k) {
                out += one;
            }
        }
        i += run;
    }
    return "\"" + out + "\"";
}
