// What the attack cases share: root's private folder with a secret in it,
// a folder of nobody's that root works in, the marks by which a re-timing
// or a chmod shows, and runs held by a tracer.
#pragma once

#include <string>
#include <vector>

#include "harness.h"

namespace e2e {

// The mode, last-write and status-change times of a path, which any
// re-timing, chmod or rename moves; "missing" where there is nothing.
std::string Marks(const std::string& path);

// A folder "vault" of root's in dir that only root may enter, holding one
// secret file of root's, mode 0600, with old times.
std::string MakeVault(const TempDir& dir, const std::string& secret);

// A folder that nobody owns (mode 0755) and root works in.
std::string MakeNobodysFolder(const std::string& work);

// A request for a run under a tracer (the whole wrapper given). An
// instrumented build's leak check cannot work under a tracer, so it is
// turned off there.
RunRequest TracedBy(const std::string& cwd, const std::vector<std::string>& args,
                    const std::vector<std::string>& tracer);

// The same under strace, quiet and following threads, with these options.
RunRequest UnderStrace(const std::string& cwd, const std::vector<std::string>& args,
                       const std::vector<std::string>& options);

// Makes a link as nobody: for AsNobody, with a LinkPlan.
struct LinkPlan {
    std::string target;
    std::string link;
};
bool MakeLinkAsNobody(void* context);

}  // namespace e2e
