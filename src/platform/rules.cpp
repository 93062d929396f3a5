// Rules: the path rules and the command-line conventions of each build, as
// plain records, so that both builds and the tests read the same ones. Pure
// code, compiled into both builds.
#include "platform/platform.h"

namespace platform {

PathRules PathRulesOf(Conventions conventions, const LeadByteTable& leadBytes) {
    PathRules rules;
    rules.leadBytes = leadBytes;
    if (conventions == Conventions::Windows) {
        // Both "\" and "/" split a path alike; "\" joins. The capacities are
        // the defaults, those of the console command's contract.
        rules.isSeparator[static_cast<unsigned char>('\\')] = true;
        rules.isSeparator[static_cast<unsigned char>('/')] = true;
        rules.joinSeparator = '\\';
        rules.driveColonEndsComponent = 1;
        rules.slashQuestionAsksForUsage = 1;
        return rules;
    }
    // Only "/" separates: a backslash is a byte of a name like any other.
    rules.isSeparator[static_cast<unsigned char>('/')] = true;
    rules.joinSeparator = '/';
    rules.leadingSeparatorIsAbsolute = 1;
    // The kernel reads every 0x2F as a separator, so a lead byte before one
    // must not take it as its second byte.
    rules.separatorAlwaysSeparates = 1;
    // The kernel knows no drives: "a:..x" is one name, listed as it stands.
    rules.driveColonEndsComponent = 0;
    // "/?" is an absolute path here, like any other argument that begins with "/".
    rules.slashQuestionAsksForUsage = 0;
    // "backup/", as a shell's completion writes it, names the folder.
    rules.trailingSeparatorNamesFolder = 1;
    // At the root the prefix is "/", as every Linux tool writes it.
    rules.joinSkipsSecondSeparator = 1;
    // A path may be as long as the kernel takes one (PATH_MAX, 4096 bytes
    // with its NUL) and is split whole; a name's own limit is the file
    // system's, which the kernel checks where the name is used. The prefix
    // is bounded only by the paths made from it.
    rules.splitLimit = 4095;
    rules.partLimit = 4095;
    rules.pathLimit = 4095;
    rules.prefixLimit = 4096;
    return rules;
}

CommandRules CommandRulesOf(Conventions conventions) {
    CommandRules rules;
    if (conventions == Conventions::Linux) {
        rules.longOptions = 1;
        rules.folderNamedExactlyFails = 1;
        rules.emptyWalkFails = 1;
        rules.retimeNamesEntry = 1;
    }
    // The Windows build's command line is as it always was: no long
    // options, usage errors shown by the usage text alone, a folder
    // without -f skipped whether it was named or matched, and the To line
    // of -s naming the stamped name.
    return rules;
}

}  // namespace platform
