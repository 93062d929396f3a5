// What the attack cases share (see attack_support.h).
#include "attack_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace e2e {

std::string Marks(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        return "missing";
    }
    char text[128];
    std::snprintf(text, sizeof text, "mode %o mtime %lld.%09ld ctime %lld.%09ld",
                  static_cast<unsigned>(st.st_mode & 07777), static_cast<long long>(st.st_mtim.tv_sec),
                  st.st_mtim.tv_nsec, static_cast<long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec);
    return text;
}

std::string MakeVault(const TempDir& dir, const std::string& secret) {
    const std::string vault = dir / "vault";
    MakeDirectory(vault);
    chmod(vault.c_str(), 0700);
    WriteFileBytes(vault + "/" + secret, "root's " + secret);
    chmod((vault + "/" + secret).c_str(), 0600);
    SetTimes(vault + "/" + secret, kOldAccessNs, kOldWriteNs);
    return vault;
}

std::string MakeNobodysFolder(const std::string& work) {
    MakeDirectory(work);
    chmod(work.c_str(), 0755);
    GiveToNobody(work);
    return work;
}

RunRequest TracedBy(const std::string& cwd, const std::vector<std::string>& args,
                    const std::vector<std::string>& tracer) {
    RunRequest request = RequestIn(cwd, args);
    request.wrapper = tracer;
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    request.env.push_back(std::string("ASAN_OPTIONS=") + (sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0");
    return request;
}

RunRequest UnderStrace(const std::string& cwd, const std::vector<std::string>& args,
                       const std::vector<std::string>& options) {
    std::vector<std::string> tracer = {"strace", "-f", "-qq", "-o", "/dev/null"};
    tracer.insert(tracer.end(), options.begin(), options.end());
    return TracedBy(cwd, args, tracer);
}

bool MakeLinkAsNobody(void* context) {
    const LinkPlan& plan = *static_cast<LinkPlan*>(context);
    return symlink(plan.target.c_str(), plan.link.c_str()) == 0;
}

}  // namespace e2e
